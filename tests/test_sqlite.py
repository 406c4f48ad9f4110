"""kavro's FTS5 tokenizer (src/sqlite, kavro/sqlite.py): through Debian's
python3 sqlite3 (a subprocess with the installed package on its path),
through APSW where it is installed, and through the sqlite3 shell, on a
tiny dictionary compiled by the package."""

import json
import os
import shlex
import shutil
import subprocess
import sys
import textwrap

import pytest

import kavro
import kavro.compiled
import kavro.sqlite

SYSTEM_PYTHON = "/usr/bin/python3"
PACKAGE_ROOT = os.path.dirname(os.path.dirname(os.path.abspath(kavro.__file__)))

WORDS = [
    "研究 100", "研究生 40", "生命 80", "命 5", "生 10", "起源 40", "的 300",
    "大城市 30", "城市 100", "大 50", "市 10", "住 50", "在 200", "里 50", "我 200",
    "国际 100", "国际化 40", "公司 80", "们 60", "北京 100", "大学 100",
    "北京大学 50", "学习 100", "計程車 40", "司機 40", "計程 2",
]

ROWS = [
    "我住在大城市里。",         # 0
    "研究生命的起源",           # 1
    "研究生们在北京大学学习",   # 2
    "国际化的ABC公司 Hello World 2024年",  # 3
    "計程車司機在城市里",       # 4
]


@pytest.fixture
def dictionary(tmp_path, monkeypatch):
    """A tiny dictionary with its compiled index built by the package, in a
    cache directory of the test's own."""
    monkeypatch.setenv("XDG_CACHE_HOME", str(tmp_path / "cache"))
    path = tmp_path / "tiny.dict"
    path.write_text("".join(w + "\n" for w in WORDS), encoding="utf-8")
    kavro.compiled.build_index(str(path))
    return str(path)


def tokenize_arg(dictionary, *more):
    return "kavro dictionary '{}'{}".format(dictionary, "".join(" " + m for m in more))


# --- through Debian's python3 sqlite3 ---------------------------------------

RUNNER = textwrap.dedent("""
    import json, sqlite3, sys
    import kavro.sqlite
    job = json.load(sys.stdin)
    conn = sqlite3.connect(":memory:")
    kavro.sqlite.load(conn)
    out = {"error": None, "answers": []}
    try:
        conn.execute("CREATE VIRTUAL TABLE d USING fts5(body, tokenize=%s)"
                     % json.dumps(job["tokenize"]))
    except sqlite3.Error as e:
        out["error"] = [str(e), conn.execute("SELECT kavro_fts5_error()").fetchone()[0]]
    else:
        conn.executemany("INSERT INTO d(body) VALUES (?)", [(r,) for r in job["rows"]])
        for sql, args in job["queries"]:
            out["answers"].append([list(r) for r in conn.execute(sql, args)])
    print(json.dumps(out))
""")


def run_system(tokenize, rows=(), queries=()):
    if not os.path.exists(SYSTEM_PYTHON):
        pytest.skip(f"no {SYSTEM_PYTHON}")
    check = subprocess.run([SYSTEM_PYTHON, "-c",
                            "import sqlite3; sqlite3.connect(':memory:').enable_load_extension"],
                           capture_output=True)
    if check.returncode != 0:
        pytest.skip(f"{SYSTEM_PYTHON}'s sqlite3 cannot load extensions")
    env = dict(os.environ, PYTHONPATH=PACKAGE_ROOT)
    job = {"tokenize": tokenize, "rows": list(rows), "queries": [list(q) for q in queries]}
    done = subprocess.run([SYSTEM_PYTHON, "-c", RUNNER], input=json.dumps(job),
                          capture_output=True, text=True, env=env, cwd="/")
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


def matching(dictionary, query, rows=ROWS, *more):
    """The rowids (from 0) of the rows that `query` matches."""
    out = run_system(tokenize_arg(dictionary, *more), rows,
                     [("SELECT rowid - 1 FROM d WHERE d MATCH ? ORDER BY rowid", [query])])
    assert out["error"] is None, out["error"]
    return [r[0] for r in out["answers"][0]]


@pytest.mark.parametrize("query, rows", [
    ("城市", [0, 4]),          # inside 大城市, colocated, and a word of its own
    ("大城市", [0]),
    ("研究生", [2]),           # not 研究生命 (研究 生命)
    ("研究", [1, 2]),          # a word, and inside 研究生
    ("生命", [1]),
    ("国际", [3]),             # inside 国际化
    ("国际化", [3]),
    ("北京大学", [2]),
    ("大学", [2]),
    ("hello", [3]),            # ASCII folded
    ("HELLO", [3]),
    ("abc", [3]),
    ("2024年", [3]),           # a number with its unit, one word as segment gives it
    ("計程車", [4]),           # traditional script
    ("司機", [4]),
    ("公司", [3]),
    ("起源", [1]),
    ('"研究 生命"', [1]),      # a phrase of two words
    ('"生命 的 起源"', [1]),
    ('"北京大学 学习"', [2]),
    ('"城市 里"', [0, 4]),     # an inner word in a phrase: at its word's place
    ('"计程车"', []),          # simplified form: no such row
])
def test_matches(dictionary, query, rows):
    assert matching(dictionary, query) == rows


@pytest.mark.parametrize("query", ["研究生", "国际", "城市"])
def test_max_mode_has_no_inner_words(dictionary, query):
    """In mode max a document's words are the route's alone: the inner word
    finds only the rows where it is a word of its own."""
    expected = {"研究生": [2], "国际": [], "城市": [4]}[query]
    assert matching(dictionary, query, ROWS, "mode max") == expected


@pytest.mark.parametrize("row, query, marked", [
    ("我住在大城市里。", "城市", "我住在[大城市]里。"),
    ("研究生们在北京大学学习", "研究生", "[研究生]们在北京大学学习"),
    ("国际化的ABC公司 Hello World", "hello", "国际化的ABC公司 [Hello] World"),
    ("研究生命的起源", "生命", "研究[生命]的起源"),
    ("計程車司機", "司機", "計程車[司機]"),
])
def test_highlight_marks_whole_words(dictionary, row, query, marked):
    out = run_system(tokenize_arg(dictionary), [row],
                     [("SELECT highlight(d, 0, '[', ']') FROM d WHERE d MATCH ?", [query])])
    assert out["answers"][0] == [[marked]]


def test_snippet_marks_whole_words(dictionary):
    out = run_system(tokenize_arg(dictionary), ["研究生们在北京大学学习"],
                     [("SELECT snippet(d, 0, '<', '>', '…', 8) FROM d WHERE d MATCH ?",
                       ["学习"])])
    assert out["answers"][0] == [["研究生们在北京大学<学习>"]]


def test_vocabulary(dictionary):
    """The tokens a document gives (fts5vocab lists them): its words, folded,
    with their inner words; no punctuation."""
    vocab = run_system_vocab(dictionary, ["大城市ABC, 国际化。"])
    assert vocab == sorted(["大城市", "城市", "abc", "国际化", "国际"])


def test_load_in_process(dictionary):
    """kavro.sqlite.load on this interpreter's sqlite3, where it can load
    extensions."""
    import sqlite3

    conn = sqlite3.connect(":memory:")
    if not hasattr(conn, "enable_load_extension"):
        with pytest.raises(RuntimeError, match="APSW"):
            kavro.sqlite.load(conn)
        return
    kavro.sqlite.load(conn)
    conn.execute("CREATE VIRTUAL TABLE d USING fts5(body, tokenize=%s)"
                 % json.dumps(tokenize_arg(dictionary)))
    conn.executemany("INSERT INTO d(body) VALUES (?)", [(r,) for r in ROWS])
    found = [r[0] for r in conn.execute("SELECT rowid - 1 FROM d WHERE d MATCH '国际'")]
    assert found == [3]
    # Loading is switched off again after it.
    with pytest.raises(sqlite3.OperationalError):
        conn.load_extension(kavro.sqlite.extension_path())


def run_system_vocab(dictionary, rows):
    script = textwrap.dedent("""
        import json, sqlite3, sys
        import kavro.sqlite
        conn = sqlite3.connect(":memory:")
        kavro.sqlite.load(conn)
        conn.execute("CREATE VIRTUAL TABLE d USING fts5(body, tokenize=%s)" % sys.argv[1])
        conn.execute("CREATE VIRTUAL TABLE v USING fts5vocab(d, 'row')")
        conn.executemany("INSERT INTO d(body) VALUES (?)", [(r,) for r in json.loads(sys.argv[2])])
        print(json.dumps([r[0] for r in conn.execute("SELECT term FROM v ORDER BY term")]))
    """)
    env = dict(os.environ, PYTHONPATH=PACKAGE_ROOT)
    done = subprocess.run([SYSTEM_PYTHON, "-c", script, json.dumps(tokenize_arg(dictionary)),
                           json.dumps(rows)], capture_output=True, text=True, env=env, cwd="/")
    assert done.returncode == 0, done.stderr
    return sorted(json.loads(done.stdout))


def test_missing_index_says_the_command(tmp_path, monkeypatch):
    monkeypatch.setenv("XDG_CACHE_HOME", str(tmp_path / "cache"))
    path = tmp_path / "unbuilt.dict"
    path.write_text("北京 10\n", encoding="utf-8")
    out = run_system(tokenize_arg(str(path)))
    assert out["error"] is not None
    assert "no compiled index" in out["error"][1]
    assert "python3 -m kavro.compiled" in out["error"][1]
    # The command it names builds the index, and then the table serves.
    # (with the interpreter that has the package in place of "python3").
    command = out["error"][1].split("build it with: ")[1]
    assert command.startswith("python3 -m kavro.compiled ")
    command = shlex.quote(sys.executable) + command[len("python3"):]
    done = subprocess.run(command, shell=True, capture_output=True, text=True, cwd=str(tmp_path),
                          env=dict(os.environ, XDG_CACHE_HOME=str(tmp_path / "cache")))
    assert done.returncode == 0, done.stderr
    assert matching(str(path), "北京", ["在北京"]) == [0]


@pytest.mark.parametrize("damage", ["flip", "truncate", "stale"])
def test_corrupt_or_stale_index_refused(dictionary, damage):
    [place] = [p for p in kavro.compiled.compiled_places(dictionary) if os.path.exists(p)]
    if damage == "stale":
        with open(dictionary, "a", encoding="utf-8") as f:
            f.write("上海 10\n")
    else:
        data = bytearray(open(place, "rb").read())
        if damage == "flip":
            data[len(data) // 2] ^= 0x40
        else:
            del data[len(data) // 2:]
        os.chmod(place, 0o600)
        with open(place, "wb") as f:
            f.write(bytes(data))
    out = run_system(tokenize_arg(dictionary))
    assert out["error"] is not None
    # The file is there, but not read: the message says so, and how to
    # build it anew.
    assert "is refused" in out["error"][1]
    assert "python3 -m kavro.compiled" in out["error"][1]


def test_index_writable_by_others_refused(dictionary):
    [place] = [p for p in kavro.compiled.compiled_places(dictionary) if os.path.exists(p)]
    os.chmod(place, 0o666)
    out = run_system(tokenize_arg(dictionary))
    assert out["error"] is not None and "refused" in out["error"][1]


@pytest.mark.parametrize("arguments, message", [
    ("lang fr", "no default dictionary for language 'fr'"),
    ("mode all", "no mode 'all'"),
    ("colour red", "no tokenizer argument 'colour'"),
    ("lang", "in pairs"),
])
def test_bad_arguments(dictionary, arguments, message):
    out = run_system("kavro " + arguments)
    assert out["error"] is not None and message in out["error"][1]


def test_user_dictionary(dictionary, tmp_path):
    user = tmp_path / "user.txt"
    user.write_text("生命的起源 5\n", encoding="utf-8")
    kavro.compiled.build_index(dictionary, [str(user)])
    out = run_system(tokenize_arg(dictionary, f"user '{user}'"), ROWS,
                     [("SELECT rowid - 1 FROM d WHERE d MATCH ?", ["生命的起源"])])
    assert out["error"] is None, out["error"]
    assert out["answers"][0] == [[1]]


def test_invalid_utf8_gives_no_crash(dictionary):
    script = textwrap.dedent("""
        import sqlite3, sys
        import kavro.sqlite
        conn = sqlite3.connect(":memory:")
        kavro.sqlite.load(conn)
        conn.execute("CREATE VIRTUAL TABLE d USING fts5(body, tokenize=%s)" % sys.argv[1])
        conn.execute("INSERT INTO d(body) VALUES (CAST(? AS TEXT))",
                     (b"\\xff\\xfe\\xe5\\x8c\\x97\\xe4\\xba\\xac\\xe5",))
        print(conn.execute("SELECT count(*) FROM d WHERE d MATCH '北京'").fetchone()[0])
    """)
    env = dict(os.environ, PYTHONPATH=PACKAGE_ROOT)
    done = subprocess.run([SYSTEM_PYTHON, "-c", script, json.dumps(tokenize_arg(dictionary))],
                          capture_output=True, text=True, env=env, cwd="/")
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "1"


# --- the loader ----------------------------------------------------------------


def test_extension_path_is_installed():
    path = kavro.sqlite.extension_path()
    assert os.path.isfile(path) and os.path.basename(path) == "libkavro_fts5.so"


def test_load_without_extension_loading_names_apsw():
    class NoLoading:
        pass

    with pytest.raises(RuntimeError, match="APSW") as caught:
        kavro.sqlite.load(NoLoading())
    assert "extension_path()" in str(caught.value)


def test_default_dictionary_table():
    from kavro.dictionary import default_path

    if not os.path.exists(default_path("zh-hans") + ".kvx"):
        pytest.skip("no default dictionary compiled beside it")
    out = run_system("kavro", ["研究生命的起源"],
                     [("SELECT count(*) FROM d WHERE d MATCH ?", ["研究生"]),
                      ("SELECT count(*) FROM d WHERE d MATCH ?", ["生命"])])
    assert out["answers"] == [[[0]], [[1]]]


# --- through APSW ----------------------------------------------------------------


def test_through_apsw(dictionary):
    apsw = pytest.importorskip("apsw")
    conn = apsw.Connection(":memory:")
    # (APSW before 3.44, the newest for Python 3.7, names its calls without
    # underscores: load takes both.)
    kavro.sqlite.load(conn)
    conn.execute("CREATE VIRTUAL TABLE d USING fts5(body, tokenize=%s)"
                 % json.dumps(tokenize_arg(dictionary)))
    for row in ROWS:
        conn.execute("INSERT INTO d(body) VALUES (?)", (row,))
    found = [r[0] for r in conn.execute(
        "SELECT rowid - 1 FROM d WHERE d MATCH ? ORDER BY rowid", ("城市",))]
    assert found == [0, 4]
    assert list(conn.execute("SELECT rowid FROM d WHERE d MATCH ?", ("研究生",))) == [(3,)]


# --- through the sqlite3 shell -----------------------------------------------------


def test_through_the_shell(dictionary):
    shell = shutil.which("sqlite3")
    if shell is None:
        pytest.skip("no sqlite3 shell (apt-get install sqlite3)")
    sql = textwrap.dedent(f"""
        .load {kavro.sqlite.extension_path()}
        CREATE VIRTUAL TABLE d USING fts5(body, tokenize="{tokenize_arg(dictionary)}");
        INSERT INTO d(body) VALUES ('研究生命的起源'), ('研究生们在北京大学学习'), ('我住在大城市里');
        SELECT rowid FROM d WHERE d MATCH '研究生';
        SELECT highlight(d, 0, '[', ']') FROM d WHERE d MATCH '城市';
        SELECT rowid FROM d WHERE d MATCH '"研究 生命"';
    """)
    done = subprocess.run([shell, ":memory:"], input=sql, capture_output=True, text=True,
                          env=dict(os.environ))
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["2", "我住在[大城市]里", "1"]


def test_shell_missing_index_fails_the_create(tmp_path):
    shell = shutil.which("sqlite3")
    if shell is None:
        pytest.skip("no sqlite3 shell (apt-get install sqlite3)")
    path = tmp_path / "unbuilt.dict"
    path.write_text("北京 10\n", encoding="utf-8")
    sql = (f".load {kavro.sqlite.extension_path()}\n"
           f"CREATE VIRTUAL TABLE d USING fts5(body, tokenize=\"{tokenize_arg(str(path))}\");\n"
           "SELECT kavro_fts5_error();\n")
    done = subprocess.run([shell, ":memory:"], input=sql, capture_output=True, text=True,
                          env=dict(os.environ, XDG_CACHE_HOME=str(tmp_path / "cache")))
    assert "error in tokenizer constructor" in done.stderr
    assert "python3 -m kavro.compiled" in done.stdout
