"""Coverage-guided fuzzing of kavro.cykavro against the Python model.

One input is a dictionary file followed by commands, separated by NUL bytes:

    <dictionary file bytes> \\0 <op><payload> \\0 <op><payload> ...

The first section is loaded into a Kavro object and into the model
(tests/model.py).  Each later section is one command; its first byte picks
the operation (modulo the number of operations) and the rest is its payload:

    0, 1, 2   cut the payload (UTF-8, errors replaced) in max / all / search
    3         cut with a mode: payload "mode \\1 text"
    4         load the payload as a new dictionary file
    5         put in a state made from the payload (a dictionary file parsed
              leniently: words and int values), as an exact dict or a dict
              subclass, with counters taken from its first bytes
    6         change the shared mapping: set or delete the words of the payload
    7         pickle round trip of the object, then compare cuts of a text
    8         call the reconstructor with the payload as its checksum
    9         cut while Python code run in the middle of the cut meddles:
              payload "kind trigger action mode text"; see meddled_cut
    10        segment the payload natively (kavro.segment, and TextSegmenter
              in a way its first byte picks) against segment's own model,
              the regular expressions of tests/segment_model.py, on the model; also the
              payload as one line, its line ends taken out, and the payload
              through segment_file from a pipe written a few bytes at a
              time, read and cut into pieces of a few bytes
    11        add and remove the words of the payload (add_word, remove_word)
    12        save the index to a file, edit its bytes and load it as a forger
              would (checksums made to match): payload "mode edits \1 text";
              see mutated_index
    13        train a character model on the payload's lines, edit its file's
              bytes (checksums made to match, or not) and open it: payload
              "forge edits \1 text"; see mutated_model

Every command must end the same way on both: equal results, or exceptions
of equal type (and message, except for the wording of 32-bit overflow), and
after a load or a state change the four fields must be equal.  A mismatch
raises AssertionError, which the fuzzer reports with the input.

Run with atheris (see scripts/check-memory.sh for the instrumented build):

    python fuzz/fuzz_kavro.py -max_total_time=60 CORPUS_DIR
    python fuzz/fuzz_kavro.py CRASH_FILE        # replays one input

Without atheris installed, the same script replays the files it is given.
"""

import builtins
import math
import os
import pickle
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests"))

try:
    import atheris
except ImportError:
    atheris = None


def _import_targets():
    global Kavro, unpickle, Model, outcome, to_int32, wrap_int32, cykavro, model_module, state_of
    global segment, TextSegmenter, segment_by_model, output_by_model, add_word, remove_word
    global Cutter, Forged, HEADER, FIELDS, CharModel, TaggerModel, train_model
    from kavro import cykavro
    from kavro import add_word, remove_word, segment
    from kavro.batch import TextSegmenter
    from kavro.cykavro import Kavro, __pyx_unpickle_Kavro as unpickle
    from kavro.cytext import Cutter
    import model as model_module
    from model import Model, outcome, to_int32, wrap_int32
    from helpers import output_by_model, segment_by_model, state_of
    from index_forging import FIELDS, HEADER, Forged
    from kavro.model import Model as CharModel
    from kavro.model import train as train_model
    from tagger_model import TaggerModel


if atheris is not None:
    with atheris.instrument_imports(include=["model", "tagger_model"]):
        _import_targets()
else:
    _import_targets()


OPERATIONS = 14
MODES = ("max", "all", "search")
WORK_DIR = tempfile.mkdtemp(prefix="kavro-fuzz-")
DICT_PATH = os.path.join(WORK_DIR, "dict.txt")
INDEX_PATH = os.path.join(WORK_DIR, "index.kvx")


class D(dict):
    """A mapping that takes the extension off its exact-dict path."""


def fields_of_model(model):
    return (model.dict, model.max_token_length, model.total_count, model.vocab_size)


def check(label, got, want, history):
    if got != want:
        raise AssertionError(f"{label} differs\n  extension: {got!r}\n"
                             f"  model:     {want!r}\n  history: {history!r}")


def check_fields(ext, model, history):
    check("fields", state_of(ext), fields_of_model(model), history)


def text_of(payload):
    return payload.decode("utf-8", "replace")


def lenient_mapping(payload):
    """Words and int values from the lines of a payload; odd lines are
    skipped rather than refused."""
    mapping = {}
    for line in text_of(payload).splitlines():
        fields = line.strip().split(" ")
        if not fields[0]:
            continue
        try:
            value = int(fields[1]) if len(fields) > 1 else 0
        except ValueError:
            value = len(fields[1])
        mapping[fields[0]] = value
    return mapping


def counter_of(payload, index):
    if len(payload) <= index:
        return 1
    b = payload[index]
    edges = (0, 1, -1, 2 ** 31 - 1, -2 ** 31, 2 ** 31, 7, 1000)
    return edges[b % len(edges)] if b >= 200 else b


def load(ext, model, data, history):
    with open(DICT_PATH, "wb") as f:
        f.write(data)
    history.append(("load", data))
    got = outcome(ext.load_userdict, DICT_PATH)
    want = outcome(model.load_userdict, DICT_PATH)
    check("load", got, want, history)
    check_fields(ext, model, history)


def set_state(ext, model, payload, history):
    mapping = lenient_mapping(payload[3:])
    if len(payload) > 0 and payload[0] & 1:
        mapping = D(mapping)
    if len(payload) > 0 and payload[0] % 7 == 6:
        mapping = None
    counters = [counter_of(payload, i) for i in (1, 2, 0)]
    state = (mapping, counters[0], counters[1], counters[2])
    history.append(("setstate", state))
    got = outcome(ext.__setstate__, state)
    # What __setstate__ does, item by item; what comes before a failing item
    # stays assigned.
    try:
        model.dict = mapping
        model.max_token_length = to_int32(counters[0])
        model.total_count = to_int32(counters[1])
        model.vocab_size = to_int32(counters[2])
        want = ("returns", None)
    except OverflowError:
        want = ("raises", "OverflowError", None)
    check("setstate", got, want, history)
    check_fields(ext, model, history)


def change_mapping(ext, model, payload, history):
    """The same changes to the extension's mapping and to the model's (one
    object after a state change, two equal ones after a load)."""
    mappings = [state_of(ext)[0], model.dict]
    if not all(isinstance(m, dict) for m in mappings):
        return
    if mappings[0] is mappings[1]:
        del mappings[1]
    for word, value in lenient_mapping(payload).items():
        delete = value < 0 and word in mappings[0]
        history.append(("del", word) if delete else ("set", word, value))
        for mapping in mappings:
            if delete:
                del mapping[word]
            else:
                mapping[word] = value


def cut(ext, model, text, mode, history):
    history.append(("cut", text, mode))
    check("cut", outcome(ext.cut, text, mode), outcome(model.cut, text, mode), history)


def segment_natively(ext, model, payload, history):
    """segment and TextSegmenter on the extension against segment's model
    on the model: the native rules and the whole-text entry together."""
    how = payload[0] if payload else 0
    mode = MODES[how % 3]
    text = text_of(payload[1:])
    history.append(("segment", text, mode, how))
    check("segment", outcome(segment, ext, text, mode),
          outcome(segment_by_model, model, text, mode), history)
    plain, as_json = bool(how & 4), bool(how & 8)
    lines = text.replace("\r\n", "\n").replace("\r", "\n").split("\n")
    if lines[-1] == "":
        lines.pop()

    def whole_text():
        ts = TextSegmenter(ext, mode=mode, plain=plain, json=as_json,
                           separator="/")
        return ts.segment_text(text)

    check("segment_text", outcome(whole_text),
          outcome(output_by_model, model, lines, mode, plain, "/", as_json),
          history)
    one_line = text.replace("\r", "").replace("\n", "")
    ts = TextSegmenter(ext, mode=mode, plain=plain, json=as_json,
                       separator="/")
    sizes = (how >> 4) % 5 + 1, (how >> 6) % 9 + 1
    for name, data in (("one line", one_line), ("lines", text)):
        # A byte-order mark at the start of a file is no part of it.
        body = data[1:] if data.startswith("\ufeff") else data
        body_lines = body.replace("\r\n", "\n").replace("\r", "\n").split("\n")
        if body_lines[-1] == "":
            body_lines.pop()
        check(f"segment_file of {name} from a pipe",
              outcome(through_a_pipe, ts, data.encode("utf-8"), sizes),
              outcome(output_by_model, model, body_lines, mode, plain, "/",
                      as_json), history)


def through_a_pipe(ts, data, sizes):
    """The output of segment_file reading ``data`` from a pipe, written a
    few bytes at a time, with reads and pieces of a few bytes."""
    import io
    import threading

    import kavro.batch as batch
    write_size, piece = sizes
    read_end, write_end = os.pipe()

    def feed():
        with os.fdopen(write_end, "wb", buffering=0) as w:
            try:
                for at in range(0, len(data), write_size):
                    w.write(data[at:at + write_size])
            except BrokenPipeError:  # the reader stopped
                pass

    feeder = threading.Thread(target=feed)
    feeder.start()
    saved = batch.BLOCK_BYTES, batch.PIECE_BYTES
    batch.BLOCK_BYTES, batch.PIECE_BYTES = write_size + 2, piece
    out = io.BytesIO()
    try:
        with os.fdopen(read_end, "rb", buffering=0) as stream:
            ts.segment_file(stream, out, jobs=1 + write_size % 2)
    finally:
        batch.BLOCK_BYTES, batch.PIECE_BYTES = saved
        feeder.join()
    return out.getvalue().decode("utf-8")


def edit_words(ext, model, payload, history):
    """add_word (a value of 0 or more) and remove_word (a negative one) on
    the extension, the same change made by hand on the model: the prefixes
    made keys, the word set, the counters following the words. A refused
    edit changes nothing."""
    for word, value in lenient_mapping(payload).items():
        before = state_of(ext)
        if before[0] is not None and not isinstance(before[0], dict):
            return
        history.append(("edit", word, value))
        frequency = max(0, value)
        # Read first: the two may share one mapping.
        old = model.dict.get(word, 0) if model.dict is not None else 0
        try:
            if value < 0:
                remove_word(ext, word)
            else:
                add_word(ext, word, value)
        except (ValueError, TypeError, OverflowError) as e:
            after = state_of(ext)
            check(f"refused edit ({e})", (after[0] is before[0], after[1:]),
                  (True, before[1:]), history)
            continue
        mine = state_of(ext)[0]
        if value < 0 and old == 0:
            # Removing a word that is not there changes nothing: a mapping
            # of None stays None.
            continue
        if model.dict is None:
            model.dict = {}
        theirs = model.dict
        if theirs is not mine:
            for i in range(1, len(word)):
                theirs.setdefault(word[:i], 0)
            theirs[word] = frequency
        model.total_count += frequency - old
        model.vocab_size = wrap_int32(model.vocab_size + (frequency != 0) - (old != 0))
        if frequency != 0:
            model.max_token_length = max(model.max_token_length, len(word))
        check("edited fields", state_of(ext)[1:],
              (model.max_token_length, model.total_count, model.vocab_size), history)
        check("edited mapping", dict(mine), dict(theirs), history)


def round_trip(ext, model, payload, history):
    history.append(("pickle",))
    copy = pickle.loads(pickle.dumps(ext, payload[0] % (pickle.HIGHEST_PROTOCOL + 1)
                                     if payload else 2))
    check("unpickled fields", state_of(copy), state_of(ext), history)
    text = text_of(payload[1:])
    for mode in MODES:
        check("cut of the copy", outcome(copy.cut, text, mode), outcome(ext.cut, text, mode),
              history)


def reconstruct(ext, payload, history):
    checksum = int.from_bytes(payload[:5], "little", signed=True) if payload else 227018099
    if payload[:1] == b"=":
        checksum = 227018099
    history.append(("reconstruct", checksum))
    state = state_of(ext)
    got = outcome(lambda: state_of(unpickle(Kavro, checksum, state)))
    if not -2 ** 31 <= checksum < 2 ** 31:
        want = ("raises", "OverflowError", None)
    elif checksum != 227018099:
        want = ("raises", "PickleError",
                f"Incompatible checksums ({checksum} vs 0xd880573 = (dict, max_token_length, "
                "total_count, vocab_size))")
    else:
        want = ("returns", state)
    check("reconstructor", got, want, history)


def byte_edits(edits):
    """The edits "place=value place=value ..." of ASCII text (a NUL would
    end the command): a negative place counts from the end; what does not
    parse is skipped."""
    for edit in edits.split():
        place, _, value = edit.partition(b"=")
        try:
            yield int(place), int(value or b"0")
        except ValueError:
            continue


def mutated_index(ext, payload, history):
    """Saves the index of the extension's dictionary to a file, edits the
    file's bytes (the header's fields too) as `edits` says (see
    byte_edits), makes both checksums match again, as a forger
    would, and loads the file. A file that is refused gives None; one that
    is taken must cut the text without a hang or a crash, within its trie's
    depth: each start gives at most a word a level, and in "max" the words
    of a line are the line's code points, as the unedited file cuts them."""
    if len(payload) < 1:
        return
    mode = MODES[payload[0] % len(MODES)]
    edits, _, text = payload[1:].partition(b"\1")
    text = text_of(text).replace("/", "") or "北京大学生活在中国"
    history.append(("mutated index", mode, edits, text))
    cutter = Cutter(ext)
    try:
        cutter.save_index(INDEX_PATH, b"fuzz")
    except ValueError:
        return  # an index that cannot serve whole-text cuts
    with open(INDEX_PATH, "rb") as f:
        forged = Forged(f.read())
    for at, value in byte_edits(edits):
        forged.data[at % len(forged.data)] = value % 256
    forged.header = dict(zip(FIELDS, HEADER.unpack_from(forged.data)))
    with open(INDEX_PATH, "wb") as f:
        f.write(forged.bytes())
    mapped = Cutter.from_index_file(INDEX_PATH, b"fuzz")
    if mapped is None:
        return
    got = mapped.cut_text(text, mode, True, "/", False)
    if got is None:
        return  # the file's total cannot serve: the segmenter's way, of which it has none
    depth = max(1, forged.header["depth"])
    words = [w for line in got.split("\n") for w in line.split("/") if w]
    check("words of a mutated index within its depth", len(words) <= depth * len(text), True,
          history)
    if mode == "max":
        want = cutter.cut_text(text, mode, True, "/", False)
        check("text of a mutated index's words", got.replace("/", ""), want.replace("/", ""),
              history)


def model_checksum(data):
    h = 0xcbf29ce484222325
    for b in data:
        h = ((h ^ b) * 0x100000001b3) & ((1 << 64) - 1)
    return h


def mutated_model(ext, payload, history):
    """Trains a model of the smallest table on the text's lines with the
    extension's dictionary, edits its bytes as `edits` says (see
    byte_edits) and, when the payload's first byte is odd, makes both
    checksums match again as a forger would. A file that is refused raises
    ValueError; one that is taken must segment the text, losing none of it
    but white space, as the Python reference of the tagger does."""
    if len(payload) < 1:
        return
    forge = payload[0] % 2 == 1
    edits, _, text = payload[1:].partition(b"\1")
    text = text_of(text) or "北京 大学 生活\n在 中国"
    history.append(("mutated model", forge, edits, text))
    try:
        data = bytearray(train_model(text.splitlines(), ext, weight_bits=8, passes=2))
    except ValueError:
        return  # no index to read: a subclass's cut, or no positive total
    for at, value in byte_edits(edits):
        data[at % len(data)] = value % 256
    if forge and len(data) >= 96:
        data[72:80] = model_checksum(data[96:]).to_bytes(8, "little")
        data[80:88] = model_checksum(data[:80]).to_bytes(8, "little")
    try:
        model = CharModel(bytes(data))
    except ValueError:
        return
    words = model.words(ext, text)
    check("text of a model's words", "".join(words), "".join(text.split()), history)
    check("model's words", words, TaggerModel(bytes(data)).words(ext, text), history)


# --- Python code in the middle of a cut ---------------------------------------

HOOKS = ("get", "log", "re_split", "property cut", "builtins")
ACTIONS = ("set word", "delete word", "swap state", "swap to subclass", "clear",
           "rebind log", "restore log", "cut again")


class Meddler:
    """Runs an action at the trigger-th call of a hook and at every
    trigger-th call after it, three times at the most, on one side: the
    extension (its object and kavro.cykavro's namespace) or the model (its
    object and the model module's namespace)."""

    def __init__(self, trigger, action, words, total):
        self.trigger = trigger
        self.action = action
        self.words = words
        self.total = total
        self.calls = 0
        self.fired = 0
        self.armed = False

    def bind(self, obj, module):
        self.obj = obj
        self.module = module

    def __call__(self):
        if not self.armed:
            return
        self.calls += 1
        if self.fired >= 3 or self.calls % self.trigger:
            return
        self.fired += 1
        obj, module, words = self.obj, self.module, self.words
        mapping = mapping_of(obj)
        action = ACTIONS[self.action]
        if action == "set word" and isinstance(mapping, dict):
            for word, value in words.items():
                mapping[word] = value
        elif action == "delete word" and isinstance(mapping, dict):
            for word in words:
                mapping.pop(word, None)
        elif action == "swap state":
            # A total the state can hold on both sides.
            put_state(obj, dict(words), wrap_int32(self.total + 1))
        elif action == "swap to subclass":
            put_state(obj, D(words), self.total)
        elif action == "clear" and isinstance(mapping, dict):
            mapping.clear()
        elif action == "rebind log":
            module.log = lambda x: math.log(x) / 2
        elif action == "restore log":
            module.log = math.log
        elif action == "cut again":
            obj.cut("北京大学中国人" * 3, "max")


def mapping_of(obj):
    return state_of(obj)[0] if isinstance(obj, Kavro) else obj.dict


def put_state(obj, mapping, total):
    if isinstance(obj, Kavro):
        obj.__setstate__((mapping, 4, total, 7))
    else:
        obj.dict, obj.total_count = mapping, total


class Hooked:
    """The hook of one side, put in place and taken away again."""

    def __init__(self, kind, base, module, mapping, total, meddler):
        self.kind, self.module, self.meddler = kind, module, meddler
        if kind == "property cut":
            def cut(self_):
                meddler()
                # An override, so that the dispatch looks cut up again for
                # every inner cut, as the model's attribute lookup does.
                return lambda text, mode: base.cut(self_, text, mode)
            cls = type("Sub", (base,), {"cut": property(cut)})
        else:
            cls = base
        if kind == "get":
            class Getting(dict):
                def get(self_, *args):
                    meddler()
                    return dict.get(self_, *args)
            mapping = Getting(mapping)
        self.obj = cls()
        put_state(self.obj, mapping, total)
        meddler.bind(self.obj, module)

    def __enter__(self):
        module, meddler = self.module, self.meddler
        self.saved = (module.log, module.re_split)
        if self.kind == "log":
            def log(x):
                meddler()
                return math.log(x)
            module.log = log
        elif self.kind == "re_split":
            original = module.re_split

            class Splitting:
                def split(self_, text):
                    meddler()
                    return original.split(text)
            module.re_split = Splitting()
        elif self.kind == "builtins":
            del module.log

            def lazy(name):
                if name != "log":
                    raise AttributeError(name)
                meddler()
                return math.log
            builtins.__getattr__ = lazy
        return self.obj

    def __exit__(self, *exc):
        self.module.log, self.module.re_split = self.saved
        if hasattr(builtins, "__getattr__"):
            del builtins.__getattr__


def meddled_cut(ext, model, payload, history):
    """Cuts a text, with Python code run at a hook in the middle of the cut
    (a mapping's get, a rebound log or re_split, a property cut, a lookup of
    log through the builtins) that changes the mapping, swaps the state,
    rebinds log or cuts again. Both sides start from copies of the
    extension's mapping and total; the results and the mappings after the
    cut must be equal. Through the builtins the model, whose global lookups
    skip a module's __getattr__, has no log at all: there the extension
    alone must end with a list of str or an exception."""
    if len(payload) < 4:
        return
    kind = HOOKS[payload[0] % len(HOOKS)]
    trigger = 1 + payload[1] % 7
    action = payload[2] % len(ACTIONS)
    mode = MODES[payload[3] % len(MODES)]
    text, _, words = text_of(payload[4:]).partition("|")
    words = lenient_mapping(words.encode("utf-8")) or {"北京": 3, "大": 0}
    state = state_of(ext)
    base_mapping = state[0] if isinstance(state[0], dict) else {}
    total = state[2]
    history.append(("meddled cut", kind, trigger, ACTIONS[action], mode, text, words))
    results = []
    for base, module in ((Kavro, cykavro), (Model, model_module)):
        if kind == "builtins" and base is Model:
            break
        meddler = Meddler(trigger, action, words, total)
        hooked = Hooked(kind, base, module, dict(base_mapping), total, meddler)
        with hooked as obj:
            # A cut long enough for the extension to index the mapping first.
            # (With a property cut, the lookup of obj.cut runs the hook too.)
            outcome(lambda: obj.cut("北京大学" * (len(base_mapping) + 1), "max"))
            meddler.armed = True
            got = outcome(lambda: obj.cut(text, mode))
            meddler.armed = False
        if got[:2] == ("raises", "TypeError"):
            # A value made None by the meddling fails a comparison; atheris
            # rewrites the model's comparisons, whose TypeError may then
            # name the reflected operator.
            got = got[:2]
        after = mapping_of(obj)
        results.append((got, dict(after) if isinstance(after, dict) else after))
    if kind == "builtins":
        got = results[0][0]
        ok = got[0] == "raises" or all(type(w) is str for w in got[1])
        check("meddled cut through the builtins", ok, True, history)
    else:
        check("meddled cut", results[0], results[1], history)


def run_one(data):
    sections = data.split(b"\0")
    ext, model = Kavro(), Model()
    history = []
    load(ext, model, sections[0], history)
    for section in sections[1:16]:
        if not section:
            continue
        op, payload = section[0] % OPERATIONS, section[1:]
        if op < 3:
            cut(ext, model, text_of(payload), MODES[op], history)
        elif op == 3:
            mode, separator, text = payload.partition(b"\1")
            if not separator:
                text = "北京".encode("utf-8")
            cut(ext, model, text_of(text), text_of(mode), history)
        elif op == 4:
            load(ext, model, payload, history)
        elif op == 5:
            set_state(ext, model, payload, history)
        elif op == 6:
            change_mapping(ext, model, payload, history)
        elif op == 7:
            round_trip(ext, model, payload, history)
        elif op == 8:
            reconstruct(ext, payload, history)
        elif op == 9:
            meddled_cut(ext, model, payload, history)
        elif op == 10:
            segment_natively(ext, model, payload, history)
        elif op == 11:
            edit_words(ext, model, payload, history)
        elif op == 12:
            mutated_index(ext, payload, history)
        else:
            mutated_model(ext, payload, history)


def test_one_input(data):
    run_one(bytes(data))


def main(argv):
    if atheris is not None:
        atheris.Setup(argv, test_one_input)
        atheris.Fuzz()
        return
    for path in argv[1:]:
        if os.path.isdir(path):
            names = sorted(os.path.join(path, n) for n in os.listdir(path))
        else:
            names = [path]
        for name in names:
            with open(name, "rb") as f:
                run_one(f.read())
    print("replayed without atheris")


if __name__ == "__main__":
    main(sys.argv)
