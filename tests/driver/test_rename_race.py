"""The same-file guard under a race. While runs of the examples go on one
after the other, a second process renames into place, in turn, a link from
the run's output to one of its inputs and a plain file, as fast as it can;
in some cases a third renames the input away and back. Whichever the run
opens, the input must come out of every run as it went in; a run that
opened the link is refused with its box, its status and the line that says
why (the same file, another file at a later open of the data file, a data
file of another size than the run left it at, or an output with another
name while the input was missing at the start).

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

# Renames a link to the target (symbolic or hard) and a plain file into place
# in turn until it is ended.
RACER = r"""
import os, sys
name, target, kind = sys.argv[1:4]
while True:
    try:
        (os.symlink if kind == "symlink" else os.link)(target, name + ".link")
    except FileNotFoundError:
        continue  # a hard link needs its target where it stands
    os.rename(name + ".link", name)
    open(name + ".plain", "wb").close()
    os.rename(name + ".plain", name)
"""

# Renames the target away and back until it is ended: its name leads
# nowhere half of the time.
HIDER = r"""
import os, sys
name = sys.argv[1]
while True:
    os.rename(name, name + ".away")
    os.rename(name + ".away", name)
"""


def stop(proc):
    """Stops `proc` and returns once it is stopped."""
    proc.send_signal(signal.SIGSTOP)
    while True:
        with open("/proc/%d/stat" % proc.pid) as f:
            if f.read().rsplit(")", 1)[1].split()[0] == "T":
                return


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
        replaced = "binary.bin: заменён другим файлом во время запуска\r\n"
        changed = "binary.bin: изменён другой программой\r\n"
        data_statuses = {8, 9, 4, 11, 1, 6}
        cases = [
            # (the output raced, the input it is linked to, the link, whether the input's
            #  name is raced too, {a refusal's line: its statuses})
            ("l7_out.txt", "crat.dat", "symlink", False, {"l7_out.txt: это тот же файл, что и crat.dat\r\n": {2}}),
            ("binary.bin", "add.dat", "symlink", False,
             {"binary.bin: это тот же файл, что и add.dat\r\n": data_statuses, replaced: data_statuses,
              changed: {4}}),
            # Both names raced: the input may be missing at the start, and the
            # output then reached through a name of its own.
            ("l7_out.txt", "crat.dat", "symlink", True, {
                "l7_out.txt: это тот же файл, что и crat.dat\r\n": {2},
                "l7_out.txt: у файла есть другое имя, а crat.dat не найден в начале запуска\r\n": {2},
                "crat.dat: No such file or directory\r\n": {7}}),
            ("l7_out.txt", "crat.dat", "hard", True, {
                "l7_out.txt: это тот же файл, что и crat.dat\r\n": {2},
                "l7_out.txt: у файла есть другое имя, а crat.dat не найден в начале запуска\r\n": {2},
                "crat.dat: No such file or directory\r\n": {7}}),
            ("binary.bin", "add.dat", "hard", True, {
                "binary.bin: это тот же файл, что и add.dat\r\n": data_statuses,
                "binary.bin: у файла есть другое имя, а add.dat не найден в начале запуска\r\n": data_statuses,
                replaced: data_statuses,
                changed: {4},
                "add.dat: No such file or directory\r\n": {3}}),
        ]
        for name, target, kind, hidden, refusals in cases:
            with self.subTest(output=name, link=kind, input_raced=hidden):
                s = Scratch(examples())
                self.addCleanup(s.cleanup)
                original = s.read(target)
                inode = os.stat(s.file(target)).st_ino
                racers = [subprocess.Popen([sys.executable, "-c", RACER, name, target, kind], cwd=s.path,
                                           stderr=subprocess.DEVNULL)]
                if hidden:
                    racers.append(subprocess.Popen([sys.executable, "-c", HIDER, target], cwd=s.path,
                                                   stderr=subprocess.DEVNULL))
                for racer in racers:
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
                    # The input is under its name or away; the hider is held meanwhile.
                    if hidden:
                        stop(racers[1])
                    # The input itself, by its inode: a file the run made at its
                    # name through a dangling link is no input.
                    for where in (target, target + ".away"):
                        if os.path.exists(s.file(where)) and os.stat(s.file(where)).st_ino == inode:
                            if s.read(where) != original:
                                destroyed += 1
                                with open(s.file(where), "wb") as f:
                                    f.write(original)
                            break
                    else:
                        destroyed += 1  # gone
                    if hidden:
                        racers[1].send_signal(signal.SIGCONT)
                    # A run of the examples that goes through ends with 15: they warn of one line.
                    explained = proc.returncode == 15 or any(
                        line in err and proc.returncode in statuses for line, statuses in refusals.items())
                    if not explained:
                        unexplained.append((proc.returncode, err[-200:]))
                print("\n%s -> %s (%s%s): %d runs, %d destroyed, statuses %s"
                      % (name, target, kind, ", both raced" if hidden else "", RUNS, destroyed,
                         dict(sorted(outcomes.items()))), file=sys.stderr)
                self.assertEqual(destroyed, 0)
                self.assertEqual(unexplained[:3], [])


if __name__ == "__main__":
    unittest.main()
