"""Shared pieces of the driver tests: a scratch directory with the input files,
the program run in a private tmux pane, and the pane read back as a grid of
cells with their foreground colours."""

import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import termios
import time
import unittest

L7_BIN = os.environ.get("L7_BIN", "")

INPUTS = ("crat.dat", "add.dat", "find01.dat", "find02.dat", "doedit.dat")

DONE = "Обработка данных успешно завершена!"
QUESTION = "Открыть файл результатов? (Y/N)"
NO_REPORT = "Ошибка при открытии файла результатов"
NO_CRAT = "Ошибка при открытии файла данных"
PRESS_KEY = "Нажмите любую клавишу..."

ROWS, COLS = 25, 80
# The longest wait for the program to reach a state. Only a broken run waits
# that long, so it is generous: a sanitizer build on a loaded machine is slow.
TIMEOUT = 30.0
SETTLE = 0.3    # how long a program that waits for a key is watched for doing nothing

# How many bytes tmux sends to the pane for the named keys the tests press
# (a one-character name stands for that character).
KEY_BYTES = {"Enter": 1, "Escape": 1, "Up": 3, "F5": 5}
# A key that the program's waits ignore; pressing it behind another key and
# seeing it read proves that the program is done with the other key.
HARMLESS = "a"


def cp866(text):
    return text.encode("cp866")


def box_lines(message):
    """The three lines of the error box for `message`, as the screen shows them."""
    n = len(message)
    k = 37 - n // 2
    return (" " * k + "╔═" + "═" * n + "═╗",
            " " * k + "║ " + message + " ║",
            " " * k + "╚═" + "═" * n + "═╝")


def crat_records(names):
    """crat.dat text: one record per (section, trainer) pair."""
    return "".join("%s\n%s\n1.5\n200\n3\n" % pair for pair in names)


class Scratch:
    """A temporary directory holding the five input files (empty unless given)."""

    def __init__(self, files=None):
        self.path = tempfile.mkdtemp(prefix="l7-driver-")
        contents = {name: b"" for name in INPUTS}
        contents.update(files or {})
        for name, data in contents.items():
            if data is None:
                continue
            with open(self.file(name), "wb") as f:
                f.write(cp866(data) if isinstance(data, str) else data)

    def file(self, name):
        return os.path.join(self.path, name)

    def exists(self, name):
        return os.path.exists(self.file(name))

    def read(self, name):
        with open(self.file(name), "rb") as f:
            return f.read()

    def write_script(self, name, text):
        with open(self.file(name), "w") as f:
            f.write(text)
        os.chmod(self.file(name), 0o755)

    def cleanup(self):
        shutil.rmtree(self.path, ignore_errors=True)


def terminal_name():
    """A TERM value with a terminfo entry on this machine, tmux's own first."""
    dirs = [os.path.expanduser("~/.terminfo"), "/etc/terminfo", "/lib/terminfo",
            "/usr/share/terminfo", "/usr/lib/terminfo"]
    for name in ("tmux-256color", "screen"):
        for d in dirs:
            if os.path.exists(os.path.join(d, name[0], name)) or \
               os.path.exists(os.path.join(d, "%x" % ord(name[0]), name)):
                return name
    return "screen"


SGR = re.compile(r"\x1b\[([0-9;:]*)m")
OTHER_ESCAPE = re.compile(r"\x1b[^\[]|\x1b\[[0-9;:?]*[A-Za-ln-z]")


def parse_line(line, fg=None):
    """Cells of one captured line: a list of (character, foreground SGR code or
    None), and the colour in force at its end (the capture carries it on)."""
    cells = []
    pos = 0
    while pos < len(line):
        m = SGR.match(line, pos)
        if m:
            params = re.split("[;:]", m.group(1)) or [""]
            i = 0
            while i < len(params):
                code = int(params[i]) if params[i] else 0
                if code == 0 or code == 39:
                    fg = None
                elif 30 <= code <= 37 or 90 <= code <= 97:
                    fg = code
                elif code in (38, 48):  # extended colours: skip their arguments
                    if i + 1 < len(params) and params[i + 1] == "5":
                        if code == 38:
                            fg = ("256", params[i + 2] if i + 2 < len(params) else "")
                        i += 2
                    elif i + 1 < len(params) and params[i + 1] == "2":
                        if code == 38:
                            fg = ("rgb",) + tuple(params[i + 2:i + 5])
                        i += 4
                i += 1
            pos = m.end()
            continue
        m = OTHER_ESCAPE.match(line, pos)
        if m:
            pos = m.end()
            continue
        cells.append((line[pos], fg))
        pos += 1
    return cells, fg


class Screen:
    """The pane as text rows and colours, counted from 1 as the screen is."""

    def __init__(self, captured, cursor):
        lines = captured.split("\n")
        self.cells = []
        fg = None
        for r in range(ROWS):
            cells = []
            if r < len(lines):
                cells, fg = parse_line(lines[r], fg)
            cells += [(" ", None)] * (COLS - len(cells))
            self.cells.append(cells[:COLS])
        self.cursor = cursor  # (column, row), from 1

    def row(self, r):
        return "".join(ch for ch, _ in self.cells[r - 1]).rstrip()

    def colours(self, r, c1, c2):
        """The foreground codes of columns c1..c2 of row r."""
        return {fg for _, fg in self.cells[r - 1][c1 - 1:c2]}

    def text(self):
        return "\n".join(self.row(r) for r in range(1, ROWS + 1))

    def __eq__(self, other):
        return self.cells == other.cells and self.cursor == other.cursor


def kill_quietly(pid):
    """SIGKILL to `pid`, which may have ended already."""
    try:
        os.kill(pid, signal.SIGKILL)
    except OSError:
        pass


def wait_until(predicate, what, describe=lambda: "", fail=None):
    """Polls until predicate() holds; fails after TIMEOUT, or at once when
    fail() returns a reason to give up."""
    deadline = time.monotonic() + TIMEOUT
    while True:
        if predicate():
            return
        reason = fail() if fail else None
        if reason or time.monotonic() > deadline:
            raise AssertionError("%s: %s%s" % (reason or "timed out", what, describe()))
        time.sleep(0.02)


class Pane:
    """The program run in its own 80x25 tmux pane on a private server.

    The pane runs a wrapper script in the scratch directory: it saves the
    terminal settings, runs the program (recording its pid), writes the exit
    status to "status" and the settings again, then idles so the screen stays.
    Every file the wrapper records is written aside and renamed into place, so
    a file that exists is complete.
    """

    sync_count = 0

    def __init__(self, scratch, args=(), env=None, before="", after="", stdout=None,
                 setup=(), traps="INT"):
        self.scratch = scratch
        # A private server whose socket goes away with the scratch directory.
        self.socket = scratch.file("tmux.sock")
        settings = {"LANG": "C.UTF-8", "TERM": terminal_name()}
        settings.update(env or {})
        # Signals must reach the program only: the wrapper has to live on to record.
        lines = ["trap : %s" % traps,
                 "unset LC_ALL LC_CTYPE LC_MESSAGES VISUAL EDITOR NO_COLOR L7_TEXT_CHARSET",
                 'record() { f=$1; shift; "$@" > "$f.tmp"; mv "$f.tmp" "$f"; }']
        for name, value in settings.items():
            if value is None:
                lines.append("unset %s" % name)
            else:
                lines.append("%s=%s; export %s" % (name, shlex.quote(value), name))
        lines.extend(setup)
        lines.append("record stty.before stty -g")
        if before:
            lines.append("printf %s " % shlex.quote(before))
        command = " ".join(shlex.quote(a) for a in (L7_BIN,) + tuple(args))
        if stdout:
            command += " > " + shlex.quote(stdout)
        lines.append("sh -c 'echo $$ > l7.pid.tmp; mv l7.pid.tmp l7.pid; exec \"$@\"' sh "
                     + command)
        lines.append("record status echo $?")
        lines.append("record stty.after stty -g")
        lines.append("record stty.all stty -a")
        if after:
            lines.append("printf %s " % shlex.quote(after))
        lines.append("exec sleep 600")
        scratch.write_script("run.sh", "\n".join(lines) + "\n")
        conf = scratch.file("tmux.conf")
        with open(conf, "w") as f:
            f.write("set -g status off\nset -g history-limit 0\n")
        self.env = dict(os.environ, LANG="C.UTF-8")
        self.env.pop("TMUX", None)
        self.env.pop("LC_ALL", None)
        self.tmux("-f", conf, "new-session", "-d", "-x", str(COLS), "-y", str(ROWS),
                  "-c", scratch.path, "sh ./run.sh")
        self.tty = self.tmux("display", "-p", "#{pane_tty}").strip()

    def tmux(self, *args):
        return subprocess.run(("tmux", "-u", "-S", self.socket) + args, env=self.env,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              check=True, timeout=TIMEOUT).stdout.decode("utf-8", "replace")

    def screen(self):
        """The cells and the cursor as of one moment: both read in one tmux
        command list between two readings of the cursor, again until those
        agree, so that a cursor already moved never goes with older cells."""
        cursor = "#{cursor_x} #{cursor_y}"
        while True:
            out = self.tmux("display", "-p", cursor, ";", "capture-pane", "-p", "-e",
                            ";", "display", "-p", cursor)
            before, rest = out.split("\n", 1)
            captured, after = rest[:-1].rsplit("\n", 1) if rest.endswith("\n") else rest.rsplit("\n", 1)
            if before == after:
                x, y = before.split()
                return Screen(captured + "\n", (int(x) + 1, int(y) + 1))

    def shows(self):
        return "; the pane shows:\n" + self.screen().text()

    def ended(self):
        return "the program ended" if self.scratch.exists("status") else None

    def sync(self):
        """Returns once tmux has taken in all that was written to the pane so
        far: a title change written behind it shows when it has been read.
        Returns the bytes written, which a pipe of the pane's output carries too."""
        Pane.sync_count += 1
        title = "l7-sync-%d-%d" % (os.getpid(), Pane.sync_count)
        marker = ("\x1b]2;%s\x1b\\" % title).encode()
        fd = os.open(self.tty, os.O_WRONLY | os.O_NOCTTY)
        try:
            os.write(fd, marker)
        finally:
            os.close(fd)
        wait_until(lambda: self.tmux("display", "-p", "#{pane_title}").strip() == title,
                   "tmux never read the pane's output")
        return marker

    def raw_mode(self):
        fd = os.open(self.tty, os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK)
        try:
            return not termios.tcgetattr(fd)[3] & termios.ICANON
        finally:
            os.close(fd)

    def wait_key_read(self):
        """Waits until the program has set the terminal up to read a key (the
        last thing it does before the read) and returns the screen it wrote."""
        self.pid()
        wait_until(self.raw_mode, "the program never waited for a key", self.shows, self.ended)
        self.sync()
        return self.screen()

    def wait_screen(self, predicate, what):
        """Polls the pane until predicate(screen) holds; fails after TIMEOUT."""
        deadline = time.monotonic() + TIMEOUT
        while True:
            s = self.screen()
            if predicate(s):
                return s
            if time.monotonic() > deadline:
                raise AssertionError("pane never showed %s; it shows:\n%s\ncursor %s"
                                     % (what, s.text(), s.cursor))
            time.sleep(0.05)

    def wait_question(self):
        screen = self.wait_key_read()
        if QUESTION not in screen.text():
            raise AssertionError("the program waits for a key without the closing question:\n"
                                 + screen.text())
        return screen

    def wait_file(self, name):
        wait_until(lambda: self.scratch.exists(name), "%s never appeared" % name, self.shows)
        return self.scratch.read(name).decode()

    def status(self):
        """The program's exit status, once it has ended and tmux has shown
        all it wrote."""
        status = int(self.wait_file("status"))
        self.sync()
        return status

    def running(self):
        return not self.scratch.exists("status")

    def pid(self):
        return int(self.wait_file("l7.pid"))

    def bytes_read(self):
        """What the program has read so far, counted by the kernel."""
        try:
            with open("/proc/%d/io" % self.pid()) as f:
                return next(int(line.split()[1]) for line in f if line.startswith("rchar:"))
        except OSError:
            return -1  # it has ended

    def keys(self, *keys):
        self.tmux("send-keys", *keys)

    def text(self, text):
        self.tmux("send-keys", "-l", text)

    def press_and_follow(self, keys=(), text=""):
        """Presses the keys (or types the text), then the harmless key, and
        returns once the program has read them all: it has done with the
        first ones and is back at its wait."""
        start = self.bytes_read()
        count = sum(len(k.encode("utf-8")) if len(k) == 1 else KEY_BYTES[k] for k in keys)
        count += len(text.encode("utf-8")) + len(HARMLESS)
        if keys:
            self.keys(*keys)
        if text:
            self.text(text)
        self.text(HARMLESS)
        wait_until(lambda: self.running() and self.bytes_read() >= start + count,
                   "the program did not read the keys", self.shows, self.ended)

    def close(self):
        # The wrapper may outlive the server's hangup (it traps it): its pane's
        # process group (wrapper, program, idler) is ended first, while the
        # server still has the pane and so its pid is still that group's.
        try:
            os.killpg(int(self.tmux("display", "-p", "#{pane_pid}")), signal.SIGKILL)
        except (OSError, ValueError, subprocess.SubprocessError):
            pass  # the server is already gone
        subprocess.run(("tmux", "-S", self.socket, "kill-server"), env=self.env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=TIMEOUT)


class PaneTest(unittest.TestCase):
    """Runs the program in tmux panes; scratch directories and servers are removed after."""

    def scratch(self, files=None):
        s = Scratch(files)
        self.addCleanup(s.cleanup)
        return s

    def pane(self, scratch, *args, **kw):
        pane = Pane(scratch, args, **kw)
        self.addCleanup(pane.close)
        return pane

    def assertStill(self, pane, screen):
        """The program, already at its key wait, keeps waiting and the screen
        stays as it was."""
        time.sleep(SETTLE)
        self.assertTrue(pane.running(), "the program ended")
        pane.sync()
        self.assertEqual(pane.screen(), screen, "the screen changed:\n" + pane.screen().text())

    def assertKeyChangesNothing(self, pane, screen, keys=(), text=""):
        """The key is read and the program goes on waiting with the same screen."""
        pane.press_and_follow(keys, text)
        self.assertTrue(pane.running(), "the program ended")
        pane.sync()
        self.assertEqual(pane.screen(), screen, "the screen changed:\n" + pane.screen().text())

    def assertBox(self, screen, top_row, message):
        """The error box for `message` in rows top_row..top_row+2: text and colours."""
        n = len(message)
        k = 37 - n // 2
        for i, line in enumerate(box_lines(message)):
            self.assertEqual(screen.row(top_row + i), line)
        first, last = k + 1, k + n + 4
        self.assertEqual(screen.colours(top_row, first, last), {91})
        self.assertEqual(screen.colours(top_row + 2, first, last), {91})
        self.assertEqual(screen.colours(top_row + 1, first, first), {91})
        self.assertEqual(screen.colours(top_row + 1, last, last), {91})
        self.assertEqual(screen.colours(top_row + 1, first + 1, last - 1), {37})

    def assertEmptyExcept(self, screen, rows):
        for r in range(1, ROWS + 1):
            if r not in rows:
                self.assertEqual(screen.row(r), "", "row %d should be empty" % r)


def require_tmux():
    """A missing tmux fails the run: scripts/setup.sh installs it. Only
    L7_ALLOW_NO_TMUX=1 turns that into a skip (77 is ctest's skip code here)."""
    if not L7_BIN:
        sys.exit("L7_BIN is not set")
    if shutil.which("tmux") is None:
        if os.environ.get("L7_ALLOW_NO_TMUX") == "1":
            print("tmux is not installed: the screen tests are skipped")
            sys.exit(77)
        sys.exit("tmux is not installed (scripts/setup.sh installs it): the screen tests cannot run")


def main():
    require_tmux()
    unittest.main()
