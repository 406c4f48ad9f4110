"""kavro.sqlite.execute and tokenizer_error: the reason FTS5 keeps back when
kavro's tokenizer is refused ("error in tokenizer constructor") comes with
the error; other errors pass as they are. Through Debian's python3 sqlite3
(a subprocess, as this interpreter's may not load extensions) and APSW."""

import json
import os
import subprocess
import textwrap

import pytest

import kavro.compiled
import kavro.sqlite
from test_sqlite import PACKAGE_ROOT, SYSTEM_PYTHON, tokenize_arg

RUNNER = textwrap.dedent("""
    import json, sqlite3, sys
    import kavro.sqlite
    conn = sqlite3.connect(":memory:")
    kavro.sqlite.load(conn)
    out = []
    for sql in json.loads(sys.argv[1]):
        try:
            rows = [list(r) for r in kavro.sqlite.execute(conn, sql)]
        except sqlite3.Error as e:
            out.append([type(e).__name__, str(e)])
        else:
            out.append(["ok", rows])
    out.append(["reason", kavro.sqlite.tokenizer_error(conn)])
    print(json.dumps(out))
""")


def create(tokenize, name="d"):
    return f"CREATE VIRTUAL TABLE {name} USING fts5(body, tokenize={json.dumps(tokenize)})"


def run_sqlite3(statements, env=None):
    if not os.path.exists(SYSTEM_PYTHON):
        pytest.skip(f"no {SYSTEM_PYTHON}")
    env = dict(env or os.environ, PYTHONPATH=PACKAGE_ROOT)
    done = subprocess.run([SYSTEM_PYTHON, "-c", RUNNER, json.dumps(statements)],
                          capture_output=True, text=True, env=env, cwd="/", timeout=120)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


def run_apsw(statements):
    apsw = pytest.importorskip("apsw")
    conn = apsw.Connection(":memory:")
    kavro.sqlite.load(conn)
    out = []
    for sql in statements:
        try:
            rows = [list(r) for r in kavro.sqlite.execute(conn, sql)]
        except apsw.Error as e:
            out.append(["error", str(e)])
        else:
            out.append(["ok", rows])
    out.append(["reason", kavro.sqlite.tokenizer_error(conn)])
    return out


RUNNERS = {"sqlite3": run_sqlite3, "apsw": run_apsw}


@pytest.fixture
def dictionary(tmp_path, monkeypatch):
    monkeypatch.setenv("XDG_CACHE_HOME", str(tmp_path / "cache"))
    path = tmp_path / "tiny.dict"
    path.write_text("北京 10\n大学 8\n", encoding="utf-8")
    kavro.compiled.build_index(str(path))
    return str(path)


@pytest.fixture(params=sorted(RUNNERS))
def runner(request):
    return RUNNERS[request.param]


@pytest.mark.parametrize("arguments, reason", [
    ("mode all", "no mode 'all'"),
    ("colour red", "no tokenizer argument 'colour'"),
    ("dictionary '/nonexistent/x.dict'", "cannot read the dictionary /nonexistent/x.dict"),
])
def test_a_refused_tokenizer_says_why(runner, arguments, reason):
    [created, said] = runner([create("kavro " + arguments)])
    assert created[0] != "ok"
    assert "error in tokenizer constructor" in created[1]
    assert reason in created[1]
    assert reason in said[1]


def test_a_missing_index_names_the_command(runner, tmp_path, monkeypatch):
    monkeypatch.setenv("XDG_CACHE_HOME", str(tmp_path / "cache"))
    path = tmp_path / "unbuilt.dict"
    path.write_text("北京 10\n", encoding="utf-8")
    [created, _] = runner([create(tokenize_arg(str(path)))])
    assert "no compiled index" in created[1]
    assert f"python3 -m kavro.compiled '{path}'" in created[1]


def test_other_errors_pass_as_they_are(runner, dictionary):
    """After a refusal, whose reason is still kept, an error of another kind
    gets no reason that is not its own; a statement that serves returns its
    rows, and a tokenizer that is made clears the reason."""
    out = runner([
        create("kavro mode all"),
        "SELEKT 1",
        create("kavro nonsuch x", name="e") + " WITH",
        "SELECT 1 + 1",
        create(tokenize_arg(dictionary), name="f"),
    ])
    assert "no mode 'all'" in out[0][1]
    assert out[1][0] != "ok" and "syntax error" in out[1][1] and "mode" not in out[1][1]
    assert out[2][0] != "ok" and "tokenizer" not in out[2][1]
    assert out[3] == ["ok", [[2]]]
    assert out[4] == ["ok", []]
    assert out[5] == ["reason", None]


def test_without_the_extension_there_is_no_reason():
    class Connection:
        def execute(self, sql, parameters=()):
            import sqlite3

            raise sqlite3.OperationalError("no such function: kavro_fts5_error")

    assert kavro.sqlite.tokenizer_error(Connection()) is None
