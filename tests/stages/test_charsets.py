"""Charsets: L7_TEXT_CHARSET for the input files and the report (binary.bin
always code page 866), its refusal when unknown, and a terminal charset that
is neither UTF-8 nor code page 866 (KOI8-R, through iconv)."""

import errno
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from l7run import BIN, NOT_ALL_READ, QUESTION, _env, box, read_bytes, report, scratch  # noqa: E402

EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples")
INPUTS = ("crat.dat", "add.dat", "find01.dat", "find02.dat", "doedit.dat")


# The examples warn of one thing, a trainer longer than its field in
# find01.dat, and so end with 15.
EXAMPLES_STATUS = 15
EXAMPLES_WARNING = ('Внимание: find01.dat, строка 6: ФИО тренера "Александров" длиннее 9 знаков: '
                    'прочитано как запросы "Александр" и "ов"\r\n')


def run_in(d, env, *args):
    environ = dict(_env(), **env)
    return subprocess.run([BIN, *args], cwd=d, env=environ, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True,
                          timeout=60)


def copy_examples(d, charset=None):
    for name in INPUTS:
        with open(os.path.join(EXAMPLES, name), "rb") as f:
            data = f.read()
        if charset:
            data = data.decode("cp866").encode(charset)
        with open(os.path.join(d, name), "wb") as f:
            f.write(data)


class TextCharsetTest(unittest.TestCase):

    def test_examples_in_utf8_give_the_utf8_form_of_the_report(self):
        with scratch() as plain:
            copy_examples(plain)
            base = run_in(plain, {}, "  Бокс ")
            self.assertEqual(base.returncode, EXAMPLES_STATUS)
            for name in ("UTF-8", "utf8"):
                for crlf in (False, True):
                    with self.subTest(charset=name, crlf=crlf), scratch() as d:
                        copy_examples(d, "utf-8")
                        if crlf:
                            for f in INPUTS:
                                path = os.path.join(d, f)
                                with open(path, "rb") as fp:
                                    data = fp.read().replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")
                                with open(path, "wb") as fp:
                                    fp.write(data)
                        r = run_in(d, {"L7_TEXT_CHARSET": name}, "  Бокс ")
                        self.assertEqual(r.returncode, EXAMPLES_STATUS, r.stderr)
                        self.assertEqual(report(d), report(plain).decode("cp866").encode("utf-8"))
                        self.assertEqual(read_bytes(d, "binary.bin"), read_bytes(plain, "binary.bin"))
                        self.assertEqual((r.stdout, r.stderr), (base.stdout, base.stderr))

    def test_the_utf8_examples_are_the_examples(self):
        # examples/utf-8/ is what the test above runs: the same files in UTF-8
        for name in INPUTS:
            with self.subTest(name=name):
                with open(os.path.join(EXAMPLES, name), "rb") as f:
                    original = f.read()
                with open(os.path.join(EXAMPLES, "utf-8", name), "rb") as f:
                    self.assertEqual(f.read(), original.decode("cp866").encode("utf-8"))

    def test_names_are_measured_in_code_page_866(self):
        # A trainer's nine Cyrillic letters (eighteen bytes of UTF-8) fill the
        # field exactly; the euro sign, missing from code page 866, becomes "?".
        with scratch() as d:
            with open(os.path.join(d, "crat.dat"), "wb") as f:
                f.write("Петров€\nАлександр\n2\n1\n3\n".encode("utf-8"))
            for name in INPUTS[1:]:
                open(os.path.join(d, name), "wb").close()
            r = run_in(d, {"L7_TEXT_CHARSET": "UTF-8"})
            self.assertEqual(r.returncode, 15, r.stderr)
            self.assertTrue(r.stderr.decode("utf-8").startswith(
                "Внимание: crat.dat, строка 1: символы, которых нет в кодовой странице 866, прочитаны как \"?\"\r\n"))
            data = read_bytes(d, "binary.bin")
            self.assertEqual(data[0:8], "Петров?".encode("cp866") + b"\0")
            self.assertEqual(data[10:20], "Александр".encode("cp866") + b"\0")
            self.assertIn("║Петров?   ║Александр ║".encode("utf-8"), report(d))

    def test_code_page_866_by_any_name_or_none(self):
        with scratch() as plain:
            copy_examples(plain)
            run_in(plain, {})
            for value in ("", "CP866", "ibm866"):
                with self.subTest(value=value), scratch() as d:
                    copy_examples(d)
                    r = run_in(d, {"L7_TEXT_CHARSET": value})
                    self.assertEqual(r.returncode, EXAMPLES_STATUS)
                    self.assertEqual(report(d), report(plain))

    def test_frames_in_a_charset_without_box_characters(self):
        # Where the charset has no box characters the table gets ASCII ones,
        # one column for one, so that it still lines up; one that has them
        # (KOI8-R) keeps them, and whatever else a charset lacks is still "?".
        def stand_in(ch):
            if "\u2500" <= ch <= "\u257f":
                return "-" if ch in "─═" else "|" if ch in "│║" else "+"
            return ch

        with scratch() as plain:
            copy_examples(plain)
            run_in(plain, {})
            text = report(plain).decode("cp866")
            self.assertIn("╔═", text)
            for charset, frames in (("CP1251", False), ("ISO-8859-5", False), ("KOI8-R", True)):
                with self.subTest(charset=charset), scratch() as d:
                    copy_examples(d, charset.lower())
                    r = run_in(d, {"L7_TEXT_CHARSET": charset})
                    self.assertEqual(r.returncode, EXAMPLES_STATUS, r.stderr)
                    # one character for one: every row keeps its width
                    shown = text if frames else "".join(stand_in(ch) for ch in text)
                    self.assertEqual(report(d), shown.encode(charset.lower(), "replace"))


    def test_unknown_charset_is_refused_before_anything(self):
        # iconv takes a name that is empty before "//", or holds no ASCII letter
        # or digit there, for the locale's charset: no such name is one.
        for value in ("NO-SUCH-CHARSET", "//", "//TRANSLIT", "€", " "):
            with self.subTest(value=value), scratch() as d:
                copy_examples(d)
                r = run_in(d, {"L7_TEXT_CHARSET": value}, "x")
                self.assertEqual(r.returncode, 18)
                shown = value.replace("€", "?")  # the line is code page 866, which lacks it
                self.assertEqual(r.stderr.decode("utf-8"), "l7: неизвестная кодировка L7_TEXT_CHARSET: %s\n" % shown)
                self.assertEqual(r.stdout, b"")
                self.assertEqual(sorted(os.listdir(d)), sorted(INPUTS))  # no report, no data file

    def test_a_charset_with_a_suffix_of_iconv_is_taken(self):
        with scratch() as d:
            copy_examples(d, "cp1251")
            r = run_in(d, {"L7_TEXT_CHARSET": "CP1251//TRANSLIT"})
            self.assertEqual(r.returncode, EXAMPLES_STATUS, r.stderr)


class Koi8TerminalTest(unittest.TestCase):
    """A KOI8-R locale, generated for the test when the machine lacks one."""

    @classmethod
    def setUpClass(cls):
        cls.locpath = tempfile.mkdtemp(prefix="l7-locale-")
        # The C library's lookup of its own message catalogue keeps an
        # allocation that LeakSanitizer counts as lost; it is not the program's.
        suppressions = os.path.join(cls.locpath, "lsan.supp")
        with open(suppressions, "w") as f:
            f.write("leak:__argz_add_sep\n")
        lsan = os.environ.get("LSAN_OPTIONS", "")
        cls.env = {"LOCPATH": cls.locpath, "LANG": "ru_RU.KOI8-R", "LC_ALL": "ru_RU.KOI8-R",
                   "LSAN_OPTIONS": (lsan + ":" if lsan else "") + "suppressions=" + suppressions + ":print_suppressions=0"}
        made = shutil.which("localedef") and subprocess.run(
            ["localedef", "-i", "ru_RU", "-f", "KOI8-R", os.path.join(cls.locpath, "ru_RU.KOI8-R")],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode in (0, 1)
        if not made or not os.path.isdir(os.path.join(cls.locpath, "ru_RU.KOI8-R")):
            shutil.rmtree(cls.locpath, ignore_errors=True)
            raise unittest.SkipTest("no KOI8-R locale: localedef could not make ru_RU.KOI8-R")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.locpath, ignore_errors=True)

    def test_screen_text_and_argument_in_koi8r(self):
        with scratch() as d:
            copy_examples(d)
            arg = "  Бокс ".encode("koi8-r")
            r = run_in(d, self.env, os.fsdecode(arg))
            self.assertEqual(r.returncode, EXAMPLES_STATUS)
            self.assertEqual(r.stderr, (EXAMPLES_WARNING + NOT_ALL_READ).encode("koi8-r"))
            self.assertTrue(r.stdout.startswith('Применение фильтра: "  Бокс " => "Бокс"\nPARAM = Бокс  4\n'
                                                .encode("koi8-r")), r.stdout)
            self.assertTrue(r.stdout.endswith(QUESTION.encode("koi8-r")))

    def test_characters_koi8r_lacks_become_question_marks(self):
        with scratch() as d:
            copy_examples(d)
            with open(os.path.join(d, "crat.dat"), "wb") as f:
                f.write("Єгер\nПетров\n2\n1\n3\n".encode("cp866"))  # no Є in KOI8-R
            r = run_in(d, self.env, "x")
            self.assertEqual(r.returncode, EXAMPLES_STATUS)
            self.assertIn('Применение фильтра: "?гер" => "?гер"\n'.encode("koi8-r"), r.stdout)

    def test_the_reason_in_the_locale_charset(self):
        with scratch() as d:
            r = run_in(d, self.env)  # no crat.dat
            self.assertEqual(r.returncode, 7)
            text = r.stderr.decode("koi8-r")
            self.assertTrue(text.startswith(box("Ошибка при открытии файла данных")), text)
            reason = text[len(box("Ошибка при открытии файла данных")):]
            self.assertTrue(reason.startswith("crat.dat: ") and reason.endswith("\r\n"), reason)
            if os.path.exists("/usr/share/locale/ru/LC_MESSAGES/libc.mo"):
                # The C library speaks Russian here: the text is not the English one.
                self.assertRegex(reason, "[А-Яа-я]")

    def test_unknown_charset_line_in_koi8r(self):
        with scratch() as d:
            r = run_in(d, dict(self.env, L7_TEXT_CHARSET="NOPE"))
            self.assertEqual(r.returncode, 18)
            self.assertEqual(r.stderr, "l7: неизвестная кодировка L7_TEXT_CHARSET: NOPE\n".encode("koi8-r"))


if __name__ == "__main__":
    unittest.main()
