"""The run's screen in a real terminal (an 80x25 tmux pane): the completion
message and the closing question with its keys, the editor, the terminal left
as it was found, and the error boxes."""

import os
import re
import signal
import subprocess
import termios
import time

import l7term
from l7term import DONE, NO_CRAT, NO_REPORT, PRESS_KEY, QUESTION, ROWS, PaneTest, crat_records


def echo(before, after):
    """The trimming echo line of a name."""
    return 'Применение фильтра: "%s" => "%s"' % (before, after)


class CompletionPicture:
    """Rows R..R+4 after the last output line: empty, empty, the message in
    green, empty, the question with the cursor behind it."""

    def assertPicture(self, screen, lines):
        r = len(lines) + 1
        shift = max(0, r + 4 - ROWS)  # the screen scrolls up when the rows pass the bottom
        lines, r = lines[shift:], r - shift
        for i, line in enumerate(lines):
            self.assertEqual(screen.row(i + 1), line)
        self.assertEqual(screen.row(r + 2), DONE)
        self.assertEqual(screen.colours(r + 2, 1, len(DONE)), {32})
        self.assertEqual(screen.row(r + 4), QUESTION)
        self.assertEmptyExcept(screen, set(range(1, r)) | {r + 2, r + 4})
        self.assertEqual(screen.cursor, (len(QUESTION) + 1, r + 4))


class CompletionScreen(CompletionPicture, PaneTest):

    def test_without_argument(self):
        # What stood on the screen before the run is cleared away.
        pane = self.pane(self.scratch(), before="earlier output\nof the shell\n")
        screen = pane.wait_question()
        self.assertPicture(screen, [])
        self.assertEqual(screen.row(3), DONE)
        self.assertEqual(screen.row(5), QUESTION)
        self.assertEqual(screen.cursor, (32, 5))

    def test_with_argument(self):
        many = [("С%02d" % i, "Т%02d" % i) for i in range(1, 13)]
        cases = [
            # argument, crat.dat, the lines before the completion message
            ("  Бокс ", "", [echo("  Бокс ", "Бокс"), "PARAM = Бокс  4", "DEBUG = 1"]),
            ("   ", "", [echo("   ", ""), "PARAM =   0", "DEBUG = 1"]),
            # the creation stage echoes each name of its records below the argument lines
            ("x", crat_records([("  Бокс  ", "Иванов")]),
             [echo("x", "x"), "PARAM = x  1", "DEBUG = 1",
              echo("  Бокс  ", "Бокс"), echo("Иванов", "Иванов")]),
            # 27 lines: the picture scrolls up and stays whole at the bottom
            ("x", crat_records(many),
             [echo("x", "x"), "PARAM = x  1", "DEBUG = 1"]
             + [echo(n, n) for pair in many for n in pair]),
        ]
        for arg, create_input, lines in cases:
            with self.subTest(arg=arg, lines=len(lines)):
                pane = self.pane(self.scratch({"crat.dat": create_input}), arg, "second", "third")
                self.assertPicture(pane.wait_question(), lines)
                pane.close()

    def test_standard_output_redirected(self):
        # The screen gets the direct console output, whose line ends keep the
        # column, and the question as standard output would show it there; the
        # argument lines and the question go to the file, and the answer is
        # still read from the terminal, then the cursor goes to a fresh line.
        scratch = self.scratch()
        pane = self.pane(scratch, "  Бокс ", stdout="out.txt")
        screen = pane.wait_key_read()
        self.assertPicture(screen, [])
        self.assertStill(pane, screen)
        pane.keys("n")
        self.assertEqual(pane.status(), 0)
        self.assertEqual(pane.screen().cursor, (1, 6))
        self.assertEqual(scratch.read("out.txt").decode("utf-8"),
                         echo("  Бокс ", "Бокс") + "\nPARAM = Бокс  4\nDEBUG = 1\n\n" + QUESTION)

    def test_no_color(self):
        for value, colour in ((None, 32), ("1", None), ("", 32)):
            with self.subTest(NO_COLOR=value):
                pane = self.pane(self.scratch(), env={"NO_COLOR": value})
                screen = pane.wait_question()
                self.assertEqual(screen.row(3), DONE)
                self.assertEqual(screen.colours(3, 1, len(DONE)), {colour})
                if colour is None:
                    all_colours = set()
                    for r in range(1, ROWS + 1):
                        all_colours |= screen.colours(r, 1, 80)
                    self.assertEqual(all_colours, {None})
                pane.close()


PROGRESS = re.compile(r"^Создание файла, записей: (\d+)$")


class ProgressLine(CompletionPicture, PaneTest):
    """A run held long in its first stage by crat.dat, a FIFO that the test
    writes a record at a time: once the run has taken two seconds the stage
    says how far it has come on the cursor's row, the cursor left where it
    was; the debug echo never shares a row with it; the end of the stage
    takes it away, and the last picture is that of a run without it."""

    def held(self, args=()):
        scratch = self.scratch()
        path = scratch.file("crat.dat")
        os.remove(path)
        os.mkfifo(path)
        # Held open at both ends: the program's open finds a writer, and its
        # reads wait for what the test writes.
        fd = [os.open(path, os.O_RDWR)]
        self.addCleanup(lambda: fd and os.close(fd.pop()))
        pane = self.pane(scratch, *args, env={"L7_THREADS": "1"})
        return pane, fd

    def feed_until_shown(self, pane, fd, names):
        """Writes a record every 0.1 s until the pane shows the progress
        line; returns that screen and the row it stands on."""
        deadline = time.monotonic() + l7term.TIMEOUT
        while True:
            k = len(names)
            names.append(("С%d" % k, "Т%d" % k))
            os.write(fd, crat_records(names[-1:]).encode("cp866"))
            time.sleep(0.1)
            screen = pane.screen()
            rows = [r for r in range(1, ROWS + 1) if PROGRESS.match(screen.row(r))]
            if rows:
                return screen, rows[0]
            self.assertLess(time.monotonic(), deadline, "no progress line; the pane shows:\n" + screen.text())

    def test_shown_while_the_stage_is_long_and_gone_after(self):
        for args in ((), ("x",)):
            with self.subTest(debug=bool(args)):
                pane, fd = self.held(args)
                names = []
                screen, row = self.feed_until_shown(pane, fd[0], names)
                pane.sync()
                screen = pane.screen()
                self.assertTrue(PROGRESS.match(screen.row(row)), screen.text())
                self.assertLessEqual(int(PROGRESS.match(screen.row(row)).group(1)), len(names))
                # on the cursor's row, the cursor where the next line would begin
                self.assertEqual(screen.cursor, (1, row))
                self.assertEqual([r for r in range(1, ROWS + 1) if "записей" in screen.row(r)], [row])
                if args:
                    # the echo of the records so far stands above it, whole
                    self.assertEqual(screen.row(row - 1), echo(names[-1][1], names[-1][1]))
                    self.assertEqual(screen.row(row - 2), echo(names[-1][0], names[-1][0]))
                os.close(fd.pop())  # the input ends; the run goes on
                lines = [echo("x", "x"), "PARAM = x  1", "DEBUG = 1"] + \
                    [echo(n, n) for pair in names for n in pair] if args else []
                self.assertPicture(pane.wait_question(), lines)
                pane.close()


class ClosingQuestion(PaneTest):

    def assertAnswered(self, after, before):
        """The screen after the answer: the same rows, the cursor in column 1
        of the row below the question."""
        self.assertEqual(after.cells, before.cells)
        self.assertEqual(after.cursor, (1, before.cursor[1] + 1))

    def test_other_keys_change_nothing(self):
        pane = self.pane(self.scratch())
        screen = pane.wait_question()
        keys = [("a letter", ["a"], None), ("Enter", ["Enter"], None),
                ("Escape", ["Escape"], None), ("an arrow", ["Up"], None),
                ("a function key", ["F5"], None),
                ("Cyrillic т (on the N key)", None, "т"), ("Cyrillic н (on the Y key)", None, "н")]
        for name, keys_, text in keys:
            with self.subTest(key=name):
                self.assertKeyChangesNothing(pane, screen, keys_ or (), text or "")
        pane.keys("n")
        self.assertEqual(pane.status(), 0)
        # The question stays, nothing is added; the cursor is on a fresh line.
        self.assertAnswered(pane.screen(), screen)

    def test_answer_right_behind_another_key(self):
        # Keys that arrive together: the other key must not swallow the answer.
        for name, send in (("Cyrillic letter", lambda pane: pane.text("тn")),
                           ("arrow", lambda pane: pane.keys("Up", "n")),
                           ("Enter", lambda pane: pane.keys("Enter", "N")),
                           # a lead byte of UTF-8 with no continuation: the next key is a key of its own
                           ("broken UTF-8 lead byte", lambda pane: pane.keys("-H", "d0", "6e"))):
            with self.subTest(before=name):
                pane = self.pane(self.scratch())
                pane.wait_question()
                send(pane)
                self.assertEqual(pane.status(), 0)
                pane.close()

    def test_no(self):
        for key in ("n", "N"):
            with self.subTest(key=key):
                scratch = self.scratch()
                scratch.write_script("editor.sh", "#!/bin/sh\n: > editor.ran\n")
                pane = self.pane(scratch, env={"EDITOR": scratch.file("editor.sh")})
                screen = pane.wait_question()
                pane.keys(key)
                self.assertEqual(pane.status(), 0)
                self.assertAnswered(pane.screen(), screen)
                self.assertFalse(scratch.exists("editor.ran"))
                pane.close()

    EDITOR = """#!/bin/sh
printf '%s' "$1" > editor.arg
cp "$1" editor.saw
ls -l /proc/$(cat l7.pid)/fd > editor.fds 2>&1
stty -g > editor.stty
flock -n l7_out.txt true; echo $? > editor.lock
cut -d' ' -f5,8 /proc/$$/stat > editor.groups
cut -d' ' -f5 /proc/$(cat l7.pid)/stat > l7.group
sleep 0.3
: > editor.done
"""

    def test_yes_opens_the_closed_report(self):
        # The report in the terminal's charset (UTF-8 here) goes to the editor itself.
        for key, env in (("y", {"EDITOR": "ed"}), ("Y", {"VISUAL": "ed", "EDITOR": "/bin/false"})):
            with self.subTest(key=key, env=sorted(env)):
                scratch = self.scratch({"crat.dat": crat_records([("Бокс", "Иванов")]).encode("utf-8")})
                scratch.write_script("editor.sh", self.EDITOR)
                env = {k: scratch.file("editor.sh") if v == "ed" else v for k, v in env.items()}
                env["L7_TEXT_CHARSET"] = "UTF-8"
                pane = self.pane(scratch, env=env)
                screen = pane.wait_question()
                pane.keys(key)
                self.assertEqual(pane.status(), 0)
                self.assertEqual(pane.screen().cursor, (1, screen.cursor[1] + 1))  # a fresh line
                self.assertTrue(scratch.exists("editor.done"), "the program did not wait for the editor")
                self.assertEqual(scratch.read("editor.arg"), b"l7_out.txt")
                report = scratch.read("l7_out.txt")
                self.assertIn("Бокс".encode("utf-8"), report)
                self.assertEqual(scratch.read("editor.saw"), report)
                fds = scratch.read("editor.fds").decode("utf-8", "replace")
                self.assertIn("/dev/", fds)  # the listing did work
                # the report was closed; only the descriptor that holds its lock is left
                self.assertEqual(fds.count("l7_out.txt"), 1, fds)
                self.assertEqual(scratch.read("editor.lock"), b"1\n", "the lock was not held")
                # the editor gets the terminal in its ordinary settings, in a
                # process group of its own that is the terminal's foreground
                self.assertEqual(scratch.read("editor.stty"), scratch.read("stty.before"))
                group, foreground = scratch.read("editor.groups").split()
                self.assertEqual(group, foreground)
                self.assertNotEqual(group, scratch.read("l7.group").strip())
                # and the terminal is handed back after: the pane's shell is its foreground again
                with open("/proc/%s/stat" % pane.tmux("display", "-p", "#{pane_pid}").strip()) as f:
                    fields = f.read().split()
                self.assertEqual(fields[7], fields[4])
                pane.close()

    def test_editor_that_cannot_start(self):
        line = "Команда редактора не найдена: /nonexistent/ed; отчёт в l7_out.txt не изменён"
        pane = self.pane(self.scratch(), env={"EDITOR": "/nonexistent/ed"})
        pane.wait_question()
        pane.keys("y")
        self.assertEqual(pane.status(), 20)
        screen = pane.screen()
        row = next((r for r in range(1, ROWS + 1) if screen.row(r) == line), None)
        self.assertIsNotNone(row, screen.text())
        self.assertEqual(screen.colours(row, 1, len(line)), {37})


class EditorOnTheTerminal(PaneTest):
    """The editor on the terminal the answer came from: its standard streams
    are that terminal whatever the program's own are, and a signal that ends
    it from there (Ctrl-C) fails the edit, which is kept beside the report."""

    def test_the_editor_gets_the_terminal_with_output_redirected(self):
        scratch = self.scratch()
        scratch.write_script("editor.sh", "#!/bin/sh\n"
                             "if [ -t 0 ] && [ -t 1 ] && [ -t 2 ]; then t=yes; else t=no; fi\n"
                             "echo $t > tty.tmp; mv tty.tmp editor.tty\n"
                             "printf 'THE EDITOR SCREEN\\n'\n"
                             "read line\nprintf '%s\\n' \"$line\" >> \"$1\"\n")
        pane = self.pane(scratch, env={"EDITOR": scratch.file("editor.sh")}, stdout="out.txt")
        pane.wait_key_read()
        before = scratch.read("l7_out.txt")
        pane.keys("y")
        self.assertEqual(pane.wait_file("editor.tty"), "yes\n")
        pane.wait_screen(lambda screen: "THE EDITOR SCREEN" in screen.text(), "the editor's screen")
        pane.text("saved")
        pane.keys("Enter")
        self.assertEqual(pane.status(), 0)
        self.assertNotIn(b"THE EDITOR SCREEN", scratch.read("out.txt"))
        self.assertEqual(scratch.read("l7_out.txt"), before + b"saved\n")

    def test_ctrl_c_in_the_editor_fails_the_edit(self):
        line = ("Редактор завершён сигналом SIGINT; отчёт в l7_out.txt не изменён, правка сохранена в "
                "l7_out.txt.edited")
        scratch = self.scratch()
        scratch.write_script("editor.sh", "#!/bin/sh\nprintf 'edit\\n' >> \"$1\"\n: > editor.ready\nread line\n")
        pane = self.pane(scratch, env={"EDITOR": scratch.file("editor.sh")})
        pane.wait_question()
        before = scratch.read("l7_out.txt")
        pane.keys("y")
        pane.wait_file("editor.ready")
        pane.keys("C-c")
        self.assertEqual(pane.status(), 20)
        screen = pane.screen()
        # behind the terminal's ^C, wider than the screen: broken at a space,
        # the rest indented below
        row = next((r for r in range(1, ROWS) if "Редактор завершён" in screen.row(r)), None)
        self.assertIsNotNone(row, screen.text())
        first = screen.row(row).index("Редактор") + 1
        self.assertEqual(screen.row(row)[first - 1:] + " " + screen.row(row + 1).strip(), line)
        self.assertEqual(screen.colours(row, first, len(screen.row(row))), {37})
        self.assertEqual(scratch.read("l7_out.txt"), before)
        self.assertEqual(scratch.read("l7_out.txt.edited"), before + b"edit\n")


class TerminalRestored(PaneTest):
    """Every way out leaves the terminal's settings and colours as they were."""

    def test_every_way_out(self):
        def at_question(pane, scratch):
            pane.wait_question()

        def at_box(pane, scratch):
            self.assertIn(NO_REPORT, pane.wait_key_read().text())

        def kill(sig):
            return lambda pane: os.kill(pane.pid(), sig)

        cases = [
            ("answer n", at_question, lambda pane: pane.keys("n"), 0, False),
            ("key after the report error", at_box, lambda pane: pane.keys("x"), 2, True),
            ("Ctrl-C at the question", at_question, lambda pane: pane.keys("C-c"), 128 + signal.SIGINT, False),
            ("SIGTERM", at_question, kill(signal.SIGTERM), 128 + signal.SIGTERM, False),
            ("SIGHUP", at_question, kill(signal.SIGHUP), 128 + signal.SIGHUP, False),
            ("SIGINT at the box", at_box, kill(signal.SIGINT), 128 + signal.SIGINT, True),
        ]
        for name, wait, end, status, no_report in cases:
            with self.subTest(way=name):
                scratch = self.scratch()
                if no_report:
                    os.mkdir(scratch.file("l7_out.txt"))
                pane = self.pane(scratch, after="AFTER")
                wait(pane, scratch)  # the key read has begun
                end(pane)
                self.assertEqual(pane.status(), status)
                self.assertEqual(pane.wait_file("stty.after"), scratch.read("stty.before").decode())
                screen = pane.wait_screen(lambda s: "AFTER" in s.text(), "the shell's output")
                row = next(r for r in range(1, ROWS + 1) if "AFTER" in screen.row(r))
                col = screen.row(row).index("AFTER") + 1
                self.assertEqual(screen.colours(row, col, col + 4), {None}, "colours not reset")
                pane.close()


class ErrorBox(PaneTest):

    def test_report_cannot_be_opened(self):
        # The argument is not looked at: no echo, no argument lines.
        for args, key in (((), ["x"]), (("  Бокс ",), ["Up"])):
            with self.subTest(args=args):
                scratch = self.scratch()
                os.mkdir(scratch.file("l7_out.txt"))
                pane = self.pane(scratch, *args)
                screen = pane.wait_key_read()
                self.assertEqual(box_geometry(screen.row(2)), (19, 20, 60))
                self.assertBox(screen, 1, NO_REPORT)
                # The reason and the prompt in light grey, the cursor behind the prompt.
                self.assertEqual(screen.row(4), "l7_out.txt: Is a directory")
                self.assertEqual(screen.row(5), PRESS_KEY)
                self.assertEqual(screen.colours(4, 1, 26) | screen.colours(5, 1, len(PRESS_KEY)), {37})
                self.assertEmptyExcept(screen, {1, 2, 3, 4, 5})
                self.assertEqual(screen.cursor, (len(PRESS_KEY) + 1, 5))
                self.assertStill(pane, screen)  # waiting for a key
                pane.keys(*key)
                self.assertEqual(pane.status(), 2)
                after = pane.screen()
                self.assertEqual(after.cells, screen.cells)
                self.assertEqual(after.cursor, (1, 6))
                self.assertFalse(scratch.exists("binary.bin"), "a stage ran")
                pane.close()

    def test_stage_cannot_open_its_file(self):
        for args, lines in (((), []),
                            (("  Бокс ",), [echo("  Бокс ", "Бокс"), "PARAM = Бокс  4", "DEBUG = 1"])):
            with self.subTest(args=args):
                scratch = self.scratch({"crat.dat": None})
                pane = self.pane(scratch, *args, before="earlier output\n")
                self.assertEqual(pane.status(), 7)  # no key is awaited
                screen = pane.screen()
                for i, line in enumerate(lines):
                    self.assertEqual(screen.row(i + 1), line)
                top = len(lines) + 1
                self.assertBox(screen, top, NO_CRAT)
                self.assertEqual(screen.row(top + 3), "crat.dat: No such file or directory")
                self.assertEqual(screen.colours(top + 3, 1, 8), {37})
                self.assertEmptyExcept(screen, set(range(1, top + 4)))
                self.assertEqual(screen.cursor, (1, top + 4))
                pane.close()


class PlainAndWarnings(PaneTest):
    """The warning for input not read to its end, a terminal that takes no
    escape sequences, and terminal settings another program changed."""

    # 100 characters: the warning takes two rows of the screen, broken at the
    # last space that fits, the second row indented.
    WARNING = ("Внимание: crat.dat, строка 6: ФИО тренера не прочитано: файл кончился; строка 6",
               "  и далее не прочитаны")
    NOT_ALL = "Обработка данных завершена, но не все данные прочитаны!"

    def test_warning_and_the_yellow_completion(self):
        create_input = crat_records([("Бокс", "Иванов")]) + "Бокс\n"
        pane = self.pane(self.scratch({"crat.dat": create_input}))
        screen = pane.wait_question()
        self.assertEqual((screen.row(1), screen.row(2)), self.WARNING)
        self.assertEqual(screen.colours(1, 1, len(self.WARNING[0])) | screen.colours(2, 3, len(self.WARNING[1])), {93})
        self.assertEqual(screen.row(5), self.NOT_ALL)
        self.assertEqual(screen.colours(5, 1, len(self.NOT_ALL)), {93})
        self.assertEqual(screen.row(7), QUESTION)
        self.assertEmptyExcept(screen, {1, 2, 5, 7})
        pane.keys("n")
        self.assertEqual(pane.status(), 15)

    def test_a_reason_line_wider_than_the_screen_is_broken_at_a_space(self):
        # 84 characters: the reason and its hint, the hint on a row of its own.
        scratch = self.scratch({"find01.dat": None, "FIND01.DAT": "Бокс\n"})
        pane = self.pane(scratch)
        self.assertEqual(pane.status(), 10)
        screen = pane.screen()
        self.assertBox(screen, 1, "Ошибка открытия файла данных для поиска 01")
        self.assertEqual((screen.row(4), screen.row(5)),
                         ("find01.dat: No such file or directory; есть FIND01.DAT (имена различаются",
                          "  регистром)"))
        self.assertEqual(screen.cursor, (1, 6))

    def test_a_tab_in_a_warning_is_shown_in_caret_notation(self):
        # A warning stays one line: a TAB in the text it quotes is ^I, on the
        # terminal too, where a TAB of the program's own text would move the cursor.
        pane = self.pane(self.scratch({"crat.dat": "Бокс\nИванов\n1.5\nab\tcd\n3\n"}))
        screen = pane.wait_question()
        self.assertTrue(screen.row(1).startswith('Внимание: crat.dat, строка 4: стоимость занятия не прочитана: "ab^Icd" '),
                        screen.row(1))
        pane.keys("n")
        self.assertEqual(pane.status(), 15)

    def test_dumb_terminal_gets_plain_text(self):
        for term in ("dumb", "", None):
            with self.subTest(TERM=term):
                pane = self.pane(self.scratch(), env={"TERM": term}, before="earlier output\n")
                screen = pane.wait_question()
                self.assertEqual(screen.row(1), "earlier output")  # not cleared
                text = screen.text()
                self.assertIn(DONE, text)
                self.assertIn(QUESTION, text)
                colours = set()
                for r in range(1, ROWS + 1):
                    colours |= screen.colours(r, 1, 80)
                self.assertEqual(colours, {None})
                pane.keys("n")  # the key still comes from the terminal
                self.assertEqual(pane.status(), 0)
                pane.close()

    def test_settings_another_program_made_are_left_alone(self):
        # While the question waits, another program on the terminal sets its
        # own settings (as a pager does): the end of the run keeps them,
        # whether it ends by the answer or by a signal.
        for end in ("answer", signal.SIGTERM, signal.SIGINT):
            with self.subTest(end=end if end == "answer" else end.name):
                pane = self.pane(self.scratch(), traps="INT TERM HUP")
                pane.wait_question()
                fd = os.open(pane.tty, os.O_RDWR | os.O_NOCTTY)
                try:
                    attrs = termios.tcgetattr(fd)
                    attrs[3] &= ~(termios.ICANON | termios.ECHO | termios.ECHOE)
                    attrs[6][termios.VMIN] = 2
                    termios.tcsetattr(fd, termios.TCSANOW, attrs)
                    theirs = termios.tcgetattr(fd)
                finally:
                    os.close(fd)
                if end == "answer":
                    pane.keys("n", "n")  # two bytes: the settings above wait for both
                    self.assertEqual(pane.status(), 0)
                else:
                    os.kill(pane.pid(), end)
                    self.assertEqual(pane.status(), 128 + end)
                fd = os.open(pane.tty, os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK)
                try:
                    self.assertEqual(termios.tcgetattr(fd), theirs)
                finally:
                    os.close(fd)
                pane.close()


def box_geometry(middle):
    """(indent, first column, last column) of a box line."""
    stripped = middle.lstrip(" ")
    indent = len(middle) - len(stripped)
    return indent, indent + 1, len(middle)


class InfoOptions(PaneTest):
    """The information options neither clear nor draw: what stood on the
    terminal stays, and their text follows it as plain lines (the help is
    longer than the pane, so that it scrolls)."""

    def test_leave_the_screen_alone(self):
        help_text = subprocess.run(["setsid", l7term.L7_BIN, "--help"], stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, env=dict(os.environ, LANG="C.UTF-8"),
                                   timeout=l7term.TIMEOUT).stdout.decode("utf-8")
        version = "l7 %s\n" % os.environ.get("L7_VERSION", "")
        for arg, stdout, shown, written in (
                ("-h", None, help_text, None),
                ("--version", None, version, None),
                # standard output to a file: the terminal gets nothing at all
                ("--help", "out.txt", "", help_text),
                ("--version", "out.txt", "", version)):
            with self.subTest(arg=arg, stdout=stdout):
                scratch = self.scratch()
                pane = self.pane(scratch, arg, before="earlier output\n", stdout=stdout)
                self.assertEqual(pane.status(), 0)
                lines = ["earlier output"] + shown.split("\n")[:-1]
                lines = lines[-(ROWS - 1):]  # the last row holds the cursor
                screen = pane.screen()
                self.assertEqual([screen.row(r) for r in range(1, len(lines) + 1)], lines)
                self.assertEmptyExcept(screen, set(range(1, len(lines) + 1)))
                self.assertEqual(screen.cursor, (1, len(lines) + 1))
                if written is not None:
                    self.assertEqual(scratch.read(stdout).decode("utf-8"), written)
                pane.close()

if __name__ == "__main__":
    l7term.main()
