#!/usr/bin/env python3
"""The editor step on a large report: how long after the answer the editor
starts, how long after the editor the run ends (the edit back in the report,
the copy removed), what the step shows meanwhile, and the peak memory of the
run.

    python3 bench/editor_step.py L7 WORKLOAD_DIR [--edit] [--runs N]

Copies the workload's inputs into a scratch directory, runs L7 there without
a terminal (the report in code page 866, the locale UTF-8: the editor gets a
converted copy), answers `y` once the completion line is on standard error,
and times from that answer to the editor's first act (a script that writes
the time; with --edit it also changes one byte of the copy, so that the edit
is converted and written back), and from the editor's last act to the run's
end. The peak resident memory is the run's, its
editor included (wait4). Prints the best time and the largest peak of N runs
(default 3), and what the step wrote to the screen after the answer.
"""

import argparse
import os
import shutil
import subprocess
import tempfile
import time

DONE = "Обработка данных успешно завершена!".encode("utf-8")
INPUTS = ("crat.dat", "add.dat", "find01.dat", "find02.dat", "doedit.dat")

EDITOR = """#!/bin/sh
date +%%s.%%N > "%(dir)s/editor.started"
%(edit)s
date +%%s.%%N > "%(dir)s/editor.ended"
"""
# One byte of the copy changed in place: its first byte, a line of the table's frame.
ONE_BYTE = "printf 'x' | dd of=\"$1\" bs=1 count=1 conv=notrunc status=none"


def one_run(l7, workload, edit):
    scratch = tempfile.mkdtemp(prefix="l7-editor-bench-")
    try:
        for name in INPUTS:
            shutil.copy(os.path.join(workload, name), scratch)
        editor = os.path.join(scratch, "editor.sh")
        with open(editor, "w") as f:
            f.write(EDITOR % {"dir": scratch, "edit": ONE_BYTE if edit else ""})
        os.chmod(editor, 0o755)
        env = {k: v for k, v in os.environ.items() if k not in ("LC_ALL", "LC_CTYPE", "L7_TEXT_CHARSET")}
        env.update(LANG="C.UTF-8", VISUAL=editor)
        env.pop("EDITOR", None)
        proc = subprocess.Popen([l7], cwd=scratch, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, env=env, start_new_session=True)
        seen = b""
        while DONE not in seen:
            chunk = os.read(proc.stderr.fileno(), 65536)
            if not chunk:
                raise SystemExit("the run ended before its completion line: " + seen.decode("utf-8", "replace"))
            seen += chunk
        answered = time.time()
        proc.stdin.write(b"y")
        proc.stdin.close()
        after = proc.stderr.read()
        _, status, usage = os.wait4(proc.pid, 0)
        finished = time.time()
        proc.returncode = os.waitstatus_to_exitcode(status)
        with open(os.path.join(scratch, "editor.started")) as f:
            started = float(f.read())
        with open(os.path.join(scratch, "editor.ended")) as f:
            ended = float(f.read())
        return (started - answered, finished - ended, usage.ru_maxrss, proc.returncode,
                seen.split(DONE, 1)[1] + after)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("l7")
    parser.add_argument("workload")
    parser.add_argument("--edit", action="store_true")
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    best, back, peak = None, None, 0
    for _ in range(args.runs):
        wait, end, rss, status, screen = one_run(os.path.abspath(args.l7), args.workload, args.edit)
        best = wait if best is None else min(best, wait)
        back = end if back is None else min(back, end)
        peak = max(peak, rss)
    print("editor started %.3f s after the answer (best of %d)" % (best, args.runs))
    print("run ended %.3f s after the editor (best of %d)" % (back, args.runs))
    print("peak memory %.1f MB (%d KiB)" % (peak / 1024, peak))
    print("status %d; the screen after the answer: %r" % (status, screen.decode("utf-8", "replace")))


if __name__ == "__main__":
    main()
