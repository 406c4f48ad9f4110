"""A typed use of the package kavro around the extension, checked with mypy
against the installed package (see mypy.ini beside this file).

The lines marked "type: ignore[...]" are calls that the types must refuse:
with warn_unused_ignores, mypy fails if one of them is accepted.
"""

import sys
from typing import Dict, Iterator, List, Optional, Set, Tuple

import kavro
from kavro import (MODES, DictionaryNotFoundError, Kavro, TextSegmenter,
                   cut_lines, default_dictionary, load, segment, tokenize)
from kavro import cli, dictionary, text
from kavro.batch import InputError


def default_or(path: Optional[str]) -> Kavro:
    try:
        found: str = default_dictionary()
    except DictionaryNotFoundError as e:
        error: FileNotFoundError = e
        raise SystemExit(str(error))
    return load(path or found)


def words(seg: Kavro, lines: List[str]) -> List[str]:
    out: List[str] = []
    for mode in MODES:
        out += segment(seg, lines[0], mode)
    for line in cut_lines(seg, lines, "search", plain=True):
        out += line
    return out + text.segment(seg, lines[-1])


def highlight(seg: Kavro, line: str, word: str) -> str:
    spans: Iterator[Tuple[str, int, int]] = tokenize(seg, line, mode="all")
    for found, start, end in spans:
        if found == word:
            return f"{line[:start]}[{found}]{line[end:]}"
    return line


def byte_spans(seg: Kavro, line: str) -> List[Tuple[int, int]]:
    return [(start, end) for _, start, end in tokenize(seg, line, unit="utf8")]


def build_small(essay: str, friso: str, out: str) -> Tuple[str, int]:
    path, count = dictionary.build(
        out, essay, friso, convert=lambda ws: [w.upper() for w in ws],
        single_char_boost=dictionary.SINGLE_CHAR_BOOST)
    known: Set[str] = dictionary.read_friso_words(friso)
    pairs = dictionary.read_essay(essay)
    merged: Dict[str, int] = dictionary.merge_converted(
        pairs, dictionary.opencc_convert)
    chosen = dictionary.select_entries(merged, known)
    dictionary.write_dictionary(chosen, out)
    assert dictionary.is_counted_phrase("一年")
    assert dictionary.friso_lexicons(friso) or dictionary.data_dir()
    assert dictionary.default_path() or dictionary.main(["path"]) == 0
    return path, count


def source_error(path: str) -> Optional[str]:
    try:
        dictionary.read_friso_words(path)
    except dictionary.DictionarySourceError as e:
        return str(e)
    return None


def command(argv: List[str]) -> int:
    parser = cli.build_parser()
    args = parser.parse_args(argv)
    status: int = cli.main(argv) if args.files else kavro.cli.EXIT_OK
    return status


def refused(seg: Kavro, maybe: Optional[str], other: str) -> None:
    segment(seg, "北京", "fast")  # type: ignore[arg-type]
    segment(seg, maybe)  # type: ignore[arg-type]
    tokenize(seg, "北京", other)  # type: ignore[arg-type]
    tokenize("北京", "max")  # type: ignore[arg-type]
    for word, start in tokenize(seg, "北京"):  # type: ignore[misc]
        pass
    tokenize(seg, "北京", unit="bytes")  # type: ignore[arg-type]
    cut_lines(seg, ["北京"], plain="yes")  # type: ignore[arg-type]
    load(1)  # type: ignore[arg-type]
    dictionary.build(convert=len)  # type: ignore[arg-type]
    cli.main(["-m", 1])  # type: ignore[list-item]


def whole_texts(seg: Kavro, path: str) -> int:
    ts = kavro.TextSegmenter(seg, mode="search", separator="/", json=False)
    text: str = ts.segment_text("北京大学\n")
    lines: List[str] = ts.segment_lines(["北京", "大学"])
    data, count = ts.segment_bytes(text.encode())
    total: int = ts.total_count
    try:
        done: int = TextSegmenter(dictionary=path, offsets=True).segment_file(
            path, sys.stdout.buffer, jobs=2, progress=print)
    except InputError as e:
        done = e.line
    return len(lines) + len(data) + count + total + done


def whole_texts_refused(seg: Kavro) -> None:
    TextSegmenter(seg, mode=1)  # type: ignore[arg-type]
    TextSegmenter(seg, offsets="utf32")  # type: ignore[arg-type]
    TextSegmenter(seg).segment_text(b"x")  # type: ignore[arg-type]
    TextSegmenter(seg).segment_file("a", "b")  # type: ignore[arg-type]


def users_words(path: str, user: str) -> int:
    seg = load(path, user=[user, user])
    seg = kavro.load(user=user)
    added: int = kavro.add_word(seg, "新冠肺炎") + kavro.add_word(seg, "北京", 5)
    kavro.remove_word(seg, "北京")
    whole: int = kavro.suggest_frequency(seg, "北京")
    parts: int = kavro.suggest_frequency(seg, ("北", "京"))
    try:
        kavro.load_user_words(seg, user)
    except kavro.UserDictionaryError as e:
        line: int = e.line
        where: str = e.path + e.reason
        return line + len(where)
    ts = TextSegmenter(dictionary=path, user=[user])
    return added + whole + parts + ts.total_count


def users_words_refused(seg: Kavro) -> None:
    kavro.add_word(seg, "北京", "5")  # type: ignore[arg-type]
    kavro.remove_word(seg)  # type: ignore[call-arg]
    kavro.suggest_frequency(seg, 5)  # type: ignore[arg-type]
    load(user=5)  # type: ignore[arg-type]


def pipelines(path: str) -> List[str]:
    tok = kavro.Tokenizer(dictionary=path, user=[path], mode="search")
    by_lang: kavro.Tokenizer = kavro.Tokenizer(lang="zh-hant")
    words: List[str] = tok("北京大学") + by_lang("北京")
    kavro.Tokenizer(mode="fast")  # type: ignore[arg-type]
    tok(b"x")  # type: ignore[arg-type]
    return words


def standing_out(text: str, path: str) -> List[Tuple[str, float]]:
    found: List[Tuple[str, float]] = kavro.keywords(text)
    found += kavro.keywords(text, 5, "textrank", dictionary=path, user=[path],
                            stop_words={"的"}, window=3)
    found += kavro.keywords(text, None, lang="zh-hant")
    word, score = found[0]
    kavro.keywords(text, method="tfidf")  # type: ignore[arg-type]
    kavro.keywords(text, top="5")  # type: ignore[arg-type]
    kavro.keywords(text, stop_words=5)  # type: ignore[arg-type]
    return found + [(word, score)]


def with_a_model(gold: List[str], path: str) -> List[str]:
    from kavro.model import Model, ModelKavro, read_model, train
    data: bytes = kavro.train(gold, lang="zh-hans", passes=2)
    model = Model(train(gold, load(), weight_bits=12))
    seg = kavro.load(model=model)
    assert isinstance(seg, ModelKavro)
    words: List[str] = seg.segment("北京")
    ts = TextSegmenter(seg, model=read_model(path))
    words.append(ts.segment_text("北京"))
    Model("text")  # type: ignore[arg-type]
    return words + [data.decode("latin-1")]


def full_text_search(body: str) -> List[str]:
    import sqlite3

    from kavro import sqlite as kavro_sqlite
    conn = sqlite3.connect(":memory:")
    kavro_sqlite.load(conn)
    where: str = kavro_sqlite.extension_path()
    kavro_sqlite.execute(conn, "CREATE VIRTUAL TABLE d USING fts5(body, tokenize='kavro')")
    kavro_sqlite.execute(conn, "INSERT INTO d VALUES (?)", (body,))
    reason: Optional[str] = kavro_sqlite.tokenizer_error(conn)
    kavro_sqlite.execute(conn, b"SELECT 1")  # type: ignore[arg-type]
    kavro_sqlite.extension_path(conn)  # type: ignore[call-arg]
    return [where, reason or ""]
