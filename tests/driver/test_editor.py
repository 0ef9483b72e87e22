"""The editor step without a terminal, small scripts standing in for editors:
the copy made and the edit brought back exactly, an edit that cannot come
back kept as l7_out.txt.edited, the editor's own failure, the report's
identity against a second run held at its question, a hostile TMPDIR, the
editor's whole process group, and signals while the editor runs and just
after it. Every run has a TMPDIR of its own, which must be empty after it."""

import os
import random
import resource
import shutil
import signal
import subprocess
import time
import unittest

import l7term
from l7term import DONE, L7_BIN, TIMEOUT, Scratch, crat_records, cp866

UNCHANGED = "; отчёт в l7_out.txt не изменён"
KEPT = UNCHANGED + ", правка сохранена в l7_out.txt.edited"
KEPT_AS_TYPED = KEPT + " в кодировке UTF-8"
AT_ONCE = ("Редактор завершился сразу и не изменил копию отчёта; графическому редактору нужен его параметр "
           "ожидания (обычно --wait)")
CHANGED = "l7_out.txt изменён другой программой во время правки; "
NOT_ALL_READ = "Обработка данных завершена, но не все данные прочитаны!"
SETSID = shutil.which("setsid") or "setsid"  # found before a test sets its own PATH


def utf8(text):
    return text.encode("utf-8")


def shown(report):
    """The copy of a code page 866 report as a UTF-8 terminal's editor gets it."""
    return report.decode("cp866").encode("utf-8")


def back(copy):
    """An edited UTF-8 copy as the report takes it back."""
    return copy.decode("utf-8").encode("cp866")


def environment(scratch, env):
    environ = {k: v for k, v in os.environ.items()
               if k not in ("LC_ALL", "LC_CTYPE", "VISUAL", "EDITOR", "NO_COLOR", "L7_TEXT_CHARSET")}
    environ.update(LANG="C.UTF-8", TMPDIR=scratch.file("tmp"))
    environ.update(env or {})
    return {k: v for k, v in environ.items() if v is not None}


def start(scratch, env=None, limits=()):
    """l7 in a new session (no controlling terminal), its answer to come on
    standard input; a variable set to None is left out."""
    def set_limits():
        for which, value in limits:
            resource.setrlimit(which, (value, value))
    return subprocess.Popen([SETSID, L7_BIN], cwd=scratch.path, stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=environment(scratch, env),
                            preexec_fn=set_limits)


def run(scratch, env=None, answer=b"y", limits=()):
    proc = start(scratch, env, limits)
    out, err = proc.communicate(answer, timeout=TIMEOUT * 2)
    return proc.returncode, err.decode("utf-8", "replace")


def at_the_question(proc):
    """Waits until the run has written its files and asks its question."""
    seen = b""
    while DONE.encode() not in seen and NOT_ALL_READ.encode() not in seen:
        chunk = proc.stderr.read1(4096)
        if not chunk:
            raise AssertionError("the run ended before its question: " + seen.decode("utf-8", "replace"))
        seen += chunk
    proc.seen = seen
    return proc


def answer(proc, key=b"y"):
    """The run's status and all it wrote to standard error."""
    out, err = proc.communicate(key, timeout=TIMEOUT * 2)
    return proc.returncode, (getattr(proc, "seen", b"") + err).decode("utf-8", "replace")


class EditorTest(unittest.TestCase):

    def start(self, s, env=None, limits=()):
        proc = start(s, env, limits)
        self.addCleanup(self.end_quietly, proc)
        return proc

    @staticmethod
    def end_quietly(proc):
        if proc.poll() is None:
            proc.kill()
        proc.wait()
        for pipe in (proc.stdin, proc.stdout, proc.stderr):
            if pipe and not pipe.closed:
                pipe.close()

    def scratch(self, files=None, charset="cp866"):
        s = Scratch({"crat.dat": crat_records([("Бокс", "Иванов"), ("Плавание", "Петров П.")]).encode(charset),
                     **(files or {})})
        self.addCleanup(s.cleanup)
        os.mkdir(s.file("tmp"))
        os.mkdir(s.file("bin"))  # a PATH directory without editors
        return s

    def editor(self, s, body, name="editor.sh"):
        s.write_script(name, "#!/bin/sh\n" + body + "\n")
        return s.file(name)

    def assertEnded(self, status, err, code, line="", completion=DONE):
        """The status and the program's last line, after the completion
        message and what the editor wrote (none: "")."""
        self.assertEqual(status, code, err)
        self.assertIn("\n" + completion + "\n", err)
        self.assertTrue(err.endswith("\n" + line + "\r\n" if line else "\n" + completion + "\n"), err)

    def assertNoCopyLeft(self, s):
        self.assertEqual(os.listdir(s.file("tmp")), [], "the copy's directory was left behind")
        self.assertEqual([n for n in os.listdir(s.path) if n.startswith("l7_out.txt.") and n != "l7_out.txt.edited"],
                         [], "a temporary file was left beside the report")


class EditorCopy(EditorTest):
    """The report in code page 866 and a UTF-8 terminal: the editor gets a
    converted copy in a private directory, and what it leaves there comes
    back into the report byte for byte."""

    # The editor records its argument, its directory's mode and what it saw,
    # then does `action` to the copy.
    RECORDING = ('printf "%%s" "$1" > editor.arg\n'
                 'stat -L -c %%a "$(dirname "$1")" > editor.mode\n'
                 'cp "$1" editor.saw\n'
                 'cp -p l7_out.txt editor.before\n'
                 '%s')

    def test_edits_come_back_exactly(self):
        added = "Новая строка\r\n"
        cases = [
            # what the editor does, the copy it leaves (from the one it got), the line
            ("nothing", "true", lambda copy: copy, AT_ONCE),
            ("saved unchanged", 'touch "$1"', lambda copy: copy, AT_ONCE),
            ("a line added", "printf '%s' >> \"$1\"" % added, lambda copy: copy + utf8(added), ""),
            ("a name changed, the length kept", "sed -i 's/Иванов/Петров/' \"$1\"",
             lambda copy: copy.replace(utf8("Иванов"), utf8("Петров")), ""),
            # shorter: nothing of the old report may stay behind the new end
            ("cut to its first three lines", 'head -n 3 "$1" > "$1.new" && mv "$1.new" "$1"',
             lambda copy: b"".join(copy.splitlines(keepends=True)[:3]), ""),
            ("emptied", ': > "$1"', lambda copy: b"", ""),
        ]
        for name, action, edit, line in cases:
            with self.subTest(name):
                s = self.scratch()
                code, err = run(s, {"EDITOR": self.editor(s, self.RECORDING % action)})
                self.assertEnded(code, err, 0, line)
                arg = s.read("editor.arg").decode()
                self.assertEqual(os.path.basename(arg), "l7_out.txt")
                self.assertNotEqual(os.path.dirname(arg), s.path)  # a copy, not the report
                self.assertEqual(s.read("editor.mode"), b"700\n")  # private
                before = s.read("editor.before")
                self.assertEqual(s.read("editor.saw"), shown(before))
                self.assertEqual(s.read("l7_out.txt"), back(edit(shown(before))))
                if line == AT_ONCE:  # not touched at all
                    self.assertEqual(os.stat(s.file("l7_out.txt")).st_mtime_ns,
                                     os.stat(s.file("editor.before")).st_mtime_ns)
                self.assertFalse(s.exists("l7_out.txt.edited"))
                self.assertNoCopyLeft(s)

    def test_report_already_in_the_terminal_charset(self):
        s = self.scratch(charset="utf-8")
        code, err = run(s, {"EDITOR": self.editor(s, self.RECORDING % 'printf "x\\n" >> "$1"'),
                            "L7_TEXT_CHARSET": "utf8"})
        self.assertEnded(code, err, 0)
        self.assertEqual(s.read("editor.arg"), b"l7_out.txt")  # the report itself
        self.assertEqual(s.read("l7_out.txt"), s.read("editor.before") + b"x\n")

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
                code, err = run(s, {"EDITOR": self.editor(s, 'cp l7_out.txt editor.before\nprintf "edit\\n" >> "$1"')})
                self.assertEnded(code, err, 0)
                self.assertEqual(os.path.islink(s.file("l7_out.txt")), link == "symbolic")
                self.assertEqual(os.stat(s.file("l7_out.txt")).st_ino, os.stat(target).st_ino)
                self.assertEqual(s.read("elsewhere/report.txt"), s.read("editor.before") + b"edit\n")

    def test_characters_the_report_lacks_are_not_written_back(self):
        cases = [
            # what is typed, the line's words for it
            ("€", 'в CP866 нет знака "€" (U+20AC) (строка %d)'),
            ("漢", 'в CP866 нет знака "漢" (U+6F22) (строка %d)'),
            ("\U0001F600", 'в CP866 нет знака "\U0001F600" (U+01F600) (строка %d)'),
            ("\u0085", "в CP866 нет знака U+0085 (строка %d)"),  # a C1 control is not shown itself
            ("\udcff", "в строке %d есть байт 0xFF, не текст в UTF-8"),  # a byte of no character
        ]
        for typed, words in cases:
            with self.subTest(typed=ascii(typed)):
                s = self.scratch()
                text = ("Бокс и %s\r\n" % typed).encode("utf-8", "surrogateescape")
                with open(s.file("typed"), "wb") as f:
                    f.write(text)
                code, err = run(s, {"EDITOR": self.editor(s, 'cp -p l7_out.txt editor.before\n'
                                                             'cat typed >> "$1"\ncp "$1" editor.left')})
                lines = shown(s.read("editor.before")).count(b"\n") + 1
                self.assertEnded(code, err, 20, "Правка не записана: " + words % lines + KEPT_AS_TYPED)
                self.assertEqual(s.read("l7_out.txt"), s.read("editor.before"))
                self.assertEqual(s.read("l7_out.txt.edited"), s.read("editor.left"))  # as typed
                self.assertNoCopyLeft(s)


class EditorFailures(EditorTest):
    """What keeps the editor from running, what its command's failure leaves,
    and an edit that cannot come back: one line, status 20, the report as the
    run wrote it (or as another program left it), the edit beside it."""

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
                env = {"PATH": ".:" + s.file("bin"), **editors}
                if charset == "utf-8":
                    env["L7_TEXT_CHARSET"] = "UTF-8"  # the report itself goes to the editor
                code, err = run(s, env)
                self.assertEnded(code, err, 20, line + UNCHANGED, NOT_ALL_READ if unread else DONE)
                self.assertIn(never_run.encode(), s.read("l7_out.txt"))
                self.assertFalse(s.exists("x"), "the report was run as a command")

    def test_blank_variables_leave_the_editor_on_path(self):
        s = self.scratch()
        s.write_script("bin/editor", '#!/bin/sh\nprintf "%s|%s|%s" "${VISUAL-unset}" "${EDITOR-unset}" "$#" > ran\n'
                                     'printf x >> "$1"\n')
        code, err = run(s, {"PATH": s.file("bin") + ":/bin:/usr/bin", "VISUAL": "   ", "EDITOR": "\t"})
        self.assertEnded(code, err, 0)
        # the blank values are not handed on: a chooser run in its place finds none either
        self.assertEqual(s.read("ran"), b"unset|unset|1")

    def test_a_failed_command_is_a_failed_edit(self):
        # git's rule: any status but 0, or a signal, leaves the report alone;
        # a changed copy is kept beside it, so that the edit is not lost.
        cases = [
            # name, the report in the terminal's charset (no copy), VISUAL, the line, what is kept
            ("false", False, "false", "Редактор завершился с кодом 1" + UNCHANGED, None),
            ("an option the editor refuses", False, "{editor} --bogus",
             "Редактор завершился с кодом 2" + UNCHANGED, None),
            ("a command the shell cannot parse", False, 'vi "', "Редактор завершился с кодом 2" + UNCHANGED, None),
            ("a status after an edit", False, "{edit_and} 'exit 3'", "Редактор завершился с кодом 3" + KEPT, "edit"),
            ("killed after an edit", False, "{edit_and} 'kill -9 $$'",
             "Редактор завершён сигналом SIGKILL" + KEPT, "edit"),
            ("a status after a sign the report lacks", False, "{edit_and} 'printf € >> \"$2\"; exit 1'",
             "Редактор завершился с кодом 1" + KEPT_AS_TYPED, "edit€"),
            # without a copy the editor wrote the report itself, or did not
            ("no copy, a status", True, "false", "Редактор завершился с кодом 1" + UNCHANGED, None),
            ("no copy, a status after saving", True, "{edit_and} 'exit 1'",
             "Редактор завершился с кодом 1; l7_out.txt сохранён редактором", None),
        ]
        for name, itself, visual, line, kept in cases:
            with self.subTest(name):
                s = self.scratch(charset="utf-8" if itself else "cp866")
                bogus = self.editor(s, 'case "$1" in --bogus) echo "unknown option" >&2; exit 2;; esac', "bogus.sh")
                # edits the file ($2), then does what $1 says
                edit_and = self.editor(s, 'printf edit >> "$2"\neval "$1"', "edit_and.sh")
                env = {"VISUAL": visual.format(editor=bogus, edit_and=edit_and)}
                if itself:
                    env["L7_TEXT_CHARSET"] = "UTF-8"
                proc = at_the_question(self.start(s, env))
                before = s.read("l7_out.txt")
                code, err = answer(proc)
                self.assertEnded(code, err, 20, line)
                if itself and "сохранён" in line:
                    self.assertEqual(s.read("l7_out.txt"), before + b"edit")
                else:
                    self.assertEqual(s.read("l7_out.txt"), before)
                if kept is None:
                    self.assertFalse(s.exists("l7_out.txt.edited"))
                elif kept.endswith("€"):
                    self.assertEqual(s.read("l7_out.txt.edited"), shown(before) + utf8(kept))
                else:
                    self.assertEqual(s.read("l7_out.txt.edited"), before + utf8(kept))
                self.assertNoCopyLeft(s)

    def test_copy_that_cannot_be_made_or_read(self):
        cases = [
            # name, TMPDIR, what the editor does, the line
            ("no temporary directory", "/nonexistent", "true",
             "Копия отчёта для редактора не создана: No such file or directory"),
            ("the editor removes the copy", None, 'rm "$1"', "Правка не прочитана: No such file or directory"),
            # a FIFO in its place is not waited for, a link not followed
            ("a FIFO in its place", None, 'rm "$1"; mkfifo "$1"', "Правка не прочитана: не обычный файл"),
            ("a link in its place", None, 'rm "$1"; ln -s "$PWD/crat.dat" "$1"',
             "Правка не прочитана: Too many levels of symbolic links"),
        ]
        for name, tmpdir, action, line in cases:
            with self.subTest(name):
                s = self.scratch()
                env = {"EDITOR": self.editor(s, action)}
                if tmpdir:
                    env["TMPDIR"] = tmpdir
                code, err = run(s, env)
                self.assertEnded(code, err, 20, line + UNCHANGED)
                self.assertNoCopyLeft(s)

    def test_a_report_that_is_a_device_is_not_copied(self):
        s = self.scratch()
        os.symlink("/dev/null", s.file("l7_out.txt"))
        code, err = run(s, {"EDITOR": self.editor(s, ": > editor.ran")})
        self.assertEnded(code, err, 20, "Копия отчёта для редактора не создана: не обычный файл" + UNCHANGED)
        self.assertFalse(s.exists("editor.ran"))

    def test_edit_that_cannot_be_written_back(self):
        # The report in UTF-16 takes twice the bytes of the ASCII the editor
        # adds to its UTF-8 copy: under a file size limit that fits the copy,
        # the edit does not fit back.
        env = {"L7_TEXT_CHARSET": "UTF-16LE"}
        s = self.scratch({"crat.dat": b""})
        self.assertEqual(run(s, env, b"n")[0], 0)
        report = s.read("l7_out.txt")
        added = 100000
        limit = max(len(report), len(report.decode("utf-16-le").encode("utf-8"))) + added + 10
        editor = self.editor(s, "head -c %d /dev/zero | tr '\\0' x >> \"$1\"" % added)
        code, err = run(s, dict(env, EDITOR=editor), limits=[(resource.RLIMIT_FSIZE, limit)])
        self.assertEnded(code, err, 20, "Правка не записана: File too large" + UNCHANGED)
        self.assertEqual(s.read("l7_out.txt"), report)
        self.assertNoCopyLeft(s)

    def test_report_changed_while_edited(self):
        changes = [
            ("replaced", "cp l7_out.txt new; printf 'x' >> new; mv new l7_out.txt"),
            ("appended to", "printf 'x' >> l7_out.txt"),
            ("touched", "touch -d 2001-01-01 l7_out.txt"),
            # the same size and the time of modification put back: its time of change tells
            ("a byte changed, the time put back",
             "cp -p l7_out.txt stamp; printf x | dd of=l7_out.txt bs=1 seek=3 count=1 conv=notrunc status=none; "
             "touch -r stamp l7_out.txt"),
            ("removed", "rm l7_out.txt"),
        ]
        for name, change in changes:
            with self.subTest(name):
                s = self.scratch()
                editor = self.editor(s, "cp l7_out.txt editor.before\n%s\n"
                                        "[ -e l7_out.txt ] && cp l7_out.txt editor.other\n"
                                        "printf 'edit\\n' >> \"$1\"" % change)
                code, err = run(s, {"EDITOR": editor})
                self.assertEnded(code, err, 20, CHANGED + "правка сохранена в l7_out.txt.edited")
                if name == "removed":
                    self.assertFalse(s.exists("l7_out.txt"))
                else:
                    self.assertEqual(s.read("l7_out.txt"), s.read("editor.other"))
                    self.assertNotEqual(s.read("l7_out.txt"), s.read("editor.before") + b"edit\n")
                self.assertEqual(s.read("l7_out.txt.edited"), s.read("editor.before") + b"edit\n")
                self.assertNoCopyLeft(s)

    def test_report_changed_and_the_edit_kept_nowhere(self):
        # a directory in the way of l7_out.txt.edited: the edit is lost, and the line says why
        s = self.scratch()
        os.makedirs(s.file("l7_out.txt.edited/in-the-way"))
        editor = self.editor(s, "printf 'x' >> l7_out.txt\ncp l7_out.txt editor.other\nprintf 'edit\\n' >> \"$1\"")
        code, err = run(s, {"EDITOR": editor})
        self.assertEnded(code, err, 20, CHANGED + "правка не сохранена: Is a directory")
        self.assertEqual(s.read("l7_out.txt"), s.read("editor.other"))
        self.assertEqual(os.listdir(s.file("l7_out.txt.edited")), ["in-the-way"])
        self.assertNoCopyLeft(s)

    def test_a_hostile_temporary_directory_takes_nothing(self):
        # TMPDIR shared without the sticky bit: during the edit the copy's
        # directory is moved away and a link to a victim directory put in its
        # place. The edit still comes back, and the victim keeps every file.
        s = self.scratch()
        os.chmod(s.file("tmp"), 0o777)
        os.mkdir(s.file("victim"))
        for name in ("a", "b", "l7_out.txt"):
            with open(s.file("victim/" + name), "w") as f:
                f.write(name)
        editor = self.editor(s, 'd=$(ls -d "$TMPDIR"/l7-*)\nmv "$d" "$TMPDIR/moved"\nln -s "$PWD/victim" "$d"\n'
                                'cp l7_out.txt editor.before\nprintf "edit\\n" >> "$1"')
        code, err = run(s, {"EDITOR": editor})
        self.assertEnded(code, err, 0)
        self.assertEqual(sorted(os.listdir(s.file("victim"))), ["a", "b", "l7_out.txt"])
        for name in ("a", "b", "l7_out.txt"):
            self.assertEqual(s.read("victim/" + name), name.encode())
        self.assertEqual(s.read("l7_out.txt"), s.read("editor.before") + b"edit\n")
        self.assertEqual(os.listdir(s.file("tmp/moved")), [])  # emptied through its handle


class EditorGroup(EditorTest):
    """The program waits for every process of the editor's group; an editor
    that leaves the group and returns at once is named, and not failed."""

    def test_a_process_left_in_the_group_is_waited_for(self):
        s = self.scratch()
        editor = self.editor(s, 'cp l7_out.txt editor.before\n(sleep 0.5; printf "late edit\\n" >> "$1") &\nexit 0')
        code, err = run(s, {"EDITOR": editor})
        self.assertEnded(code, err, 0)
        self.assertEqual(s.read("l7_out.txt"), s.read("editor.before") + b"late edit\n")
        self.assertNoCopyLeft(s)

    def test_an_editor_that_returns_at_once(self):
        # It leaves the group (as a graphical editor without its wait option
        # does) and would edit later: the line names the way to wait.
        s = self.scratch()
        editor = self.editor(s, 'cp l7_out.txt editor.before\n'
                                'setsid sh -c \'echo $$ > late.pid; sleep 2; printf x >> "$1"\' sh "$1" '
                                '</dev/null >/dev/null 2>&1 &\nexit 0')
        code, err = run(s, {"EDITOR": editor})
        self.addCleanup(lambda: s.exists("late.pid") and l7term.kill_quietly(int(s.read("late.pid"))))
        self.assertEnded(code, err, 0, AT_ONCE)
        self.assertEqual(s.read("l7_out.txt"), s.read("editor.before"))
        self.assertNoCopyLeft(s)


class ReportIdentity(EditorTest):
    """Only the report this run wrote goes to the editor: the run waits at its
    question while l7_out.txt is made another file, and the answer y opens
    nothing then; the file that is still the run's is edited as before."""

    def test_only_the_runs_own_report(self):
        def second_run(s, other, env):
            # The user removes the files and starts a run that ends and waits.
            for name in ("l7_out.txt", "binary.bin"):
                os.remove(s.file(name))
            return at_the_question(self.start(s, env))

        def elsewhere(s, other, env):
            os.remove(s.file("l7_out.txt"))
            os.symlink(other.file("l7_out.txt"), s.file("l7_out.txt"))

        def removed(s, other, env):
            os.rename(s.file("l7_out.txt"), s.file("l7_out.old"))

        def away_and_back(s, other, env):
            os.rename(s.file("l7_out.txt"), s.file("l7_out.old"))
            os.rename(s.file("l7_out.old"), s.file("l7_out.txt"))

        cases = [
            # what happens while the run waits, the status and the line
            ("a second run's report", second_run, 20,
             "l7_out.txt заменён другим файлом во время запуска; редактор не запущен"),
            ("a link to another directory's report", elsewhere, 20,
             "l7_out.txt заменён другим файлом во время запуска; редактор не запущен"),
            ("renamed away", removed, 20, "l7_out.txt удалён во время запуска; редактор не запущен"),
            ("renamed away and back", away_and_back, 0, ""),
        ]
        for (name, change, code, line), itself in [(c, i) for c in cases for i in (False, True)]:
            with self.subTest(name, report_itself=itself):
                s = self.scratch(charset="utf-8" if itself else "cp866")
                other = self.scratch()
                self.assertEqual(run(other, answer=b"n")[0], 0)
                env = {"EDITOR": self.editor(s, ': > "$PWD/editor.ran"\nprintf edit >> "$1"'),
                       "L7_TEXT_CHARSET": "UTF-8" if itself else None}
                first = at_the_question(self.start(s, env))
                mine = s.read("l7_out.txt")
                held = change(s, other, env)
                theirs = {n: s.read(n) for n in ("l7_out.txt", "binary.bin") if s.exists(n)}
                their_other = other.read("l7_out.txt")
                status, err = answer(first)
                self.assertEnded(status, err, code, line)
                self.assertEqual(s.exists("editor.ran"), code == 0)
                if code == 0:
                    self.assertEqual(s.read("l7_out.txt"), mine + b"edit")
                else:
                    self.assertEqual({n: s.read(n) for n in theirs}, theirs)
                    self.assertEqual(other.read("l7_out.txt"), their_other)
                if held:
                    self.assertEqual(answer(held, b"n")[0], 0)
                self.assertNoCopyLeft(s)


class SignalsAndTheEditor(EditorTest):
    """A deadly signal while the editor runs or just after it waits until the
    edit has come back and the copy is gone; then the program ends by it.
    L7_EDITOR_SIGNAL_RUNS sets the runs of the signal after the editor (10 a
    signal). By hand:
      L7_EDITOR_SIGNAL_RUNS=300 L7_BIN=build/l7 python3 tests/driver/test_editor.py -v SignalsAndTheEditor
    """

    RUNS = int(os.environ.get("L7_EDITOR_SIGNAL_RUNS", "10"))

    def started_editor(self, s, body):
        """The run with an editor that writes its pid first; returns the run
        once the editor has started, and the report it edits."""
        editor = self.editor(s, 'echo $$ > editor.pid.tmp; mv editor.pid.tmp editor.pid\n' + body)
        proc = at_the_question(self.start(s, {"EDITOR": editor}, limits=[(resource.RLIMIT_CORE, 0)]))
        report = s.read("l7_out.txt")
        proc.stdin.write(b"y")
        proc.stdin.close()
        l7term.wait_until(lambda: s.exists("editor.pid"), "the editor never started")
        return proc, report, int(s.read("editor.pid"))

    def ended(self, proc):
        proc.wait(timeout=TIMEOUT)
        proc.stdout.close()
        proc.stderr.close()
        return proc.returncode

    def test_a_signal_just_after_the_editor_ends(self):
        # Closing the terminal right after saving: the edit comes back all
        # the same, the copy goes, and the program ends by the signal.
        outcomes = {}
        for sig in (signal.SIGTERM, signal.SIGHUP):
            lost = left = 0
            for k in range(self.RUNS):
                s = Scratch({"crat.dat": crat_records([("Бокс", "Иванов")] * 200)})
                os.mkdir(s.file("tmp"))
                try:
                    proc, report, _ = self.started_editor(s, 'printf "edit\\n" >> "$1"\n: > editor.done')
                    l7term.wait_until(lambda: s.exists("editor.done"), "the editor never saved")
                    time.sleep(random.uniform(0, 0.02))
                    proc.send_signal(sig)
                    code = self.ended(proc)
                    self.assertIn(code, (-sig, 0))  # it may have ended just before
                    lost += s.read("l7_out.txt") != report + b"edit\n"
                    left += os.listdir(s.file("tmp")) != []
                finally:
                    s.cleanup()
            outcomes[sig.name] = (lost, left)
        self.assertEqual(outcomes, {"SIGTERM": (0, 0), "SIGHUP": (0, 0)}, "(edits lost, copies left)")

    def test_sigterm_reaches_a_stopped_editor(self):
        s = self.scratch()
        proc, report, pid = self.started_editor(s, 'printf "edit\\n" >> "$1"\nkill -STOP $$\nsleep 100')

        def stopped():
            with open("/proc/%d/stat" % pid) as f:
                return f.read().rsplit(")", 1)[1].split()[0] == "T"
        l7term.wait_until(stopped, "the editor never stopped")
        proc.send_signal(signal.SIGTERM)
        self.assertEqual(self.ended(proc), -signal.SIGTERM)
        with self.assertRaises(ProcessLookupError, msg="the editor was left running"):
            os.kill(pid, 0)
        self.assertEqual(s.read("l7_out.txt"), report + b"edit\n")
        self.assertNoCopyLeft(s)

    def test_sigint_waits_for_the_edit(self):
        # SIGINT and SIGQUIT are not passed on: the editor goes on, its edit
        # comes back, and then the program ends by the signal.
        for sig in (signal.SIGINT, signal.SIGQUIT):
            with self.subTest(signal=sig.name):
                s = self.scratch()
                proc, report, pid = self.started_editor(
                    s, 'while [ ! -e go ]; do sleep 0.02; done\nprintf "edit\\n" >> "$1"')
                proc.send_signal(sig)
                time.sleep(0.3)
                self.assertIsNone(proc.poll(), "the program ended with the editor still running")
                with open(s.file("go"), "w"):
                    pass
                self.assertEqual(self.ended(proc), -sig)
                self.assertEqual(s.read("l7_out.txt"), report + b"edit\n")
                self.assertNoCopyLeft(s)


if __name__ == "__main__":
    if not L7_BIN:
        raise SystemExit("L7_BIN must be set")
    unittest.main()
