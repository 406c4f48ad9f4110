# Type information for the extension module kavro.cytext, which the package
# uses through kavro.batch (TextSegmenter) and kavro.segment.
from typing import Optional, Tuple

from typing_extensions import final

from .cykavro import Kavro, _Mode

@final
class Cutter:
    def __new__(cls, segmenter: Kavro) -> "Cutter": ...
    @property
    def total_count(self) -> int: ...
    def cut_utf8(
        self, data: bytes, mode: str, plain: bool, separator: str, json: bool
    ) -> Optional[Tuple[bytes, int, int]]: ...
    def cut_text(
        self, data: str, mode: str, plain: bool, separator: str, json: bool
    ) -> Optional[str]: ...

def segment(__seg: Kavro, __text: str, __mode: _Mode) -> list[str]: ...
