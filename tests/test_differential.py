"""Differential tests: kavro.cykavro.Kavro against the Python model.

Random dictionaries and texts, drawn at fixed seeds, are given to the
extension and to the model (tests/model.py); every load and every cut must
end the same way in both: equal word lists, or exceptions of equal type and
message.  Each case is run on two lookup paths of the extension: the exact
``dict`` that ``load_userdict`` builds, and the same items in a ``dict``
subclass put in place with ``__setstate__``; and once more by a subclass of
``Kavro`` that overrides nothing.
"""

import random

import pytest
from hypothesis import given, settings, strategies as st

from kavro.cykavro import Kavro

from helpers import state_of
from model import Model, outcome


MODES = ("max", "all", "search")
BAD_MODES = ("fast", "MAX", "max ", "", None)

# Words are drawn mostly from a few ideographs so that they overlap and share
# prefixes; a few other characters let words hold non-ideographs too.
IDEOGRAPHS = "中国人民大学北京"
WORD_EXTRAS = "a\uff0c\u3400\U00020000"
OTHER_IDEOGRAPHS = ("\u4e00", "\u9fd5", "\u3400", "\u9fd6", "\U00020000", "的")
LATIN = "abcXYZ"
DIGITS = "0123"
FULL_WIDTH_PUNCT = "\uff0c\u3002"
SEPARATORS = ",;:.?!"
SPACES = (" ", "\u3000", "\t", "\r", "\n", "\xa0")

INT32_EDGES = (2 ** 31 - 1, 2 ** 31 - 2, -2 ** 31, -2 ** 31 + 1,
               2 * 10 ** 9, -2 * 10 ** 9)
WIDE_VALUES = (2 ** 40, -2 ** 40, 2 ** 70, 10 ** 400, True, 0, -1, 1)
FULL_WIDTH_DIGITS = str.maketrans("0123456789", "０１２３４５６７８９")


class D(dict):
    pass


class K(Kavro):
    """A subclass that overrides nothing: the dispatch finds the native cut."""


def counters_of(obj):
    return state_of(obj)[1:]


def model_counters(model):
    return (model.max_token_length, model.total_count, model.vocab_size)


def describe(case, **more):
    items = list(case.items()) + list(more.items())
    return "\n" + "\n".join(f"  {name}: {value!r}" for name, value in items)


# --- random material ------------------------------------------------------

def random_word(rng):
    length = rng.choices(range(1, 7), weights=(20, 35, 20, 12, 8, 5))[0]
    return "".join(rng.choice(IDEOGRAPHS) if rng.random() < 0.85
                   else rng.choice(WORD_EXTRAS) for _ in range(length))


def random_freq(rng, extreme):
    r = rng.random()
    if extreme and r < 0.3:
        return rng.choice(INT32_EDGES)
    if r < 0.4:
        return rng.choice((-3, -2, -1, 0, 0, 1, 1))
    return rng.randint(2, 10 ** rng.randint(1, 6))


def format_freq(rng, freq):
    text = str(freq)
    r = rng.random()
    if r < 0.75:
        return text
    if r < 0.8 and freq >= 0:
        return "+" + text
    if r < 0.85 and freq >= 0:
        return "00" + text
    if r < 0.9 and abs(freq) >= 10:
        cut_at = rng.randint(len(text) - len(str(abs(freq))) + 1, len(text) - 1)
        return text[:cut_at] + "_" + text[cut_at:]
    return text.translate(FULL_WIDTH_DIGITS)


def format_line(rng, word, freq):
    line = word + " " + format_freq(rng, freq)
    if rng.random() < 0.05:
        line += " ns"
    if rng.random() < 0.1:
        line = rng.choice((" ", "\t", "\u3000")) + line
    if rng.random() < 0.1:
        line += rng.choice((" ", "\t", "\u3000"))
    return line


BAD_LINES = (
    lambda w: "",
    lambda w: w,
    lambda w: w + " ",
    lambda w: w + "  5",
    lambda w: w + "\t5",
    lambda w: w + " 12.5",
    lambda w: w + " x",
    lambda w: w + " 2147483648",
    lambda w: w + " -2147483649",
)


def random_lines(rng):
    extreme = rng.random() < 0.2
    words, lines = [], []
    for _ in range(rng.randint(0, 14)):
        if words and rng.random() < 0.15:
            word = rng.choice(words)  # a duplicate line for an earlier word
        else:
            word = random_word(rng)
            words.append(word)
        lines.append(format_line(rng, word, random_freq(rng, extreme)))
    if rng.random() < 0.12:
        bad = rng.choice(BAD_LINES)(random_word(rng))
        lines.insert(rng.randint(0, len(lines)), bad)
    return lines


def encode_lines(rng, lines):
    newline = rng.choice(("\n", "\r\n", "\r"))
    chunks = [(line + newline).encode("utf-8") for line in lines]
    if chunks and rng.random() < 0.5:
        chunks[-1] = chunks[-1][:-len(newline)]
    if rng.random() < 0.03:
        chunks.insert(rng.randint(0, len(chunks)), b"\xff\xfe")
    data = b"".join(chunks)
    if rng.random() < 0.05:
        data = b"\xef\xbb\xbf" + data
    return data


def random_text(rng, words):
    pieces = []
    for _ in range(rng.randint(0, 10)):
        r = rng.random()
        if r < 0.35 and words:
            pieces.append(rng.choice(words))
        elif r < 0.65:
            pieces.append("".join(rng.choice(IDEOGRAPHS)
                                  for _ in range(rng.randint(1, 3))))
        elif r < 0.7:
            pieces.append(rng.choice(OTHER_IDEOGRAPHS))
        elif r < 0.78:
            pieces.append("".join(rng.choice(LATIN)
                                  for _ in range(rng.randint(1, 3))))
        elif r < 0.82:
            pieces.append(rng.choice(DIGITS) * rng.randint(1, 2))
        elif r < 0.86:
            pieces.append(rng.choice(FULL_WIDTH_PUNCT))
        elif r < 0.93:
            pieces.append(rng.choice(SEPARATORS))
        else:
            pieces.append(rng.choice(SPACES))
    return "".join(pieces)


def random_counter(rng):
    return rng.choice((0, 2 ** 31 - 1, -2 ** 31, 2 ** 31 - 5,
                       rng.randint(-2 ** 31, 2 ** 31 - 1)))


# --- comparison -----------------------------------------------------------

def check_cut(case, ext, model, text, mode):
    got = outcome(ext.cut, text, mode)
    want = outcome(model.cut, text, mode)
    assert got == want, describe(case, text=text, mode=mode,
                                 extension=got, model=want)


def check_texts(case, pairs, texts, rng):
    for text in texts:
        modes = MODES + ((rng.choice(BAD_MODES),) if rng.random() < 0.1 else ())
        for mode in modes:
            for label, ext, model in pairs:
                check_cut(dict(case, path=label), ext, model, text, mode)


def lookup_paths(mapping, total, mtl=0, vocab=0, exact=None):
    """The same mapping on the exact-dict path and on the subclass path, and
    (in a copy) held by a subclass of Kavro that overrides nothing.

    ``exact`` is an object that already holds ``mapping`` (one loaded by
    ``load_userdict``); without it one is made with ``__setstate__``.  Each
    model shares its extension's mapping object, so a mutation of the
    mapping is seen by both.
    """
    if exact is None:
        exact = Kavro()
        exact.__setstate__((mapping, mtl, total, vocab))
    sub_mapping = None if mapping is None else D(mapping)
    sub = Kavro()
    sub.__setstate__((sub_mapping, mtl, total, vocab))
    copy_mapping = None if mapping is None else dict(mapping)
    derived = K()
    derived.__setstate__((copy_mapping, mtl, total, vocab))
    return [("exact dict", exact, Model(mapping, total)),
            ("dict subclass", sub, Model(sub_mapping, total)),
            ("Kavro subclass", derived, Model(copy_mapping, total))]


def mutate(rng, pairs, case, words):
    """Change the mappings (through the state tuple) or the total count."""
    done = case.setdefault("mutations", [])
    for _ in range(rng.randint(1, 3)):
        r = rng.random()
        if r < 0.15:
            total = rng.choice((0, -1, 1, 2, 10 ** 6, 2 ** 31 - 1))
            for _, ext, model in pairs:
                _, mtl, _, vocab = state_of(ext)
                ext.__setstate__((state_of(ext)[0], mtl, total, vocab))
                model.total_count = total
            done.append(f"total_count = {total}")
            continue
        mappings = [state_of(ext)[0] for _, ext, _ in pairs]
        if mappings[0] is None:
            continue
        if r < 0.35 and mappings[0]:
            key = rng.choice(sorted(mappings[0]))
            for mapping in mappings:
                del mapping[key]
            done.append(f"del d[{key!r}]")
        else:
            key = rng.choice(words) if words and r < 0.7 else random_word(rng)
            value = rng.choice(WIDE_VALUES) if rng.random() < 0.3 \
                else random_freq(rng, True)
            for mapping in mappings:
                mapping[key] = value
            done.append(f"d[{key!r}] = {value!r}")


def check_and_mutate(rng, case, pairs, words, count):
    """Compare cuts, change the mappings, and compare again, repeating one
    of the texts so that the same cut is seen before and after the change."""
    texts = [random_text(rng, words) for _ in range(count)]
    check_texts(case, pairs, texts, rng)
    mutate(rng, pairs, case, words)
    check_texts(case, pairs, [rng.choice(texts)] +
                [random_text(rng, words) for _ in range(2)], rng)


# --- tests ----------------------------------------------------------------

@pytest.mark.parametrize("seed", range(25))
def test_load_and_cut_agree_with_model(seed, tmp_path):
    rng = random.Random(seed)
    for round_ in range(12):
        ext, model = Kavro(), Model()
        case = {"seed": seed, "round": round_}
        if rng.random() < 0.15:
            mtl, total, vocab = (random_counter(rng) for _ in range(3))
            ext.__setstate__((None, mtl, total, vocab))
            model.max_token_length, model.total_count, model.vocab_size = \
                mtl, total, vocab
            case["counters before"] = (mtl, total, vocab)

        words = []
        for load in range(rng.choice((1, 1, 1, 2))):
            lines = random_lines(rng)
            words += [line.strip().split(" ")[0] for line in lines]
            path = tmp_path / f"dict{load}.txt"
            path.write_bytes(encode_lines(rng, lines))
            case[f"lines{load}"] = lines
            got = outcome(ext.load_userdict, str(path))
            want = outcome(model.load_userdict, str(path))
            assert got == want, describe(case, extension=got, model=want)
            state = state_of(ext)
            assert type(state[0]) is dict, describe(case)
            assert state[0] == model.dict, describe(
                case, extension=state[0], model=model.dict)
            assert counters_of(ext) == model_counters(model), describe(
                case, extension=counters_of(ext), model=model_counters(model))

        mtl, total, vocab = counters_of(ext)
        case["total_count"] = total
        pairs = lookup_paths(state_of(ext)[0], total, mtl, vocab, exact=ext)
        words = [w for w in words if w]
        check_and_mutate(rng, case, pairs, words, 6)


def random_mapping(rng):
    """A mapping as setstate may bring it: not closed under prefixes, and
    with values beyond the 32-bit range."""
    if rng.random() < 0.05:
        return None
    mapping = {}
    for _ in range(rng.randint(0, 12)):
        value = rng.choice(WIDE_VALUES) if rng.random() < 0.2 \
            else random_freq(rng, True)
        mapping[random_word(rng)] = value
    return mapping


@pytest.mark.parametrize("seed", range(10))
def test_arbitrary_mappings_agree_with_model(seed):
    rng = random.Random(1000 + seed)
    for round_ in range(20):
        mapping = random_mapping(rng)
        total = rng.randint(1, 10 ** 6) if rng.random() < 0.8 \
            else rng.choice((1, 0, -7, 2 ** 31 - 1, -2 ** 31))
        case = {"seed": seed, "round": round_,
                "mapping": None if mapping is None else dict(mapping),
                "total_count": total}
        pairs = lookup_paths(mapping, total)
        words = list(mapping or ())
        check_and_mutate(rng, case, pairs, words, 5)


# --- properties -----------------------------------------------------------

mappings = st.dictionaries(
    st.text(alphabet=IDEOGRAPHS + "a\U00020000", min_size=1, max_size=4),
    st.integers(-3, 50), max_size=12)
texts = st.text(alphabet=IDEOGRAPHS + "a1 ,.\u3000\uff0c\u3400\u9fd6\U00020000", max_size=20)
positive_totals = st.integers(1, 2 ** 31 - 1)


def segmenter(mapping, total):
    obj = Kavro()
    obj.__setstate__((mapping, 0, total, 0))
    return obj


@settings(max_examples=300, deadline=None, derandomize=True)
@given(mappings, positive_totals, texts)
def test_max_words_cover_the_text_without_white_space(mapping, total, text):
    words = segmenter(mapping, total).cut(text, "max")
    assert all(words)
    assert "".join(words) == "".join(c for c in text if not c.isspace())


@settings(max_examples=300, deadline=None, derandomize=True)
@given(mappings, positive_totals, texts, st.sampled_from(("all", "search")))
def test_all_and_search_give_positive_words_or_pass_through(mapping, total, text, mode):
    for word in segmenter(mapping, total).cut(text, mode):
        passes_through = not any("\u4e00" <= c <= "\u9fd5" for c in word)
        assert passes_through or mapping.get(word, 0) > 0, word
