"""The run's files as the run finds them once they are open: a type the
file's role cannot use (a FIFO, a socket or a device where a regular file must
be), a read that fails, a file that turns out to be another file of the run
only after its open, and a data file whose last record is cut short, which
the listing leaves out with a warning.

Every run here must end within a few seconds: no open may wait for a FIFO's
other end (an input FIFO's reads wait for its writer, as reads do). The cases a whole run cannot reach (the report opened without its
check, a stage on its own) run single stages through stage_runner."""

import errno
import os
import socket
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
    opened or created is refused at the open that makes it so; nothing is
    emptied or written into the other file."""

    def test_links_that_become_another_file_of_the_run(self):
        cases = [
            # (link, target, a whole run or stages, status, the line below the box, box)
            # the report created where an input's link points
            ("crat.dat", "l7_out.txt", None, 2, same_file("l7_out.txt", "crat.dat"), NO_REPORT),
            ("l7_out.txt", "find01.dat", None, 2, same_file("l7_out.txt", "find01.dat"), NO_REPORT),
            # the data file created where an input's link points
            ("add.dat", "binary.bin", None, 8, same_file("binary.bin", "add.dat"), NO_CREATE_DATA),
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
