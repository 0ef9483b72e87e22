"""The program without a controlling terminal, as CI runs it: it must end by
itself, with direct console output on standard error as plain text; and the
information options, which must touch no file."""

import os
import re
import resource
import shutil
import subprocess
import unittest

from l7term import (DONE, L7_BIN, NO_CRAT, NO_REPORT, QUESTION, TIMEOUT, Scratch, box_lines, cp866,
                    crat_records)


VERSION = os.environ.get("L7_VERSION", "")
SETSID = shutil.which("setsid") or "setsid"  # found before a test sets its own PATH


def run(scratch, args=(), stdin=b"", env=None, file_size_limit=None):
    """Runs l7 in a new session (no controlling terminal) in the scratch
    directory; a variable set to None is left out."""
    environ = {k: v for k, v in os.environ.items()
               if k not in ("LC_ALL", "LC_CTYPE", "VISUAL", "EDITOR", "NO_COLOR", "L7_TEXT_CHARSET")}
    environ["LANG"] = "C.UTF-8"
    environ.update(env or {})
    environ = {k: v for k, v in environ.items() if v is not None}

    def limit():
        if file_size_limit is not None:
            resource.setrlimit(resource.RLIMIT_FSIZE, (file_size_limit, file_size_limit))

    return subprocess.run([SETSID, L7_BIN] + list(args), cwd=scratch.path, input=stdin,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=TIMEOUT, env=environ,
                          preexec_fn=limit)


def utf8(text):
    return text.encode("utf-8")


class WithoutTerminal(unittest.TestCase):

    def setUp(self):
        self.scratch = Scratch({"crat.dat": crat_records([("Бокс", "Иванов")])})
        self.addCleanup(self.scratch.cleanup)

    def test_run_ends_by_itself(self):
        # The ASCII of the C locale is shown as UTF-8 too.
        for lang in ("C.UTF-8", "C"):
            with self.subTest(LANG=lang):
                r = run(self.scratch, env={"LANG": lang})
                self.assertEqual(r.returncode, 0)
                self.assertEqual(r.stderr, utf8("\n\n" + DONE + "\n"))
                self.assertEqual(r.stdout, utf8("\n" + QUESTION))
                self.assertNotIn(b"\x1b", r.stderr + r.stdout)
                self.assertIn(cp866("Бокс"), self.scratch.read("l7_out.txt"))

    def test_argument_lines_on_standard_output(self):
        lines = ('Применение фильтра: "  Бокс " => "Бокс"\nPARAM = Бокс  4\nDEBUG = 1\n'
                 'Применение фильтра: "Бокс" => "Бокс"\n'
                 'Применение фильтра: "Иванов" => "Иванов"\n')
        for args in (["  Бокс "], ["  Бокс ", "more", "-h"]):
            with self.subTest(args=args):
                r = run(self.scratch, args)
                self.assertEqual(r.returncode, 0)
                self.assertEqual(r.stdout, utf8(lines + "\n" + QUESTION))
                self.assertEqual(r.stderr, utf8("\n\n" + DONE + "\n"))

    def test_keys_from_standard_input(self):
        self.scratch.write_script("editor.sh", '#!/bin/sh\nprintf "%s" "$1" > editor.arg\n')
        editor = {"EDITOR": self.scratch.file("editor.sh")}
        for keys, opened in ((b"ab\r\n", False), (b"abN", False), (b"q y", True)):
            with self.subTest(keys=keys):
                if self.scratch.exists("editor.arg"):
                    os.remove(self.scratch.file("editor.arg"))
                r = run(self.scratch, stdin=keys, env=editor)
                self.assertEqual(r.returncode, 0)
                self.assertEqual(self.scratch.exists("editor.arg"), opened)
                if opened:  # a copy in the terminal's charset, under the report's name
                    self.assertEqual(os.path.basename(self.scratch.read("editor.arg")), b"l7_out.txt")

    def test_error_boxes_as_plain_text(self):
        # The box, the reason it failed, and for the report the key wait's prompt and line end.
        for name, prepare, message, status, after in (
                ("report", lambda s: os.mkdir(s.file("l7_out.txt")), NO_REPORT, 2,  # the end of input is the awaited key
                 "l7_out.txt: Is a directory\r\nНажмите любую клавишу...\r\n"),
                ("crat.dat", lambda s: os.remove(s.file("crat.dat")), NO_CRAT, 7,
                 "crat.dat: No such file or directory\r\n")):
            with self.subTest(missing=name):
                scratch = Scratch()
                self.addCleanup(scratch.cleanup)
                prepare(scratch)
                r = run(scratch, stdin=b"")
                self.assertEqual(r.returncode, status)
                self.assertEqual(r.stderr, utf8("".join(line + "\r\n" for line in box_lines(message)) + after))
                self.assertEqual(r.stdout, b"\r")


class EditorCopy(unittest.TestCase):
    """The answer "y" with the report in another charset than the terminal's:
    the editor gets a converted copy in a private directory."""

    # The editor records its argument, its directory's mode and what it saw,
    # then does `action` to the copy.
    EDITOR = """#!/bin/sh
printf '%%s' "$1" > editor.arg
stat -c %%a "$(dirname "$1")" > editor.mode
cp "$1" editor.saw
cp -p l7_out.txt editor.before
%s
"""

    def test_copy_in_the_terminal_charset(self):
        appended = "Новая строка € конец\r\n"  # the euro sign is not in code page 866
        cases = [
            # (what the editor does, the report after, the line on the terminal)
            ("true", None, b""),
            ("touch \"$1\"", None, b""),  # saved unchanged: still not touched
            ("printf '%%s' '%s' >> \"$1\"" % appended, cp866(appended.replace("€", "?")), b""),
            ("rm \"$1\"", None,
             utf8("Правка не прочитана: No such file or directory; отчёт в l7_out.txt не изменён\r\n")),
        ]
        for action, added, line in cases:
            with self.subTest(editor=action):
                scratch = Scratch({"crat.dat": crat_records([("Бокс", "Иванов")])})
                self.addCleanup(scratch.cleanup)
                scratch.write_script("editor.sh", self.EDITOR % action)
                r = run(scratch, stdin=b"y", env={"EDITOR": scratch.file("editor.sh")})
                self.assertEqual(r.returncode, 20 if line else 0)
                self.assertTrue(r.stderr.endswith(utf8(DONE + "\n") + line), r.stderr)
                arg = scratch.read("editor.arg").decode()
                self.assertEqual(os.path.basename(arg), "l7_out.txt")
                self.assertNotEqual(os.path.dirname(arg), scratch.path)
                self.assertEqual(scratch.read("editor.mode"), b"700\n")  # private
                self.assertFalse(os.path.exists(os.path.dirname(arg)), "the directory is left")
                original = scratch.read("editor.before")  # the report as the editor started
                self.assertEqual(scratch.read("editor.saw"), original.decode("cp866").encode("utf-8"))
                after = scratch.read("l7_out.txt")
                if added is None:
                    self.assertEqual(after, original)
                    self.assertEqual(os.stat(scratch.file("l7_out.txt")).st_mtime_ns,
                                     os.stat(scratch.file("editor.before")).st_mtime_ns)
                else:
                    self.assertEqual(after, original + added)
                self.assertEqual([n for n in os.listdir(scratch.path) if n.startswith("l7_out.txt.")], [])

    def test_report_already_in_the_terminal_charset(self):
        scratch = Scratch({"crat.dat": crat_records([("Бокс", "Иванов")]).encode("utf-8")})
        self.addCleanup(scratch.cleanup)
        scratch.write_script("editor.sh", self.EDITOR % "true")
        r = run(scratch, stdin=b"y", env={"EDITOR": scratch.file("editor.sh"), "L7_TEXT_CHARSET": "utf8"})
        self.assertEqual(r.returncode, 0)
        self.assertEqual(scratch.read("editor.arg"), b"l7_out.txt")
        self.assertIn(utf8("Бокс"), scratch.read("l7_out.txt"))


UNCHANGED = "; отчёт в l7_out.txt не изменён"
NOT_ALL_READ = "Обработка данных завершена, но не все данные прочитаны!"


class EditorFailures(unittest.TestCase):
    """What keeps the editor from running, or its edit from coming back, is
    named in one line and ends the run with 20; the report stays as the run
    wrote it, or, when another program changed it meanwhile, as that program
    left it, with the edit beside it."""

    def scratch(self, files=None, charset="cp866"):
        s = Scratch({"crat.dat": crat_records([("Бокс", "Иванов")]).encode(charset), **(files or {})})
        self.addCleanup(s.cleanup)
        os.mkdir(s.file("bin"))  # the only directory on PATH but ".": no editor is installed there
        return s

    def assertFailed(self, r, line, completion=DONE):
        self.assertEqual(r.returncode, 20, r.stderr.decode())
        stderr = r.stderr.decode("utf-8")
        self.assertIn("\n" + completion + "\n", stderr)
        self.assertTrue(stderr.endswith("\n" + line + "\r\n"), stderr)

    def test_editor_that_does_not_run(self):
        never_run = "$(id>x)"  # a section name that the shell would run, were the report a script
        cases = [
            # name, the report's charset, VISUAL and EDITOR, the line, crat.dat left unread in part
            ("none found", "cp866", {}, "Редактор не найден (VISUAL, EDITOR, PATH)", False),
            # blank values count as unset: the executable report on a PATH with "." is never run
            ("blank", "utf-8", {"VISUAL": " \t", "EDITOR": "  "}, "Редактор не найден (VISUAL, EDITOR, PATH)",
             False),
            ("not installed", "cp866", {"EDITOR": "nano-not-installed"},
             "Команда редактора не найдена: nano-not-installed", False),
            ("not installed, with arguments", "utf-8", {"VISUAL": "LC_ALL=C nano-not-installed -w"},
             "Команда редактора не найдена: LC_ALL=C nano-not-installed -w", False),
            ("not executable", "cp866", {"EDITOR": "./crat.dat"},
             "Команда редактора не запускается: ./crat.dat", False),
            # 20 takes the place of the 15 of an input not read to its end
            ("none found after a warning", "cp866", {}, "Редактор не найден (VISUAL, EDITOR, PATH)", True),
        ]
        for name, charset, editors, line, unread in cases:
            with self.subTest(name):
                create_input = crat_records([(never_run, "Иванов")]) + ("Бокс\n" if unread else "")
                s = self.scratch({"crat.dat": create_input.encode(charset), "l7_out.txt": b""}, charset)
                os.chmod(s.file("l7_out.txt"), 0o755)
                env = {"PATH": ".:" + s.file("bin"), "VISUAL": None, "EDITOR": None, **editors}
                if charset == "utf-8":
                    env["L7_TEXT_CHARSET"] = "UTF-8"  # the report itself goes to the editor
                r = run(s, stdin=b"y", env=env)
                self.assertFailed(r, line + UNCHANGED, NOT_ALL_READ if unread else DONE)
                self.assertIn(never_run.encode(), s.read("l7_out.txt"))
                self.assertFalse(s.exists("x"), "the report was run as a command")

    def test_blank_variables_leave_the_editor_on_path(self):
        s = self.scratch()
        s.write_script("bin/editor", '#!/bin/sh\nprintf "%s|%s|%s" "${VISUAL-unset}" "${EDITOR-unset}" "$#" > ran\n')
        r = run(s, stdin=b"y", env={"PATH": s.file("bin") + ":/bin:/usr/bin", "VISUAL": "   ", "EDITOR": "\t"})
        self.assertEqual(r.returncode, 0, r.stderr)
        # the blank values are not handed on: a chooser run in its place finds none either
        self.assertEqual(s.read("ran"), b"unset|unset|1")

    def test_copy_that_cannot_be_made_or_read(self):
        cases = [
            ("no temporary directory", {"TMPDIR": "/nonexistent"}, "true",
             "Копия отчёта для редактора не создана: No such file or directory"),
            ("the editor removes the copy", {}, 'rm "$1"', "Правка не прочитана: No such file or directory"),
        ]
        for name, env, action, line in cases:
            with self.subTest(name):
                s = self.scratch()
                s.write_script("editor.sh", "#!/bin/sh\n%s\n" % action)
                r = run(s, stdin=b"y", env={"EDITOR": s.file("editor.sh"), **env})
                self.assertFailed(r, line + UNCHANGED)

    def test_edit_that_cannot_be_written_back(self):
        # The report in UTF-16 takes twice the bytes of the ASCII the editor
        # adds to its UTF-8 copy: under a file size limit that fits the copy,
        # the edit does not fit back.
        env = {"L7_TEXT_CHARSET": "UTF-16LE"}
        s = self.scratch({"crat.dat": b""})
        self.assertEqual(run(s, env=env).returncode, 0)
        report = s.read("l7_out.txt")
        added = 100000
        limit = max(len(report), len(report.decode("utf-16-le").encode("utf-8"))) + added + 10
        s.write_script("editor.sh", "#!/bin/sh\nhead -c %d /dev/zero | tr '\\0' x >> \"$1\"\n" % added)
        r = run(s, stdin=b"y", env=dict(env, EDITOR=s.file("editor.sh")), file_size_limit=limit)
        self.assertFailed(r, "Правка не записана: File too large" + UNCHANGED)
        self.assertEqual(s.read("l7_out.txt"), report)

    def test_report_changed_while_edited(self):
        changes = [
            ("replaced", "cp l7_out.txt new; printf 'x' >> new; mv new l7_out.txt"),
            ("appended to", "printf 'x' >> l7_out.txt"),
            ("touched", "touch -d 2001-01-01 l7_out.txt"),
            ("removed", "rm l7_out.txt"),
        ]
        for name, change in changes:
            with self.subTest(name):
                s = self.scratch()
                s.write_script("editor.sh", "#!/bin/sh\ncp l7_out.txt editor.before\n%s\n"
                               "[ -e l7_out.txt ] && cp l7_out.txt editor.other\n"
                               "printf 'edit\\n' >> \"$1\"\n" % change)
                r = run(s, stdin=b"y", env={"EDITOR": s.file("editor.sh")})
                self.assertFailed(r, "l7_out.txt изменён другой программой во время правки; "
                                     "правка сохранена в l7_out.txt.edited")
                if name == "removed":
                    self.assertFalse(s.exists("l7_out.txt"))
                else:
                    self.assertEqual(s.read("l7_out.txt"), s.read("editor.other"))
                self.assertEqual(s.read("l7_out.txt.edited"), s.read("editor.before") + b"edit\n")

    def test_report_changed_and_the_edit_kept_nowhere(self):
        # a directory in the way of l7_out.txt.edited: the edit is lost, and the line says why
        s = self.scratch()
        os.makedirs(s.file("l7_out.txt.edited/in-the-way"))
        s.write_script("editor.sh", "#!/bin/sh\nprintf 'x' >> l7_out.txt\ncp l7_out.txt editor.other\n"
                                    "printf 'edit\\n' >> \"$1\"\n")
        r = run(s, stdin=b"y", env={"EDITOR": s.file("editor.sh")})
        self.assertFailed(r, "l7_out.txt изменён другой программой во время правки; "
                             "правка не сохранена: Is a directory")
        self.assertEqual(s.read("l7_out.txt"), s.read("editor.other"))
        self.assertEqual(os.listdir(s.file("l7_out.txt.edited")), ["in-the-way"])
        self.assertEqual([n for n in os.listdir(s.path) if n.startswith("l7_out.txt.edited.")], [])

    def test_edit_goes_where_the_report_is(self):
        for link in ("symbolic", "hard"):
            with self.subTest(link=link):
                s = self.scratch()
                os.mkdir(s.file("elsewhere"))
                target = s.file("elsewhere/report.txt")
                with open(target, "wb"):
                    pass
                if link == "symbolic":
                    os.symlink("elsewhere/report.txt", s.file("l7_out.txt"))
                else:
                    os.link(target, s.file("l7_out.txt"))
                s.write_script("editor.sh", "#!/bin/sh\ncp l7_out.txt editor.before\nprintf 'edit\\n' >> \"$1\"\n")
                r = run(s, stdin=b"y", env={"EDITOR": s.file("editor.sh")})
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(os.path.islink(s.file("l7_out.txt")), link == "symbolic")
                self.assertEqual(os.stat(s.file("l7_out.txt")).st_ino, os.stat(target).st_ino)
                self.assertEqual(s.read("elsewhere/report.txt"), s.read("editor.before") + b"edit\n")


class InfoOptions(unittest.TestCase):

    def snapshot(self, scratch):
        result = {}
        for name in sorted(os.listdir(scratch.path)):
            info = os.stat(scratch.file(name))
            result[name] = (scratch.read(name), info.st_mtime_ns)
        return result

    def test_print_and_touch_nothing(self):
        scratch = Scratch({"binary.bin": bytes(range(256)) * 3, "l7_out.txt": b"old report\r\n"})
        self.addCleanup(scratch.cleanup)
        before = self.snapshot(scratch)
        outputs = {}
        for arg in ("-h", "--help", "--version"):
            with self.subTest(arg=arg):
                r = run(scratch, [arg], stdin=b"y")
                self.assertEqual(r.returncode, 0)
                self.assertEqual(r.stderr, b"")
                self.assertNotIn(b"\x1b", r.stdout)
                text = r.stdout.decode("utf-8")
                outputs[arg] = text
                self.assertEqual(self.snapshot(scratch), before)
        self.assertEqual(outputs["-h"], outputs["--help"])
        self.assertEqual(outputs["--version"], "l7 %s\n" % VERSION)  # one line, the project's version

    def test_help_is_a_reference(self):
        scratch = Scratch()
        self.addCleanup(scratch.cleanup)
        text = run(scratch, ["--help"]).stdout.decode("utf-8")
        self.assertRegex(text, "[А-Яа-я]")  # Russian, like every other message
        self.assertLessEqual(max(len(line) for line in text.split("\n")), 79)
        lines = text.split("\n")
        statuses = [int(m.group(1)) for line in lines for m in [re.match(r"\s+(\d+)  \S", line)] if m]
        self.assertEqual(statuses, list(range(21)))  # the table of exit statuses, in order
        for what, names in (
                ("options", ("-h", "--help", "--version", "--csv", "--json")),
                ("files", ("crat.dat", "add.dat", "find01.dat", "find02.dat", "doedit.dat",
                           "binary.bin", "l7_out.txt")),
                ("environment", ("L7_TEXT_CHARSET", "L7_THREADS", "LANG", "LC_ALL", "LC_CTYPE",
                                 "TERM", "NO_COLOR", "VISUAL", "EDITOR", "TMPDIR")),
                ("the manual", ("man l7",))):
            for name in names:
                with self.subTest(what=what, name=name):
                    self.assertRegex(text, r"(?<![\w-])%s(?![\w-])" % re.escape(name))


class ThreadSetting(unittest.TestCase):
    """L7_THREADS: a positive integer sets the threads the rows are formatted
    on and changes no byte, as does an empty value; anything else is named on standard error and
    ends the run with status 18 before any file is opened."""

    def setUp(self):
        records = [("Бокс", "Иванов"), ("Плавание", "Петров П.")] * 3000  # more than one chunk of rows
        self.scratch = Scratch({"crat.dat": crat_records(records), "l7_out.txt": b"old report\r\n"})
        self.addCleanup(self.scratch.cleanup)

    def test_invalid_values(self):
        for value in ("0", "abc", "-1", "+2", " 4", "4 ", "1.5", "00", "Ё"):
            with self.subTest(value=value):
                r = run(self.scratch, env={"L7_THREADS": value})
                self.assertEqual(r.returncode, 18)
                self.assertEqual(r.stderr, utf8("l7: неверное значение L7_THREADS: " + value + "\n"))
                self.assertEqual(r.stdout, b"")
                self.assertEqual(self.scratch.read("l7_out.txt"), b"old report\r\n")
                self.assertFalse(self.scratch.exists("binary.bin"))

    def test_valid_values_change_no_byte(self):
        outcomes = set()
        # Empty is unset, as with every setting.
        for value in (None, "", "1", "2", "007", "64", "99999999999999999999999"):
            with self.subTest(value=value):
                env = {"L7_THREADS": value} if value is not None else {}
                r = run(self.scratch, env=env)
                self.assertEqual(r.returncode, 0)
                outcomes.add((r.stdout, r.stderr, self.scratch.read("l7_out.txt"), self.scratch.read("binary.bin")))
        self.assertEqual(len(outcomes), 1)

if __name__ == "__main__":
    if not L7_BIN or not VERSION:
        raise SystemExit("L7_BIN and L7_VERSION must be set")
    unittest.main()
