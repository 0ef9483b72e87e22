"""The program without a controlling terminal, as CI runs it: it must end by
itself, with direct console output on standard error as plain text; and the
information options, which must touch no file. The editor step has tests of
its own (test_editor.py)."""

import os
import re
import shutil
import subprocess
import unittest

from l7term import (DONE, L7_BIN, NO_CRAT, NO_REPORT, QUESTION, TIMEOUT, Scratch, box_lines, cp866,
                    crat_records)


VERSION = os.environ.get("L7_VERSION", "")
SETSID = shutil.which("setsid") or "setsid"  # found before a test sets its own PATH


def run(scratch, args=(), stdin=b"", env=None):
    """Runs l7 in a new session (no controlling terminal) in the scratch
    directory; a variable set to None is left out."""
    environ = {k: v for k, v in os.environ.items()
               if k not in ("LC_ALL", "LC_CTYPE", "VISUAL", "EDITOR", "NO_COLOR", "L7_TEXT_CHARSET")}
    environ["LANG"] = "C.UTF-8"
    environ.update(env or {})
    environ = {k: v for k, v in environ.items() if v is not None}
    return subprocess.run([SETSID, L7_BIN] + list(args), cwd=scratch.path, input=stdin,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=TIMEOUT, env=environ)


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
