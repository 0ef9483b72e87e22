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
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

L7_BIN = os.environ.get("L7_BIN", "")
TIMEOUT = 8.0
QUESTION = "Открыть файл результатов? (Y/N)"
NO_REPORT = "Ошибка при открытии файла результатов"

FILES = {
    "crat.dat": "Бокс\nПетров\n2\n150.5\n8\n",
    "add.dat": "Плавание\nИванов\n1.5\n200\n12\n",
    "find01.dat": "Иванов\n",
    "find02.dat": "Бокс\n100\n",
    "doedit.dat": "Бокс\n99\n",
}
COLOUR = re.compile(rb"\x1b\[(?:3[0-7]|9[0-7])m")
RESET = b"\x1b[0m"


class Pane:
    """The program in its own pane. A wrapper script sets the terminal up,
    records its settings, runs the program, then records its status and the
    settings again."""

    count = 0

    def __init__(self, d):
        Pane.count += 1
        self.d = d
        self.socket = "l7sig-%d-%d" % (os.getpid(), Pane.count)
        script = "\n".join([
            "trap : INT TERM HUP",
            "export LANG=C.UTF-8 TERM=screen",
            "unset LC_ALL LC_CTYPE NO_COLOR VISUAL EDITOR",
            "stty erase '^H' -echoctl intr '^C'",
            "stty -g > stty.before",
            "sh -c 'echo $$ > l7.pid; exec \"$@\"' sh %s" % shlex.quote(L7_BIN),
            "echo $? > status.tmp; mv status.tmp status",
            "stty -g > stty.after; stty -a > stty.all",
            "exec sleep 600",
        ]) + "\n"
        with open(self.path("run.sh"), "w") as f:
            f.write(script)
        with open(self.path("tmux.conf"), "w") as f:
            f.write("set -g status off\n")
        self.env = {k: v for k, v in os.environ.items() if k not in ("TMUX", "LC_ALL")}
        self.env["LANG"] = "C.UTF-8"
        self.tmux("-f", self.path("tmux.conf"), "new-session", "-d", "-x", "80", "-y", "25",
                  "-c", d, "sh ./run.sh")

    def path(self, name):
        return os.path.join(self.d, name)

    def tmux(self, *args):
        return subprocess.run(("tmux", "-u", "-L", self.socket) + args, env=self.env, check=True,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=TIMEOUT).stdout.decode("utf-8", "replace")

    def wait(self, what, predicate):
        deadline = time.monotonic() + TIMEOUT
        while not predicate():
            if time.monotonic() > deadline:
                raise AssertionError("never came: %s; the pane shows:\n%s"
                                     % (what, self.tmux("capture-pane", "-p")))
            time.sleep(0.05)

    def wait_text(self, text):
        self.wait(text, lambda: text in self.tmux("capture-pane", "-p"))

    def read(self, name):
        self.wait(name, lambda: os.path.exists(self.path(name)))
        with open(self.path(name), "rb") as f:
            return f.read()

    def record_output(self):
        """From now on everything the pane's programs write lands in raw.out."""
        self.tmux("pipe-pane", "-o", "cat >> %s" % shlex.quote(self.path("raw.out")))

    def close(self):
        subprocess.run(("tmux", "-L", self.socket, "kill-server"), env=self.env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=TIMEOUT)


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
                d = tempfile.mkdtemp(prefix="l7-sig-")
                self.addCleanup(shutil.rmtree, d, True)
                write_inputs(d)
                if where == "report error":
                    os.mkdir(os.path.join(d, "l7_out.txt"))
                pane = Pane(d)
                self.addCleanup(pane.close)
                pane.wait_text(QUESTION if where == "question" else NO_REPORT)
                pane.record_output()
                time.sleep(0.2)  # the key read has begun
                os.kill(int(pane.read("l7.pid")), sig)

                self.assertEqual(int(pane.read("status")), 128 + sig)
                self.assertEqual(pane.read("stty.after"), pane.read("stty.before"))
                settings = pane.read("stty.all").decode().split()
                self.assertIn("icanon", settings)
                self.assertIn("echo", settings)
                raw = pane.read("raw.out") if os.path.exists(pane.path("raw.out")) else b""
                self.assertIn(RESET, raw, "no SGR 0 after the signal")
                last_colour = max((m.end() for m in COLOUR.finditer(raw)), default=0)
                self.assertGreater(raw.rfind(RESET), last_colour - 1, "a colour set after the reset")
                if where == "question":
                    with open(os.path.join(d, "l7_out.txt"), "rb") as f:
                        self.assertEqual(f.read(), reference)
                pane.close()


if __name__ == "__main__":
    if not L7_BIN:
        sys.exit("L7_BIN is not set")
    if shutil.which("tmux") is None:
        print("tmux is not installed: the signal tests cannot run")
        sys.exit(77)
    unittest.main()
