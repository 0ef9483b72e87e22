"""A signal while the program waits for a key: at the closing question, or at
the pause after the report could not be opened. The program dies of the
signal, and the terminal it leaves is the one it found: the same settings
(stty -g), echo and line mode on, and the colours reset (SGR 0 written after
the last colour). A report closed before the question stays complete.

Each case runs in an 80x25 pane of a private tmux server. The terminal starts
with settings that are not the defaults, so that giving them back cannot be
mistaken for a reset to defaults."""

import os
import re
import shlex
import signal
import subprocess
import sys
import tempfile
import unittest

import l7term
from l7term import L7_BIN, NO_REPORT, QUESTION, TIMEOUT, Pane, Scratch, wait_until

FILES = {
    "crat.dat": "Бокс\nПетров\n2\n150.5\n8\n",
    "add.dat": "Плавание\nИванов\n1.5\n200\n12\n",
    "find01.dat": "Иванов\n",
    "find02.dat": "Бокс\n100\n",
    "doedit.dat": "Бокс\n99\n",
}
COLOUR = re.compile(rb"\x1b\[(?:3[0-7]|9[0-7])m")
RESET = b"\x1b[0m"


def signal_pane(scratch):
    """The program in its own pane, on a terminal whose settings are not the
    defaults; the wrapper outlives the signals to record what is left."""
    return Pane(scratch, env={"TERM": "screen"}, traps="INT TERM HUP",
                setup=["stty erase '^H' -echoctl intr '^C'"])


def record_output(pane):
    """From now on everything the pane's programs write lands in raw.out."""
    pane.tmux("pipe-pane", "-o", "cat >> %s" % shlex.quote(pane.scratch.file("raw.out")))


def recorded_output(pane):
    """raw.out with all that was written to the pane up to now."""
    marker = pane.sync()

    def complete():
        return pane.scratch.exists("raw.out") and marker in pane.scratch.read("raw.out")
    wait_until(complete, "the pane's output never reached raw.out")
    return pane.scratch.read("raw.out")


def write_inputs(d):
    for name, text in FILES.items():
        with open(os.path.join(d, name), "wb") as f:
            f.write(text.encode("cp866"))


def report_of_a_whole_run():
    """The report of the same inputs from a run that answers the question."""
    with tempfile.TemporaryDirectory(prefix="l7-sig-ref-") as d:
        write_inputs(d)
        subprocess.run([L7_BIN], cwd=d, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, start_new_session=True, timeout=TIMEOUT, check=True)
        with open(os.path.join(d, "l7_out.txt"), "rb") as f:
            return f.read()


class SignalAtAKeyWait(unittest.TestCase):

    def test_signals(self):
        reference = report_of_a_whole_run()
        self.assertTrue(reference.endswith("Колличество структур в файле: 2\r\n".encode("cp866")))
        cases = [
            # (where it waits, signal)
            ("question", signal.SIGINT),
            ("question", signal.SIGTERM),
            ("question", signal.SIGHUP),
            ("report error", signal.SIGINT),
            ("report error", signal.SIGTERM),
            ("report error", signal.SIGHUP),
        ]
        for where, sig in cases:
            with self.subTest(at=where, signal=sig.name):
                scratch = Scratch(FILES)
                self.addCleanup(scratch.cleanup)
                if where == "report error":
                    os.mkdir(scratch.file("l7_out.txt"))
                pane = signal_pane(scratch)
                self.addCleanup(pane.close)
                screen = pane.wait_key_read()  # the key read has begun
                self.assertIn(QUESTION if where == "question" else NO_REPORT, screen.text())
                record_output(pane)
                os.kill(pane.pid(), sig)

                self.assertEqual(pane.status(), 128 + sig)
                self.assertEqual(pane.wait_file("stty.after"), scratch.read("stty.before").decode())
                settings = pane.wait_file("stty.all").split()
                self.assertIn("icanon", settings)
                self.assertIn("echo", settings)
                raw = recorded_output(pane)
                self.assertIn(RESET, raw, "no SGR 0 after the signal")
                last_colour = max((m.end() for m in COLOUR.finditer(raw)), default=0)
                self.assertGreater(raw.rfind(RESET), last_colour - 1, "a colour set after the reset")
                if where == "question":
                    self.assertEqual(scratch.read("l7_out.txt"), reference)
                pane.close()


# A job-control shell in miniature: runs the program as a foreground job in a
# process group of its own, and when the job stops records the terminal's
# settings, takes the terminal back, and on a "go" file hands it over again
# and continues the job.
JOB_SHELL = r"""
import os, signal, sys, termios, time

def record(name, text):
    with open(name + ".tmp", "w") as f:
        f.write(text)
    os.rename(name + ".tmp", name)

tty = os.open("/dev/tty", os.O_RDWR)
record("attrs.before", repr(termios.tcgetattr(tty)))
signal.signal(signal.SIGTTOU, signal.SIG_IGN)
pid = os.fork()
if pid == 0:
    os.setpgid(0, 0)
    os.tcsetpgrp(tty, os.getpid())
    signal.signal(signal.SIGTTOU, signal.SIG_DFL)
    os.execv(sys.argv[1], sys.argv[1:])
try:
    os.setpgid(pid, pid)
except OSError:
    pass
os.tcsetpgrp(tty, pid)
record("l7.pid", str(pid))
while True:
    _, status = os.waitpid(pid, os.WUNTRACED)
    if os.WIFSTOPPED(status):
        os.tcsetpgrp(tty, os.getpgrp())
        record("attrs.stopped", repr(termios.tcgetattr(tty)))
        while not os.path.exists("go"):
            time.sleep(0.02)
        os.tcsetpgrp(tty, pid)
        os.killpg(pid, signal.SIGCONT)
        continue
    record("attrs.after", repr(termios.tcgetattr(tty)))
    record("status", str(os.waitstatus_to_exitcode(status)))
    break
time.sleep(600)
"""


class StopAndContinue(unittest.TestCase):
    """Ctrl-Z at the closing question hands the shell the terminal as it was;
    when continued, the program shows the question again on a fresh line and
    waits for its answer in raw mode again. Ctrl-Z in the editor stops the
    program's job too, and continuing it gives the editor the terminal back."""

    def job_pane(self, scratch, env=None, stdout=None):
        with open(scratch.file("job.py"), "w") as f:
            f.write(JOB_SHELL)
        saved = l7term.L7_BIN
        l7term.L7_BIN = sys.executable  # the pane runs the job shell, which runs the program
        try:
            pane = Pane(scratch, args=("job.py", L7_BIN), env=env, stdout=stdout)
        finally:
            l7term.L7_BIN = saved
        self.addCleanup(pane.close)
        return pane

    def stop_and_continue(self, pane, scratch):
        pane.keys("C-z")
        wait_until(lambda: scratch.exists("attrs.stopped"), "Ctrl-Z did not stop the program", pane.shows)
        self.assertEqual(scratch.read("attrs.stopped"), scratch.read("attrs.before"),
                         "the stopped program did not give the terminal back as it was")
        with open(scratch.file("go"), "w"):
            pass

    def test_ctrl_z_at_the_question(self):
        for stdout in (None, "out.txt"):
            with self.subTest(stdout=stdout):
                scratch = Scratch(FILES)
                self.addCleanup(scratch.cleanup)
                pane = self.job_pane(scratch, stdout=stdout)
                wait_until(lambda: scratch.exists("l7.pid") and pane.raw_mode(),
                           "the program never waited for a key", pane.shows)
                first = pane.screen()
                row = next(r for r in range(1, l7term.ROWS + 1) if first.row(r) == QUESTION)

                self.stop_and_continue(pane, scratch)
                screen = pane.wait_screen(lambda s: s.cursor == (len(QUESTION) + 1, row + 1),
                                          "the question again on the next row")
                self.assertEqual(screen.row(row + 1), QUESTION)
                self.assertTrue(screen.row(row).startswith(QUESTION))  # the first one stays, with ^Z behind it
                wait_until(pane.raw_mode, "the continued program did not wait for its key again", pane.shows)
                pane.keys("n")
                wait_until(lambda: scratch.exists("status"), "the program did not end", pane.shows)
                self.assertEqual(scratch.read("status"), b"0")
                self.assertEqual(scratch.read("attrs.after"), scratch.read("attrs.before"))
                if stdout:  # the redirected output holds the question once, as without a stop
                    self.assertEqual(scratch.read(stdout).decode("utf-8"), "\n" + QUESTION)
                pane.close()

    def test_ctrl_z_in_the_editor(self):
        scratch = Scratch(FILES)
        self.addCleanup(scratch.cleanup)
        scratch.write_script("editor.sh", "#!/bin/sh\n"
                             "cut -d' ' -f5,8 /proc/$$/stat > groups.tmp; mv groups.tmp editor.groups\n"
                             "read line\nprintf '%s\\n' \"$line\" >> \"$1\"\n")
        pane = self.job_pane(scratch, env={"EDITOR": scratch.file("editor.sh")})
        wait_until(lambda: scratch.exists("l7.pid") and pane.raw_mode(),
                   "the program never waited for a key", pane.shows)
        before = scratch.read("l7_out.txt")
        pane.keys("y")
        wait_until(lambda: scratch.exists("editor.groups"), "the editor never started", pane.shows)
        group, foreground = scratch.read("editor.groups").split()
        self.assertEqual(group, foreground, "the editor did not get the terminal")
        self.assertNotEqual(group.decode(), scratch.read("l7.pid").decode(), "the editor is in the program's group")

        self.stop_and_continue(pane, scratch)
        pane.text("saved")  # waits on the terminal for the editor's read
        pane.keys("Enter")
        wait_until(lambda: scratch.exists("status"), "the program did not end", pane.shows)
        self.assertEqual(scratch.read("status"), b"0")
        self.assertEqual(scratch.read("l7_out.txt"), before + b"saved\n")
        self.assertEqual(scratch.read("attrs.after"), scratch.read("attrs.before"))


if __name__ == "__main__":
    l7term.require_tmux()
    unittest.main()
