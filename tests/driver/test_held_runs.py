"""Runs held in the middle of a stage. One input file is a FIFO that the test
writes piece by piece, at L7_THREADS=1: after each piece it waits until the
program has read all of it and waits in a read of the FIFO for more, so the
test knows exactly what the run has been given. Held so, the run is looked at
from outside: what was flushed must already be in the files; a signal must
keep exactly the records given and a report that is a prefix of the normal
one, also when a second deadly signal comes while the first one's write-out
waits on a report that takes no more; links made while the run waits must be
refused by the stage that opens them next; and bytes another program adds to
the data file meanwhile must neither misalign the append's records nor pass
unseen."""

import fcntl
import os
import resource
import select
import signal
import struct
import subprocess
import termios
import threading
import time
import tty
import unittest

import l7term
from l7term import L7_BIN, TIMEOUT, Scratch, box_lines


def box(message):
    return "\r\n".join(box_lines(message)) + "\r\n"


def environment(threads=1):
    env = {k: v for k, v in os.environ.items()
           if k not in ("LC_ALL", "LC_CTYPE", "VISUAL", "EDITOR", "NO_COLOR", "L7_TEXT_CHARSET")}
    env["LANG"] = "C.UTF-8"
    env["L7_THREADS"] = str(threads)
    return env


def records(first, count, section="S"):
    return "".join("%s%d\nT%d\n1.5\n%d\n%d\n" % (section, i % 7, i, 100 + i, i % 50)
                   for i in range(first, first + count))


FILES = {
    "crat.dat": records(0, 40),
    "add.dat": records(100, 10, "A"),
    "find01.dat": "T3\nT105\nnobody\n",
    "find02.dat": "S3\n0\n\n130\n",
    "doedit.dat": "S3\n1234\nA4\n7\nnone\n1\n",
}


def run_whole(files):
    """The report and the data file of an undisturbed run on `files`."""
    s = Scratch(files)
    try:
        proc = subprocess.run([L7_BIN], cwd=s.path, env=environment(), stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, start_new_session=True,
                              timeout=TIMEOUT)
        assert proc.returncode == 0, proc.stderr
        return s.read("l7_out.txt"), s.read("binary.bin")
    finally:
        s.cleanup()


class HeldRun:
    """The program in a scratch directory with the input `fifo` a FIFO that
    the test holds open at both ends: the program's open finds a writer, so
    its reads wait for what the test writes, and the input ends only when
    the test lets go."""

    def __init__(self, scratch, fifo, stages=None, threads=1):
        self.scratch = scratch
        self.path = scratch.file(fifo)
        if os.path.lexists(self.path):
            os.remove(self.path)
        os.mkfifo(self.path)
        self.fd = os.open(self.path, os.O_RDWR)
        argv = [os.environ["L7_STAGE_RUNNER"], *stages] if stages else [L7_BIN]
        self.proc = subprocess.Popen(argv, cwd=scratch.path, env=environment(threads), stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True,
                                     preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_CORE, (0, 0)))

    def unread(self):
        return struct.unpack("i", fcntl.ioctl(self.fd, termios.FIONREAD, b"\0\0\0\0"))[0]

    def waits_in_read(self):
        """Whether the program sleeps in a system call on its descriptor of
        the FIFO (a read: the FIFO is all it has of it) with nothing left
        unread."""
        pid = self.proc.pid
        try:
            with open("/proc/%d/syscall" % pid) as f:
                fields = f.read().split()
            with open("/proc/%d/stat" % pid) as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
            if len(fields) < 2 or fields[0] == "running" or state != "S":
                return False
            return os.readlink("/proc/%d/fd/%d" % (pid, int(fields[1], 16))) == self.path
        except (OSError, ValueError):
            return False

    def feed(self, text):
        """Writes `text` and returns once the program has read all of it and
        waits for more."""
        data = text.encode("cp866")
        while True:
            piece, data = data[:16384], data[16384:]
            os.write(self.fd, piece)
            l7term.wait_until(lambda: self.unread() == 0 and self.waits_in_read(),
                              "the program never read what it was given", fail=self.ended)
            if not data:
                break

    def ended(self):
        return "the program ended" if self.proc.poll() is not None else None

    def let_go(self):
        """The input ends; the run goes on."""
        os.close(self.fd)
        self.fd = None

    def finish(self):
        out, err = self.proc.communicate(timeout=TIMEOUT)
        return self.proc.returncode, err.decode("utf-8", "replace")

    def close(self):
        if self.fd is not None:
            os.close(self.fd)
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.communicate()


class HeldRunTest(unittest.TestCase):

    def held(self, files, fifo, stages=None, threads=1, before_start=None):
        s = Scratch({k: v for k, v in files.items() if k != fifo})
        self.addCleanup(s.cleanup)
        if before_start:
            before_start(s)
        run = HeldRun(s, fifo, stages, threads)
        self.addCleanup(run.close)
        return s, run


def waits_on(pid, path):
    """Whether a thread of `pid` sleeps in a system call on a descriptor of
    `path`."""
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/syscall" % (pid, task)) as f:
                fields = f.read().split()
            if len(fields) > 1 and fields[0] != "running" and \
                    os.readlink("/proc/%d/fd/%d" % (pid, int(fields[1], 16))) == path:
                return True
        except (OSError, ValueError):
            pass
    return False


def signal_pending(pid, sig):
    """Whether `sig` waits, held, for the process `pid`."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("ShdPnd:"):
                return bool(int(line.split()[1], 16) & (1 << (sig - 1)))
    return False


class ReportTerminal:
    """A pseudo-terminal in raw mode, its bytes passed unchanged, that the
    report is linked to: the test reads everything written to it, and while
    the test does not read it, a write to it waits once its buffer is full."""

    def __init__(self):
        self.master, self.slave = os.openpty()
        tty.setraw(self.slave)
        self.name = os.ttyname(self.slave)
        self.got = bytearray()
        self.stop = threading.Event()
        self.reader = threading.Thread(target=self.read_until_stopped)
        self.reader.start()

    def read_until_stopped(self):
        while not self.stop.is_set():
            r, _, _ = select.select([self.master], [], [], 0.02)
            if r:
                self.got += os.read(self.master, 65536)

    def stall(self, fill):
        """Reading stops; with `fill`, the terminal's buffer is filled up
        first, so that the next write waits at once. Returns what was read."""
        self.stop.set()
        self.reader.join()
        while select.select([self.master], [], [], 0.1)[0]:
            self.got += os.read(self.master, 65536)
        read = bytes(self.got)
        self.filler = 0
        self.before_filler = len(read)
        if fill:
            # Until not a byte more goes in, also once the terminal has
            # moved what it holds on towards its reader.
            os.set_blocking(self.slave, False)
            quiet = 0
            while quiet < 3:
                before = self.filler
                for size in (4096, 256, 1):
                    try:
                        while True:
                            self.filler += os.write(self.slave, b"\0" * size)
                    except BlockingIOError:
                        pass
                quiet = quiet + 1 if self.filler == before else 0
                time.sleep(0.05)
        os.close(self.slave)
        self.slave = None
        return read

    def read_to_the_end(self):
        """Everything, once the program has closed the terminal too; without
        the filler."""
        while True:
            if not select.select([self.master], [], [], TIMEOUT)[0]:
                raise AssertionError("the program never closed the report")
            try:
                data = os.read(self.master, 65536)
            except OSError:  # no writer is left: all is read
                break
            if not data:
                break
            self.got += data
        at, end = self.before_filler, self.before_filler + self.filler
        assert self.got[at:end] == b"\0" * self.filler, "the filler is not where it was written"
        return bytes(self.got[:at] + self.got[end:])

    def close(self):
        self.stop.set()
        if self.reader.is_alive():
            self.reader.join()
        for fd in (self.master, self.slave):
            if fd is not None:
                os.close(fd)


class SignalInTheMiddleOfAStage(HeldRunTest):

    def test_a_signal_keeps_the_records_given_and_whole_lines(self):
        cases = [
            # (the held input, what it is given, signal)
            ("crat.dat", records(0, 5), signal.SIGINT),
            # past one chunk of rows, which the report then holds
            ("crat.dat", records(0, 3000), signal.SIGTERM),
            ("add.dat", records(100, 7, "A"), signal.SIGHUP),
            # corrections go to the data file as they are read
            ("doedit.dat", "S3\n1234\nA4\n7\n", signal.SIGQUIT),
        ]
        for fifo, given, sig in cases:
            with self.subTest(held=fifo, signal=sig.name):
                # Without corrections the data file only grows, so what a cut
                # run leaves is a prefix of it.
                files = dict(FILES, **{"doedit.dat": ""})
                files[fifo] = given
                report, data = run_whole(files)
                s, run = self.held(files, fifo)
                run.feed(given)
                flushed_report, flushed_data = s.read("l7_out.txt"), s.read("binary.bin")
                # What the run flushed is in the files, and is what the
                # normal run has there.
                self.assertTrue(report.startswith(flushed_report), "the report on disk is no prefix")
                self.assertTrue(data.startswith(flushed_data), "the data file on disk is no prefix")
                if fifo == "add.dat":
                    # The append's head lines are flushed one by one.
                    self.assertTrue(flushed_report.endswith(l7term.cp866(
                        "╠══════════╬══════════╬══════════════╬═══════════════╬═════════════╣\r\n")))
                    self.assertEqual(len(flushed_data), 30 * 40, "the created records are not all in the file")
                if fifo == "doedit.dat":
                    self.assertEqual(flushed_data, data, "a correction is not in the file yet")
                run.proc.send_signal(sig)
                status, _ = run.finish()
                self.assertEqual(status, -sig)
                got_report, got_data = s.read("l7_out.txt"), s.read("binary.bin")
                given_records = given.count("\n") // 5 if fifo != "doedit.dat" else 0
                kept = {"crat.dat": given_records, "add.dat": 40 + given_records, "doedit.dat": 50}[fifo]
                self.assertEqual(len(got_data), 30 * kept)
                self.assertTrue(data.startswith(got_data), "the data file is no prefix of the normal one")
                self.assertTrue(got_report.endswith(b"\r\n"), "the report ends inside a line")
                self.assertTrue(report.startswith(got_report), "the report is no prefix of the normal one")
                self.assertGreaterEqual(len(got_report), len(flushed_report), "flushed lines were lost")
                self.assertLess(len(got_report), len(report), "the signal came after the run")
                if len(given) > 2048 * 30:
                    self.assertIn(l7term.cp866("║T2047"), got_report, "the first chunk of rows was lost")


class TwoSignalsWhileTheWriteOutWaits(HeldRunTest):
    """A second deadly signal while the write-out at the first one waits in
    its write to the report, a terminal whose reader has stalled: the
    write-out goes on when the reader does, every pending line and record
    reaches its file once, and the process ends by the first signal."""

    def test_every_line_and_record_is_written_once(self):
        queries = "".join("T%d\n" % i if i % 7 == 0 else "x%d\n" % i for i in range(2000))
        cases = [
            # (the held input, what it is given, threads, first signal, second signal, fill)
            # the trainer search's answers pending: more than the terminal's
            # buffer, so that the first write-out has written part of them
            ("find01.dat", queries, 1, signal.SIGINT, signal.SIGTERM, False),
            ("find01.dat", queries, 1, signal.SIGINT, signal.SIGHUP, False),
            ("find01.dat", queries, 4, signal.SIGHUP, signal.SIGQUIT, False),
            # a second signal that comes first in the signals' order
            ("find01.dat", queries, 1, signal.SIGTERM, signal.SIGINT, False),
            # records pending in the data file, behind a few report lines
            # that wait in a full terminal
            ("crat.dat", records(0, 5), 1, signal.SIGTERM, signal.SIGINT, True),
            ("crat.dat", records(0, 5), 4, signal.SIGINT, signal.SIGTERM, True),
        ]
        for fifo, given, threads, first, second, fill in cases:
            with self.subTest(held=fifo, threads=threads, signals=(first.name, second.name)):
                files = dict(FILES, **{"doedit.dat": ""})
                files[fifo] = given
                report, data = run_whole(files)
                terminal = ReportTerminal()
                self.addCleanup(terminal.close)
                s, run = self.held(files, fifo, threads=threads,
                                   before_start=lambda s: os.symlink(terminal.name, s.file("l7_out.txt")))
                run.feed(given)
                before = terminal.stall(fill)
                run.proc.send_signal(first)
                l7term.wait_until(lambda: waits_on(run.proc.pid, terminal.name),
                                  "the write-out never waited on the report", fail=run.ended)
                run.proc.send_signal(second)
                # Held while the write-out runs; without a hold, a second
                # write-out would be under way by now.
                deadline = time.monotonic() + 1
                while not signal_pending(run.proc.pid, second) and time.monotonic() < deadline:
                    time.sleep(0.01)
                got_report = terminal.read_to_the_end()
                status, _ = run.finish()
                self.assertTrue(report.startswith(got_report), "the report is no prefix of the normal one")
                self.assertTrue(got_report.endswith(b"\r\n"), "the report ends inside a line")
                self.assertGreater(len(got_report), len(before), "nothing pending was written")
                got_data = s.read("binary.bin")
                if fifo == "crat.dat":
                    self.assertEqual(len(got_data), 30 * 5, "records lost or written twice")
                    self.assertTrue(data.startswith(got_data), "the data file is no prefix of the normal one")
                else:
                    self.assertEqual(got_data, data)
                    self.assertIn(l7term.cp866('Ищем тренера - "x1999"\r\n'), got_report,
                                  "the last answer is not in the report")
                self.assertEqual(status, -first)


class LinksMadeWhileARunWaits(HeldRunTest):
    """A link made between two stages is refused by the stage that opens it:
    the stage's box, its status, the same-file line (or, for the data file,
    that it was replaced), and the other file as it was."""

    def test_the_stage_that_opens_the_link_refuses_it(self):
        cases = [
            # (held input, the name replaced, made into, status, box, the file it is)
            # the data file made the append's input while the creation runs:
            # the listing after the creation finds it
            ("crat.dat", "binary.bin", "symlink:add.dat", 9,
             "Ошибка открытия бинарного файла для чтения", "add.dat"),
            # ... the correction's input while the search runs
            ("find02.dat", "binary.bin", "symlink:doedit.dat", 6,
             "Ошибка открытия файла для его коррекции", "doedit.dat"),
        ]
        for fifo, name, made, status, message, other in cases:
            with self.subTest(held=fifo, replaced=name):
                s, run = self.held(FILES, fifo)
                run.feed(FILES[fifo])
                how, target = made.split(":")
                temp = s.file("new.tmp")
                if how == "symlink":
                    os.symlink(target, temp)
                else:
                    os.link(s.file(target), temp)
                os.rename(temp, s.file(name))
                before = s.read(other)
                run.let_go()
                code, err = run.finish()
                self.assertEqual(code, status, err)
                self.assertEqual(err, box(message) + "%s: это тот же файл, что и %s\r\n" % (name, other))
                if other != "binary.bin":
                    self.assertEqual(s.read(other), before, other + " was changed")

    def test_a_later_open_of_the_data_file_finds_the_file_of_the_first(self):
        # binary.bin renamed over by a link to another file (another run's data
        # file, or an input of this run) while the run waits: the next open of
        # the data file refuses it and nothing is written to the other file.
        replaced = "binary.bin: заменён другим файлом во время запуска\r\n"
        cases = [
            # (stages, None: a whole run; the held input; the file linked; status; box; the line)
            (None, "crat.dat", "other.bin", 9, "Ошибка открытия бинарного файла для чтения", replaced),
            (["create", "append"], "crat.dat", "other.bin", 4,
             "Ошибка открытия бинарного файла для дополнения", replaced),
            (["create", "find_by_trainer"], "crat.dat", "other.bin", 11,
             "Ошибка открытия бинарного файла для поиска 01", replaced),
            (None, "find02.dat", "other.bin", 1, "Ошибка открытия бинарного файла для чтения в поиске 2", replaced),
            (None, "doedit.dat", "other.bin", 6, "Ошибка открытия файла для его коррекции", replaced),
            # the correction's input: the append and the correction must not write into it
            (["create", "append"], "crat.dat", "doedit.dat", 4, "Ошибка открытия бинарного файла для дополнения",
             "binary.bin: это тот же файл, что и doedit.dat\r\n"),
            (["create", "correct_costs"], "crat.dat", "doedit.dat", 6, "Ошибка открытия файла для его коррекции",
             "binary.bin: это тот же файл, что и doedit.dat\r\n"),
        ]
        other_records = b"".join(struct.pack("<10s10sffh", b"X\0", b"Y\0", 1.0, 100.0, 1) for _ in range(3))
        for stages, fifo, target, status, message, line in cases:
            with self.subTest(stages=stages, held=fifo, linked=target):
                s, run = self.held(dict(FILES, **{"other.bin": other_records}), fifo, stages)
                # The creation has opened the data file; the search and the
                # correction open it at their first query.
                first_query = {"crat.dat": records(0, 1), "find02.dat": "S3\n", "doedit.dat": "S3\n"}[fifo]
                run.feed(first_query)
                temp = s.file("new.tmp")
                os.link(s.file(target), temp)
                os.rename(temp, s.file("binary.bin"))
                before = s.read(target)
                os.write(run.fd, FILES[fifo][len(first_query):].encode("cp866"))  # read or not: the open refuses
                run.let_go()
                code, err = run.finish()
                self.assertEqual(code, status, err)
                self.assertEqual(err, box(message) + line)
                self.assertEqual(s.read(target), before, target + " was changed")

    def test_a_data_file_gone_at_a_later_open_is_made_anew(self):
        # The append makes a missing data file, as its open does, and the
        # correction after it finds that file: the run's data file from then on.
        s, run = self.held(FILES, "crat.dat", ["create", "append", "correct_costs"])
        run.feed(FILES["crat.dat"])
        os.remove(s.file("binary.bin"))
        run.let_go()
        code, err = run.finish()
        self.assertEqual(code, 0, err)
        data = s.read("binary.bin")
        self.assertEqual(len(data), 30 * 10)  # the append's records alone
        self.assertEqual(struct.unpack("<f", data[2 * 30 + 24:2 * 30 + 28])[0], 7.0)  # the first A4's cost corrected

    def test_an_input_renamed_over_after_the_start_changes_nothing(self):
        # find01.dat made a link to the data file while the append runs: the
        # search reads the find01.dat the run found at its start.
        report, data = run_whole(FILES)
        s, run = self.held(FILES, "add.dat")
        run.feed(FILES["add.dat"])
        os.link(s.file("binary.bin"), s.file("new.tmp"))
        os.rename(s.file("new.tmp"), s.file("find01.dat"))
        run.let_go()
        code, err = run.finish()
        self.assertEqual(code, 0, err)
        self.assertEqual(s.read("l7_out.txt"), report)

    def test_an_input_fifo_serves_as_its_file(self):
        # The creation reads the FIFO as it would the file.
        report, data = run_whole(FILES)
        s, run = self.held(FILES, "crat.dat")
        run.feed(FILES["crat.dat"])
        run.let_go()
        code, err = run.finish()
        self.assertEqual(code, 0, err)
        self.assertEqual((s.read("l7_out.txt"), s.read("binary.bin")), (report, data))

    def test_a_long_stage_shows_no_progress_without_a_terminal(self):
        # Held for three seconds, a record at a time: long enough for the
        # progress line on a terminal; here standard error gets only the
        # completion message.
        s, run = self.held(FILES, "crat.dat")
        given = FILES["crat.dat"].splitlines(keepends=True)
        deadline = time.monotonic() + 3.0
        for k in range(0, len(given), 5):
            run.feed("".join(given[k:k + 5]))
            time.sleep(max(0.0, (deadline - time.monotonic()) / ((len(given) - k) / 5)))
        run.let_go()
        code, err = run.finish()
        self.assertEqual(code, 0, err)
        self.assertEqual(err, "\n\nОбработка данных успешно завершена!\n")


class ADataFileChangedBehindTheRun(HeldRunTest):
    """Another program that ignores the run's lock adds bytes to the data file
    while the run waits in a stage."""

    PIECE = b"12345"
    APPEND_BOX = "Ошибка открытия бинарного файла для дополнения"
    NOT_ALL_READ = "\n\nОбработка данных завершена, но не все данные прочитаны!\n"

    def piece_warning(self):
        return "Внимание: binary.bin: в конце файла неполная запись (байт: 5), она не вошла в список\r\n"

    def add_bytes(self, s, data):
        with open(s.file("binary.bin"), "ab") as f:
            f.write(data)

    def test_the_append_writes_where_the_run_left_the_file(self):
        # The append has opened the data file and read add.dat's first line:
        # its records land behind the created ones, over the bytes added.
        # Without records to append the bytes stay: each listing after warns
        # of them, and the run ends with 15.
        cases = [
            # (add.dat, status, warnings of the listings)
            (FILES["add.dat"], 0, 0),
            ("\n", 15, 2),
        ]
        for given, status, warnings in cases:
            with self.subTest(records=given.count("\n") // 5):
                files = dict(FILES, **{"add.dat": given})
                report, data = run_whole(files)
                s, run = self.held(files, "add.dat")
                first, rest = given.split("\n", 1)
                run.feed(first + "\n")
                self.add_bytes(s, self.PIECE)
                run.feed(rest)
                run.let_go()
                code, err = run.finish()
                self.assertEqual(code, status, err)
                piece = self.PIECE if warnings else b""
                self.assertEqual(s.read("binary.bin"), data + piece)
                self.assertEqual(s.read("l7_out.txt"), report)
                ending = self.NOT_ALL_READ if warnings else "\n\nОбработка данных успешно завершена!\n"
                self.assertEqual(err, self.piece_warning() * warnings + ending)

    def test_an_append_refuses_a_data_file_of_another_size(self):
        # While the creation waits for crat.dat, the data file is written past
        # where the creation's records will end: the listing warns of the
        # piece left behind them, and the append refuses the file untouched.
        report, data = run_whole(dict(FILES, **{"doedit.dat": ""}))  # the created records as they stay
        created = 30 * 40
        s, run = self.held(FILES, "crat.dat")
        run.feed(FILES["crat.dat"])
        self.add_bytes(s, b"\0" * created + self.PIECE)
        run.let_go()
        code, err = run.finish()
        self.assertEqual(code, 4, err)
        self.assertEqual(err, self.piece_warning() + box(self.APPEND_BOX) +
                         "binary.bin: изменён другой программой\r\n")
        self.assertEqual(s.read("binary.bin"), data[:created] + self.PIECE)
        title = l7term.cp866("\r\n\r\n\t\tДополнение файла новыми записями\r\n")
        self.assertEqual(s.read("l7_out.txt"), report[:report.index(title) + len(title)])


if __name__ == "__main__":
    unittest.main()
