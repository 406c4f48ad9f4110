"""Where the FTS5 tokenizer's `lang` finds its dictionary: as
kavro.default_dictionary does, the data package kavro-dict's first (the
directory kavro_dict beside the package kavro that holds the extension,
with the index it ships, read as it is), else the one built in
$XDG_DATA_HOME/kavro. Each test copies the extension into a site directory
of its own, with a stand-in kavro_dict beside it (test_packaged_index's),
and runs Debian's python3 on it; nothing is written under ~/.local."""

import json
import os
import shutil
import subprocess
import textwrap

import pytest

import kavro.compiled
import kavro.sqlite
from test_packaged_index import UNFIT, WORDS, listing, make_package, plant_unfit
from test_sqlite import PACKAGE_ROOT, SYSTEM_PYTHON

TEXT = "北京大学学生"
# The package's dictionary has 北京大学, the one built on the machine not.
PACKAGED_TOKENS = ["北京", "北京大学", "大学", "学生"]
BUILT_TOKENS = ["北京", "大学", "学生"]

RUNNER = textwrap.dedent("""
    import json, sqlite3, sys
    extension, tokenize, text = sys.argv[1:4]
    conn = sqlite3.connect(":memory:")
    conn.enable_load_extension(True)
    conn.load_extension(extension)
    out = {"error": None, "tokens": None}
    try:
        conn.execute("CREATE VIRTUAL TABLE d USING fts5(body, tokenize=%s)"
                     % json.dumps(tokenize))
    except sqlite3.Error:
        out["error"] = conn.execute("SELECT kavro_fts5_error()").fetchone()[0]
    else:
        conn.execute("CREATE VIRTUAL TABLE v USING fts5vocab(d, 'row')")
        conn.execute("INSERT INTO d(body) VALUES (?)", (text,))
        out["tokens"] = sorted(r[0] for r in conn.execute("SELECT term FROM v"))
    if len(sys.argv) > 4:  # where kavro itself finds the language's dictionary
        import kavro
        out["python"] = kavro.default_dictionary(sys.argv[4])
    print(json.dumps(out))
""")


@pytest.fixture
def site(tmp_path, monkeypatch):
    """A site directory with the extension copied into kavro/, an empty
    cache and an empty data directory of the test's own."""
    if not os.path.exists(SYSTEM_PYTHON):
        pytest.skip(f"no {SYSTEM_PYTHON}")
    monkeypatch.setenv("XDG_CACHE_HOME", str(tmp_path / "cache"))
    monkeypatch.setenv("XDG_DATA_HOME", str(tmp_path / "data"))
    site = tmp_path / "site"
    (site / "kavro").mkdir(parents=True)
    shutil.copy(kavro.sqlite.extension_path(), str(site / "kavro"))
    return str(site)


def extension(site):
    return os.path.join(site, "kavro", kavro.sqlite.LIBRARY_NAME)


def built_dictionary(tmp_path, lang="zh-hans"):
    """The dictionary of `lang` built on the machine ($XDG_DATA_HOME/kavro),
    without 北京大学, with its index compiled beside it."""
    directory = tmp_path / "data" / "kavro"
    directory.mkdir(parents=True, exist_ok=True)
    path = directory / f"{lang}.dict"
    path.write_text("".join(f"{w}\n" for w in WORDS if not w.startswith("北京大学")),
                    encoding="utf-8")
    kavro.compiled.build_index(str(path))
    return str(path)


def run(site, tokenize="kavro", python_lang=None):
    args = [SYSTEM_PYTHON, "-c", RUNNER, extension(site), tokenize, TEXT]
    if python_lang is not None:
        args.append(python_lang)
    # The package kavro from its installation, kavro_dict from the site.
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([PACKAGE_ROOT, site]))
    done = subprocess.run(args, capture_output=True, text=True, env=env, cwd="/", timeout=120)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


@pytest.mark.parametrize("packaged, built, tokens", [
    (True, True, PACKAGED_TOKENS),   # the data package's first
    (True, False, PACKAGED_TOKENS),
    (False, True, BUILT_TOKENS),     # else the one built on the machine
])
def test_lang_finds_the_dictionary_kavro_finds(tmp_path, site, packaged, built, tokens):
    package = make_package(site) if packaged else None
    if built:
        built_dictionary(tmp_path)
    before = listing(package) if packaged else None
    out = run(site, "kavro lang 'zh-hans'", python_lang="zh-hans")
    assert out["error"] is None, out["error"]
    assert out["tokens"] == tokens
    expected = os.path.join(package, "zh-hans.dict") if packaged else \
        str(tmp_path / "data" / "kavro" / "zh-hans.dict")
    assert out["python"] == expected
    if packaged:
        # The shipped index served as it is: nothing written anywhere.
        assert listing(package) == before
        assert not (tmp_path / "cache").exists()


def test_a_language_the_package_lacks_is_the_built_one(tmp_path, site):
    make_package(site)  # zh-hans alone
    built_dictionary(tmp_path, "zh-hant")
    out = run(site, "kavro lang 'zh-hant'")
    assert out["error"] is None, out["error"]
    assert out["tokens"] == BUILT_TOKENS


def test_no_dictionary_says_where_it_looked(tmp_path, site):
    out = run(site, "kavro lang 'zh-hant'")
    assert out["tokens"] is None
    for said in (os.path.join(site, "kavro_dict", "zh-hant.dict"),
                 str(tmp_path / "data" / "kavro" / "zh-hant.dict"), "kavro-dict",
                 "python3 -m kavro.dictionary build --lang zh-hant"):
        assert said in out["error"]


@pytest.mark.parametrize("unfit", sorted(UNFIT))
def test_an_unfit_shipped_index_is_not_read(tmp_path, site, unfit):
    """A shipped index that kavro would not read, the extension does not
    either: it names the command that builds one in the cache, and then
    reads that one."""
    package = make_package(site)
    plant_unfit(package, unfit)
    before = listing(package)
    dictionary = os.path.join(package, "zh-hans.dict")
    out = run(site)
    assert out["tokens"] is None
    assert f"no compiled index of {dictionary}" in out["error"]
    assert "python3 -m kavro.compiled" in out["error"]
    kavro.compiled.open_cutter(dictionary)  # builds it in the cache
    out = run(site)
    assert out["error"] is None, out["error"]
    assert "北京" in out["tokens"]
    assert listing(package) == before
