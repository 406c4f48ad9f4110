"""The package as pip builds it from the checkout: a wheel, installed into a
directory of its own, imports and segments in a fresh interpreter that sees no
other copy of kavro (neither the checkout's nor the one installed for these
tests)."""

import json
import os
import re
import subprocess
import sys
import zipfile
from importlib.machinery import EXTENSION_SUFFIXES
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent

# Run by a fresh interpreter started with -I -S (no site-packages, no
# PYTHONPATH, not even the script's own directory on sys.path): the only kavro
# it can import is the one in the directory given as its first argument.
SEGMENT = """\
import json, os, pickle, sys
target, dictionary = sys.argv[1], sys.argv[2]
sys.path.insert(0, target)
import kavro
from kavro import cykavro
seg = cykavro.Kavro()
seg.load_userdict(dictionary)
again = pickle.loads(pickle.dumps(seg))
print(json.dumps({
    "package": os.path.realpath(kavro.__file__),
    "module": os.path.realpath(cykavro.__file__),
    "cuts": {mode: seg.cut("北京大学, ok", mode) for mode in ("max", "all", "search")},
    "unpickled": again.cut("北京大学", "max"),
}))
"""


def run(*args, **kwargs):
    done = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          universal_newlines=True, **kwargs)
    assert done.returncode == 0, "{} failed:\n{}".format(" ".join(args), done.stdout)
    return done.stdout


@pytest.fixture(scope="module")
def wheel(tmp_path_factory):
    if not all((ROOT / name).is_file()
               for name in ("pyproject.toml", "CMakeLists.txt", "src/cykavro/cykavro.cpp")):
        pytest.skip(f"no kavro checkout at {ROOT} to build from (tests run from an "
                    "installed copy)")
    if os.environ.get("LD_PRELOAD"):
        pytest.skip(f"LD_PRELOAD ({os.environ['LD_PRELOAD']}) would be loaded into pip, "
                    "CMake and the compiler too")
    out = tmp_path_factory.mktemp("wheel")
    run(sys.executable, "-m", "pip", "wheel", "--no-deps", "--wheel-dir", str(out), str(ROOT))
    wheels = list(out.glob("kavro-*.whl"))
    assert len(wheels) == 1, wheels
    return wheels[0]


@pytest.fixture(scope="module")
def target(wheel, tmp_path_factory):
    site = tmp_path_factory.mktemp("site")
    run(sys.executable, "-m", "pip", "install", "--no-deps", "--no-index",
        "--target", str(site), str(wheel))
    return site


def test_wheel_is_for_this_interpreter_and_carries_type_information(wheel):
    assert "-cp{}{}-".format(*sys.version_info[:2]) in wheel.name
    names = zipfile.ZipFile(str(wheel)).namelist()
    for name in ("kavro/__init__.py", "kavro/cykavro" + EXTENSION_SUFFIXES[0],
                 "kavro/cykavro.pyi", "kavro/py.typed"):
        assert name in names


def test_installed_wheel_imports_and_segments(target, tmp_path):
    dictionary = tmp_path / "words.dict"
    dictionary.write_bytes("北京 10\n北 2\n京 3\n大学 8\n北京大学 20\n大 5\n学 4\n".encode("utf-8"))
    script = tmp_path / "script" / "segment.py"
    script.parent.mkdir()
    script.write_bytes(SEGMENT.encode("utf-8"))
    out = run(sys.executable, "-I", "-S", str(script), str(target), str(dictionary),
              cwd=str(script.parent))
    found = json.loads(out)
    site = target.resolve()
    assert Path(found["package"]).parent == site / "kavro"
    assert Path(found["module"]).parent == site / "kavro"
    every = ["北", "北京", "北京大学", "京", "大", "大学", "学", ",", "ok"]
    assert found["cuts"] == {"max": ["北京大学", ",", "ok"], "all": every, "search": every}
    assert found["unpickled"] == ["北京大学"]


def test_version_is_pyprojects_and_the_metadatas(wheel, target, tmp_path):
    pyproject = (ROOT / "pyproject.toml").read_text(encoding="utf-8")
    version = re.search(r'(?m)^version = "([^"]+)"$', pyproject).group(1)
    metadata = zipfile.ZipFile(str(wheel)).read(f"kavro-{version}.dist-info/METADATA")
    assert f"\nVersion: {version}\n" in metadata.decode("utf-8")
    out = run(sys.executable, "-I", "-S", "-c",
              "import sys; sys.path.insert(0, sys.argv[1]); import kavro; print(kavro.__version__)",
              str(target), cwd=str(tmp_path))
    assert out == version + "\n"
