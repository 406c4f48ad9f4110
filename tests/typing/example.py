"""A typed use of kavro.cykavro, checked with mypy against the installed
package's type information (see mypy.ini beside this file).

The lines marked "type: ignore[...]" are calls that the types must refuse:
with warn_unused_ignores, mypy fails if one of them is accepted.
"""

import copy
import pickle
from typing import Any, List, Literal, Optional, Pattern, Tuple

from kavro import cykavro
from kavro.cykavro import Kavro


def segment(path: str, text: str) -> List[str]:
    seg = Kavro()
    seg.load_userdict(path)
    words: List[str] = seg.cut(text, "max")
    words += seg.cut(text=text, mode="all")
    words += seg.cut(text, mode="search")
    return words


Mode = Literal["max", "all", "search"]


def modes(seg: Kavro, text: str, search: bool) -> List[str]:
    mode: Mode = "search" if search else "max"
    return seg.cut(text, mode)


class Counting(Kavro):
    """A subclass that overrides cut and hands it on."""

    calls: int = 0

    def cut(self, text: str, mode: Mode) -> List[str]:
        self.calls += 1
        return super().cut(text, mode)


def round_trip(seg: Kavro) -> Kavro:
    again: Kavro = pickle.loads(pickle.dumps(seg))
    shallow: Kavro = copy.copy(again)
    return copy.deepcopy(shallow)


def reduce_parts(seg: Kavro) -> Optional[Tuple[Any, ...]]:
    reduced = seg.__reduce__()
    reconstructor, args = reduced[0], reduced[1]
    bare: Kavro = reconstructor(args[0], args[1], None)
    if len(reduced) == 3:
        bare.__setstate__(reduced[2])
        return reduced[2]
    return args[2]


def subclass_from_pickle_data() -> Counting:
    made: Counting = cykavro.__pyx_unpickle_Kavro(Counting, 227018099, None)
    return made


def patterns(text: str) -> List[str]:
    split: Pattern[str] = cykavro.re_split
    zh: Pattern[str] = cykavro.re_zh
    pieces = split.split(text)
    total: float = cykavro.log(2.0)
    assert total > 0
    return [p for p in pieces if zh.findall(p)]


def refused(seg: Kavro, maybe: Optional[str], raw: bytes, other: str) -> None:
    seg.cut("北京", "fast")  # type: ignore[arg-type]
    seg.cut("北京", other)  # type: ignore[arg-type]
    seg.cut("北京", None)  # type: ignore[arg-type]
    seg.cut(maybe, "max")  # type: ignore[arg-type]
    seg.cut(raw, "max")  # type: ignore[arg-type]
    seg.cut("北京")  # type: ignore[call-arg]
    seg.load_userdict(maybe)  # type: ignore[arg-type]
    seg.load_userdict(file_path="words.dict")  # type: ignore[call-arg]
    seg.__setstate__([None, 0, 0, 0])  # type: ignore[arg-type]
    Kavro(1)  # type: ignore[call-arg]
    cykavro.__pyx_unpickle_Kavro(int, 227018099, None)  # type: ignore[type-var]
