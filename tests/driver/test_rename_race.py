"""The same-file guard under a race. While runs of the examples go on one
after the other, a second process renames into place, in turn, a symbolic
link from the run's output to one of its inputs and a plain file, as fast as
it can. Whichever the run opens, the input must come out of every run as it
went in; a run that opened the link is refused with its box, its status and
the same-file line, and an append that opened the plain file, which is not
the size the run left the data file at, with the line that another program
changed it.

L7_RACE_RUNS sets the runs at each name (150: a few seconds). By hand:
  L7_RACE_RUNS=1000 L7_BIN=build/l7 python3 tests/driver/test_rename_race.py -v
The runs' outcomes are printed, counted by status."""

import collections
import os
import signal
import subprocess
import sys
import unittest

from l7term import L7_BIN, TIMEOUT, Scratch

RUNS = int(os.environ.get("L7_RACE_RUNS", "150"))
EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples")

# Renames the link and a plain file into place in turn until it is ended.
RACER = r"""
import os, sys
name, target = sys.argv[1], sys.argv[2]
while True:
    os.symlink(target, name + ".link")
    os.rename(name + ".link", name)
    open(name + ".plain", "wb").close()
    os.rename(name + ".plain", name)
"""


def examples():
    files = {}
    for name in os.listdir(EXAMPLES):
        if not name.endswith(".dat"):
            continue  # utf-8/, their copies in UTF-8
        with open(os.path.join(EXAMPLES, name), "rb") as f:
            files[name] = f.read()
    return files


def environment():
    env = {k: v for k, v in os.environ.items() if k not in ("LC_ALL", "LC_CTYPE", "VISUAL", "EDITOR")}
    env["LANG"] = "C.UTF-8"
    return env


class RenameRace(unittest.TestCase):

    def test_a_link_renamed_into_place_never_destroys_its_target(self):
        cases = [
            # (the output raced, the input it is linked to, the statuses of a
            # refusal, the status of the plain file's)
            ("l7_out.txt", "crat.dat", {2}, None),
            ("binary.bin", "add.dat", {4, 6, 8}, 4),
        ]
        for name, target, refusals, changed in cases:
            with self.subTest(output=name):
                s = Scratch(examples())
                self.addCleanup(s.cleanup)
                original = s.read(target)
                racer = subprocess.Popen([sys.executable, "-c", RACER, name, target], cwd=s.path,
                                         stderr=subprocess.DEVNULL)
                self.addCleanup(racer.wait)
                self.addCleanup(racer.send_signal, signal.SIGKILL)
                outcomes = collections.Counter()
                destroyed = 0
                unexplained = []  # refusals without their status or line
                for _ in range(RUNS):
                    proc = subprocess.run([L7_BIN], cwd=s.path, env=environment(), stdin=subprocess.DEVNULL,
                                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                          start_new_session=True, timeout=TIMEOUT)
                    err = proc.stderr.decode("utf-8", "replace")
                    outcomes[proc.returncode] += 1
                    if s.read(target) != original:
                        destroyed += 1
                        with open(s.file(target), "wb") as f:
                            f.write(original)
                    line = "%s: это тот же файл, что и %s\r\n" % (name, target)
                    if proc.returncode == changed and err.endswith("%s: изменён другой программой\r\n" % name):
                        continue
                    # A run of the examples that goes through ends with 15: they warn of one line.
                    if proc.returncode != 15 and (proc.returncode not in refusals or line not in err):
                        unexplained.append((proc.returncode, err[-200:]))
                print("\n%s -> %s: %d runs, %d destroyed, statuses %s"
                      % (name, target, RUNS, destroyed, dict(sorted(outcomes.items()))), file=sys.stderr)
                self.assertEqual(destroyed, 0)
                self.assertEqual(unexplained[:3], [])


if __name__ == "__main__":
    unittest.main()
