"""The native sources' includes: no cycles, and no layer reaches above it.

The graph is read from the sources' own #include "folder/name" lines; a
file's includes are those of its header and of its source file together,
so that a .cpp that includes a header which includes it back through
another is a cycle too. The layers, bottom to top: src/core (no
interpreter), src/python (what both bindings share), then the two
bindings, src/cykavro and src/cytext (the whole-text module uses the Kavro
type's binding; the Kavro type's binding never reaches into it).
"""

import os
import re

import pytest

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "src")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
# Which folders each folder's files may include.
MAY_INCLUDE = {
    "core": {"core"},
    "python": {"core", "python"},
    "cykavro": {"core", "python", "cykavro"},
    "cytext": {"core", "python", "cykavro", "cytext"},
    # The SQLite extension: the core alone, no interpreter.
    "sqlite": {"core", "sqlite"},
}


def unit(path):
    """A file's unit: its path without the suffix, so that name.h and
    name.cpp are one node."""
    return os.path.splitext(path)[0]


def include_graph(root):
    """{unit: set of units it includes}, for every .h and .cpp under root."""
    graph = {}
    for folder, _, names in os.walk(root):
        for name in names:
            if not name.endswith((".h", ".cpp")):
                continue
            path = os.path.join(folder, name)
            relative = os.path.relpath(path, root).replace(os.sep, "/")
            with open(path, encoding="utf-8") as f:
                included = INCLUDE.findall(f.read())
            node = graph.setdefault(unit(relative), set())
            node.update(unit(i) for i in included if unit(i) != unit(relative))
    return graph


def find_cycle(graph):
    """A cycle of the graph as a list of its units (the first repeated at
    the end), or None."""
    state = {}
    stack = []

    def visit(node):
        state[node] = "open"
        stack.append(node)
        for nxt in sorted(graph.get(node, ())):
            if state.get(nxt) == "open":
                return stack[stack.index(nxt):] + [nxt]
            if nxt not in state:
                found = visit(nxt)
                if found:
                    return found
        stack.pop()
        state[node] = "done"
        return None

    for node in sorted(graph):
        if node not in state:
            found = visit(node)
            if found:
                return found
    return None


def layer_breaches(graph):
    """The includes that reach a folder above the including file's."""
    breaches = []
    for node, included in sorted(graph.items()):
        folder = node.split("/")[0]
        for target in sorted(included):
            if target.split("/")[0] not in MAY_INCLUDE.get(folder, set()):
                breaches.append(f"{node} -> {target}")
    return breaches


@pytest.mark.parametrize("graph, cycle", [
    ({"a": {"b"}, "b": set()}, None),
    ({"a": {"b"}, "b": {"a"}}, ["a", "b", "a"]),
    ({"a": {"b"}, "b": {"c"}, "c": {"b"}}, ["b", "c", "b"]),
    ({"a": {"b", "c"}, "b": {"c"}, "c": set()}, None),  # a diamond is no cycle
    ({"a": {"a2"}, "a2": {"b"}, "b": {"a"}}, ["a", "a2", "b", "a"]),
])
def test_find_cycle(graph, cycle):
    assert find_cycle(graph) == cycle


def test_a_header_and_its_source_are_one_unit(tmp_path):
    # x.cpp includes y.h, and y.h includes x.h: x and y include each other.
    for folder, name, text in [
        ("core", "x.cpp", '#include "core/y.h"\n'),
        ("core", "x.h", ""),
        ("core", "y.h", '#include "core/x.h"\n'),
    ]:
        (tmp_path / folder).mkdir(exist_ok=True)
        (tmp_path / folder / name).write_text(text)
    assert find_cycle(include_graph(str(tmp_path))) == ["core/x", "core/y", "core/x"]


@pytest.mark.parametrize("graph, breaches", [
    ({"core/a": {"python/b"}}, ["core/a -> python/b"]),
    ({"python/a": {"cykavro/b"}}, ["python/a -> cykavro/b"]),
    ({"cykavro/a": {"cytext/b"}}, ["cykavro/a -> cytext/b"]),
    ({"cytext/a": {"cykavro/b", "core/c"}}, []),
])
def test_layer_breaches(graph, breaches):
    assert layer_breaches(graph) == breaches


def test_the_sources_have_no_include_cycle():
    graph = include_graph(ROOT)
    assert len(graph) > 40  # the sources were found
    assert find_cycle(graph) is None


def test_no_source_includes_a_layer_above_its_own():
    assert layer_breaches(include_graph(ROOT)) == []
