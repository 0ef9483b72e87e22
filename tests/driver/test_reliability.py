"""The run under hostile conditions, each case in a scratch directory: a file
size limit, an address space too small for the query index, the deadly
signals in the middle of a run, closed standard descriptors, a second run in
the same directory, links between the run's files, signals while the editor
runs, and control bytes in a name shown on a terminal."""

import errno
import fcntl
import os
import resource
import signal
import subprocess
import sys
import time
import unittest

import l7term
from l7term import DONE, L7_BIN, NO_REPORT, TIMEOUT, PaneTest, Scratch

NO_CREATE_DATA = "Ошибка открытия бинарного файла дял его создания"
ANOTHER_RUN = "Другой запуск программы уже работает в этом каталоге"
DATA_FILE_IN_USE = "Другой запуск программы уже использует бинарный файл"


def box(message):
    """The error box as it reaches standard error without a terminal."""
    return "\r\n".join(l7term.box_lines(message)) + "\r\n"


def environment(extra=None):
    environ = {k: v for k, v in os.environ.items()
               if k not in ("LC_ALL", "LC_CTYPE", "VISUAL", "EDITOR", "NO_COLOR")}
    environ["LANG"] = "C.UTF-8"
    environ.update(extra or {})
    return environ


def start(scratch, args=(), command=None, stdin=subprocess.DEVNULL, limits=(), env=None, program=None):
    """Starts l7 (or `program`) in a new session (no controlling terminal) in
    the scratch directory; `command` wraps it (the program's path is $0),
    `limits` are (resource, value) pairs set in the child."""
    argv = ["setsid"] + (["sh", "-c", command] if command else []) + [program or L7_BIN] + list(args)

    def set_limits():
        for which, value in limits:
            resource.setrlimit(which, (value, value))

    return subprocess.Popen(argv, cwd=scratch.path, stdin=stdin, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, env=environment(env), preexec_fn=set_limits)


def run(scratch, **kw):
    proc = start(scratch, **kw)
    out, err = proc.communicate(timeout=TIMEOUT * 4)
    return proc.returncode, out, err.decode("utf-8", "replace")


def workload(records, sections=5000, corrections=True):
    """Input files of `records` records with `sections` section names that
    repeat, and queries that hit, miss and correct. Without corrections the
    data file only grows, so what a cut run leaves is a prefix of it."""
    create_input = "".join("S%d\nT%d\n1.5\n%d\n%d\n" % (i % sections, i, 100 + i % 900, i % 50)
                   for i in range(records))
    last = records - 1
    return {
        "crat.dat": create_input,
        "add.dat": "Extra\nTx\n2\n3\n4\n",
        "find01.dat": "T0\nT%d\nT%d\nnobody\n\n" % (last // 2, last),
        "find02.dat": "S7\n0\nS%d\n500\n\n990\nnone\n0\n" % (sections - 1),
        "doedit.dat": "S3\n1234\nS%d\n7\nnone\n1\nS3\n55\n" % (sections - 1) if corrections else "",
    }


class Normal:
    """The files of an undisturbed run of a workload, computed once."""
    cache = {}

    @classmethod
    def of(cls, records, corrections=True):
        key = (records, corrections)
        if key not in cls.cache:
            s = Scratch(workload(records, corrections=corrections))
            try:
                status, _, err = run(s)
                assert status == 0, err
                cls.cache[key] = (s.read("l7_out.txt"), s.read("binary.bin"))
            finally:
                s.cleanup()
        return cls.cache[key]


class Reliability(unittest.TestCase):

    def scratch(self, files=None):
        s = Scratch(files)
        self.addCleanup(s.cleanup)
        return s

    def wait_at_the_question(self, scratch):
        """A run that has written its files and waits at the closing question;
        it ends when its standard input is closed."""
        proc = start(scratch, stdin=subprocess.PIPE)
        self.addCleanup(proc.kill)
        seen = b""
        while DONE.encode() not in seen:
            chunk = proc.stderr.read1(4096)
            self.assertTrue(chunk, "the run ended early")
            seen += chunk
        return proc

    def test_a_write_that_fails(self):
        # Past a file size limit, or on a full file system, a write fails:
        # the status of the file that failed first, and what was written is
        # kept, the data file cut back to its whole records.
        report, data = Normal.of(3000, corrections=False)
        created = 30 * 3000  # the append adds one record
        faults = os.environ.get("L7_FAULTS_BIN")
        if not faults:
            self.fail("L7_FAULTS_BIN is not set (run the tests through ctest)")
        cases = [
            # (how, bytes, threads, status, the file cut short)
            # both pass the limit in the creation, which ends the run at its data file's close
            ("file size limit", len(data) // 2, None, 13, "binary.bin"),
            ("file size limit", 1024, "1", 13, "binary.bin"),
            # the append's record crosses it
            ("file size limit", created + 15, None, 13, "binary.bin"),
            # the data file stays below it, the report passes it
            ("file size limit", len(data) + 1000, None, 14, "l7_out.txt"),
            # the data file alone runs out of room
            ("full file system", 1024, None, 13, "binary.bin"),
            ("full file system", len(data) // 2, "1", 13, "binary.bin"),
            ("full file system", created + 15, None, 13, "binary.bin"),
            ("full file system", created + 15, "1", 13, "binary.bin"),
        ]
        for how, size, threads, status, cut in cases:
            with self.subTest(how=how, bytes=size, threads=threads):
                s = self.scratch(workload(3000, corrections=False))
                env = {"L7_THREADS": threads} if threads else {}
                if how == "file size limit":
                    code, _, err = run(s, limits=[(resource.RLIMIT_FSIZE, size)], env=env)
                else:
                    env["L7_DATA_FILE_ROOM"] = str(size)
                    code, _, err = run(s, env=env, program=faults)
                self.assertEqual(code, status, err)
                normal = {"l7_out.txt": report, "binary.bin": data}
                got = s.read(cut)
                self.assertLessEqual(len(got), size)
                self.assertLess(len(got), len(normal[cut]))
                if cut == "binary.bin":
                    self.assertEqual(len(got), size - size % 30, "not cut back to whole records")
                for name in ("l7_out.txt", "binary.bin"):
                    self.assertTrue(normal[name].startswith(s.read(name)), name)

    def test_memory_limit_falls_back_to_reading_the_file(self):
        # The smallest address space a run on empty files needs; then a
        # workload whose records alone take more than the room left over, so
        # that the query stages cannot hold them and must read the file.
        def runs_in(kib):
            s = self.scratch()
            return run(s, limits=[(resource.RLIMIT_AS, kib * 1024)])[0] == 0

        low, high = 1024, 256 * 1024
        if not runs_in(high):
            self.skipTest("the build needs more address space than can be limited (sanitizers)")
        while high - low > 128:
            mid = (low + high) // 2
            low, high = (low, mid) if runs_in(mid) else (mid, high)
        room = 1024  # KiB above that
        records = 100000
        self.assertGreater(records * 30, 2 * room * 1024, "the workload would fit in the room")
        report, data = Normal.of(records)
        s = self.scratch(workload(records))
        code, _, err = run(s, limits=[(resource.RLIMIT_AS, (high + room) * 1024)])
        self.assertEqual(code, 0, err)
        self.assertEqual(s.read("binary.bin"), data)
        self.assertTrue(s.read("l7_out.txt") == report, "the report differs from the unlimited run's")

    def test_signals_keep_whole_lines_and_records(self):
        records = 300000
        report, data = Normal.of(records, corrections=False)
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT):
            with self.subTest(signal=sig.name):
                s = self.scratch(workload(records, corrections=False))
                proc = start(s, limits=[(resource.RLIMIT_CORE, 0)])
                deadline = time.monotonic() + TIMEOUT
                # In the middle of the creation: the data file past its first
                # write-outs, the report still being written.
                while (not s.exists("binary.bin") or os.path.getsize(s.file("binary.bin")) < 300000) \
                        and proc.poll() is None and time.monotonic() < deadline:
                    time.sleep(0.002)
                proc.send_signal(sig)
                proc.communicate(timeout=TIMEOUT)
                self.assertEqual(proc.returncode, -sig)
                got_report, got_data = s.read("l7_out.txt"), s.read("binary.bin")
                self.assertTrue(got_report.endswith(b"\r\n"), "the report ends inside a line")
                self.assertTrue(report.startswith(got_report), "the report is no prefix of the normal one")
                self.assertEqual(len(got_data) % 30, 0, "the data file ends inside a record")
                self.assertTrue(data.startswith(got_data), "the data file is no prefix of the normal one")
                self.assertLess(len(got_report), len(report), "the signal came after the run")

    def test_closed_standard_descriptors(self):
        # The screen text written while the report is open: the trimming echo
        # on standard output, an error box on standard error.
        cases = [
            # descriptor closed, arguments, input file missing, status
            (1, ["x"], None, 0),
            (2, [], "doedit.dat", 5),
        ]
        for fd, args, missing, status in cases:
            with self.subTest(closed=fd):
                files = dict(workload(20))
                if missing:
                    files[missing] = None
                normal, closed = self.scratch(files), self.scratch(files)
                self.assertEqual(run(normal, args=args)[0], status)
                code, _, err = run(closed, args=args, command='exec "$0" "$@" %d>&-' % fd)
                self.assertEqual(code, status, err)
                for name in ("l7_out.txt", "binary.bin"):
                    self.assertEqual(closed.read(name), normal.read(name), name)

    def test_second_run_while_the_first_holds_the_lock(self):
        s = self.scratch(workload(20))
        first = self.wait_at_the_question(s)
        before = {name: s.read(name) for name in ("l7_out.txt", "binary.bin")}
        code, _, err = run(s)
        self.assertEqual(code, 16)
        # The box, and the system's word for a lock that is held.
        self.assertEqual(err, box(ANOTHER_RUN) + "l7_out.txt: используется другим запуском программы\r\n")
        for name, content in before.items():
            self.assertEqual(s.read(name), content, name)
        first.stdin.close()
        self.assertEqual(first.wait(timeout=TIMEOUT), 0)
        # Once the first has ended the directory is free again.
        self.assertEqual(run(s)[0], 0)

    def test_lock_held_before_the_report_exists(self):
        # A lock held on an existing report: it is not emptied.
        s = self.scratch(workload(20))
        with open(s.file("l7_out.txt"), "wb") as f:
            f.write(b"kept\r\n")
            fcntl.flock(f, fcntl.LOCK_EX)
            code, _, err = run(s)
        self.assertEqual(code, 16)
        self.assertEqual(s.read("l7_out.txt"), b"kept\r\n")
        self.assertFalse(s.exists("binary.bin"))

    def test_a_data_file_reached_from_another_directory(self):
        # The second run's own directory is free; its data file is the first's.
        cases = [
            # (who holds the data file, how the second directory reaches it)
            ("a run at its question", os.symlink),
            ("a lock of another program", os.link),
        ]
        for holder, link in cases:
            with self.subTest(holder=holder, link=link.__name__):
                first, second = self.scratch(workload(20)), self.scratch(workload(30))
                if holder.startswith("a run"):
                    proc = self.wait_at_the_question(first)
                else:
                    self.assertEqual(run(first)[0], 0)
                    held = open(first.file("binary.bin"), "rb")
                    self.addCleanup(held.close)
                    fcntl.flock(held, fcntl.LOCK_EX)
                link(first.file("binary.bin"), second.file("binary.bin"))
                data = first.read("binary.bin")
                code, _, err = run(second)
                self.assertEqual(code, 16, err)
                self.assertEqual(err, box(DATA_FILE_IN_USE) + "binary.bin: используется другим запуском программы\r\n")
                self.assertEqual(first.read("binary.bin"), data, "the data file was changed")
                if holder.startswith("a run"):
                    proc.stdin.close()
                    self.assertEqual(proc.wait(timeout=TIMEOUT), 0)
                else:
                    held.close()
                # Free again: the second run goes through.
                self.assertEqual(run(second)[0], 0)

    def test_files_of_the_run_are_never_the_same(self):
        data = b"D" * 60
        cases = [
            # the file written, the file it is, a hard link or a symbolic one, status, box
            ("binary.bin", "crat.dat", os.link, 8, NO_CREATE_DATA),
            ("binary.bin", "crat.dat", os.symlink, 8, NO_CREATE_DATA),
            ("binary.bin", "doedit.dat", os.link, 8, NO_CREATE_DATA),
            ("l7_out.txt", "binary.bin", os.link, 2, NO_REPORT),
            ("l7_out.txt", "find01.dat", os.symlink, 2, NO_REPORT),
        ]
        for written, other, link, status, message in cases:
            with self.subTest(written=written, other=other, link=link.__name__):
                s = self.scratch(workload(20))
                with open(s.file("binary.bin"), "wb") as f:
                    f.write(data)
                if written == "binary.bin":
                    os.remove(s.file("binary.bin"))
                # a hard link to the file itself, a symbolic one by its bare name
                link(s.file(other) if link is os.link else other, s.file(written))
                names = sorted(set(os.listdir(s.path)) - {written})
                before = {n: s.read(n) for n in names}
                code, _, err = run(s)
                self.assertEqual(code, status)
                self.assertIn(box(message) + "%s: это тот же файл, что и %s\r\n" % (written, other), err)
                for n in names:
                    self.assertEqual(s.read(n), before[n], n)

    def test_links_that_part_no_files_are_followed(self):
        _, data = Normal.of(20)
        cases = [
            # links made, where the data file ends up
            ({"binary.bin": "elsewhere/data.bin"}, "elsewhere/data.bin"),
            # the report on a device
            ({"l7_out.txt": "/dev/null"}, None),
        ]
        for links, data_at in cases:
            with self.subTest(links=sorted(links)):
                s = self.scratch(workload(20))
                os.mkdir(s.file("elsewhere"))
                for name, target in links.items():
                    os.symlink(target, s.file(name))
                code, _, err = run(s)
                self.assertEqual(code, 0, err)
                if data_at:
                    self.assertEqual(s.read(data_at), data)

    # An editor that saves its file when told to end, after a moment. Its pid
    # file appears only once the trap is set, so the signal never comes early.
    SAVING_EDITOR = ("#!/bin/sh\n"
                     "trap 'sleep 0.3; printf saved >> \"$1\"; exit 0' TERM HUP\n"
                     "echo $$ > editor.pid.tmp; mv editor.pid.tmp editor.pid\n"
                     "while :; do sleep 0.05; done\n")

    def test_signal_during_the_editor_reaches_its_whole_command(self):
        commands = [
            # how the editor is named: itself, through the shell's words, behind a wrapper
            ("itself", "{editor}"),
            ("an assignment first", "LC_ALL=C {editor}"),
            # the shell stays to run what follows (the file's name then goes last, to ":")
            ("a list", '{editor} "$1"; :'),
            ("a wrapper script", "{wrapper}"),
        ]
        for (name, command), sig in [(c, s) for c in commands for s in (signal.SIGTERM, signal.SIGHUP)]:
            with self.subTest(command=name, signal=sig.name):
                s = self.scratch(workload(5))
                s.write_script("editor.sh", self.SAVING_EDITOR)
                s.write_script("wrapper.sh", '#!/bin/sh\n"%s" "$@"\n' % s.file("editor.sh"))
                # The editor gets a UTF-8 copy of the report in a directory under TMPDIR.
                tmp = s.file("tmp")
                os.mkdir(tmp)
                editor = command.format(editor=s.file("editor.sh"), wrapper=s.file("wrapper.sh"))
                proc = start(s, stdin=subprocess.PIPE, env={"EDITOR": editor, "TMPDIR": tmp})
                proc.stdin.write(b"y")
                proc.stdin.close()
                l7term.wait_until(lambda: s.exists("editor.pid"), "the editor never started")
                pid = int(s.read("editor.pid"))
                self.addCleanup(l7term.kill_quietly, pid)
                before = s.read("l7_out.txt")
                proc.send_signal(sig)
                proc.wait(timeout=TIMEOUT)
                proc.stdout.close()
                proc.stderr.close()
                self.assertEqual(proc.returncode, -sig)
                with self.assertRaises(ProcessLookupError, msg="the editor was left running"):
                    os.kill(pid, 0)
                self.assertEqual(os.listdir(tmp), [], "the copy's directory was left behind")
                # what the editor saved on its way out came back into the report
                self.assertEqual(s.read("l7_out.txt"), before + b"saved")

    def test_second_run_while_the_first_is_in_the_editor(self):
        s = self.scratch(workload(20))
        s.write_script("editor.sh", "#!/bin/sh\n: > editor.started\n"
                                    "while [ ! -e go ]; do sleep 0.02; done\nprintf edit >> \"$1\"\n")
        first = start(s, stdin=subprocess.PIPE, env={"EDITOR": s.file("editor.sh")})
        self.addCleanup(first.kill)
        first.stdin.write(b"y")
        first.stdin.close()
        l7term.wait_until(lambda: s.exists("editor.started"), "the editor never started")
        before = {name: s.read(name) for name in ("l7_out.txt", "binary.bin")}
        code, _, err = run(s)
        self.assertEqual(code, 16, err)
        for name, content in before.items():
            self.assertEqual(s.read(name), content, name)
        with open(s.file("go"), "w"):
            pass
        self.assertEqual(first.wait(timeout=TIMEOUT), 0)
        self.assertEqual(s.read("l7_out.txt"), before["l7_out.txt"] + b"edit")

    def test_control_bytes_reach_redirected_output_unchanged(self):
        s = self.scratch({"crat.dat": "\x1b[2J\x7f\nT\n1\n2\n3\n"})
        code, out, _ = run(s, args=["x"])
        self.assertEqual(code, 0)
        self.assertIn(b'"\x1b[2J\x7f" => "\x1b[2J\x7f"', out)
        self.assertIn(b"\x1b[2J\x7f", s.read("l7_out.txt"))


class ControlBytesOnTheTerminal(PaneTest):

    def test_escape_in_a_name_is_shown_in_caret_notation(self):
        # ESC [ 2 J would clear the screen, ESC c reset the terminal.
        s = self.scratch({"crat.dat": "\x1b[2J\x7f\nA\x1bcB\n1\n2\n3\n"})
        pane = self.pane(s, "x")
        text = pane.wait_question().text()
        self.assertIn('Применение фильтра: "x" => "x"', text)  # the screen was not cleared after it
        self.assertIn('"^[[2J^?" => "^[[2J^?"', text)
        self.assertIn('"A^[cB" => "A^[cB"', text)
        self.assertIn(l7term.cp866("\x1b[2J\x7f"), s.read("l7_out.txt"))


if __name__ == "__main__":
    l7term.main()
