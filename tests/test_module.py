import importlib
import os
import subprocess
import sys
import textwrap

import pytest

import kavro
from kavro import cykavro


def test_namespace_holds_the_module_names():
    names = set(vars(cykavro))
    assert {"Kavro", "log", "re", "re_split", "re_zh", "__pyx_unpickle_Kavro", "__test__",
            "__builtins__"} <= names
    assert cykavro.__test__ == {}
    assert cykavro.__doc__ is None
    import builtins
    import math
    import re
    assert cykavro.__builtins__ is builtins
    assert cykavro.log is math.log
    assert cykavro.re is re
    assert cykavro.re_split.pattern == "([,;:.?!\\s\\r\\n])"
    assert cykavro.re_zh.pattern == "[\\u4E00-\\u9FD5]"
    assert cykavro.re_split.flags == re.compile("x").flags


def test_reconstructor_function_object():
    f = cykavro.__pyx_unpickle_Kavro
    assert type(f).__name__ == "builtin_function_or_method"
    assert f.__name__ == "__pyx_unpickle_Kavro"
    assert f.__module__ == "kavro.cykavro"
    assert f.__doc__ is None
    assert f.__self__ is None


@pytest.mark.parametrize(
    "text, expected",
    [
        ("x,y z", ["x", ",", "y", " ", "z"]),
        ("a\u3000b", ["a", "\u3000", "b"]),
        ("a\uff0cb", ["a\uff0cb"]),
    ],
)
def test_split_pattern(text, expected):
    assert cykavro.re_split.split(text) == expected


def test_zh_pattern_range():
    assert cykavro.re_zh.findall("a中文字b") == ["中", "文", "字"]
    assert cykavro.re_zh.findall("\u9fd5\u9fd6\u3400\u4e00\u4dff") == ["\u9fd5", "\u4e00"]


def test_registered_under_qualified_name_and_reimport_gives_same_module():
    assert sys.modules["kavro.cykavro"] is cykavro
    cykavro.some_rebound_name = 1
    try:
        del sys.modules["kavro.cykavro"]
        again = importlib.import_module("kavro.cykavro")
        assert again is cykavro
        assert again.some_rebound_name == 1
        assert importlib.reload(cykavro) is cykavro
        assert cykavro.some_rebound_name == 1
    finally:
        sys.modules["kavro.cykavro"] = cykavro
        del cykavro.some_rebound_name


def run_python(code, argv=()):
    environment = dict(os.environ)
    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)] + list(argv),
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        universal_newlines=True,
        env=environment,
        # Not the checkout's root, whose kavro/ would shadow the installed one.
        cwd=os.path.dirname(os.path.abspath(__file__)),
        timeout=120,
    )


def test_no_version_warning_for_the_interpreter_built_for():
    result = run_python(
        """
        import warnings
        warnings.simplefilter("error")
        import kavro.cykavro
        print("ok")
        """
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "ok"


@pytest.mark.parametrize("name", ["segment", "tokenize", "cut_lines", "MODES", "Kavro"])
def test_import_kavro_loads_no_native_module_until_a_name_needs_it(name):
    result = run_python(
        """
        import sys
        import kavro
        native = ("kavro.cykavro", "kavro.cytext")
        print(*[m for m in native if m in sys.modules])
        getattr(kavro, sys.argv[1])
        print(*[m for m in native if m in sys.modules])
        """,
        [name],
    )
    assert result.returncode == 0, result.stderr
    before, after = result.stdout.split("\n")[:2]
    assert before == ""
    assert "kavro.cykavro" in after.split()


def test_the_lazy_names_are_the_text_modules_own():
    from kavro import text
    for name in ("segment", "tokenize", "cut_lines", "MODES"):
        assert getattr(kavro, name) is getattr(text, name)


MAJOR, MINOR = sys.version_info[:2]


@pytest.mark.parametrize("version, other", [
    (sys.version, False),
    (f"{MAJOR}.{MINOR}", False),
    (f"{MAJOR}.{MINOR}.0rc1+ (heads/main:0123abc, Jan  1 2027, 00:00:00)", False),
    (f"{MAJOR}.{MINOR + 1}.0 (main)", True),
    (f"{MAJOR}.{MINOR - 1}.9", True),
    # Each number read whole, whatever its digits: 3.1, 3.11 and 3.110
    # are three versions.
    (f"{MAJOR}.{MINOR}0.1", True),
    (f"{MAJOR}.{MINOR // 10 or MINOR * 10}.1", True),
    (f"{MAJOR}{MAJOR}.{MINOR}.1", True),
    (f"{MAJOR + 1}.{MINOR}.0", True),
    (f"{MAJOR}.{MINOR}{'9' * 30}", True),
    (f"{MAJOR}{MINOR}", True),
    (f"{MAJOR}.", True),
    ("", True),
    ("PyPy", True),
])
def test_the_version_check_tells_each_major_and_minor_version(version, other):
    from kavro import cytext
    warning = cytext._version_warning(version)
    if not other:
        assert warning is None
    else:
        number = version.split(" ")[0]
        assert warning == (f"compiletime version {MAJOR}.{MINOR} of module 'kavro.cykavro' "
                           f"does not match runtime version {number}")


def test_rebinding_builtin_open_after_import_changes_nothing(tmp_path):
    path = tmp_path / "d.txt"
    path.write_text("中国 3\n", encoding="utf-8")
    result = run_python(
        f"""
        import builtins, sys
        from kavro import cykavro
        def broken(*args, **kwargs):
            raise AssertionError("rebound open used")
        builtins.open = broken
        seg = cykavro.Kavro()
        seg.load_userdict(sys.argv[1] if len(sys.argv) > 1 else {str(path)!r})
        print(seg.cut("中国", "max"))
        """
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "['中国']"


def test_module_inside_the_package_takes_precedence(tmp_path):
    # A copy of the package with its own "re": the relative import wins.
    package = tmp_path / "kavro"
    package.mkdir()
    source = os.path.dirname(kavro.__file__)
    for name in os.listdir(source):
        if name.startswith("cykavro") and name.endswith(".so"):
            os.symlink(os.path.join(source, name), str(package / name))
    (package / "__init__.py").write_text("")
    (package / "re.py").write_text(
        "import importlib, sys\n"
        "_real = importlib.import_module('re')\n"
        "MARK = 'local re'\n"
        "def compile(pattern):\n"
        "    return _real.compile(pattern)\n"
    )
    result = run_python(
        f"""
        import sys
        sys.path.insert(0, {str(tmp_path)!r})
        from kavro import cykavro
        print(cykavro.re.MARK)
        """
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "local re"


SECOND_INTERPRETER = """
import sys
{first}
try:
    from _testcapi import run_in_subinterp
except ImportError:
    from _xxsubinterpreters import create, run_string

    def run_in_subinterp(code):
        run_string(create(), code)

run_in_subinterp(
    "import sys\\n"
    "sys.path[:] = %r\\n"
    "try:\\n"
    "    import kavro.cykavro\\n"
    "    message = 'imported'\\n"
    "except ImportError as e:\\n"
    "    message = 'ImportError: %%s' %% e\\n"
    "with open(%r, 'w') as f:\\n"
    "    f.write(message)\\n" % (sys.path, sys.argv[1])
)
"""

FAILED_FIRST_IMPORT = """
saved = sys.modules.get("math")
sys.modules["math"] = None
try:
    import kavro.cykavro
except ImportError:
    print("first import failed")
if saved is None:
    del sys.modules["math"]
else:
    sys.modules["math"] = saved
"""


def has_subinterpreters():
    for name in ("_testcapi", "_xxsubinterpreters"):
        try:
            __import__(name)
            return True
        except ImportError:
            pass
    return False


@pytest.mark.skipif(not has_subinterpreters(), reason="this interpreter offers no subinterpreters")
@pytest.mark.parametrize("first", ["import kavro.cykavro", FAILED_FIRST_IMPORT])
def test_second_interpreter_is_refused(first, tmp_path):
    out = tmp_path / "out.txt"
    result = run_python(SECOND_INTERPRETER.format(first=first), argv=[str(out)])
    assert result.returncode == 0, result.stderr
    message = out.read_text()
    assert message.startswith("ImportError:"), message
    if sys.version_info < (3, 12):
        assert message == (
            "ImportError: Interpreter change detected - this module can only be loaded "
            "into one interpreter per process."
        )


def test_failed_import_starts_afresh_next_time():
    result = run_python(
        "import sys\n"
        + FAILED_FIRST_IMPORT
        + "from kavro import cykavro\n"
        "print(cykavro.Kavro().cut('hello, x', None))\n"
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == ["first import failed", "['hello', ',', 'x']"]
