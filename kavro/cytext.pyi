# Type information for the extension module kavro.cytext, which the package
# uses through kavro.batch (TextSegmenter) and kavro.segment.
import os
from typing import Dict, Iterable, List, Optional, Tuple, Union

from typing_extensions import final

from .cykavro import Kavro, _Mode

@final
class Cutter:
    def __new__(cls, segmenter: Kavro) -> "Cutter": ...
    @classmethod
    def from_index_file(
        cls,
        path: Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"],
        stamp: bytes,
        *,
        owner: int = -1,
    ) -> Optional["Cutter"]: ...
    @staticmethod
    def index_stamp(
        path: Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"],
    ) -> Optional[bytes]: ...
    def save_index(
        self,
        path: Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"],
        stamp: bytes,
    ) -> None: ...
    @property
    def total_count(self) -> int: ...
    def cut_utf8(
        self,
        data: bytes,
        mode: str,
        plain: bool,
        separator: str,
        json: bool,
        offsets: bool = False,
        line_offset: int = -1,
        open_end: bool = False,
    ) -> Optional[Tuple[bytes, int, int]]: ...
    def cut_text(
        self,
        data: str,
        mode: str,
        plain: bool,
        separator: str,
        json: bool,
        offsets: bool = False,
    ) -> Optional[str]: ...

LONGEST_WORD: int

def cut_point(__text: str, __plain: bool, __words_before: bool = ...) -> int: ...
def segment(seg: Kavro, text: str, mode: _Mode = "max") -> list[str]: ...

_Changes = List[Tuple[str, Optional[int]]]
_Counters = Tuple[int, int, int]

def _index_builds() -> int: ...
def _index_generation(__seg: Kavro) -> Optional[int]: ...

# The warning that kavro.cykavro's import gives an interpreter of another
# version.
def _version_warning(__version: str) -> Optional[str]: ...
def index_mapping(__seg: Kavro, __compiled: Optional[Cutter] = None) -> bool: ...
def fields(__seg: Kavro) -> Tuple[Optional[Dict[str, int]], int, int, int]: ...
def set_word(__seg: Kavro, __word: str, __frequency: int) -> Tuple[_Changes, _Counters]: ...
def edit_words(__seg: Kavro, __changes: _Changes, __counters: _Counters) -> None: ...
def load_lines(__seg: Kavro, __lines: Iterable[str]) -> Tuple[int, Optional[BaseException]]: ...
