#!/usr/bin/env python3
"""Speed and memory of kavro.cykavro, side by side with its yardsticks.

Run it with the interpreter under test, in an environment where kavro is
installed:

    python bench/bench.py              # full run
    python bench/bench.py --quick      # well under a minute
    python bench/bench.py --json out.json

It measures, in one run:

* load_userdict of the big dictionary by kavro.cykavro.Kavro, by the
  pure-Python model (tests/model.py) and by a plain Python loop that does the
  same per-line steps;
* cut in the modes "max", "all" and "search", line by line over the test
  texts, beside the model: both cut the same lines, a chunk at a time,
  taking turns (the model on the first lines only when it would take too
  long);
* the "max" mode beside plain_segmenter.cpp, a plain C++17 program of the
  same algorithm, after checking that both give the same words, in rounds
  taken in turns;
* the memory of a loaded Kavro object beside that of the Python mapping
  alone, each in a fresh process;
* for scale, ICU's dictionary word break through PyICU, when it is
  installed.

Lines are read into memory before the clock starts, for every contestant.
"""

import argparse
import gc
import glob
import json
import os
import platform
import resource
import shutil
import subprocess
import sys
import tempfile
import time

BENCH_DIR = os.path.dirname(os.path.abspath(__file__))
REPO_ROOT = os.path.dirname(BENCH_DIR)
DEFAULT_DATA = os.path.normpath(os.path.join(REPO_ROOT, "..", "shared", "data"))
PLAIN_SOURCE = os.path.join(BENCH_DIR, "plain_segmenter.cpp")
PLAIN_FLAGS = ["-O2", "-std=c++17"]
MODES = ("max", "all", "search")


# --------------------------------------------------------------------------
# helpers


def fmt_int(n):
    return f"{int(round(n)):,}"


def fmt_rate(n):
    if n is None:
        return "-"
    return fmt_int(n)


def fmt_ratio(r):
    if r is None:
        return "-"
    return f"{r:.2f}"


def fmt_mib(kib):
    if kib is None:
        return "-"
    return f"{kib / 1024.0:.1f} MiB"


def ratio(a, b):
    if a is None or b is None or b == 0:
        return None
    return a / b


def read_lines(paths):
    """All lines of the texts, as Python's text reader gives them."""
    lines = []
    for path in paths:
        with open(path, "r", encoding="utf-8") as f:
            lines.extend(f)
    return lines


def settle_heap():
    """Collects, then moves everything alive out of the collector's sight:
    the bench's own long-lived objects (the lines, the words kept for the
    checks, the model) would otherwise be traversed by every full collection
    in a timed run, which a user's process does not hold and which costs the
    faster contestant most."""
    gc.collect()
    if hasattr(gc, "freeze"):
        gc.freeze()


def timed(fn):
    """Wall time of one call of fn, and what it returned (released only
    after the clock stops). The garbage collector stays on, as it is for a
    user, but starts empty."""
    settle_heap()
    t0 = time.perf_counter()
    result = fn()
    return time.perf_counter() - t0, result


def passes(fn, repeat):
    """The best and the total wall time of repeat calls of fn, and what the
    last one returned; each result is released before the next call."""
    best = total = 0.0
    result = None
    for i in range(repeat):
        result = None
        t, result = timed(fn)
        total += t
        best = t if i == 0 else min(best, t)
    return best, total, result


def best_time(fn, repeat):
    """Best wall time of repeat calls of fn."""
    return passes(fn, repeat)[0]


def dropping(cut, lines, mode):
    """A pass of cut over the lines that drops each result, as a loop that
    writes the words out does."""
    def run():
        for line in lines:
            cut(line, mode)
    return run


def keeping(cut, lines, mode):
    """A pass of cut over the lines that keeps every result."""
    return lambda: [cut(line, mode) for line in lines]


def plain_python_load(path):
    """The per-line steps of load_userdict, as a plain Python loop."""
    mapping = {}
    vocab_size = total_count = max_token_length = 0
    with open(path, "r", encoding="utf-8") as f:
        for line in f:
            fields = line.strip().split(" ")
            word = fields[0]
            freq = int(fields[1])
            vocab_size += 1
            total_count += freq
            if len(word) > max_token_length:
                max_token_length = len(word)
            for i in range(1, len(word)):
                prefix = word[:i]
                if prefix not in mapping:
                    mapping[prefix] = 0
            mapping[word] = freq
    return mapping


def import_kavro():
    try:
        from kavro import cykavro
    except Exception as exc:  # noqa: BLE001 - report whatever stops the import
        return None, f"{type(exc).__name__}: {exc}"
    return cykavro, None


def import_model():
    tests_dir = os.path.join(REPO_ROOT, "tests")
    if tests_dir not in sys.path:
        sys.path.insert(0, tests_dir)
    try:
        import model
    except Exception as exc:  # noqa: BLE001
        return None, f"{type(exc).__name__}: {exc}"
    return model.Model, None


def _status_kib(field):
    """A figure of /proc/self/status in KiB (Linux), or None."""
    try:
        with open("/proc/self/status") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except (OSError, ValueError, IndexError):
        pass
    return None


def rss_kib():
    """Current resident set size, in KiB."""
    return _status_kib("VmRSS")


def peak_rss_kib():
    """Peak resident set size of this process image, in KiB.

    VmHWM starts afresh at exec; getrusage's ru_maxrss does not (on Linux a
    child inherits the high-water mark of the parent that forked it), so it
    is only the fallback."""
    peak = _status_kib("VmHWM")
    if peak is not None:
        return peak
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    if sys.platform == "darwin":
        peak //= 1024
    return peak


# --------------------------------------------------------------------------
# memory, measured in a child process of its own


def memory_child(what, dict_path):
    """Run in a fresh interpreter: load the dictionary one way and print the
    peak and current RSS above the baseline taken just before, as JSON."""
    import re  # noqa: F401 - every variant starts with the same modules
    import math  # noqa: F401
    holder = None
    if what == "kavro":
        cykavro, err = import_kavro()
        if cykavro is None:
            print(json.dumps({"error": err}))
            return
    elif what == "model":
        Model, err = import_model()
        if Model is None:
            print(json.dumps({"error": err}))
            return
    gc.collect()
    base_peak, base_rss = peak_rss_kib(), rss_kib()
    if what == "kavro":
        holder = cykavro.Kavro()
        holder.load_userdict(dict_path)
    elif what == "model":
        holder = Model()
        holder.load_userdict(dict_path)
    else:
        holder = plain_python_load(dict_path)
    gc.collect()
    peak, cur = peak_rss_kib(), rss_kib()
    out = {"peak_kib": peak - base_peak, "base_peak_kib": base_peak}
    if cur is not None and base_rss is not None:
        out["rss_kib"] = cur - base_rss
    if what == "kavro":
        # Whatever a segmenter builds for its cuts counts too: the index,
        # built once the cuts have read about as many code points as the
        # mapping has keys.
        text = "\u4e2d\u6587\u5206\u8bcd\uff0c\u5206\u8bcd\u901f\u5ea6"
        for mode in MODES:
            holder.cut(text, mode)
        for _ in range(len(holder.__reduce__()[2][0]) // len(text) + 1):
            holder.cut(text, "max")
        gc.collect()
        out["peak_after_cut_kib"] = peak_rss_kib() - base_peak
    print(json.dumps(out))
    del holder


def measure_memory(what, dict_path):
    cmd = [sys.executable, os.path.abspath(__file__), "--memory-child", what, "--dict", dict_path]
    proc = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True)
    if proc.returncode != 0:
        tail = proc.stderr.strip().splitlines()[-1:] or [f"exit {proc.returncode}"]
        return {"error": tail[0]}
    try:
        return json.loads(proc.stdout.strip().splitlines()[-1])
    except (ValueError, IndexError):
        return {"error": "no figures from the child process"}


# --------------------------------------------------------------------------
# the plain C++ program


def build_plain(build_dir, cxx):
    """Compile plain_segmenter.cpp unless an up-to-date binary is there."""
    os.makedirs(build_dir, exist_ok=True)
    exe = os.path.join(build_dir, "plain_segmenter")
    stamp = exe + ".flags"
    flags = " ".join([cxx] + PLAIN_FLAGS)
    fresh = (
        os.path.exists(exe)
        and os.path.getmtime(exe) >= os.path.getmtime(PLAIN_SOURCE)
        and os.path.exists(stamp)
        and open(stamp).read() == flags
    )
    if not fresh:
        cmd = [cxx] + PLAIN_FLAGS + ["-o", exe, PLAIN_SOURCE]
        proc = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, universal_newlines=True)
        if proc.returncode != 0:
            raise RuntimeError("build failed: {}\n{}".format(" ".join(cmd), proc.stdout))
        with open(stamp, "w") as f:
            f.write(flags)
    return exe


def run_plain(exe, dict_path, text_paths, repeat, output):
    cmd = [exe, "--repeat", str(repeat)] + (["--output", output] if output else []) + [dict_path] + list(text_paths)
    proc = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True)
    if proc.returncode != 0:
        raise RuntimeError(f"plain_segmenter failed: {proc.stderr.strip()}")
    figures = {}
    for line in proc.stdout.splitlines():
        name, _, value = line.partition(" ")
        try:
            figures[name] = float(value) if "." in value else int(value)
        except ValueError:
            figures[name] = value
    return figures


def compare_with_plain(output, lines, cut_lines):
    """MATCH, or the first line where the program's words differ from
    kavro's cut, as a short text."""
    with open(output, "rb") as f:
        got = f.read().decode("utf-8").split("\n")
    if got and got[-1] == "":
        got.pop()
    if len(got) != len(lines):
        return f"DIFFER: {len(got)} output lines for {len(lines)} input lines"
    for i, (line, words) in enumerate(zip(lines, cut_lines)):
        want = " ".join(words)
        if got[i] != want:
            return (f"DIFFER at line {i + 1}: {line[:80]!r}\n  kavro:     {want[:200]!r}\n"
                    f"  plain C++: {got[i][:200]!r}")
    return "MATCH"


# --------------------------------------------------------------------------
# PyICU, for scale


def icu_cutter():
    try:
        import icu
    except ImportError as exc:
        return None, f"PyICU not installed ({exc}); pip install PyICU to include it"
    bi = icu.BreakIterator.createWordInstance(icu.Locale("zh_CN"))

    def cut(line):
        # ICU's boundaries count UTF-16 units: index a UnicodeString when
        # the line holds characters outside the Basic Multilingual Plane.
        if line and max(line) > "\uffff":
            u = icu.UnicodeString(line)
            bi.setText(u)
            words, start = [], bi.first()
            for end in bi:
                words.append(str(u[start:end]))
                start = end
            return words
        bi.setText(line)
        words, start = [], bi.first()
        for end in bi:
            words.append(line[start:end])
            start = end
        return words

    return cut, f"ICU {icu.ICU_VERSION} (PyICU {icu.VERSION})"


# --------------------------------------------------------------------------
# the benchmark


MODEL_CHUNK = 2000
CHUNK_REPEAT = 3


def side_by_side_with_model(seg, model, lines, kavro_out, mode, budget):
    """The model and kavro cut the same lines, MODEL_CHUNK at a time, taking
    turns (the best of CHUNK_REPEAT passes each), until the model's time
    budget is spent: each chunk once with the results dropped, as a loop
    that writes them out does, and once with the results of the chunk kept.
    Gives the model's rates, kavro over the model on those lines in both
    ways, and whether their words agree."""
    mcut = model.cut
    cut = seg.cut if seg is not None else None
    model_time = model_time_keeping = kavro_time = kavro_time_keeping = spent = 0.0
    done = 0
    difference = None
    while done < len(lines) and spent < budget:
        chunk = lines[done:done + MODEL_CHUNK]
        best, total, model_out = passes(keeping(mcut, chunk, mode), CHUNK_REPEAT)
        model_time_keeping += best
        spent += total
        best, total, _ = passes(dropping(mcut, chunk, mode), CHUNK_REPEAT)
        model_time += best
        spent += total
        if cut is not None:
            kavro_time_keeping += best_time(keeping(cut, chunk, mode), CHUNK_REPEAT)
            kavro_time += best_time(dropping(cut, chunk, mode), CHUNK_REPEAT)
            if difference is None:
                difference = next((done + i for i in range(len(chunk))
                                   if kavro_out[done + i] != model_out[i]), None)
                if difference is not None:
                    i = difference - done
                    difference = {"line": difference + 1, "text": lines[difference][:80],
                                  "kavro": kavro_out[difference][:40], "model": model_out[i][:40]}
        done += len(chunk)
    sub_cp = sum(len(line) for line in lines[:done])
    entry = {"model_lines": done, "model_code_points": sub_cp,
             "model_cps": sub_cp / model_time if model_time else None,
             "model_cps_keeping": sub_cp / model_time_keeping if model_time_keeping else None}
    if cut is not None:
        entry["kavro_over_model"] = ratio(model_time, kavro_time)
        entry["kavro_over_model_keeping"] = ratio(model_time_keeping, kavro_time_keeping)
        entry["same_as_model"] = difference is None
        if difference is not None:
            entry["model_difference"] = difference
    return entry


def main(argv=None):
    ap = argparse.ArgumentParser(description="Speed and memory of kavro.cykavro beside its yardsticks.")
    ap.add_argument("--quick", action="store_true", help="fewer lines and repetitions (well under a minute)")
    ap.add_argument("--data", default=DEFAULT_DATA, help="data folder (default: %(default)s)")
    ap.add_argument("--dict", help="dictionary file (default: DATA/dict/essay-sc.txt)")
    ap.add_argument("--text", nargs="+", help="text files (default: DATA/icwb2/*_test.utf8)")
    ap.add_argument("--json", nargs="?", const="-", metavar="FILE",
                    help="also dump the figures as JSON, to FILE or to standard output")
    ap.add_argument("--repeat", type=int, help="repetitions for kavro and plain C++ (best is taken)")
    ap.add_argument("--model-seconds", type=float,
                    help="time budget of the model per mode; it cuts the first lines until it is spent")
    ap.add_argument("--build-dir", default=os.path.join(tempfile.gettempdir(), "kavro-bench-build"),
                    help="where plain_segmenter is compiled (default: %(default)s)")
    ap.add_argument("--cxx", default=os.environ.get("CXX", "g++"), help="C++ compiler (default: %(default)s)")
    ap.add_argument("--no-memory", action="store_true", help="skip the memory figures")
    ap.add_argument("--no-icu", action="store_true", help="skip PyICU")
    ap.add_argument("--memory-child", choices=("kavro", "model", "mapping"), help=argparse.SUPPRESS)
    args = ap.parse_args(argv)

    dict_path = args.dict or os.path.join(args.data, "dict", "essay-sc.txt")
    if args.memory_child:
        memory_child(args.memory_child, dict_path)
        return 0

    text_paths = args.text or sorted(glob.glob(os.path.join(args.data, "icwb2", "*_test.utf8")))
    repeat = args.repeat or (2 if args.quick else 5)
    load_repeat = 1 if args.quick else 3
    model_seconds = args.model_seconds if args.model_seconds is not None else (2.0 if args.quick else 60.0)
    # In a quick run everybody cuts the same lines: the first ones of each
    # text.
    quick_lines = 750

    figures = {"interpreter": sys.version.split()[0], "implementation": platform.python_implementation()}

    print(f"Python {platform.python_version()} ({platform.python_implementation()}) {sys.executable}")
    if not os.path.exists(dict_path) or not text_paths:
        print(f"data not found: dictionary {dict_path} and texts {text_paths}; use --data DIR")
        return 2

    cykavro, kavro_err = import_kavro()
    Model, model_err = import_model()
    print("kavro.cykavro  {}".format(getattr(cykavro, "__file__", None) if cykavro else "unavailable: " + kavro_err))
    print("model          {}".format(os.path.join(REPO_ROOT, "tests", "model.py") if Model else
                                     "unavailable: " + model_err))
    with open(dict_path, "rb") as f:
        dict_lines = sum(1 for _ in f)
    if args.quick:
        lines = []
        for path in text_paths:
            lines.extend(read_lines([path])[:quick_lines])
    else:
        lines = read_lines(text_paths)
    code_points = sum(len(line) for line in lines)
    print(f"dictionary     {dict_path} ({fmt_int(dict_lines)} lines)")
    print("texts          {}".format(" ".join(os.path.basename(p) for p in text_paths)))
    print("               {} lines, {} code points{}".format(
        fmt_int(len(lines)), fmt_int(code_points),
        f" (quick run: the first {quick_lines} lines of each)" if args.quick else ""))
    print(f"timing         best of {repeat} passes for kavro; side-by-side figures taken in turns; "
          "lines read before timing")
    figures.update(dictionary=dict_path, dictionary_lines=dict_lines, texts=text_paths,
                   lines=len(lines), code_points=code_points, repeat=repeat, quick=args.quick)

    # ---- load_userdict ----------------------------------------------------
    print()
    print(f"== load_userdict of {os.path.basename(dict_path)} (best of {load_repeat}) ==")
    load = {}
    seg = None
    if cykavro:
        def kavro_load():
            s = cykavro.Kavro()
            s.load_userdict(dict_path)
            return s
        try:
            load["kavro"] = best_time(kavro_load, load_repeat)
            seg = kavro_load()
        except Exception as exc:  # noqa: BLE001
            print(f"kavro load failed: {type(exc).__name__}: {exc}")
            cykavro = None
    model = None
    if Model:
        def model_load():
            m = Model()
            m.load_userdict(dict_path)
            return m
        load["model"] = best_time(model_load, load_repeat)
        model = model_load()
    load["python_loop"] = best_time(lambda: plain_python_load(dict_path), load_repeat)
    rows = [("kavro.cykavro.Kavro", "kavro"), ("model (tests/model.py)", "model"),
            ("plain Python loop", "python_loop")]
    print("{:<26}{:>10}{:>14}{:>22}".format("", "seconds", "lines/s", "time / kavro's"))
    for label, key in rows:
        t = load.get(key)
        if t is None:
            print("{:<26}{:>10}".format(label, "-"))
            continue
        print("{:<26}{:>10.3f}{:>14}{:>22}".format(label, t, fmt_rate(dict_lines / t),
                                                  fmt_ratio(ratio(t, load.get("kavro")))))
    figures["load_seconds"] = load

    # ---- cut --------------------------------------------------------------
    print()
    print("== cut(line, mode), line by line ==")
    cut_fig = {}
    kavro_max_words = None
    for mode in MODES:
        entry = {}
        out = None
        if seg is not None:
            cut = seg.cut
            try:
                out = [cut(line, mode) for line in lines]
            except Exception as exc:  # noqa: BLE001
                entry["error"] = f"{type(exc).__name__}: {exc}"
            if out is not None:
                if mode == "max":
                    kavro_max_words = out
                entry["kavro_cps"] = code_points / best_time(dropping(cut, lines, mode), repeat)
                entry["kavro_cps_keeping"] = code_points / best_time(keeping(cut, lines, mode), repeat)
        if model is not None:
            entry.update(side_by_side_with_model(seg if out is not None else None, model, lines, out, mode,
                                                 model_seconds))
        cut_fig[mode] = entry
    figures["cut"] = cut_fig
    print("{:<8}{:>13}{:>13}{:>12}{:>12}{:>12}{:>13}{:>10}  {}".format(
        "mode", "kavro cp/s", "keeping all", "model cp/s", "keeping", "model lines", "kavro/model", "keeping",
        "words"))
    for mode in MODES:
        e = cut_fig[mode]
        if "error" in e:
            print("{:<8}kavro failed: {}".format(mode, e["error"]))
            continue
        same = e.get("same_as_model")
        print("{:<8}{:>13}{:>13}{:>12}{:>12}{:>12}{:>13}{:>10}  {}".format(
            mode, fmt_rate(e.get("kavro_cps")), fmt_rate(e.get("kavro_cps_keeping")), fmt_rate(e.get("model_cps")),
            fmt_rate(e.get("model_cps_keeping")), fmt_int(e["model_lines"]) if "model_lines" in e else "-",
            fmt_ratio(e.get("kavro_over_model")), fmt_ratio(e.get("kavro_over_model_keeping")),
            "-" if same is None else ("same as model" if same else "DIFFER from model")))
    print(f"(kavro cp/s: best of {repeat} passes over all lines, results dropped as a user's loop does; keeping all: "
          f"every result list kept; model cp/s and kavro/model: both over the same lines, {MODEL_CHUNK} lines at a time, "
          f"taking turns, the best of {CHUNK_REPEAT} passes each, the results dropped; keeping: the same with the results "
          "of those lines kept)")
    partial = [m for m in MODES if "model_lines" in cut_fig[m] and cut_fig[m]["model_lines"] < len(lines)]
    if partial:
        print(f"(the model cuts the first lines only, within {model_seconds:g} s per mode)")
    for mode in MODES:
        d = cut_fig[mode].get("model_difference")
        if d:
            print("{}: first difference from the model at line {}: {!r}\n  kavro: {!r}\n  model: {!r}".format(
                mode, d["line"], d["text"], d["kavro"], d["model"]))

    # ---- plain C++ --------------------------------------------------------
    print()
    print('== "max" beside plain C++ (plain_segmenter.cpp, {} {}) =='.format(args.cxx, " ".join(PLAIN_FLAGS)))
    plain = {}
    try:
        if shutil.which(args.cxx) is None:
            raise RuntimeError(f"no C++ compiler {args.cxx!r}")
        if seg is None or kavro_max_words is None:
            raise RuntimeError("kavro's max mode is unavailable")
        exe = build_plain(args.build_dir, args.cxx)
        text_for_plain = text_paths
        if args.quick:
            # The same first lines as the rest of the quick run.
            text_for_plain = [os.path.join(args.build_dir, "quick_text.txt")]
            with open(text_for_plain[0], "w", encoding="utf-8", newline="") as f:
                f.writelines(lines)
        output = os.path.join(args.build_dir, "plain_output.txt")
        # The program and kavro take turns, the best of CHUNK_REPEAT passes
        # each per round, so that both see the machine as it is then.
        rounds = []
        run_kavro_max = dropping(seg.cut, lines, "max")
        for r in range(repeat):
            pf = run_plain(exe, dict_path, text_for_plain, CHUNK_REPEAT, output if r == 0 else None)
            if r == 0:
                plain["code_points"] = pf.get("code_points")
                plain["check"] = compare_with_plain(output, lines, kavro_max_words)
            rounds.append((pf.get("code_points_per_second"),
                           code_points / best_time(run_kavro_max, CHUNK_REPEAT)))
        if plain["code_points"] != code_points:
            print(f"note: plain C++ counted {plain['code_points']} code points, Python {code_points}")
        ratios = sorted(k / p for p, k in rounds)
        plain["rounds"] = [{"plain_cps": p, "kavro_cps": k} for p, k in rounds]
        plain["cps"] = max(p for p, _ in rounds)
        plain["kavro_cps"] = max(k for _, k in rounds)
        plain["kavro_over_plain"] = ratios[len(ratios) // 2]
        print("{:<26}{:>14}".format("plain C++ cp/s", fmt_rate(plain["cps"])))
        print("{:<26}{:>14}".format("kavro cp/s", fmt_rate(plain["kavro_cps"])))
        print("{:<26}{:>14}   (target >= 0.6; the median of {} rounds, {} to {})".format(
            "kavro / plain C++", fmt_ratio(plain["kavro_over_plain"]), len(ratios), fmt_ratio(ratios[0]),
            fmt_ratio(ratios[-1])))
        print("{:<26}{:>14}".format("output check", plain["check"].split("\n")[0]))
        if "\n" in plain["check"]:
            print("\n".join(plain["check"].split("\n")[1:]))
    except Exception as exc:  # noqa: BLE001
        plain["error"] = str(exc)
        print(f"plain C++ skipped: {exc}")
    figures["plain_cpp"] = plain

    # ---- memory -----------------------------------------------------------
    if not args.no_memory:
        print()
        print("== memory: RSS above the interpreter's baseline, each in a fresh process ==")
        mem = {
            "kavro": measure_memory("kavro", dict_path) if cykavro else {"error": kavro_err or "load failed"},
            "mapping": measure_memory("mapping", dict_path),
        }
        if Model and not args.quick:
            mem["model"] = measure_memory("model", dict_path)
        rows = [("Kavro + load_userdict", "kavro"), ("Python mapping alone", "mapping"),
                ("model + load_userdict", "model")]
        print("{:<26}{:>14}{:>14}{:>18}".format("", "peak", "after load", "peak after cuts"))
        for label, key in rows:
            m = mem.get(key)
            if m is None:
                continue
            if "error" in m:
                print("{:<26}unavailable: {}".format(label, m["error"]))
                continue
            print("{:<26}{:>14}{:>14}{:>18}".format(label, fmt_mib(m.get("peak_kib")), fmt_mib(m.get("rss_kib")),
                                                     fmt_mib(m.get("peak_after_cut_kib"))))
        kavro_peak = mem["kavro"].get("peak_after_cut_kib", mem["kavro"].get("peak_kib"))
        r = ratio(kavro_peak, mem["mapping"].get("peak_kib"))
        mem["kavro_over_mapping"] = r
        print("{:<26}{:>14}   (target <= 1.5; kavro's peak once it has indexed the mapping)".format(
            "kavro / mapping (peak)", fmt_ratio(r)))
        figures["memory"] = mem

    # ---- ICU --------------------------------------------------------------
    if not args.no_icu:
        print()
        print("== for scale: ICU dictionary word break ==")
        icu_cut, what = icu_cutter()
        if icu_cut is None:
            print(f"skipped: {what}")
            figures["icu"] = {"skipped": what}
        else:
            t = best_time(lambda: [icu_cut(line) for line in lines], repeat)
            cps = code_points / t
            figures["icu"] = {"what": what, "cps": cps}
            print("{:<26}{:>14}   {}".format("ICU cp/s", fmt_rate(cps), what))
            print("{:<26}{:>14}".format("kavro max / ICU", fmt_ratio(ratio(cut_fig["max"].get("kavro_cps"), cps))))

    if args.json:
        text = json.dumps(figures, indent=2, ensure_ascii=False, default=str)
        if args.json == "-":
            print()
            print(text)
        else:
            with open(args.json, "w", encoding="utf-8") as f:
                f.write(text + "\n")
            print()
            print(f"figures written to {args.json}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
