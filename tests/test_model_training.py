"""Training character models: the trainer against its Python model, the
evidence dropout, and kavro train's dictionary options."""

import argparse

import pytest

from kavro import cytext
from kavro import dictionary
from kavro.model import Model, read_model, train
from kavro.train_command import AUTO_SPAN, lang_of

import training_model
from tagger_model import TaggerModel
from test_cli import environment, run
from test_dictionary import install
from test_model import GOLD, WORDS

BITS = 10
# GOLD and lines that write the same text two ways: the perceptron never
# settles on them, so each pass's order and draws tell in the weights.
NOISY = GOLD + ["中国人 喜欢 北京 。", "张 小明 是 研究生 。", "我们 在 北京 大学 学习 中文 。",
                "中 国人 喜欢 北京大学 。"]


@pytest.fixture
def seg(write_dict):
    import kavro
    return kavro.load(write_dict(WORDS))


@pytest.mark.parametrize("passes", [1, 4])
@pytest.mark.parametrize("dropout", [0, 0.25, 0.6, 1.0])
def test_native_training_follows_the_reference(seg, passes, dropout):
    data = train(NOISY, seg, passes=passes, weight_bits=BITS,
                 evidence_dropout=dropout)
    native = TaggerModel(data)
    start, transition, weights = training_model.train(
        seg, NOISY, passes, BITS, round(dropout * 1000))
    assert native.start == start
    assert native.transition == transition
    assert native.weights == weights


def test_no_dropout_trains_as_the_runs_model_does(seg):
    # The runs-only model of a dictionary calls the trainer without a
    # dropout: it must stay the model it was.
    assert train(NOISY, seg, passes=3, weight_bits=BITS, evidence_dropout=0) == \
        cytext.train_model(seg, NOISY, 3, BITS, "")
    assert cytext.train_model(seg, NOISY, 3, BITS, "", 250) == \
        train(NOISY, seg, passes=3, weight_bits=BITS)
    # The passes' order tells on this corpus.
    assert train(NOISY, seg, passes=3, weight_bits=BITS, evidence_dropout=0) != \
        train(NOISY[::-1], seg, passes=3, weight_bits=BITS, evidence_dropout=0)


def test_dropout_is_reproducible_and_changes_the_model(seg):
    once = train(GOLD, seg, weight_bits=BITS, evidence_dropout=0.5)
    assert train(GOLD, seg, weight_bits=BITS, evidence_dropout=0.5) == once
    assert train(GOLD, seg, weight_bits=BITS, evidence_dropout=0) != once
    # Still a model of the corpus.
    model = Model(once)
    for line in GOLD:
        assert model.words(seg, "".join(line.split())) == line.split()


@pytest.mark.parametrize("dropout, error", [
    (-0.001, ValueError),
    (1.001, ValueError),
    (float("nan"), ValueError),
    (float("inf"), ValueError),
    ("0.5", TypeError),
    (True, TypeError),
    (None, TypeError),
])
def test_dropout_is_checked(seg, dropout, error):
    with pytest.raises(error):
        train(GOLD, seg, weight_bits=BITS, evidence_dropout=dropout)


@pytest.mark.parametrize("thousandths", [1001, 2 ** 31])
def test_native_dropout_is_checked(seg, thousandths):
    with pytest.raises((ValueError, OverflowError)):
        cytext.train_model(seg, GOLD, 1, BITS, "", thousandths)


# --- the command line ----------------------------------------------------------


@pytest.fixture
def gold_file(tmp_path):
    path = tmp_path / "gold.txt"
    path.write_text("\n".join(GOLD) + "\n", encoding="utf-8")
    return str(path)


def test_command_line_dropout_is_the_librarys(tmp_path, gold_file, write_dict, seg):
    out = str(tmp_path / "m.kvm")
    res = run(["train", gold_file, "-d", write_dict(WORDS), "-o", out,
               "--weight-bits", str(BITS), "--passes", "3",
               "--evidence-dropout", "0.6"])
    assert res.returncode == 0, res.stderr
    with open(out, "rb") as f:
        assert f.read() == train(GOLD, seg, passes=3, weight_bits=BITS,
                                 evidence_dropout=0.6)


@pytest.mark.parametrize("value", ["1.5", "-1", "nan"])
def test_command_line_dropout_out_of_range(tmp_path, gold_file, write_dict, value):
    out = tmp_path / "m.kvm"
    res = run(["train", gold_file, "-d", write_dict(WORDS), "-o", str(out),
               "--evidence-dropout", value])
    assert res.returncode == 1
    err = res.stderr.decode().splitlines()
    assert len(err) == 1 and "--evidence-dropout" in err[0]
    assert not out.exists()


# Gold lines of each script, in the words of test_dictionary's dictionaries.
SCRIPT_GOLD = {"zh-hans": "北京 大学 学", "zh-hant": "臺灣 大學 學"}


@pytest.mark.parametrize("args, gold, lang", [
    ([], ["zh-hant"], "zh-hans"),
    (["--lang", "zh-hant"], ["zh-hans"], "zh-hant"),
    (["--lang", "auto"], ["zh-hant"], "zh-hant"),
    (["--lang", "auto"], ["zh-hans"], "zh-hans"),
    (["--lang", "auto"], ["zh-hans", "zh-hant", "zh-hant"], "zh-hant"),
])
def test_command_line_lang_names_the_models_dictionary(tmp_path, args, gold, lang):
    install(tmp_path / "kavro", dictionary.LANGUAGES)
    path = tmp_path / "gold.txt"
    path.write_text("\n".join(SCRIPT_GOLD[g] for g in gold) + "\n", encoding="utf-8")
    out = tmp_path / "m.kvm"
    res = run(["train", str(path), "-o", str(out), "--weight-bits", str(BITS)] + args,
              env=environment(XDG_DATA_HOME=str(tmp_path)))
    assert res.returncode == 0, res.stderr
    assert read_model(out).dictionary == lang


@pytest.mark.parametrize("lang", ["zh-hant", "auto"])
def test_command_line_names_a_missing_dictionary(tmp_path, lang):
    install(tmp_path / "kavro", ["zh-hans"])
    path = tmp_path / "gold.txt"
    path.write_text(SCRIPT_GOLD["zh-hans"] + "\n", encoding="utf-8")
    out = tmp_path / "m.kvm"
    res = run(["train", str(path), "-o", str(out), "--lang", lang],
              env=environment(XDG_DATA_HOME=str(tmp_path)))
    assert res.returncode == 1
    err = res.stderr.decode().splitlines()
    assert len(err) == 1 and "zh-hant.dict" in err[0]
    assert not out.exists()


@pytest.mark.parametrize("lines, lang", [
    (["臺灣 大學"], "zh-hant"),
    (["北京 大学"] * 3 + ["臺灣 大學"], "zh-hans"),
    # Only the start is read: what comes after it does not count.
    (["学"] * (AUTO_SPAN // 2 + 1) + ["學"] * AUTO_SPAN, "zh-hans"),
    ([], "zh-hans"),
])
def test_auto_reads_the_golds_start(data_home, lines, lang):
    install(data_home, dictionary.LANGUAGES)
    assert lang_of(argparse.Namespace(lang="auto"), lines) == lang


def test_a_named_lang_is_kept(data_home):
    assert lang_of(argparse.Namespace(lang="zh-hant"), ["北京"]) == "zh-hant"


def test_train_help_has_the_shared_dictionary_options():
    res = run(["train", "--help"])
    assert res.returncode == 0
    text = " ".join(res.stdout.decode().split())
    # The usage line names each short option with its argument; the list
    # below it names the long one (Python 3.13 writes "-d, --dictionary
    # PATH" there, earlier ones "-d PATH, --dictionary PATH").
    for option in ("[-d PATH", "--dictionary PATH", "--lang {zh-hans,zh-hant,auto}",
                   "[-u FILE]", "--user FILE", "--evidence-dropout P"):
        assert option in text


@pytest.fixture
def data_home(monkeypatch, tmp_path):
    monkeypatch.setenv("XDG_DATA_HOME", str(tmp_path))
    return tmp_path / "kavro"
