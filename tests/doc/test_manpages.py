"""The manual pages, English and Russian: each renders without a warning, as
groff and man show it, carries the project's version, has the sections of a
complete reference, and documents the same exit statuses, environment
variables and files as --help and the README."""

import os
import re
import shutil
import subprocess
import unittest

L7_BIN = os.environ.get("L7_BIN", "")
VERSION = os.environ.get("L7_VERSION", "")
MAN_DIR = os.environ.get("L7_MAN_DIR", "")
SOURCE_DIR = os.environ.get("L7_SOURCE_DIR", "")

# page, its sections in order, the heading of its environment section and of
# its exit statuses
PAGES = (
    ("man1/l7.1",
     ("NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "INPUT FILES", "THE REPORT", "THE DATA FILE",
      "DEBUG MODE", "THE QUESTION AND THE EDITOR", "ENVIRONMENT", "EXIT STATUS", "FILES",
      "EXAMPLES", "SEE ALSO"),
     "ENVIRONMENT", "EXIT STATUS", "FILES"),
    ("ru/man1/l7.1",
     ("ИМЯ", "СИНТАКСИС", "ОПИСАНИЕ", "ПАРАМЕТРЫ", "ВХОДНЫЕ ФАЙЛЫ", "ОТЧЁТ", "ФАЙЛ ДАННЫХ",
      "РЕЖИМ ОТЛАДКИ", "ВОПРОС И РЕДАКТОР", "ОКРУЖЕНИЕ", "КОД ЗАВЕРШЕНИЯ", "ФАЙЛЫ", "ПРИМЕРЫ",
      "СМОТРИТЕ ТАКЖЕ"),
     "ОКРУЖЕНИЕ", "КОД ЗАВЕРШЕНИЯ", "ФАЙЛЫ"),
)

STATUSES = set(range(21))
VARIABLES = ("L7_TEXT_CHARSET", "L7_THREADS", "LANG", "LC_ALL", "LC_CTYPE", "TERM", "NO_COLOR",
             "VISUAL", "EDITOR", "TMPDIR")
FILES = ("crat.dat", "add.dat", "find01.dat", "find02.dat", "doedit.dat", "binary.bin",
         "l7_out.txt")

ENV = dict(os.environ, LANG="C.UTF-8", MANWIDTH="200", MANPAGER="cat", PAGER="cat")
ENV.pop("LC_ALL", None)
ENV.pop("MAN_KEEP_FORMATTING", None)


def run(command):
    return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=ENV,
                          timeout=60)


def rendered(page):
    """The page as man shows it, without highlighting: {section: its lines},
    and the footer line."""
    r = run(["man", "-l", os.path.join(MAN_DIR, page)])
    if r.returncode != 0:
        raise AssertionError("man -l %s failed: %s" % (page, r.stderr.decode(errors="replace")))
    lines = r.stdout.decode("utf-8").split("\n")
    sections, current = {}, None
    for line in lines:
        if line and not line[0].isspace():
            current = line.strip()
            sections.setdefault(current, [])
        elif current is not None:
            sections[current].append(line)
    footer = [line for line in lines if line.strip()][-1]
    return sections, footer


def block(text, heading):
    """The lines of --help under `heading` up to the next empty line."""
    lines = text.split("\n")
    start = lines.index(heading) + 1
    end = lines.index("", start)
    return lines[start:end]


def help_text():
    r = subprocess.run(["setsid", L7_BIN, "--help"], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, env=dict(ENV, LANG="C.UTF-8"), timeout=30)
    return r.stdout.decode("utf-8")


def readme():
    with open(os.path.join(SOURCE_DIR, "README.md"), encoding="utf-8") as f:
        return f.read()


class Rendering(unittest.TestCase):

    def test_without_warnings(self):
        for page, *_ in PAGES:
            path = os.path.join(MAN_DIR, page)
            for tool, command in (
                    ("groff", ["groff", "-ww", "-z", "-k", "-K", "utf-8", "-Tutf8", "-man", path]),
                    ("man", ["man", "--warnings", "-l", path])):
                with self.subTest(page=page, tool=tool):
                    if shutil.which(command[0]) is None:
                        self.fail("%s is not installed (scripts/test.sh installs it)" % command[0])
                    r = run(command)
                    self.assertEqual(r.returncode, 0)
                    self.assertEqual(r.stderr.decode(errors="replace"), "")

    def test_version_and_sections(self):
        for page, headings, *_ in PAGES:
            with self.subTest(page=page):
                sections, footer = rendered(page)
                self.assertIn("l7 " + VERSION, footer)
                self.assertEqual([h for h in sections if h in headings], list(headings))
                for heading in headings:
                    self.assertTrue("".join(sections[heading]).strip(), heading + " is empty")


class SameAsHelpAndReadme(unittest.TestCase):
    """What --help and the README list, each manual page documents too."""

    @classmethod
    def setUpClass(cls):
        cls.help = help_text()
        cls.readme = readme()

    def test_exit_statuses(self):
        help_statuses = {int(m.group(1)) for line in block(self.help, "Коды завершения:")
                         for m in [re.match(r"\s+(\d+)  ", line)] if m}
        readme_statuses = {int(n) for n in re.findall(r"^\| (\d+) \|", self.readme, re.M)}
        listed = {"--help": help_statuses, "README": readme_statuses}
        for page, _, _, exit_heading, _ in PAGES:
            sections, _ = rendered(page)
            listed[page] = {int(m.group(1)) for line in sections[exit_heading]
                            for m in [re.match(r" {7}(\d+) {2,}\S", line)] if m}
        for where, statuses in listed.items():
            with self.subTest(where=where):
                self.assertEqual(statuses, STATUSES)

    def test_environment_and_files(self):
        help_env = "\n".join(block(self.help, "Переменные окружения:"))
        help_files = "\n".join(block(self.help, "Файлы (в текущем каталоге):"))
        readme_vars = set(re.findall(r"`([A-Z][A-Z_0-9]+)`",
                                     "\n".join(l for l in self.readme.split("\n")
                                               if l.startswith("| `"))))  # the variables' table
        for name in VARIABLES:
            with self.subTest(where="--help / README", name=name):
                self.assertRegex(help_env, r"\b%s\b" % name)
                self.assertIn(name, readme_vars)
        for page, _, env_heading, _, files_heading in PAGES:
            sections, _ = rendered(page)
            env = "\n".join(sections[env_heading])
            files = "\n".join(sections[files_heading])
            for name in sorted(set(VARIABLES) | readme_vars):
                with self.subTest(page=page, variable=name):
                    # named in a tag of the list, not only in passing
                    self.assertRegex(env, r"(?m)^ {7}(?=\S).*\b%s\b" % name)
            for name in FILES:
                with self.subTest(page=page, file=name):
                    self.assertIn(name, files)
                    self.assertIn(name, help_files)


if __name__ == "__main__":
    for name, value in (("L7_BIN", L7_BIN), ("L7_VERSION", VERSION), ("L7_MAN_DIR", MAN_DIR),
                        ("L7_SOURCE_DIR", SOURCE_DIR)):
        if not value:
            raise SystemExit(name + " is not set")
    unittest.main()
