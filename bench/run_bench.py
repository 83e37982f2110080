#!/usr/bin/env python3
"""End-to-end benchmark of the quillmark executable.

Usage: run_bench.py --exe PATH --work DIR [--quick] [--runs N] [--only NAME ...] [--mode default|latex ...]
                    [--corpus DIR | --no-corpus] [--corpus-only] [--corpus-rounds N]

Generates the inputs into DIR (once; existing files are reused), runs the
program as a whole process on each of them several times with console output
thrown away, and prints median wall time, throughput and peak resident memory,
followed by the targets and whether this run met them: once for the default
mode and once for /latex, each against its own time on the largest realistic
input. The pathological inputs and the largest realistic input run again on
one core, and the time per MB of each is held to that one's there. Then come the real bibliographies of the corpus folder (by default
../shared/corpus beside the source tree), alternated with cat of each file and, where they are installed,
with the peers on tugboat.bib (bench/real_bench.py).

This is a benchmark, not a test: a missed target prints MISS and the script
still exits 0. It exits 1 only when the program crashed or returned non-zero.
"""

import argparse
import os
import platform
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gen_inputs  # noqa: E402
import real_bench  # noqa: E402
import bib_bench  # noqa: E402

DEFAULT_CORPUS = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                              "..", "..", "shared", "corpus"))

MIB = 1024 * 1024
MB = 1000 * 1000

TARGET_MBPS = 60.0
TARGET_SCALING = 12.0       # ten times the entries, at most this many times the time
TARGET_PATHOLOGICAL = 3.0   # time per MB on one core, relative to the largest realistic input
MEMORY_FACTOR = 5.0
MEMORY_SLACK = 16 * MIB


# A child forked from this script inherits the script's own resident size as
# its high-water mark (Linux keeps it across exec), which would hide the
# program's real peak below some 20 MiB. So the program is started by this
# small launcher, whose memory is tiny when it forks; it reaps the program
# with wait4 and reports the program's own ru_maxrss.
LAUNCHER_C = r"""
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
int main(int argc, char** argv) {
  if (argc < 3) return 125;
  pid_t pid = fork();
  if (pid < 0) return 125;
  if (pid == 0) {
    execv(argv[2], argv + 2);
    _exit(126);
  }
  int status = 0;
  struct rusage usage;
  if (wait4(pid, &status, 0, &usage) < 0) return 125;
  FILE* out = fopen(argv[1], "w");
  if (out == NULL) return 125;
  fprintf(out, "%ld %d\n", usage.ru_maxrss, status);
  fclose(out);
  return 0;
}
"""


def build_launcher(work):
    """Compiles the launcher into work; returns its path, or None without a C compiler."""
    src = os.path.join(work, "peak_rss_launcher.c")
    exe = os.path.join(work, "peak_rss_launcher")
    if os.path.exists(exe):
        return exe
    with open(src, "w") as f:
        f.write(LAUNCHER_C)
    for cc in ("cc", "gcc", "clang"):
        try:
            subprocess.run([cc, "-O2", "-o", exe, src], check=True, capture_output=True)
            return exe
        except (OSError, subprocess.CalledProcessError):
            continue
    return None


def one_core():
    """The core the one-core runs are held to: the last this script may use
    (the first takes most of the machine's interrupts)."""
    return max(os.sched_getaffinity(0))


def run_once(exe, infile, outfile, tpl, launcher, report, options=(), refused=False, pinned=False):
    """One run; returns (wall seconds, peak RSS bytes, exit status). A run
    that is to be refused gives status 0 when it exits 1, else 1. A pinned
    run may use one core only, so the program shares no work out."""
    cmd = [exe, infile, outfile, "/silent", "/tpl=" + tpl] + list(options)
    pin = (lambda: os.sched_setaffinity(0, {one_core()})) if pinned else None
    if launcher:
        cmd = [launcher, report] + cmd
    # Every run starts with no page of an earlier one still waiting to be
    # written out, as a user's single run would: the pages of a benchmark,
    # gigabytes in a few minutes, otherwise make the kernel slow down each
    # writer in turn, and the figures measure the disk's backlog.
    os.sync()
    with open(os.devnull, "wb") as null, tempfile.TemporaryFile() as err:
        start = time.perf_counter()
        proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=null, stderr=err, preexec_fn=pin)
        _, status, usage = os.wait4(proc.pid, 0)
        wall = time.perf_counter() - start
        proc.returncode = rc = os.waitstatus_to_exitcode(status)
        peak_kib = usage.ru_maxrss
        if launcher and rc == 0:
            with open(report) as f:
                peak_kib, child_status = (int(x) for x in f.read().split())
            rc = os.waitstatus_to_exitcode(child_status)
        if refused:
            rc = 0 if rc == 1 else 1
        if rc != 0:
            err.seek(0)
            sys.stderr.write(err.read().decode("latin-1"))
    return wall, peak_kib * 1024, rc


def cpu_model():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown"


def runs_for(size, requested):
    if requested:
        return requested
    if size > 40 * MB:
        return 3
    return 5


def generated_inputs(args, exe, work, tpl, outdir, launcher, report, mode="default", options=()):
    """The generated inputs' table and targets in one mode; returns True when the program failed."""
    print("mode: %s" % mode)
    inputs = gen_inputs.generate(os.path.join(work, "inputs"), args.quick, None, False)
    realistic = sorted((n for n, v in inputs.items() if v[1] == "realistic"),
                       key=lambda n: os.path.getsize(inputs[n][0]))
    base, prev = realistic[-1], realistic[-2]

    results = {}
    crashed = False
    # The largest realistic input runs once more before each other input, so
    # that the time per MB each is held to is measured over the same spell
    # of the machine as the input itself: on a shared machine the speed
    # moves by a third from one minute to the next.
    base_walls = []
    base_pinned_walls = []
    base_path = inputs[base][0]

    def run_base(pinned=False):
        if args.only and base not in args.only:
            return
        wall, _, rc = run_once(exe, base_path, os.path.join(outdir, base + ".html"), tpl, launcher, report, options,
                               pinned=pinned)
        if rc == 0:
            (base_pinned_walls if pinned else base_walls).append(wall)

    # The pathological inputs are held to the time per MB of the realistic
    # one on one core, both sides pinned: the target is about how much work
    # a byte of each input costs, and the threads a large bibliography's
    # entries are shared among make the realistic run faster without making
    # any byte cheaper (most pathological inputs are one entry). Their times
    # with every core are shown beside it.
    pinned = {}

    for name, (path, kind, _) in inputs.items():
        if args.only and name not in args.only:
            continue
        if name != base and kind != "realistic":
            run_base()
        size = os.path.getsize(path)
        own = gen_inputs.template_of(name, os.path.dirname(path))
        run_tpl, run_options = (own[0], list(options) + own[1]) if own else (tpl, options)
        if own:
            # The bytes the program reads: a file over the limit is refused by
            # its size, a device once it has given more than the limit.
            size += gen_inputs.TEMPLATE_LIMIT + 1 if not os.path.isfile(run_tpl) else 0
        walls, peaks = [], []
        for _ in range(runs_for(size, args.runs)):
            wall, peak, rc = run_once(exe, path, os.path.join(outdir, name + ".html"), run_tpl, launcher, report,
                                      run_options, refused=bool(own))
            if rc != 0:
                print("%s: exit status %d" % (name, rc), file=sys.stderr)
                crashed = True
                break
            walls.append(wall)
            peaks.append(peak)
        if not walls:
            continue
        if name == base:
            base_walls.extend(walls)
            for _ in range(runs_for(size, args.runs)):
                run_base(pinned=True)
        if kind in ("pathological", "stress"):
            run_base(pinned=True)
            pinned_walls = []
            for _ in range(runs_for(size, args.runs)):
                wall, _, rc = run_once(exe, path, os.path.join(outdir, name + ".html"), run_tpl, launcher, report,
                                       run_options, refused=bool(own), pinned=True)
                if rc == 0:
                    pinned_walls.append(wall)
            if pinned_walls:
                pinned[name] = statistics.median(pinned_walls)
        results[name] = (kind, size, statistics.median(walls), max(peaks))

    base_per_mb = None
    if base in results:
        # Its own runs and those between the other inputs.
        kind, size, _, peak = results[base]
        results[base] = (kind, size, statistics.median(base_walls), peak)
        base_per_mb = results[base][2] / (results[base][1] / MB)
    base_pinned_per_mb = statistics.median(base_pinned_walls) / (results[base][1] / MB) if base_pinned_walls else None

    header = "%-15s %-12s %10s %10s %9s %11s %12s %12s" % (
        "input", "kind", "size MB", "median s", "MB/s", "peak MiB", "s/MB vs %s" % base, "on one core")
    print(header)
    print("-" * len(header))
    for name, (kind, size, wall, peak) in results.items():
        mb = size / MB
        rel = "%.2f" % ((wall / mb) / base_per_mb) if base_per_mb else "-"
        rel_pinned = "%.2f" % ((pinned[name] / mb) / base_pinned_per_mb) if name in pinned and base_pinned_per_mb else "-"
        print("%-15s %-12s %10.2f %10.4f %9.1f %11.1f %12s %12s" % (
            name, kind, mb, wall, mb / wall if wall > 0 else float("inf"), peak / MIB, rel, rel_pinned))
    if base_pinned_per_mb:
        print("%s on one core: %.4f s (%.1f MB/s)" % (base, base_pinned_per_mb * results[base][1] / MB,
                                                      1 / base_pinned_per_mb))
    print()

    def verdict(ok):
        return "PASS" if ok else "MISS"

    if base in results:
        _, size, wall, _ = results[base]
        mbps = size / MB / wall
        print("%s  throughput on %s: %.1f MB/s (target >= %.0f)" % (verdict(mbps >= TARGET_MBPS), base, mbps, TARGET_MBPS))
    if base in results and prev in results:
        ratio = results[base][2] / results[prev][2]
        print("%s  scaling %s / %s: %.2f times the time (target <= %.0f)" % (
            verdict(ratio <= TARGET_SCALING), base, prev, ratio, TARGET_SCALING))
    if base_per_mb and base_pinned_per_mb:
        for name, (kind, size, wall, _) in results.items():
            if kind not in ("pathological", "stress") or name not in pinned:
                continue
            rel = (pinned[name] / (size / MB)) / base_pinned_per_mb
            rel_all = (wall / (size / MB)) / base_per_mb
            mark = verdict(rel <= TARGET_PATHOLOGICAL) if kind == "pathological" else "NOTE"
            print("%s  %s: %.2f times the time per MB of %s on one core (target <= %.0f; %.2f with every core)" % (
                mark, name, rel, base, TARGET_PATHOLOGICAL, rel_all))
    for name, (kind, size, wall, peak) in results.items():
        limit = MEMORY_FACTOR * size + MEMORY_SLACK
        mark = verdict(peak <= limit) if kind != "stress" else "NOTE"
        print("%s  memory %s: %.1f MiB peak (limit %.1f MiB)" % (mark, name, peak / MIB, limit / MIB))
    if any(kind == "stress" for kind, _, _, _ in results.values()):
        print("NOTE marks a stress input that is reported but not held to the targets (see docs/performance.md).")
    return crashed


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--exe", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--quick", action="store_true", help="smaller inputs, for a fast look")
    ap.add_argument("--runs", type=int, default=0, help="runs per input (default 5, 3 for the largest)")
    ap.add_argument("--only", nargs="*", help="benchmark only these inputs")
    ap.add_argument("--mode", nargs="*", choices=["default", "latex"], help="only these modes (default: both)")
    ap.add_argument("--corpus", default=DEFAULT_CORPUS, help="folder of real .bbl files (default %(default)s)")
    ap.add_argument("--no-corpus", action="store_true", help="leave out the real bibliographies")
    ap.add_argument("--corpus-only", action="store_true", help="only the real bibliographies")
    ap.add_argument("--corpus-rounds", type=int, default=0, help="rounds of the real bibliographies")
    args = ap.parse_args()

    exe = os.path.abspath(args.exe)
    if not os.access(exe, os.X_OK):
        print("no executable at %s (build it first: make build)" % exe, file=sys.stderr)
        return 1
    work = os.path.join(args.work, "quick" if args.quick else "full")
    os.makedirs(work, exist_ok=True)
    tpl = os.path.join(work, "tiny_template.txt")
    with open(tpl, "wb") as f:
        f.write(b"<html><body><table>\r\n")
    outdir = os.path.join(work, "out")
    os.makedirs(outdir, exist_ok=True)
    launcher = build_launcher(work)
    report = os.path.join(work, "peak_rss.txt")

    print("quillmark benchmark: %s" % exe)
    print("machine: %d cores (nproc), %s" % (len(os.sched_getaffinity(0)), cpu_model()))
    if not launcher:
        print("no C compiler: peak memory includes this script's own (about 20 MiB)")
    print()
    crashed = False
    if not args.corpus_only:
        # Every mode is held to the same targets on the same inputs.
        modes = [("default", [])]
        if real_bench.accepts_option(exe, "/latex", work, tpl):
            modes.append(("/latex", ["/latex"]))
        else:
            print("(this quillmark has no /latex mode)")
        for mode, options in modes:
            if args.mode and mode.strip("/") not in args.mode:
                continue
            crashed = generated_inputs(args, exe, work, tpl, outdir, launcher, report, mode, options) or crashed
            print()
    if not args.no_corpus:
        if not real_bench.run(exe, os.path.join(work, "real"), args.corpus, tpl, args.quick, args.corpus_rounds):
            crashed = True
        print()
        if not bib_bench.run(exe, os.path.join(work, "bib"), tpl, args.quick):
            crashed = True
    return 1 if crashed else 0


if __name__ == "__main__":
    sys.exit(main())
