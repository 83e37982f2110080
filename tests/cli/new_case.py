#!/usr/bin/env python3
"""Writes the expected files of a command-line case from the current program.

    python3 tests/cli/new_case.py tests/cli/<case> [--exe build/quillmark]

Make the folder first with what the run needs (args, the input files, and
stdin, modes or unprivileged where the case wants them; README.md in this
folder describes them). The script runs the program there the way
tests/cli_test.cpp does, throws away the case's old expected.* files and
writes new ones: expected.stdout, expected.stderr and expected.status where
they are not empty or 0, and expected.files/ with every file the run made or
changed. Read what it wrote before you commit it: the files say what the
program does now, which is not always what it should do.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

CONTROL = {"args", "stdin", "modes", "unprivileged"}
NOBODY = 65534


def is_control(name):
    return name in CONTROL or name.startswith("expected")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def snapshot(root):
    """Every file below root by relative path: its bytes (links followed)."""
    files = {}
    for folder, dirs, names in os.walk(root):
        for name in names + [d for d in dirs if os.path.islink(os.path.join(folder, d))]:
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, root)
            files[rel] = read(path) if os.path.isfile(path) else None
    return files


def lines(data):
    """One item per LF-ended line, a last line without LF included."""
    items = data.split(b"\n")
    if items and items[-1] == b"":
        items.pop()
    return items


def contact_of(exe):
    cache = os.path.join(os.path.dirname(exe), "CMakeCache.txt")
    if os.path.exists(cache):
        match = re.search(rb"^QUILLMARK_CONTACT:[A-Z]+=(.*)$", read(cache), re.M)
        if match:
            return match.group(1)
    return b"quillmark@example.org"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("case", help="the case folder, tests/cli/<case>")
    parser.add_argument("--exe", default="build/quillmark", help="the program (default: build/quillmark)")
    options = parser.parse_args()

    case = os.path.abspath(options.case)
    exe = os.path.realpath(options.exe)
    if not os.path.isdir(case):
        sys.exit(f"no case folder {case}")
    if not os.access(exe, os.X_OK):
        sys.exit(f"no program at {exe}: build it first (make)")

    # Bytes, so that an argument beyond ASCII reaches the program as written.
    args = lines(read(os.path.join(case, "args"))) \
        if os.path.exists(os.path.join(case, "args")) else []
    stdin_path = os.path.join(case, "stdin")
    as_nobody = os.path.exists(os.path.join(case, "unprivileged")) and os.geteuid() == 0

    with tempfile.TemporaryDirectory(prefix="quillmark-newcase-") as root:
        work = os.path.join(root, "work")
        os.mkdir(work)
        for name in sorted(os.listdir(case)):
            if is_control(name):
                continue
            source, target = os.path.join(case, name), os.path.join(work, name)
            if os.path.islink(source):
                os.symlink(os.readlink(source), target)
            elif os.path.isdir(source):
                shutil.copytree(source, target, symlinks=True)
            else:
                shutil.copy2(source, target)
        if os.path.exists(os.path.join(case, "modes")):
            for line in lines(read(os.path.join(case, "modes"))):
                mode, name = line.decode().split(" ", 1)
                os.chmod(os.path.join(work, name), int(mode, 8))
        run_exe = exe
        if as_nobody:
            # A copy that nobody can reach, wherever the build folder is.
            run_exe = os.path.join(root, "quillmark")
            shutil.copy2(exe, run_exe)
            os.chmod(root, 0o711)
            for folder, dirs, names in os.walk(work):
                os.lchown(folder, NOBODY, NOBODY)
                for name in dirs + names:
                    os.lchown(os.path.join(folder, name), NOBODY, NOBODY)
        before = snapshot(work)

        def drop():
            os.setgroups([])
            os.setgid(NOBODY)
            os.setuid(NOBODY)

        env = {"LC_ALL": "C", "PATH": os.environ.get("PATH", "/usr/bin:/bin")}
        with open(stdin_path if os.path.exists(stdin_path) else os.devnull, "rb") as stdin:
            run = subprocess.run([run_exe.encode()] + args, cwd=work, stdin=stdin, capture_output=True, env=env,
                                 preexec_fn=drop if as_nobody else None, timeout=60)
        after = snapshot(work)

        for name in os.listdir(case):
            if name.startswith("expected"):
                path = os.path.join(case, name)
                shutil.rmtree(path) if os.path.isdir(path) else os.remove(path)

        contact = contact_of(exe)

        def generic(data):
            return data.replace(run_exe.encode(), b"@EXE@").replace(contact, b"@CONTACT@")

        written = []
        for name, data in (("expected.stdout", run.stdout), ("expected.stderr", run.stderr)):
            if data:
                with open(os.path.join(case, name), "wb") as f:
                    f.write(generic(data))
                written.append(name)
        if run.returncode != 0:
            with open(os.path.join(case, "expected.status"), "w") as f:
                f.write(f"{run.returncode}\n")
            written.append("expected.status")
        for name, data in sorted(after.items()):
            if before.get(name, b"\0missing") == data:
                continue
            if data is None:
                print(f"warning: the run left {name}, which is not a regular file; "
                      "expected.files cannot hold it", file=sys.stderr)
                continue
            path = os.path.join(case, "expected.files", name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
            written.append(os.path.join("expected.files", name))
        for name in sorted(set(before) - set(after)):
            print(f"warning: the run removed {name}; the case will fail until that is wanted "
                  "and the runner can say so", file=sys.stderr)

    print(f"{os.path.relpath(case)}: exit status {run.returncode}"
          + (" (run as nobody)" if as_nobody else ""))
    for name in written:
        print(f"  wrote {name}")
    print("Review these files by hand before you commit them.")


if __name__ == "__main__":
    main()
