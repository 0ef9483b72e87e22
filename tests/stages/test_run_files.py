"""The run's files as the run finds them once they are open: a type the
file's role cannot use (a FIFO, a socket or a device where a regular file must
be), a read that fails, a file that turns out to be another file of the run
only after its open, and a data file whose last record is cut short, which
the listing leaves out with a warning.

Every run here must end within a few seconds: no open may wait for a FIFO's
other end (an input FIFO's reads wait for its writer, as reads do). The cases a whole run cannot reach (the report opened without its
check, a stage on its own) run single stages through stage_runner."""

import errno
import fcntl
import os
import socket
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from l7run import (  # noqa: E402
    CREATE_TITLE, HEAD, LISTING_TITLE, SECTION_SEARCH_TITLE, TRAINER_SEARCH_TITLE, Rec, box, expected_report,
    five_files, listing, read_bytes, reason, record, report, report_text, row, run, run_stages, scratch, trainer_query,
    write_bytes, write_text)

SECONDS = 10

BOX = Rec("Бокс", "Петров", "2", "150.5", "8")
SWIM = Rec("Плавание", "Иванов", "1.5", "200", "12")
FILES = five_files(BOX, SWIM, "Иванов", "Бокс\n100", "Бокс\n99")

NO_REPORT = "Ошибка при открытии файла результатов"
PRESS_KEY = "Нажмите любую клавишу...\r\n"
NO_CREATE_DATA = "Ошибка открытия бинарного файла дял его создания"
READ_ERROR = "Ошибка чтения файла"
DATA_BOXES = {
    # stage: (the box when its data file does not open, status)
    "create": (NO_CREATE_DATA, 8),
    "list": ("Ошибка открытия бинарного файла для чтения", 9),
    "append": ("Ошибка открытия бинарного файла для дополнения", 4),
    "find_by_trainer": ("Ошибка открытия бинарного файла для поиска 01", 11),
    "find_by_section_and_cost": ("Ошибка открытия бинарного файла для чтения в поиске 2", 1),
    "correct_costs": ("Ошибка открытия файла для его коррекции", 6),
}


def not_regular(name):
    return "%s: не обычный файл\r\n" % name


def same_file(name, other):
    return "%s: это тот же файл, что и %s\r\n" % (name, other)


def inputs(d, files=FILES):
    for name, text in files.items():
        write_text(d, name, text)


def path(d, name):
    return os.path.join(d, name)


def make_fifo(d, name):
    os.mkfifo(path(d, name))


def make_socket(d, name):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.bind(path(d, name))
    return s


class OddFileTypesTest(unittest.TestCase):
    """The data file must be a regular file, the report a regular file or a
    character device; anything else fails its open at once, with the open's
    box, "не обычный файл" and its status."""

    def test_outputs_that_are_not_files_fail_their_open(self):
        cases = [
            # (the output, what stands there)
            ("binary.bin", "fifo"),
            ("binary.bin", "fifo with a reader"),
            ("binary.bin", "socket"),
            ("binary.bin", "/dev/zero"),
            ("binary.bin", "/dev/null"),
            ("binary.bin", "/dev/full"),
            ("l7_out.txt", "fifo"),
            ("l7_out.txt", "fifo with a reader"),
            ("l7_out.txt", "socket"),
        ]
        for name, what in cases:
            with self.subTest(file=name, what=what), scratch() as d:
                inputs(d)
                reader = None
                if what.startswith("fifo"):
                    make_fifo(d, name)
                    if what.endswith("reader"):
                        reader = os.open(path(d, name), os.O_RDONLY | os.O_NONBLOCK)
                        self.addCleanup(os.close, reader)
                elif what == "socket":
                    self.addCleanup(make_socket(d, name).close)
                else:
                    os.symlink(what, path(d, name))
                result = run(d, timeout=SECONDS)
                if name == "binary.bin":
                    self.assertEqual(result.status, 8)
                    self.assertEqual(result.stderr, box(NO_CREATE_DATA) + not_regular(name))
                    self.assertEqual(report_text(d), expected_report(CREATE_TITLE))
                else:
                    self.assertEqual(result.status, 2)
                    self.assertEqual(result.stderr, box(NO_REPORT) + not_regular(name) + PRESS_KEY)
                    self.assertFalse(os.path.lexists(path(d, "binary.bin")))
                if reader is not None:
                    self.assertEqual(os.read(reader, 1), b"", "something was written to the FIFO")

    def test_every_stage_refuses_a_data_file_that_is_a_fifo(self):
        for stage, (message, status) in DATA_BOXES.items():
            with self.subTest(stage=stage), scratch() as d:
                inputs(d)
                make_fifo(d, "binary.bin")
                result = run_stages(d, stage, timeout=SECONDS)
                self.assertEqual(result.status, status)
                self.assertEqual(result.stderr, box(message) + not_regular("binary.bin"))

    def test_files_that_serve_their_role(self):
        # The report on a character device; an input FIFO whose writer comes
        # only after the run has opened it: its reads wait for the writer,
        # and the run reads what it wrote, as from a file.
        with scratch() as d:
            inputs(d)
            self.assertEqual(run(d).status, 0)
            normal = read_bytes(d, "binary.bin")
            normal_report = report(d)
        with scratch() as d:
            inputs(d)
            os.symlink("/dev/null", path(d, "l7_out.txt"))
            result = run(d, timeout=SECONDS)
            self.assertEqual(result.status, 0, result.stderr)
            self.assertEqual(read_bytes(d, "binary.bin"), normal)
        with scratch() as d:
            inputs(d, {k: v for k, v in FILES.items() if k != "find01.dat"})
            make_fifo(d, "find01.dat")
            wrote = []

            def write_late():
                deadline = time.monotonic() + SECONDS
                while time.monotonic() < deadline:
                    try:  # opens once the run holds the FIFO open for reading
                        fd = os.open(path(d, "find01.dat"), os.O_WRONLY | os.O_NONBLOCK)
                    except OSError as e:
                        if e.errno != errno.ENXIO:
                            raise
                        time.sleep(0.01)
                        continue
                    time.sleep(0.2)  # the run is in its first read by now
                    os.write(fd, FILES["find01.dat"].encode("cp866"))
                    os.close(fd)
                    wrote.append(True)
                    return

            writer = threading.Thread(target=write_late)
            writer.start()
            result = run(d, timeout=SECONDS)
            writer.join()
            self.assertEqual(wrote, [True])
            self.assertEqual(result.status, 0, result.stderr)
            self.assertEqual(report(d), normal_report)


class DevicesTest(unittest.TestCase):
    """An input must come to an end: a device whose reads never end (zeros,
    random bytes) fails the input's open at once; the null device is an empty
    input. Devices are every program's: never locked, never the same file as
    another of the run's."""

    INPUT_BOXES = {
        "crat.dat": ("Ошибка при открытии файла данных", 7),
        "add.dat": ("Ошибка открытия файла данных для дополнения", 3),
        "find01.dat": ("Ошибка открытия файла данных для поиска 01", 10),
        "find02.dat": ("Ошибка открытия файла данных для поиск 2", 12),
        "doedit.dat": ("Ошибка открытия файла данных для коррекции", 5),
    }

    def test_inputs_that_never_end_fail_their_open(self):
        cases = [(name, "/dev/zero") for name in self.INPUT_BOXES] + [
            ("find01.dat", "/dev/full"), ("crat.dat", "/dev/urandom")]
        for name, device in cases:
            for args in ((), ("--check",)):
                with self.subTest(input=name, device=device, args=args), scratch() as d:
                    inputs(d, {k: v for k, v in FILES.items() if k != name})
                    os.symlink(device, path(d, name))
                    result = run(d, *args, timeout=SECONDS)
                    message, status = self.INPUT_BOXES[name]
                    self.assertEqual(result.status, status)
                    if args:
                        self.assertIn(name + ": не открыт: не обычный файл\n", result.stdout)
                    else:
                        self.assertEqual(result.stderr, box(message) + not_regular(name))
                        self.assertLess(len(report(d)), 100000)

    def test_devices_that_serve(self):
        # The report, an input and the append's input all the null device,
        # while another program holds a lock on it: the run goes through, and
        # the null add.dat appends nothing.
        with scratch() as d:
            inputs(d, dict(FILES, **{"add.dat": ""}))
            self.assertEqual(run(d).status, 0)
            expected = read_bytes(d, "binary.bin")
        holder = os.open("/dev/null", os.O_RDONLY)
        self.addCleanup(os.close, holder)
        fcntl.flock(holder, fcntl.LOCK_EX | fcntl.LOCK_NB)
        with scratch() as d:
            inputs(d)
            for name in ("l7_out.txt", "add.dat", "find01.dat"):
                if os.path.exists(path(d, name)):
                    os.remove(path(d, name))
                os.symlink("/dev/null", path(d, name))
            result = run(d, timeout=SECONDS)
            self.assertEqual(result.status, 0, result.stderr)
            self.assertEqual(read_bytes(d, "binary.bin"), expected)


class StandardStreamsTest(unittest.TestCase):
    """Standard output or error opened on the data file or the report: the
    program writes nothing at all, says so where it can be seen (standard
    error, when that is not the file) and ends with the status of that
    file's open; an export into a closed standard output is a write failure."""

    def streams_run(self, d, args, stdout, stderr):
        # stdout/stderr: ("append" | "readwrite", name), "closed", or None for a pipe
        opened = {}

        def descriptor(stream):
            if stream is None or stream == "closed":
                return subprocess.PIPE
            how, name = stream
            flags = os.O_WRONLY | os.O_APPEND if how == "append" else os.O_RDWR
            fd = os.open(path(d, name), flags)
            opened[stream] = fd
            return fd

        out = descriptor(stdout)
        err = out if stderr == stdout and stdout is not None else descriptor(stderr)
        preexec = (lambda: os.close(1)) if stdout == "closed" else None
        proc = subprocess.run([os.environ["L7_BIN"], *args], cwd=d, stdin=subprocess.DEVNULL, stdout=out,
                              stderr=err, env=dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8"),
                              start_new_session=True, timeout=SECONDS, preexec_fn=preexec)
        for fd in opened.values():
            os.close(fd)
        return proc.returncode, (proc.stderr or b"").decode("utf-8")

    def test_a_standard_stream_that_is_a_file_of_the_program(self):
        is_data = "стандартный вывод — это binary.bin\r\n"
        cases = [
            # (arguments, standard output, standard error, status, standard error's text)
            (("--csv",), ("append", "binary.bin"), None, 9, is_data),
            (("--json",), ("readwrite", "binary.bin"), None, 9, is_data),
            (("--json",), ("append", "l7_out.txt"), None, 9, "стандартный вывод — это l7_out.txt\r\n"),
            (("--csv",), None, ("append", "binary.bin"), 9, None),
            ((), ("append", "binary.bin"), ("append", "binary.bin"), 8, None),
            ((), ("append", "l7_out.txt"), None, 2, "стандартный вывод — это l7_out.txt\r\n"),
            ((), None, ("append", "l7_out.txt"), 2, None),
            (("--check",), ("append", "binary.bin"), None, 8, is_data),
            (("--csv",), "closed", None, 14,
             box("Ошибка записи в стандартный вывод") + reason("стандартный вывод", errno.EBADF)),
        ]
        for args, stdout, stderr, status, said in cases:
            with self.subTest(args=args, stdout=stdout, stderr=stderr), scratch() as d:
                inputs(d)
                self.assertIn(run(d).status, (0, 15))
                before = {n: read_bytes(d, n) for n in ("binary.bin", "l7_out.txt")}
                code, err = self.streams_run(d, args, stdout, stderr)
                self.assertEqual(code, status, err)
                if said is not None:
                    self.assertEqual(err, said)
                for n, content in before.items():
                    self.assertEqual(read_bytes(d, n), content, n + " was changed")

    def test_devices_are_no_file_of_the_program(self):
        # The report and standard output both the null device: the run goes through.
        with scratch() as d:
            inputs(d)
            os.symlink("/dev/null", path(d, "l7_out.txt"))
            code, err = self.streams_run(d, (), ("append", "l7_out.txt"), None)
            self.assertEqual(code, 0, err)


class ReadErrorTest(unittest.TestCase):
    """A read that fails for another reason than the end of the data (here EIO
    from /proc/self/mem, which opens but has nothing at its start) ends the
    run with the read error box, the file and the reason, and status 19;
    never with the completion message. The report keeps what was written."""

    def test_a_failing_read_ends_the_run(self):
        cases = [
            # (file, stages (None: a whole run), environment, the report ends with)
            ("crat.dat", None, {}, CREATE_TITLE + HEAD),
            ("crat.dat", None, {"L7_TEXT_CHARSET": "UTF-8"}, CREATE_TITLE + HEAD),
            ("find02.dat", None, {}, SECTION_SEARCH_TITLE),
            ("binary.bin", ["list"], {}, LISTING_TITLE + HEAD),
            ("binary.bin", ["find_by_trainer"], {}, TRAINER_SEARCH_TITLE + trainer_query("Иванов")),
        ]
        for name, stages, env, ends in cases:
            with self.subTest(file=name, stages=stages, env=env), scratch() as normal, scratch() as d:
                inputs(normal)
                self.assertEqual(run(normal).status, 0)
                inputs(d, {k: v for k, v in FILES.items() if k != name})
                os.symlink("/proc/self/mem", path(d, name))
                if stages:
                    result = run_stages(d, *stages, timeout=SECONDS, env=env)
                else:
                    result = run(d, timeout=SECONDS, env=env)
                self.assertEqual(result.status, 19)
                self.assertEqual(result.stderr, box(READ_ERROR) + reason(name, errno.EIO))
                self.assertEqual(result.stdout, "\r")  # no question
                text = report(d).decode("utf-8" if env else "cp866")
                self.assertTrue(text.endswith(expected_report(ends)), text[-300:])
                if not stages:
                    self.assertTrue(report_text(normal).startswith(text), "the report is no prefix of the normal one")


class SameFileAfterTheOpenTest(unittest.TestCase):
    """A link that leads to another file of the run only once a file has been
    opened or created: an output reached by another name while an input was
    missing at the start is refused at its open; an input missing at the
    start stays missing for its stage; nothing is emptied or written into
    another file."""

    def test_links_that_become_another_file_of_the_run(self):
        cases = [
            # (link, target, a whole run or stages, status, the line below the box, box)
            # the report created where an input's link points: that input was
            # not there when the run started
            ("crat.dat", "l7_out.txt", None, 7, reason("crat.dat", errno.ENOENT), "Ошибка при открытии файла данных"),
            ("l7_out.txt", "find01.dat", None, 2,
             "l7_out.txt: у файла есть другое имя, а find01.dat не найден в начале запуска\r\n", NO_REPORT),
            # the data file created where an input's link points
            ("add.dat", "binary.bin", None, 3, reason("add.dat", errno.ENOENT),
             "Ошибка открытия файла данных для дополнения"),
            # an input that is the report, which stage_runner opens unchecked
            ("crat.dat", "l7_out.txt", ["create"], 7, same_file("crat.dat", "l7_out.txt"),
             "Ошибка при открытии файла данных"),
            ("binary.bin", "l7_out.txt", ["list"], 9, same_file("binary.bin", "l7_out.txt"),
             DATA_BOXES["list"][0]),
        ]
        for link, target, stages, status, line, message in cases:
            with self.subTest(link=link, target=target, stages=stages), scratch() as d:
                inputs(d)
                for name in (link, target):  # the target comes into being in the run
                    if os.path.exists(path(d, name)):
                        os.remove(path(d, name))
                os.symlink(target, path(d, link))
                before = {n: read_bytes(d, n) for n in FILES if os.path.exists(path(d, n))}
                result = run_stages(d, *stages, timeout=SECONDS) if stages else run(d, timeout=SECONDS)
                self.assertEqual(result.status, status)
                tail = PRESS_KEY if message == NO_REPORT else ""
                self.assertEqual(result.stderr, box(message) + line + tail)
                for n, content in before.items():
                    self.assertEqual(read_bytes(d, n), content, n)

    def test_append_and_correction_refuse_their_own_links(self):
        # A hard link between the data file and the stage's own input, found
        # by the stage itself: the creation never saw it.
        cases = [
            ("append", "add.dat"),
            ("correct_costs", "doedit.dat"),
        ]
        for stage, other in cases:
            with self.subTest(stage=stage), scratch() as d:
                inputs(d)
                os.link(path(d, other), path(d, "binary.bin"))
                before = read_bytes(d, other)
                result = run_stages(d, stage, timeout=SECONDS)
                message, status = DATA_BOXES[stage]
                self.assertEqual(result.status, status)
                self.assertEqual(result.stderr, box(message) + same_file("binary.bin", other))
                self.assertEqual(read_bytes(d, other), before)


def piece_warning(size):
    return "Внимание: binary.bin: в конце файла неполная запись (байт: %d), она не вошла в список\r\n" % size


class TrailingPieceTest(unittest.TestCase):

    def test_listing_leaves_out_a_piece_shorter_than_a_record_and_warns(self):
        box_rec = record("Бокс", "Петров", 2, 150.5, 8)
        box_row = row("Бокс", "Петров", "2", "150.5", "8")
        swim_rec, swim_row = record("Плавание", "Иванов", 1.5, 200, 12), row("Плавание", "Иванов", "1.5", "200", "12")
        cases = [
            # (records, trailing piece, rows, total)
            ([box_rec, swim_rec], b"Tail!", box_row + swim_row, "20"),
            ([], b"x", "", "0"),
            ([box_rec], b"y" * 29, box_row, "8"),
            # 4 bytes of the piece end the first read-ahead of 4 MiB, the fifth comes after
            ([box_rec] * 139810, b"12345", box_row * 139810, "1118480"),
        ]
        for records, piece, rows, total in cases:
            with self.subTest(records=len(records), piece=len(piece)), scratch() as d:
                write_bytes(d, "binary.bin", b"".join(records) + piece)
                result = run_stages(d, "list")
                self.assertEqual(result.status, 0, result.stderr)
                self.assertEqual(result.stderr, piece_warning(len(piece)))
                self.assertTrue(report_text(d) == expected_report(listing(rows, total, str(len(records)))),
                                "the listing differs; its end: " + report_text(d)[-200:])

    def test_listing_of_records_across_read_ahead_edges_keeps_the_single_precision_total(self):
        # More than one read-ahead of records, so that records meet its edges,
        # and a total that stays at 2^24 as single precision adds 1 to it:
        # a wider sum would show 1.697722e+07.
        counts = [32767] * 512 + [512] + [1] * 200000
        big = record("Бокс", "Петров", 2, 150.5, 32767)
        rest = {512: record("Плавание", "Иванов", 1.5, 200, 512), 1: record("Теннис", "Сидоров", 3, 99, 1)}
        with scratch() as d:
            write_bytes(d, "binary.bin", b"".join(big if c == 32767 else rest[c] for c in counts) + b"Tail")
            result = run_stages(d, "list")
            self.assertEqual(result.status, 0, result.stderr)
            self.assertEqual(result.stderr, piece_warning(4))
            rows = (row("Бокс", "Петров", "2", "150.5", "32767") * 512 + row("Плавание", "Иванов", "1.5", "200", "512") +
                    row("Теннис", "Сидоров", "3", "99", "1") * 200000)
            self.assertTrue(report_text(d) == expected_report(listing(rows, "1.677722e+07", str(len(counts)))),
                            "the listing differs; its end: " + report_text(d)[-200:])


if __name__ == "__main__":
    unittest.main()
