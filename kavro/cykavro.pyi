# Type information for the extension module kavro.cykavro.
#
# Written so that type checkers running on Python 3.7 parse it too: no
# positional-only marker "/" (a parameter whose name starts with two
# underscores is positional-only in a stub instead), Literal and disjoint_base
# taken from typing_extensions.
#
# The methods' argument tests let None through for file_path, text and mode,
# but such a call always fails later (open() and the split refuse None, and
# None is no mode), so the types below leave None out. A mode other than the
# three raises ValueError as soon as the text holds a word to segment.
import re as re
from math import log as log
from typing import Any, Callable, TypeVar

from typing_extensions import Literal, TypeAlias, disjoint_base

_K = TypeVar("_K", bound=Kavro)
_Mode: TypeAlias = Literal["max", "all", "search"]
# (dict, max_token_length, total_count, vocab_size), followed by the instance
# dictionary for an object that has one. Setting a state reads the first four
# items of any tuple, and the fifth if there is one.
_State: TypeAlias = tuple[Any, ...]
_Reconstructor: TypeAlias = Callable[[type[Kavro], int, _State | None], Kavro]
_Reduced: TypeAlias = (
    tuple[_Reconstructor, tuple[type[Kavro], int, _State]]
    | tuple[_Reconstructor, tuple[type[Kavro], int, None], _State]
)

# Objects have a C layout of their own: no class derives from Kavro and from
# another such base at once.
@disjoint_base
class Kavro:
    def __init__(self) -> None: ...
    def load_userdict(self, __file_path: str) -> None: ...
    def cut(self, text: str, mode: _Mode) -> list[str]: ...
    def __reduce__(self) -> _Reduced: ...
    def __setstate__(self, __state: _State) -> None: ...

re_split: re.Pattern[str]
re_zh: re.Pattern[str]
__test__: dict[Any, Any]

# The reconstructor that pickles name. It takes its three arguments by
# position or by these names; the names start with two underscores, which
# makes them positional-only here.
def __pyx_unpickle_Kavro(
    __pyx_type: type[_K], __pyx_checksum: int, __pyx_state: _State | None
) -> _K: ...

# The warning that the import gives an interpreter of another version.
def _version_warning(__version: str) -> str | None: ...
