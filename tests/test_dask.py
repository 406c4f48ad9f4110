"""kavro.dask on a cluster of two worker processes: files segmented where
they are, into parts that concatenated give the command line's output, and
text already in Dask segmented partition by partition."""

import io
import os
import signal
import subprocess
import sys
import threading
import time

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

distributed = pytest.importorskip("distributed")

import kavro  # noqa: E402
import kavro.dask as kd  # noqa: E402
from kavro.text import cut_lines  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(kavro.__file__)))
EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir,
                        "examples")
WORDS = ["北京 10", "北 2", "京 3", "大学 8", "北京大学 20", "大 5", "学 4",
         "中国 12", "人民 11", "中国人 4", "学生 9"]
LINES = [f"{i}北京大学生{'的' * (i % 3)}中国人民，WTO {i / 7}"
         for i in range(400)]
# Multi-byte characters, CR LF and lone CR line ends, a blank line, a BOM and
# no final line end.
ODD = ("\ufeff北京大学\r\n中国人民\r学生\r\n\r\n大学生 ok\n"
       "中国人\r\r\n北京").encode("utf-8")


@pytest.fixture(scope="module")
def client(tmp_path_factory):
    cluster = distributed.LocalCluster(
        n_workers=2, threads_per_worker=1, processes=True,
        dashboard_address=None, silence_logs=40,
        local_directory=str(tmp_path_factory.mktemp("dask")))
    c = distributed.Client(cluster, timeout=60)
    try:
        yield c
    finally:
        c.close()
        cluster.close()


@pytest.fixture(scope="module")
def dict_path(tmp_path_factory):
    path = tmp_path_factory.mktemp("dict") / "words.dict"
    path.write_text("\n".join(WORDS) + "\n", encoding="utf-8")
    return str(path)


@pytest.fixture(scope="module")
def seg(dict_path):
    return kavro.load(dict_path)


@pytest.fixture
def corpus(tmp_path):
    """Three input files: many lines, an empty one, odd line ends."""
    d = tmp_path / "in"
    d.mkdir()
    (d / "a.txt").write_text("\n".join(LINES[:60]) + "\n", encoding="utf-8")
    (d / "b.txt").write_bytes(b"")
    (d / "c.txt").write_bytes(ODD)
    return d


def command_line(args):
    """The ``kavro`` command's exit status, output and error output."""
    res = subprocess.run([sys.executable, "-m", "kavro"] + args,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         cwd=ROOT, timeout=120)
    return res.returncode, res.stdout, res.stderr.decode("utf-8")


def concatenated(paths):
    data = b""
    for p in paths:
        with open(p, "rb") as f:
            data += f.read()
    return data


def listing(directory):
    return sorted(os.listdir(directory))


@pytest.mark.parametrize("options, flags, block_size, scheme, shipped", [
    ({}, [], 64, "", False),
    ({"mode": "search", "separator": "/"}, ["-m", "search", "-s", "/"], 7,
     "", True),
    ({"mode": "all", "json": True, "plain": True},
     ["-m", "all", "--json", "--plain"], 1 << 22, "file://", False),
])
def test_parts_in_input_order_give_the_command_line_output(
        client, dict_path, seg, corpus, tmp_path, count_loads, options, flags,
        block_size, scheme, shipped):
    inputs = [f"{scheme}{corpus / 'a.txt'}", f"{scheme}{corpus / '[bc].txt'}"]
    out = tmp_path / "out"
    # The current client, by default.
    summary = kd.segment_files(inputs, f"{scheme}{out}",
                               dictionary=seg if shipped else dict_path,
                               block_size=block_size, **options)
    assert all(p.startswith(scheme) for p in summary.parts)
    summary = summary._replace(parts=[p[len(scheme):] for p in summary.parts])
    files = [str(corpus / n) for n in ("a.txt", "b.txt", "c.txt")]
    status, expected, _ = command_line(["-d", dict_path] + flags + files)
    assert status == 0
    assert listing(out) == [os.path.basename(p) for p in summary.parts]
    assert [os.path.dirname(p) for p in summary.parts] == \
        [str(out)] * len(summary.parts)
    got = concatenated(summary.parts)
    assert got == expected
    assert summary.lines == expected.count(b"\n")
    assert summary.bytes_read == sum(os.path.getsize(f) for f in files)
    assert summary.bytes_written == len(got)
    # One part per range; the workers loaded the dictionary once each, or
    # were sent the segmenter.
    ranges = -(-os.path.getsize(files[0]) // block_size) + 1 + \
        -(-len(ODD) // block_size)
    assert len(summary.parts) == ranges
    loads = count_loads()
    assert set(loads.values()) <= ({0} if shipped else {0, 1})
    assert sum(loads.values()) >= (0 if shipped else 1)


@pytest.mark.parametrize("lines, block", [
    # 2 worker threads want 8 tasks: ranges of 1/8 of the file.
    (LINES, lambda size: size // 8),
    # Never under the smallest range: one task for a small file.
    (LINES[:3], lambda size: 400),
])
def test_default_ranges_keep_every_worker_busy(
        client, dict_path, tmp_path, monkeypatch, lines, block):
    path = tmp_path / "in.txt"
    path.write_text("\n".join(lines) + "\n", encoding="utf-8")
    size = os.path.getsize(path)
    monkeypatch.setattr(kd, "SMALLEST_BLOCK_SIZE", 400)
    monkeypatch.setattr(kd, "DEFAULT_BLOCK_SIZE", size // 2)
    summary = kd.segment_files(str(path), str(tmp_path / "out"),
                               dictionary=dict_path)
    assert len(summary.parts) == -(-size // block(size))
    status, expected, _ = command_line(["-d", dict_path, str(path)])
    assert status == 0 and concatenated(summary.parts) == expected


@settings(max_examples=200, deadline=None)
@given(lines=st.lists(st.tuples(st.text(alphabet="a北\ufeff\u00e9 \r",
                                        max_size=6),
                                st.sampled_from(["\n", "\r\n", "\r", ""])),
                      max_size=8),
       block=st.integers(1, 20), read=st.integers(1, 8))
def test_ranges_meet_at_line_ends(lines, block, read):
    data = "".join(a + b for a, b in lines).encode("utf-8")
    f = io.BytesIO(data)
    # Lines end at LF, CR LF and CR.
    starts = [0] + [i + 1 for i in range(len(data) - 1) if data[i] == 10 or
                    data[i] == 13 and data[i + 1] != 10]
    ends = starts[1:] + [len(data)]
    whole = []
    for start in range(0, max(len(data), 1), block):
        stop = min(start + block, len(data))
        pieces = list(kd._pieces(f, start, stop, size=read))
        # A range holds the lines that start in (start, stop], from 0 for
        # the first, in pieces of whole lines that say where they start.
        mine = [(a, e) for a, e in zip(starts, ends)
                if (start == 0 or start < a) and a <= stop]
        assert b"".join(p for _, p in pieces) == \
            (data[mine[0][0]:mine[-1][1]] if mine else b"")
        for at, piece in pieces:
            assert at in starts and at + len(piece) in ends
            assert piece == data[at:at + len(piece)]
        whole.extend(p for _, p in pieces)
    assert b"".join(whole) == data


def kill_after_first_part(directory, pid, killed):
    """Kills ``pid`` once ``directory`` holds a part (or after 60 s)."""
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        if os.path.isdir(directory) and any(
                n.startswith("part-") for n in os.listdir(directory)):
            os.kill(pid, signal.SIGKILL)
            killed.append(pid)
            return
        time.sleep(0.005)


def test_a_worker_killed_during_a_job_loses_no_line(dict_path, tmp_path):
    path = tmp_path / "big.txt"
    path.write_text("\n".join(LINES * 20) + "\n", encoding="utf-8")
    out = tmp_path / "out"
    expected = command_line(["-d", dict_path, str(path)])[1]
    with distributed.LocalCluster(
            n_workers=2, threads_per_worker=1, processes=True,
            dashboard_address=None, silence_logs=50,
            local_directory=str(tmp_path / "dask")) as cluster, \
            distributed.Client(cluster) as c:
        pid = min(c.run(os.getpid).values())
        killed = []
        killer = threading.Thread(target=kill_after_first_part,
                                  args=(str(out), pid, killed))
        killer.start()
        try:
            summary = kd.segment_files([str(path)], str(out), client=c,
                                       dictionary=dict_path, block_size=2048)
        finally:
            killer.join()
        assert killed == [pid] and pid not in c.run(os.getpid).values()
    assert listing(out) == [os.path.basename(p) for p in summary.parts]
    assert concatenated(summary.parts) == expected


def one_task(path, out, block_size):
    """The tasks of segment_files for one file, as it plans them."""
    fs_ranges, = kd._file_ranges(kd._input_files([str(path)], None),
                                 block_size)
    out_fs, out_path = kd._prepare_output(str(out), False, None)
    names, = kd._part_names(out_path, [fs_ranges])
    return [kd._Task(r, out_fs, part, "max", " ", False, False)
            for r, part in zip(fs_ranges, names)]


def test_a_task_run_twice_leaves_one_whole_part(dict_path, corpus, tmp_path):
    out = tmp_path / "out"
    source = kd._source(dict_path, None)
    tasks = one_task(corpus / "c.txt", out, 1 << 20)
    first = kd.segment_part(tasks[0], source)
    once = concatenated([first[0]])
    again = kd.segment_part(tasks[0], source)
    assert again == first
    assert listing(out) == [os.path.basename(first[0])]
    assert concatenated([first[0]]) == once
    assert once == command_line(["-d", dict_path, str(corpus / "c.txt")])[1]


def test_a_failed_task_leaves_no_part(dict_path, tmp_path):
    bad = tmp_path / "bad.txt"
    bad.write_bytes(("北京大学\n" * 400).encode("utf-8") + b"\xe5\x8c\n")
    out = tmp_path / "out"
    task, = one_task(bad, out, 1 << 20)
    with pytest.raises(kd.InputError, match=r"bad\.txt:401: invalid UTF-8"):
        kd.segment_part(task, kd._source(dict_path, None))
    assert listing(out) == []


def test_invalid_utf8_names_the_file_and_line_as_the_command_line(
        client, dict_path, corpus, tmp_path):
    bad = corpus / "d.txt"
    bad.write_bytes("中国人民\r\n".encode("utf-8") * 10 + b"ok \xff\xfe\n" +
                    "北京\n".encode("utf-8") * 10)
    out = tmp_path / "out"
    status, _, error = command_line(["-d", dict_path, str(bad)])
    assert status == 1 and "d.txt:11: invalid UTF-8 at byte 4" in error
    with pytest.raises(kd.InputError) as raised:
        kd.segment_files([str(corpus / "a.txt"), str(bad)], str(out),
                         client=client, dictionary=dict_path, block_size=40)
    assert f"kavro: {raised.value}\n" == error
    # The other ranges are written, whole; the bad one has no part.
    parts = listing(out)
    assert "part-00001-00003.txt" not in parts and len(parts) == \
        -(-os.path.getsize(corpus / "a.txt") // 40) + \
        -(-os.path.getsize(bad) // 40) - 1
    assert all(not p.startswith(".") for p in parts)
    a_parts = [str(out / p) for p in parts if p.startswith("part-00000-")]
    assert concatenated(a_parts) == \
        command_line(["-d", dict_path, str(corpus / "a.txt")])[1]


@pytest.mark.parametrize("inputs, options, error, message", [
    (["missing.txt"], {}, FileNotFoundError, "missing.txt: no such file"),
    (["*.none"], {}, FileNotFoundError, r"\*\.none: no file matches"),
    ([""], {}, IsADirectoryError, "is a directory"),
    (["a.txt"], {"mode": "best"}, ValueError, "no support for cut mode"),
    (["a.txt"], {"json": True, "separator": ","}, ValueError, "not both"),
    (["a.txt"], {"block_size": 0}, ValueError, "block_size"),
    (["a.txt"], {"separator": None}, TypeError, "separator must be str"),
    (["a.txt"], {"dictionary": 3}, TypeError, "dictionary must be"),
    (["a.txt"], {"dictionary": None, "lang": "xx"}, ValueError,
     "no default dictionary for the language 'xx'"),
    (["a.txt"], {"lang": "zh-hans"}, ValueError, "not both"),
    ([], {}, ValueError, "no input files"),
])
def test_bad_arguments_are_refused_before_any_work(
        client, dict_path, corpus, tmp_path, inputs, options, error, message):
    out = tmp_path / "out"
    options = dict({"dictionary": dict_path}, **options)
    with pytest.raises(error, match=message):
        kd.segment_files([str(corpus / name) for name in inputs], str(out),
                         client=client, **options)
    assert not out.exists()


def test_parts_of_another_job_are_kept_unless_overwritten(
        client, dict_path, corpus, tmp_path):
    out = tmp_path / "out"
    run = [[str(corpus / "a.txt")], str(out)]
    first = kd.segment_files(*run, client=client, dictionary=dict_path,
                             block_size=1000)
    output = concatenated(first.parts)
    (out / "notes").write_text("kept")
    before = listing(out)
    with pytest.raises(FileExistsError, match="holds .* part"):
        kd.segment_files(*run, client=client, dictionary=dict_path)
    assert listing(out) == before
    again = kd.segment_files(*run, client=client, dictionary=dict_path,
                             overwrite=True)
    assert len(again.parts) < len(first.parts)
    assert listing(out) == sorted(["notes"] + [os.path.basename(p)
                                               for p in again.parts])
    assert concatenated(again.parts) == output


def cut_as(seg, texts, mode, separator):
    words = cut_lines(seg, texts, mode)
    return words if separator is None else [separator.join(w) for w in words]


@pytest.fixture
def count_loads(client):
    """Makes each worker count its dictionary loads; returns a function that
    gives the counts."""
    def install():
        import kavro.batch
        import kavro.dask
        kavro.dask._segmenters.clear()
        load = kavro.batch._open_dictionary
        load = getattr(load, "counted", load)

        def counted(*args):
            counted.calls += 1
            return load(*args)
        counted.calls, counted.counted = 0, load
        kavro.batch._open_dictionary = counted

    def calls():
        import kavro.batch
        return kavro.batch._open_dictionary.calls

    def uninstall():
        import kavro.batch
        kavro.batch._open_dictionary = kavro.batch._open_dictionary.counted

    client.run(install)
    yield lambda: client.run(calls)
    client.run(uninstall)


@pytest.mark.parametrize("mode, separator, shipped", [
    ("max", None, False), ("search", " ", True), ("all", "|", False)])
def test_bag_segmented_where_it_lives(client, dict_path, seg, count_loads,
                                      mode, separator, shipped):
    db = pytest.importorskip("dask.bag")
    bag = db.from_sequence(LINES, npartitions=8)
    got = kd.segment_bag(bag, mode=mode, separator=separator,
                         dictionary=seg if shipped else dict_path)
    assert got.compute() == cut_as(seg, LINES, mode, separator)
    # The segmenter reached each worker once, loaded there from its path,
    # not with each of the eight tasks.
    loads = count_loads()
    assert len(loads) == 2
    assert set(loads.values()) <= ({0} if shipped else {0, 1})
    assert sum(loads.values()) >= (0 if shipped else 1)


@pytest.mark.parametrize("separator", [None, " "])
def test_column_segmented_where_it_lives(client, dict_path, seg, count_loads,
                                         separator):
    pd = pytest.importorskip("pandas")
    dd = pytest.importorskip("dask.dataframe")
    frame = pd.DataFrame({"n": range(len(LINES)), "text": LINES},
                         index=[f"r{i:03d}" for i in range(len(LINES))])
    df = dd.from_pandas(frame, npartitions=6)
    got = kd.segment_column(df, "text", separator=separator,
                            dictionary=dict_path).compute()
    assert got.index.tolist() == frame.index.tolist()
    assert got.name == "text"
    assert got.tolist() == cut_as(seg, LINES, "max", separator)
    assert set(count_loads().values()) <= {0, 1}
    with pytest.raises(KeyError, match="no column 'words'"):
        kd.segment_column(df, "words", dictionary=dict_path)
    with pytest.raises(TypeError, match=r"text\['r001'\]: text must be str"):
        bad = frame.assign(text=[t if i != 1 else None
                                 for i, t in enumerate(LINES)])
        kd.segment_column(dd.from_pandas(bad, npartitions=2), "text",
                          dictionary=dict_path).compute()


def test_without_dask_the_import_names_the_extra(monkeypatch):
    monkeypatch.delitem(sys.modules, "kavro.dask")
    monkeypatch.setitem(sys.modules, "dask", None)
    with pytest.raises(ImportError, match=r"pip install 'kavro\[dask\]'"):
        __import__("kavro.dask")


def test_example_script_checks_itself(tmp_path):
    corpus = tmp_path / "corpus.txt"
    corpus.write_text("\n".join(LINES[:50]) + "\n", encoding="utf-8")
    out = tmp_path / "out"
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(
        [ROOT] + [p for p in [env.get("PYTHONPATH")] if p])
    res = subprocess.run(
        [sys.executable, os.path.join(EXAMPLES, "dask_corpus.py"),
         "-d", os.path.join(EXAMPLES, "sample_dict.txt"), str(corpus),
         "--workers", "2", "--block-size", "500", "-o", str(out), "--check"],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, timeout=240)
    assert res.returncode == 0, res.stderr.decode("utf-8", "replace")
    parts = listing(out)
    assert len(parts) == -(-corpus.stat().st_size // 500)
    assert len(concatenated([out / p for p in parts]).splitlines()) == 50
