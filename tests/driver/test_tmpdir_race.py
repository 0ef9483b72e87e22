"""The editor's copy under a hostile TMPDIR, raced. TMPDIR is shared and has no
sticky bit, so anyone may rename what is in it: while runs answer y one after
the other, a racer moves every l7-XXXXXX directory that appears away and puts
a link to a victim directory in its place, as fast as it can. Whenever the
swap comes (before the copy is made, during the edit, at the clean-up), the
victim must keep every file as it was, nothing of the run may be made in it,
and an edit that the run says came back must be in the report.

L7_RACE_RUNS sets the runs (20: a few seconds). By hand:
  L7_RACE_RUNS=1000 L7_BIN=build/l7 python3 tests/driver/test_tmpdir_race.py -v
The runs' outcomes are printed, counted by status."""

import collections
import os
import signal
import subprocess
import sys
import unittest

from l7term import L7_BIN, TIMEOUT, Scratch, crat_records

RUNS = int(os.environ.get("L7_RACE_RUNS", "20"))
VICTIMS = ("a", "b", "l7_out.txt")

# Moves every new l7-* directory of TMPDIR away and links the victim in its
# place, until it is ended.
RACER = r"""
import os, sys
tmp, victim = sys.argv[1:3]
n = 0
while True:
    try:
        names = os.listdir(tmp)
    except OSError:
        continue
    for name in names:
        path = os.path.join(tmp, name)
        if not name.startswith("l7-") or os.path.islink(path):
            continue
        n += 1
        try:
            os.rename(path, os.path.join(tmp, "moved-%d" % n))
            os.symlink(victim, path)
        except OSError:
            pass
"""

# Edits the copy a moment after it got it, so that the swap may come before.
EDITOR = """#!/bin/sh
sleep 0.0$(($$ % 5))
printf 'edit\\n' >> "$1"
"""


class TmpdirRace(unittest.TestCase):

    def test_a_swapped_directory_leads_nothing_into_the_victim(self):
        s = Scratch({"crat.dat": crat_records([("Бокс", "Иванов")])})
        self.addCleanup(s.cleanup)
        tmp, victim = s.file("tmp"), s.file("victim")
        os.mkdir(tmp)
        os.chmod(tmp, 0o777)  # shared, without the sticky bit
        os.mkdir(victim)
        for name in VICTIMS:
            with open(os.path.join(victim, name), "w") as f:
                f.write(name)
        s.write_script("editor.sh", EDITOR)
        racer = subprocess.Popen([sys.executable, "-c", RACER, tmp, victim], stderr=subprocess.DEVNULL)
        self.addCleanup(racer.wait)
        self.addCleanup(racer.send_signal, signal.SIGKILL)
        env = {k: v for k, v in os.environ.items() if k not in ("LC_ALL", "LC_CTYPE", "VISUAL", "L7_TEXT_CHARSET")}
        env.update(LANG="C.UTF-8", TMPDIR=tmp, EDITOR=s.file("editor.sh"))
        outcomes = collections.Counter()
        victims = lost = 0
        unexplained = []
        for _ in range(RUNS):
            proc = subprocess.run([L7_BIN], cwd=s.path, env=env, input=b"y", stdout=subprocess.DEVNULL,
                                  stderr=subprocess.PIPE, start_new_session=True, timeout=TIMEOUT)
            err = proc.stderr.decode("utf-8", "replace")
            outcomes[proc.returncode] += 1
            names = sorted(os.listdir(victim))
            if names != list(VICTIMS) or any(s.read("victim/" + n) != n.encode() for n in VICTIMS):
                victims += 1
                for name in set(names) - set(VICTIMS):
                    os.remove(os.path.join(victim, name))
                for name in VICTIMS:
                    with open(os.path.join(victim, name), "w") as f:
                        f.write(name)
            # A run that went through has the edit; one that did not says
            # the copy could not be made or read.
            if proc.returncode == 0:
                lost += not s.read("l7_out.txt").endswith(b"edit\n")
            elif proc.returncode != 20 or not ("Копия отчёта для редактора не создана" in err
                                               or "Правка не прочитана" in err):
                unexplained.append((proc.returncode, err[-200:]))
            # What the racer moved is emptied by the run through its handle.
            for name in os.listdir(tmp):
                path = os.path.join(tmp, name)
                if os.path.islink(path):
                    os.remove(path)
                elif name.startswith("moved-"):
                    try:
                        os.rmdir(path)
                    except OSError:
                        unexplained.append(("a copy left in", os.listdir(path)))
        print("\n%d runs: %d victims, %d edits lost, statuses %s"
              % (RUNS, victims, lost, dict(sorted(outcomes.items()))), file=sys.stderr)
        self.assertEqual(victims, 0)
        self.assertEqual(lost, 0)
        self.assertEqual(unexplained[:3], [])


if __name__ == "__main__":
    unittest.main()
