"""The data wheel kavro-dict: where the default dictionary is looked up, and
the check of a package's files against the SHA-256 sums of its NOTICE.

The tests build a stand-in package kavro_dict in a temporary directory put
first on sys.path, so that it shadows any installed one."""

import hashlib
import importlib
import os
import subprocess
import sys

import pytest

import kavro
from kavro import _packaged, dictionary, segment

PACKAGED_WORDS = ["北京大学 20", "北京 10", "大学 8", "北 2", "京 3"]
BUILT_WORDS = ["北京 10", "大学 8", "北 2", "京 3"]
# Each dictionary cuts the text its own way.
TEXT = "北京大学"
CUT_BY = {"packaged": ["北京大学"], "built": ["北京", "大学"]}
PACKAGE_ROOT = os.path.dirname(os.path.dirname(os.path.abspath(
    kavro.__file__)))


def lines(words):
    return "".join(f"{w}\n" for w in words)


def write_notice(directory, skip=()):
    """A NOTICE with prose around ``HASH  PATH`` lines for every file."""
    sums = []
    for root, _, files in os.walk(directory):
        for name in files:
            path = os.path.join(root, name)
            rel = os.path.relpath(path, directory).replace(os.sep, "/")
            if rel != "NOTICE" and rel not in skip:
                with open(path, "rb") as f:
                    sums.append(f"{hashlib.sha256(f.read()).hexdigest()}  {rel}")
    with open(os.path.join(directory, "NOTICE"), "w", encoding="utf-8") as f:
        f.write("kavro-dict 0.0: a test package.\n\n  rime-essay 1.0\n\n")
        f.write("".join(f"{line}\n" for line in sorted(sums)))


@pytest.fixture
def make_package(tmp_path, monkeypatch):
    """Makes a package kavro_dict with the given dictionaries ({lang: words})
    and a NOTICE, first on sys.path, and returns its directory. Its
    __init__.py raises: the lookup must not import it."""
    site = tmp_path / "site"

    def make(dictionaries):
        package = site / "kavro_dict"
        (package / "licenses").mkdir(parents=True)
        (package / "__init__.py").write_text(
            "raise RuntimeError('kavro_dict was imported')\n")
        (package / "licenses" / "LGPL-3").write_text("licence text\n")
        for lang, words in dictionaries.items():
            (package / f"{lang}.dict").write_text(lines(words),
                                                  encoding="utf-8")
        write_notice(str(package))
        monkeypatch.syspath_prepend(str(site))
        monkeypatch.delitem(sys.modules, "kavro_dict", raising=False)
        importlib.invalidate_caches()
        return str(package)

    return make


@pytest.fixture
def data_home(tmp_path, monkeypatch):
    """An empty $XDG_DATA_HOME; ``build()`` puts a built dictionary in it."""
    home = tmp_path / "data"
    home.mkdir()
    monkeypatch.setenv("XDG_DATA_HOME", str(home))

    class Home:
        path = str(home)

        @staticmethod
        def build():
            target = dictionary.default_path()
            os.makedirs(os.path.dirname(target))
            with open(target, "w", encoding="utf-8") as f:
                f.write(lines(BUILT_WORDS))
            return target

    return Home


# packaged: the languages the stand-in package has (none: a package that
# hides any installed one and has no dictionary); built: whether a
# dictionary was built on the machine.
@pytest.mark.parametrize("packaged, built, expect", [
    (["zh-hans"], True, "packaged"),
    (["zh-hans", "zh-hant"], False, "packaged"),
    (["zh-hant"], True, "built"),
    ([], True, "built"),
    ([], False, "error"),
    (["zh-hant"], False, "error"),
])
def test_lookup_order(make_package, data_home, packaged, built, expect):
    package = make_package({lang: PACKAGED_WORDS for lang in packaged})
    built_path = data_home.build() if built else None
    if expect == "error":
        with pytest.raises(kavro.DictionaryNotFoundError) as info:
            kavro.load()
        message = str(info.value)
        for name in ("kavro-dict", "kavro_dict-", "rime-essay", "opencc",
                     "friso-dict", dictionary.BUILD_COMMAND):
            assert name in message
        return
    found = kavro.default_dictionary()
    if expect == "packaged":
        assert found == os.path.join(package, "zh-hans.dict")
    else:
        assert found == built_path
    assert segment(kavro.load(), TEXT) == CUT_BY[expect]
    assert "kavro_dict" not in sys.modules


def test_languages_of_the_package(make_package, data_home):
    package = make_package({"zh-hant": PACKAGED_WORDS, "ja": PACKAGED_WORDS})
    assert kavro.default_dictionary("zh-hant") == os.path.join(
        package, "zh-hant.dict")
    assert segment(kavro.load(lang="zh-hant"), TEXT) == CUT_BY["packaged"]
    # Only the languages kavro has, whatever the package holds.
    with pytest.raises(ValueError):
        kavro.default_dictionary("ja")
    with pytest.raises(kavro.DictionaryNotFoundError):
        kavro.default_dictionary("zh-hans")


def test_each_language_its_own_file(make_package):
    package = make_package({"zh-hans": PACKAGED_WORDS, "zh-hant": BUILT_WORDS})
    for lang in ("zh-hans", "zh-hant"):
        assert _packaged.packaged_dictionary(lang) == os.path.join(
            package, f"{lang}.dict")
    assert _packaged.packaged_dictionary("ja") is None
    assert _packaged.package_directories() == [package]


def test_command_line_uses_the_packaged_dictionary(make_package, data_home):
    package = make_package({"zh-hans": PACKAGED_WORDS})
    # The package is never written: the index is built in this cache.
    env = dict(os.environ, XDG_CACHE_HOME=os.path.join(data_home.path, "cache"))
    env["PYTHONPATH"] = os.pathsep.join(
        [os.path.dirname(package), PACKAGE_ROOT]
        + [p for p in [env.get("PYTHONPATH")] if p])
    for module, expect in [("kavro", "北京大学\n"),
                           ("kavro.dictionary", f"{package}{os.sep}zh-hans.dict\n")]:
        args = ["path"] if module == "kavro.dictionary" else []
        res = subprocess.run(
            [sys.executable, "-m", module] + args, input=TEXT.encode("utf-8"),
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
            cwd=data_home.path, timeout=120)
        assert res.returncode == 0, res.stderr
        assert res.stdout.decode("utf-8") == expect


def replace_file(package):
    with open(os.path.join(package, "zh-hans.dict"), "a", encoding="utf-8") as f:
        f.write("大 5\n")


def remove_file(package):
    os.unlink(os.path.join(package, "licenses", "LGPL-3"))


def add_file(package):
    with open(os.path.join(package, "extra.dict"), "w") as f:
        f.write("北 1\n")


def unlisted_file(package):
    write_notice(package, skip={"zh-hans.dict"})


def remove_notice(package):
    os.unlink(os.path.join(package, "NOTICE"))


def notice_without_sums(package):
    with open(os.path.join(package, "NOTICE"), "w") as f:
        f.write("no sums here\n")


def byte_code(package):
    cache = os.path.join(package, "__pycache__")
    os.mkdir(cache)
    with open(os.path.join(cache, "__init__.cpython-37.pyc"), "wb") as f:
        f.write(b"\0")


@pytest.mark.parametrize("change, problems", [
    (None, []),
    (byte_code, []),
    (replace_file, ["zh-hans.dict: its SHA-256 is not the one in NOTICE"]),
    (remove_file, ["licenses/LGPL-3: listed in NOTICE but missing"]),
    (add_file, ["extra.dict: not listed in NOTICE"]),
    (unlisted_file, ["zh-hans.dict: not listed in NOTICE"]),
    (remove_notice, ["cannot read"]),
    (notice_without_sums, ["lists no SHA-256 sums"]),
])
def test_files_checked_against_the_notice(make_package, capsys, change,
                                          problems):
    package = make_package({"zh-hans": PACKAGED_WORDS})
    if change is not None:
        change(package)
    found = _packaged.check_files(package)
    assert len(found) == len(problems)
    for message, expected in zip(found, problems):
        assert expected in message
    # The command line checks the installed package, or the one it is given.
    for argv in ([], [package]):
        assert _packaged.main(argv) == (1 if problems else 0)
        out, err = capsys.readouterr()
        if problems:
            assert problems[0] in err and not out
        else:
            assert out == f"{package}: 3 files as NOTICE says\n" and not err


@pytest.mark.parametrize("argv", [["-h"], ["a", "b"]])
def test_command_line_usage(argv, capsys):
    assert _packaged.main(argv) == 2
    assert "usage:" in capsys.readouterr().err


def test_installed_data_wheel_matches_its_notice():
    directories = _packaged.package_directories()
    if not directories:
        pytest.skip("the data wheel kavro-dict is not installed")
    for directory in directories:
        assert _packaged.check_files(directory) == []
    path = _packaged.packaged_dictionary()
    assert os.path.dirname(path) in directories
    text = "我们在图书馆学习中文。"
    words = kavro.load(path).cut(text, "max")
    assert "".join(words) == text and len(words) < len(text)
