# Type information for the extension module kavro.cytext, which the package
# uses through kavro.batch (TextSegmenter) and kavro.segment.
import os
from typing import Dict, Iterable, Iterator, List, Mapping, Optional, Sequence, Tuple, Union

from typing_extensions import Literal, TypeAlias, final

from .cykavro import Kavro, _Mode

# What a span counts: code points, UTF-8 bytes or UTF-16 code units.
_Unit: TypeAlias = Literal["code_point", "utf8", "utf16"]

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
        offsets: Union[bool, _Unit] = False,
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
        offsets: Union[bool, _Unit] = False,
    ) -> Optional[str]: ...

LONGEST_WORD: int

def cut_point(__text: str, __plain: bool, __words_before: bool = ...) -> int: ...
def segment(seg: Kavro, text: str, mode: _Mode = "max") -> list[str]: ...
def tokenize(
    seg: Kavro, text: str, mode: _Mode = "max", unit: _Unit = "code_point"
) -> Iterator[Tuple[str, int, int]]: ...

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
def word_edit(
    __mapping: Mapping[str, int], __word: str, __frequency: int, __counters: _Counters
) -> Tuple[_Changes, _Changes, _Counters]: ...
def edit_words(__seg: Kavro, __changes: _Changes, __counters: _Counters) -> None: ...
def line_fault(__line: str) -> Optional[Tuple[str, object]]: ...
def load_lines(__seg: Kavro, __lines: Iterable[str]) -> Tuple[int, Optional[BaseException]]: ...
def word_counts(
    __seg: object, __text: object, __order: bool
) -> Optional[Tuple[List[str], List[int], Optional[bytes]]]: ...

# The counting of kavro.discover (made by discover_counter only).
_Gram = Tuple[str, int, int, int, int, int]

class GramCounter:
    def feed(self, __seg: Kavro, __text: str, __lane: int) -> bool: ...
    def feed_marked(self, __text: str, __marks: bytes, __lane: int) -> None: ...
    def result(
        self, __least: int, __most: int
    ) -> Tuple[List[_Gram], List[Tuple[str, int]], int, int]: ...

def discover_counter(__lanes: int, __budget: int, __longest: int) -> GramCounter: ...

# Character models (kavro.model); an opened model is an opaque object.


def train_model(__seg: Union[Kavro, Cutter], __lines: Sequence[str], __passes: int,
                __weight_bits: int, __dictionary: str,
                __evidence_dropout: int = ...) -> bytes: ...
def open_model(__data: bytes) -> object: ...
def model_cut(__model: object, __seg: Union[Kavro, Cutter], __text: str,
              __separator: str, __json: bool, __offsets: bool, __line_offset: int,
              __open_end: bool) -> Tuple[bytes, int]: ...
def model_cut_utf8(__model: object, __seg: Union[Kavro, Cutter], __data: bytes,
                   __separator: str, __json: bool, __offsets: bool, __line_offset: int,
                   __open_end: bool) -> Tuple[bytes, int, int]: ...
def set_model_segmenter(__type: type) -> None: ...
def model_words(__model: object, __seg: Union[Kavro, Cutter], __text: str) -> list[str]: ...
