#!/usr/bin/env python3
"""Compares two quillmark executables byte for byte, and times them.

Usage: compare_binaries.py --old PATH --new PATH --work DIR
                           [--inputs FILE_OR_DIR ...] [--no-bench-inputs]
                           [--cli DIR] [--time NAME] [--rounds N]

Every input (the benchmark inputs that gen_inputs.py makes, plus each file or
every *.bbl of each folder named with --inputs) is converted by both programs
in both modes (default and /latex), each with no option, with /annonly, with
/excanno and with /utf8. The page, the standard output, the standard error
and the exit status of the two runs must be the same bytes; every difference
is listed with the first differing byte. The template is the repository's
html_head.txt.

With --cli DIR (tests/cli), every case folder there is run by both programs
as its arguments and standard input say, each in a fresh copy of the folder;
the two runs must leave the same files and print the same bytes (the
program's own path read as @EXE@).

With --time NAME (default real_100000) the two programs then convert that
benchmark input in turns, old, new, old, new, ... for --rounds rounds, with
console output thrown away, and the median and best wall times of each are
printed. Taking turns in one run lets both meet the same machine load.

Exits 1 when any comparison differed or a program crashed, else 0.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gen_inputs  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
TEMPLATE = os.path.join(os.path.dirname(HERE), "html_head.txt")
OPTION_SETS = [mode + option for mode in ([], ["/latex"])
               for option in ([], ["/annonly"], ["/excanno"], ["/utf8"])]
CLI_CONTROL = {"args", "stdin", "modes", "unprivileged"}


def run(exe, infile, outfile, options):
    """(page bytes or None, stdout, stderr, status) of one run."""
    if os.path.exists(outfile):
        os.remove(outfile)
    proc = subprocess.run([exe, infile, outfile, "/tpl=" + TEMPLATE] + options,
                          stdin=subprocess.DEVNULL, capture_output=True)
    page = None
    if os.path.exists(outfile):
        with open(outfile, "rb") as f:
            page = f.read()
    return page, proc.stdout, proc.stderr, proc.returncode


def first_difference(a, b):
    if a is None or b is None:
        return "one run left no page"
    n = min(len(a), len(b))
    at = next((i for i in range(n) if a[i] != b[i]), n)
    return "first difference at byte %d (old %d bytes, new %d bytes): old %r, new %r" % (
        at, len(a), len(b), a[max(0, at - 20):at + 40], b[max(0, at - 20):at + 40])


def collect_inputs(args, work):
    files = []
    if not args.no_bench_inputs:
        generated = gen_inputs.generate(os.path.join(work, "inputs"), False, None, False)
        files += [path for path, _, _ in generated.values()]
    for item in args.inputs or []:
        if os.path.isdir(item):
            files += sorted(os.path.join(item, n) for n in os.listdir(item) if n.endswith(".bbl"))
        else:
            files.append(item)
    return files


def compare(old, new, files, work):
    differing = 0
    out_old = os.path.join(work, "old.html")
    out_new = os.path.join(work, "new.html")
    for path in files:
        for options in OPTION_SETS:
            a = run(old, path, out_old, options)
            b = run(new, path, out_new, options)
            label = "%s %s" % (os.path.basename(path), " ".join(options) or "(no option)")
            problems = []
            for what, x, y in (("page", a[0], b[0]), ("stdout", a[1], b[1]), ("stderr", a[2], b[2])):
                if x != y:
                    problems.append("%s: %s" % (what, first_difference(x, y)))
            if a[3] != b[3]:
                problems.append("status: old %d, new %d" % (a[3], b[3]))
            if problems:
                differing += 1
                print("DIFFERS  %s" % label)
                for p in problems:
                    print("         " + p)
            else:
                print("same     %s (page %d bytes, stdout %d bytes)" % (
                    label, len(a[0] or b""), len(a[1])))
    return differing


def folder_files(root):
    """{relative path: bytes or link target} of every file under root."""
    found = {}
    for base, dirs, names in os.walk(root):
        for name in names + [d for d in dirs if os.path.islink(os.path.join(base, d))]:
            path = os.path.join(base, name)
            rel = os.path.relpath(path, root)
            if os.path.islink(path):
                found[rel] = "-> " + os.readlink(path)
            elif os.path.isfile(path):
                with open(path, "rb") as f:
                    found[rel] = f.read()
    return found


def run_case(exe, case, work):
    """(files left, stdout, stderr, status) of one tests/cli case."""
    if os.path.exists(work):
        shutil.rmtree(work)
    os.makedirs(work)
    for name in os.listdir(case):
        if name in CLI_CONTROL or name.startswith("expected"):
            continue
        src = os.path.join(case, name)
        dst = os.path.join(work, name)
        if os.path.islink(src):
            os.symlink(os.readlink(src), dst)
        elif os.path.isdir(src):
            shutil.copytree(src, dst, symlinks=True)
        else:
            shutil.copy(src, dst)
    args = []
    if os.path.exists(os.path.join(case, "args")):
        with open(os.path.join(case, "args"), "rb") as f:
            args = [a.decode() for a in f.read().split(b"\n")[:-1]]
    stdin = b""
    if os.path.exists(os.path.join(case, "stdin")):
        with open(os.path.join(case, "stdin"), "rb") as f:
            stdin = f.read()
    proc = subprocess.run([exe] + args, cwd=work, input=stdin, capture_output=True,
                          env=dict(os.environ, LC_ALL="C"))
    own = exe.encode()
    return (folder_files(work), proc.stdout.replace(own, b"@EXE@"),
            proc.stderr.replace(own, b"@EXE@"), proc.returncode)


def compare_cli(old, new, cli, work):
    differing = 0
    for name in sorted(os.listdir(cli)):
        case = os.path.join(cli, name)
        if not os.path.isdir(case) or os.path.exists(os.path.join(case, "modes")) \
                or os.path.exists(os.path.join(case, "unprivileged")):
            continue  # cases that set modes or users are left to the test binary
        a = run_case(old, case, os.path.join(work, "case"))
        b = run_case(new, case, os.path.join(work, "case"))
        if a != b:
            differing += 1
            print("DIFFERS  cli/%s" % name)
            for what, x, y in (("stdout", a[1], b[1]), ("stderr", a[2], b[2])):
                if x != y:
                    print("         %s: %s" % (what, first_difference(x, y)))
            for rel in sorted(set(a[0]) | set(b[0])):
                if a[0].get(rel) != b[0].get(rel):
                    print("         file %s differs" % rel)
            if a[3] != b[3]:
                print("         status: old %d, new %d" % (a[3], b[3]))
        else:
            print("same     cli/%s" % name)
    return differing


def time_in_turns(old, new, infile, rounds, work):
    tpl = os.path.join(work, "tiny_template.txt")
    with open(tpl, "wb") as f:
        f.write(b"<html><body><table>\r\n")
    walls = {"old": [], "new": []}
    for _ in range(rounds):
        for name, exe in (("old", old), ("new", new)):
            out = os.path.join(work, "timed_%s.html" % name)
            with open(os.devnull, "wb") as null:
                start = time.perf_counter()
                rc = subprocess.call([exe, infile, out, "/silent", "/tpl=" + tpl],
                                     stdin=subprocess.DEVNULL, stdout=null)
                walls[name].append(time.perf_counter() - start)
            if rc != 0:
                print("%s program exited with %d" % (name, rc), file=sys.stderr)
                return False
    size_mb = os.path.getsize(infile) / 1e6
    print("timed %s (%.1f MB), %d rounds taking turns:" % (os.path.basename(infile), size_mb, rounds))
    for name in ("old", "new"):
        med = statistics.median(walls[name])
        print("  %-3s median %.4f s (%.1f MB/s), best %.4f s" % (name, med, size_mb / med, min(walls[name])))
    ratio = statistics.median(walls["new"]) / statistics.median(walls["old"])
    print("  new / old median: %.3f" % ratio)
    return True


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--old", required=True)
    ap.add_argument("--new", required=True)
    ap.add_argument("--work", required=True, help="folder for the generated inputs and the pages")
    ap.add_argument("--inputs", nargs="*", help="more input files or folders of *.bbl")
    ap.add_argument("--no-bench-inputs", action="store_true")
    ap.add_argument("--cli", help="the tests/cli folder, whose cases are run by both programs too")
    ap.add_argument("--time", default="real_100000", help="benchmark input to time; empty: no timing")
    ap.add_argument("--rounds", type=int, default=11)
    args = ap.parse_args()
    old, new = os.path.abspath(args.old), os.path.abspath(args.new)
    work = os.path.abspath(args.work)
    os.makedirs(work, exist_ok=True)
    with tempfile.TemporaryDirectory(dir=work) as scratch:
        differing = compare(old, new, collect_inputs(args, work), scratch)
        if args.cli:
            differing += compare_cli(old, new, os.path.abspath(args.cli), scratch)
        print("%d comparison(s) differed" % differing)
        ok = differing == 0
        if args.time:
            infile = os.path.join(work, "inputs", args.time + ".bbl")
            if not os.path.exists(infile):
                gen_inputs.generate(os.path.join(work, "inputs"), False, [args.time], False)
            ok = time_in_turns(old, new, infile, args.rounds, scratch) and ok
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
