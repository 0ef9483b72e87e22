"""Runs held in the middle of a stage. One input file is a FIFO that the test
writes piece by piece, at L7_THREADS=1: after each piece it waits until the
program has read all of it and waits in a read of the FIFO for more, so the
test knows exactly what the run has been given. Held so, the run is looked at
from outside: what was flushed must already be in the files; a signal must
keep exactly the records given and a report that is a prefix of the normal
one; links made while the run waits must be refused by the stage that opens
them next; and bytes another program adds to the data file meanwhile must
neither misalign the append's records nor pass unseen."""

import fcntl
import os
import resource
import signal
import struct
import subprocess
import termios
import unittest

import l7term
from l7term import L7_BIN, TIMEOUT, Scratch, box_lines


def box(message):
    return "\r\n".join(box_lines(message)) + "\r\n"


def environment():
    env = {k: v for k, v in os.environ.items()
           if k not in ("LC_ALL", "LC_CTYPE", "VISUAL", "EDITOR", "NO_COLOR", "L7_TEXT_CHARSET")}
    env["LANG"] = "C.UTF-8"
    env["L7_THREADS"] = "1"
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

    def __init__(self, scratch, fifo):
        self.scratch = scratch
        self.path = scratch.file(fifo)
        if os.path.lexists(self.path):
            os.remove(self.path)
        os.mkfifo(self.path)
        self.fd = os.open(self.path, os.O_RDWR)
        self.proc = subprocess.Popen([L7_BIN], cwd=scratch.path, env=environment(), stdin=subprocess.DEVNULL,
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
        while data:
            piece, data = data[:16384], data[16384:]
            os.write(self.fd, piece)
            l7term.wait_until(lambda: self.unread() == 0 and self.waits_in_read(),
                              "the program never read what it was given", fail=self.ended)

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

    def held(self, files, fifo):
        s = Scratch({k: v for k, v in files.items() if k != fifo})
        self.addCleanup(s.cleanup)
        run = HeldRun(s, fifo)
        self.addCleanup(run.close)
        return s, run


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


class LinksMadeWhileARunWaits(HeldRunTest):
    """A link made between two stages is refused by the stage that opens it:
    the stage's box, its status, the same-file line, and the other file as
    it was."""

    def test_the_stage_that_opens_the_link_refuses_it(self):
        cases = [
            # (held input, the name replaced, made into, status, box, the file it is)
            # the data file made the append's input while the creation runs
            ("crat.dat", "binary.bin", "symlink:add.dat", 4,
             "Ошибка открытия бинарного файла для дополнения", "add.dat"),
            # ... the correction's input while the search runs
            ("find02.dat", "binary.bin", "symlink:doedit.dat", 6,
             "Ошибка открытия файла для его коррекции", "doedit.dat"),
            # an input made the data file of this run while the append runs
            ("add.dat", "find01.dat", "link:binary.bin", 10,
             "Ошибка открытия файла данных для поиска 01", "binary.bin"),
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

    def test_an_input_fifo_serves_as_its_file(self):
        # The creation reads the FIFO as it would the file.
        report, data = run_whole(FILES)
        s, run = self.held(FILES, "crat.dat")
        run.feed(FILES["crat.dat"])
        run.let_go()
        code, err = run.finish()
        self.assertEqual(code, 0, err)
        self.assertEqual((s.read("l7_out.txt"), s.read("binary.bin")), (report, data))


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
