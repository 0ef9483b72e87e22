"""l7 --csv and l7 --json end to end: data files written by the test, exported
both ways and read back with Python's csv and json modules; the charsets of
the CSV, a trailing piece, the files that do not open or read, the lock on the
data file, the exact first argument, the terminal and the memory of a large
export."""

import csv
import errno
import fcntl
import io
import json
import math
import os
import shutil
import socket
import struct
import subprocess
import tempfile
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "stages"))
import l7run  # noqa: E402
from l7run import box, read_bytes, reason, scratch, write_bytes, write_text  # noqa: E402

HEADER = ["section", "trainer", "duration", "lesson_cost", "sportsmen"]
HEADER_LINE = b"section,trainer,duration,lesson_cost,sportsmen\r\n"
NO_DATA = "Ошибка открытия бинарного файла для чтения"
READ_ERROR = "Ошибка чтения файла"
ANOTHER_RUN = "Другой запуск программы уже использует бинарный файл"
WRITE_ERROR = "Ошибка записи в стандартный вывод"
COMPLETION = "Обработка данных успешно завершена!"
BOX_END = b"\r"  # every error box ends with a CR on standard output


def env(extra=None):
    e = l7run._env()
    e.update(extra or {})
    return e


def export(d, option, extra_env=None, stdout=subprocess.PIPE, decode="utf-8"):
    """Runs l7 with `option` in d, in a session of its own; returns
    (status, stdout bytes, stderr text)."""
    proc = subprocess.run([l7run.BIN, option], cwd=d, env=env(extra_env), stdin=subprocess.DEVNULL,
                          stdout=stdout, stderr=subprocess.PIPE, start_new_session=True, timeout=60)
    return proc.returncode, proc.stdout, proc.stderr.decode(decode)


def f32(value):
    return struct.pack("<f", value)


def bits(b):
    return struct.pack("<I", b)


def name(raw):
    """A 10-byte name field from `raw` bytes or a str (code page 866): NULs
    after it, none when it fills the field."""
    data = raw.encode("cp866") if isinstance(raw, str) else raw
    assert len(data) <= 10
    return data.ljust(10, b"\0")


def record(section, trainer, duration, cost, count):
    """30 bytes; the floats as their 4 bytes (f32 or bits)."""
    return name(section) + name(trainer) + duration + cost + struct.pack("<h", count)


def text_of(field):
    """What a name field says: its bytes up to the NUL, as code page 866."""
    return field.split(b"\0")[0].decode("cp866")


# The table of records: every kind of name and of number the file can hold.
RECORDS = [
    record("", "", f32(0.0), f32(0.0), 0),                                      # empty names
    record("Плавание1", "Сидоров А", f32(1.5), f32(99.99), 12),                 # 9 characters each
    record(b'a,b"c\td\x01', b"\x1b[2J\x7f\r\nX", f32(-0.0), bits(0x00000001), 1),  # comma, quote, tab, controls
    record("Плавание12", b"ABCDEFGHIJ", f32(3.4028234663852886e38), bits(0x007FFFFF), -32768),  # no NUL; FLT_MAX
    record(b'Box\0junk,"', b"T\0\x01\xff\xff\xff\xff\xff\xff\xff", bits(0x7FC00000), f32(math.inf), 32767),  # bytes behind the NUL
    record(b"\xb0\xcd\xff\\/", b"\r\n", f32(-math.inf), bits(0xFFC00001), -1),  # pseudographics; a negative NaN
    record("Бокс", "Петров", f32(8.0), f32(16777216.0), 7),
    record(b"\x7f", b"\"", f32(1e38), f32(0.1), 99),
    record(b"a\rb", b"c\nd", f32(-1.25), f32(1e-10), 0),                      # CR alone, LF alone
]


def finite_bytes(raw):
    return not (raw[3] & 0x7F == 0x7F and raw[2] & 0x80)


class Number:
    """Checks one exported number against the record's four bytes."""

    def __init__(self, test, raw):
        self.test, self.raw = test, raw
        self.value = struct.unpack("<f", raw)[0]

    def check_csv(self, text):
        value = float(text)
        if finite_bytes(self.raw):
            self.test.assertEqual(f32(value), self.raw, text)  # the same single, -0 included
            self.test.assertRegex(text, r"[.e]")  # read as a float by every reader
        elif math.isnan(self.value):
            self.test.assertEqual(text, "nan")
        else:
            self.test.assertEqual(text, "inf" if self.value > 0 else "-inf")

    def check_json(self, value):
        if finite_bytes(self.raw):
            self.test.assertIsInstance(value, float)
            self.test.assertEqual(f32(value), self.raw, value)
        else:
            self.test.assertIsNone(value)


def reject_constant(token):
    raise ValueError("not JSON: " + token)


def parse_csv(data, codec="utf-8"):
    return list(csv.reader(io.StringIO(data.decode(codec), newline=""), strict=True))


def parse_json(data):
    """The objects of JSON Lines, strictly: no NaN or Infinity tokens."""
    lines = data.split(b"\n")
    assert lines[-1] == b"", "the last line ends with LF"
    return [json.loads(line.decode("utf-8"), parse_constant=reject_constant) for line in lines[:-1]]


class TableOfRecords(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.dir = scratch()
        cls.d = cls.dir.__enter__()
        write_bytes(cls.d, "binary.bin", b"".join(RECORDS))

    @classmethod
    def tearDownClass(cls):
        cls.dir.__exit__(None, None, None)

    def test_csv(self):
        status, out, err = export(self.d, "--csv")
        self.assertEqual((status, err), (0, ""))
        self.assertTrue(out.startswith(HEADER_LINE))
        self.assertIn("\r\nПлавание1,Сидоров А,1.5,99.99,12\r\n".encode(), out)
        rows = parse_csv(out)
        self.assertEqual(rows[0], HEADER)
        self.assertEqual(len(rows), len(RECORDS) + 1)
        for raw, row in zip(RECORDS, rows[1:]):
            with self.subTest(record=raw):
                self.assertEqual(row[0], text_of(raw[0:10]))
                self.assertEqual(row[1], text_of(raw[10:20]))
                Number(self, raw[20:24]).check_csv(row[2])
                Number(self, raw[24:28]).check_csv(row[3])
                self.assertEqual(int(row[4]), struct.unpack("<h", raw[28:30])[0])

    def test_json(self):
        status, out, err = export(self.d, "--json")
        self.assertEqual((status, err), (0, ""))
        for line in out.split(b"\n"):
            self.assertFalse([b for b in line if b < 0x20 or b == 0x7F], line)  # every control byte escaped
        objects = parse_json(out)
        self.assertEqual(len(objects), len(RECORDS))
        for raw, obj in zip(RECORDS, objects):
            with self.subTest(record=raw):
                self.assertEqual(list(obj), HEADER)
                self.assertEqual(obj["section"], text_of(raw[0:10]))
                self.assertEqual(obj["trainer"], text_of(raw[10:20]))
                Number(self, raw[20:24]).check_json(obj["duration"])
                Number(self, raw[24:28]).check_json(obj["lesson_cost"])
                self.assertEqual(obj["sportsmen"], struct.unpack("<h", raw[28:30])[0])
                self.assertIsInstance(obj["sportsmen"], int)

    def test_json_ignores_the_text_charset(self):
        plain = export(self.d, "--json")
        self.assertEqual(export(self.d, "--json", {"L7_TEXT_CHARSET": "CP1251"}), plain)

    def test_read_only_and_no_screen(self):
        path = os.path.join(self.d, "binary.bin")
        before = (read_bytes(self.d, "binary.bin"), os.stat(path).st_mtime_ns, sorted(os.listdir(self.d)))
        for option in ("--csv", "--json"):
            with self.subTest(option=option):
                status, out, err = export(self.d, option)
                self.assertEqual(status, 0)
                self.assertTrue(out.startswith(HEADER_LINE if option == "--csv" else b'{"section":'))  # no screen cleared
                self.assertEqual(err, "")  # no question asked
                self.assertEqual((read_bytes(self.d, "binary.bin"), os.stat(path).st_mtime_ns,
                                  sorted(os.listdir(self.d))), before)


class Charsets(unittest.TestCase):
    """The CSV in the screen's charset, as the locale gives it (UTF-8 in a
    UTF-8 or the C locale), whatever L7_TEXT_CHARSET says of the input files;
    a character that charset lacks is a '?' with a warning naming the record
    and the field."""

    RECS = [record("Бокс", "Ёлкин", f32(1.0), f32(2.0), 3),
            record("Шахматы", b"\xb0\xcd-\xf2", f32(1.0), f32(2.0), 3)]  # ░ ═ - Є

    def check(self, d, extra, codec, trainer, err):
        status, out, stderr = export(d, "--csv", extra)
        self.assertEqual(stderr, err)
        self.assertEqual(status, 15 if err else 0)
        rows = parse_csv(out, codec)
        self.assertEqual(rows, [HEADER, ["Бокс", "Ёлкин", "1.0", "2.0", "3"], ["Шахматы", trainer, "1.0", "2.0", "3"]])

    def test_the_screen_s_charset_not_the_input_files(self):
        with scratch() as d:
            write_bytes(d, "binary.bin", b"".join(self.RECS))
            for locale in ("C.UTF-8", "C"):
                for setting in (None, "", "CP1251", "KOI8-R", "CP866"):
                    with self.subTest(locale=locale, L7_TEXT_CHARSET=setting):
                        extra = {"LANG": locale, "LC_ALL": locale}
                        if setting is not None:
                            extra["L7_TEXT_CHARSET"] = setting
                        self.check(d, extra, "utf-8", "░═-Є", "")

    def test_a_koi8r_locale(self):
        locpath = tempfile.mkdtemp(prefix="l7-locale-")
        self.addCleanup(shutil.rmtree, locpath, True)
        made = shutil.which("localedef") and subprocess.run(
            ["localedef", "-i", "ru_RU", "-f", "KOI8-R", os.path.join(locpath, "ru_RU.KOI8-R")],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode in (0, 1)
        if not made or not os.path.isdir(os.path.join(locpath, "ru_RU.KOI8-R")):
            self.skipTest("no KOI8-R locale: localedef could not make ru_RU.KOI8-R")
        warning = "l7: binary.bin, запись 2, поле trainer: символы, которых нет в KOI8-R, выгружены как ?\n"
        with scratch() as d:
            write_bytes(d, "binary.bin", b"".join(self.RECS))
            extra = {"LOCPATH": locpath, "LANG": "ru_RU.KOI8-R", "LC_ALL": "ru_RU.KOI8-R",
                     "L7_TEXT_CHARSET": "CP1251"}
            status, out, stderr = export(d, "--csv", extra, decode="koi8_r")
            self.assertEqual((status, stderr), (15, warning))
            self.assertEqual(parse_csv(out, "koi8_r")[2][1], "░═-?")

    def test_unknown_charset(self):
        with scratch() as d:
            write_bytes(d, "binary.bin", self.RECS[0])
            status, out, err = export(d, "--csv", {"L7_TEXT_CHARSET": "NO-SUCH-CHARSET"})
            self.assertEqual((status, out), (18, b""))
            self.assertEqual(err, "l7: неизвестная кодировка L7_TEXT_CHARSET: NO-SUCH-CHARSET\n")


class TrailingPiece(unittest.TestCase):

    def test_trailing_piece(self):
        one = RECORDS[1]
        cases = [
            # whole records, bytes of a piece after them
            (2, 7),
            (0, 29),
            (1, 1),
            (0, 0),
            (3, 0),
        ]
        for whole, piece in cases:
            with self.subTest(whole=whole, piece=piece), scratch() as d:
                write_bytes(d, "binary.bin", one * whole + one[:piece])
                warning = ("l7: binary.bin: в конце файла неполная запись (байт: %d), она не выгружена\n" % piece
                           if piece else "")
                status, out, err = export(d, "--csv")
                self.assertEqual((status, err), (15 if piece else 0, warning))
                self.assertEqual(len(parse_csv(out)), whole + 1)
                status, out, err = export(d, "--json")
                self.assertEqual((status, err), (15 if piece else 0, warning))
                self.assertEqual(len(parse_json(out)), whole)


class Failures(unittest.TestCase):
    """A data file that does not open: the listing's box and 9; one that
    cannot be read: 19; output that cannot be written: 14."""

    def test_data_file_failures(self):
        def missing(d):
            pass

        def directory(d):
            os.mkdir(os.path.join(d, "binary.bin"))

        def unreadable(d):  # opens, but every read fails
            os.symlink("/proc/self/mem", os.path.join(d, "binary.bin"))

        def fifo(d):  # nobody writes it: the export must not wait
            os.mkfifo(os.path.join(d, "binary.bin"))

        def endless(d):
            os.symlink("/dev/zero", os.path.join(d, "binary.bin"))

        def socket_file(d):  # its file stays when the socket is closed
            with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
                s.bind(os.path.join(d, "binary.bin"))

        not_regular = box(NO_DATA) + "binary.bin: не обычный файл\r\n"
        cases = [
            (missing, 9, box(NO_DATA) + reason("binary.bin", errno.ENOENT)),
            (directory, 9, box(NO_DATA) + reason("binary.bin", errno.EISDIR)),
            (fifo, 9, not_regular),
            (endless, 9, not_regular),
            (socket_file, 9, not_regular),
            (unreadable, 19, box(READ_ERROR) + reason("binary.bin", errno.EIO)),
        ]
        for make, status, err in cases:
            for option, before in (("--csv", HEADER_LINE), ("--json", b"")):
                with self.subTest(case=make.__name__, option=option), scratch() as d:
                    make(d)
                    got_status, out, got_err = export(d, option)
                    self.assertEqual((got_status, got_err), (status, err))
                    # what was exported before the read failed, and the CR with which every box ends
                    self.assertEqual(out, (before if status == 19 else b"") + BOX_END)
                    self.assertFalse(os.path.exists(os.path.join(d, "l7_out.txt")))

    def test_output_failures(self):
        with scratch() as d:
            write_bytes(d, "binary.bin", RECORDS[1] * 3)
            with open("/dev/full", "wb") as full:
                status, _, err = export(d, "--csv", stdout=full)
            self.assertEqual(status, 14)
            self.assertEqual(err, box(WRITE_ERROR) + reason("стандартный вывод", errno.ENOSPC))
            # A reader that went away: the export ends without a word.
            r, w = os.pipe()
            os.close(r)
            try:
                status, _, err = export(d, "--json", stdout=w)
            finally:
                os.close(w)
            self.assertEqual((status, err), (14, ""))


def run_files(d, correction_cost):
    write_text(d, "crat.dat", "Бокс\nПетров\n1.5\n100\n12\nПлавание\nИванов\n2\n50\n8\n")
    write_text(d, "add.dat", "")
    write_text(d, "find01.dat", "")
    write_text(d, "find02.dat", "")
    write_text(d, "doedit.dat", "Бокс\n%s\n" % correction_cost)


class Lock(unittest.TestCase):
    """The export reads under a shared lock; a run holds the data file
    exclusively until its last write, then shared."""

    def start_run(self, d, stdin=subprocess.PIPE):
        proc = subprocess.Popen([l7run.BIN], cwd=d, env=env(), stdin=stdin, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, start_new_session=True)
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        self.addCleanup(proc.stdout.close)
        self.addCleanup(proc.stderr.close)
        return proc

    def test_lock_held_by_another(self):
        for option in ("--csv", "--json"):
            with self.subTest(option=option), scratch() as d:
                write_bytes(d, "binary.bin", RECORDS[1])
                with open(os.path.join(d, "binary.bin"), "rb") as f:
                    fcntl.flock(f, fcntl.LOCK_EX)
                    status, out, err = export(d, option)
                    self.assertEqual((status, out), (16, BOX_END))
                    self.assertEqual(err, box(ANOTHER_RUN) + "binary.bin: используется другим запуском программы\r\n")
                    # another reader does not stop it
                    fcntl.flock(f, fcntl.LOCK_SH)
                    self.assertEqual(export(d, option)[0], 0)

    def test_run_in_its_stages(self):
        # The run is held in a stage, reading an input file from a FIFO: in
        # the creation with the data file of an earlier run, in the append
        # with the one it created.
        for held_at, earlier in (("crat.dat", RECORDS[1] * 2), ("add.dat", None)):
            with self.subTest(held_at=held_at), scratch() as d:
                run_files(d, "120")
                if earlier:
                    write_bytes(d, "binary.bin", earlier)
                fifo = os.path.join(d, held_at)
                content = read_bytes(d, held_at)
                os.remove(fifo)
                os.mkfifo(fifo)
                proc = self.start_run(d, stdin=subprocess.DEVNULL)
                deadline = time.monotonic() + 60
                while True:  # opens once the run has opened it for reading
                    try:
                        writer = os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
                        break
                    except OSError as e:
                        self.assertEqual(e.errno, errno.ENXIO)
                        self.assertIsNone(proc.poll(), "the run ended early")
                        self.assertLess(time.monotonic(), deadline)
                        time.sleep(0.01)
                try:
                    status, out, err = export(d, "--csv")
                    self.assertEqual((status, out), (16, BOX_END))
                    self.assertEqual(err, box(ANOTHER_RUN) + "binary.bin: используется другим запуском программы\r\n")
                    os.write(writer, content)
                finally:
                    os.close(writer)
                self.assertEqual(proc.wait(timeout=60), 0)
                self.assertEqual(export(d, "--csv")[0], 0)

    def test_run_at_its_question(self):
        with scratch() as d:
            run_files(d, "120")
            proc = self.start_run(d)
            seen = b""
            while COMPLETION.encode() not in seen:
                chunk = proc.stderr.read1(4096)
                self.assertTrue(chunk, "the run ended early")
                seen += chunk
            # The run waits for its answer: the export reads what it wrote.
            status, out, err = export(d, "--json")
            self.assertEqual((status, err), (0, ""))
            self.assertEqual([(o["section"], o["lesson_cost"]) for o in parse_json(out)],
                             [("Бокс", 120.0), ("Плавание", 50.0)])
            # A second run still cannot start.
            second = subprocess.run([l7run.BIN], cwd=d, env=env(), stdin=subprocess.DEVNULL,
                                    capture_output=True, start_new_session=True, timeout=60)
            self.assertEqual(second.returncode, 16)
            proc.stdin.close()
            self.assertEqual(proc.wait(timeout=60), 0)

    def test_run_while_an_export_reads(self):
        # An export holds the data file shared: the run stops before it
        # empties either file.
        with scratch() as d:
            run_files(d, "120")
            old = RECORDS[1] * 2
            write_bytes(d, "binary.bin", old)
            write_bytes(d, "l7_out.txt", b"old report\r\n")
            with open(os.path.join(d, "binary.bin"), "rb") as f:
                fcntl.flock(f, fcntl.LOCK_SH)
                r = l7run.run(d)
            self.assertEqual(r.status, 16)
            self.assertEqual(r.stderr, box(ANOTHER_RUN) + "binary.bin: используется другим запуском программы\r\n")
            self.assertEqual(read_bytes(d, "binary.bin"), old)
            self.assertEqual(read_bytes(d, "l7_out.txt"), b"old report\r\n")
            # Once it is done the run goes ahead.
            self.assertEqual(l7run.run(d).status, 0)


class FirstArgument(unittest.TestCase):
    """Only the exact first argument exports. One that looks like an option
    but is none ends the program before anything is opened or cleared, with
    18; any other switches debug mode on for a whole run (which here ends at
    the missing crat.dat)."""

    def test_only_the_exact_first_argument(self):
        cases = [("--CSV",), ("--csv=1",), ("-csv",), ("--jsonl",), ("--csv ",), ("-v",), ("--hepl",), ("--check=1",),
                 ("x", "--csv"), ("debug", "--json"), ("-",), ("1",)]
        for args in cases:
            with self.subTest(args=args), scratch() as d:
                write_bytes(d, "binary.bin", RECORDS[1])
                r = l7run.run(d, *args)
                self.assertNotIn("section,trainer", r.stdout)
                if args[0].startswith("-") and args[0] != "-":
                    self.assertEqual(r.status, 18)
                    self.assertEqual(r.stderr, "l7: неизвестный параметр: %s\nl7: параметры перечисляет l7 --help\n"
                                     % args[0])
                    self.assertEqual(r.stdout, "")
                    self.assertEqual(sorted(os.listdir(d)), ["binary.bin"])  # nothing opened or made
                else:
                    self.assertEqual(r.status, 7)
                    self.assertIn("DEBUG = 1", r.stdout)


class Terminal(unittest.TestCase):
    """On a terminal the control bytes of names are shown in caret notation;
    in a pipe they are the bytes."""

    def test_caret_on_a_terminal(self):
        rec = record(b"\x1b[2J\x7f", b"a\tb\x01", f32(1.0), f32(2.0), 3)
        with scratch() as d:
            write_bytes(d, "binary.bin", rec)
            status, shown = l7run.on_terminal(d, ["--csv"], env())
            self.assertEqual(status, 0)
            # the terminal's own line discipline turns each LF into CR LF
            self.assertEqual(shown.replace(b"\r\r\n", b"\r\n"),
                             HEADER_LINE + b"^[[2J^?,a\tb^A,1.0,2.0,3\r\n")
            status, out, _ = export(d, "--csv")
            self.assertEqual(out, HEADER_LINE + b"\x1b[2J\x7f,a\tb\x01,1.0,2.0,3\r\n")


class Streaming(unittest.TestCase):
    """Memory does not grow with the file."""

    def peak_kib(self, d, option):
        with open(os.devnull, "wb") as null:
            proc = subprocess.Popen([l7run.BIN, option], cwd=d, env=env(), stdin=subprocess.DEVNULL,
                                    stdout=null, stderr=subprocess.DEVNULL, start_new_session=True)
            _, status, usage = os.wait4(proc.pid, 0)
            proc.returncode = os.waitstatus_to_exitcode(status)
        self.assertEqual(proc.returncode, 0)
        return usage.ru_maxrss

    def test_many_pieces(self):
        # The file is read in pieces of many records: one of three pieces
        # and a part comes out whole and in order.
        count = 3 * 32768 + 7
        data = b"".join(RECORDS[i % len(RECORDS)] for i in range(count))
        with scratch() as d:
            write_bytes(d, "binary.bin", data)
            status, out, err = export(d, "--json")
            self.assertEqual((status, err), (0, ""))
            got = parse_json(out)
            self.assertEqual(len(got), count)
            self.assertEqual(got[len(RECORDS):2 * len(RECORDS)], got[:len(RECORDS)])
            self.assertEqual(got[-1], got[(count - 1) % len(RECORDS)])

    def test_memory_does_not_grow(self):
        for option in ("--csv", "--json"):
            with self.subTest(option=option), scratch() as small, scratch() as large:
                write_bytes(small, "binary.bin", b"".join(RECORDS[:2]))
                write_bytes(large, "binary.bin", b"".join(RECORDS[:2]) * 200000)  # 12 MB
                self.assertLess(self.peak_kib(large, option) - self.peak_kib(small, option), 1024)


if __name__ == "__main__":
    if not l7run.BIN:
        raise SystemExit("L7_BIN is not set (run the tests through ctest)")
    unittest.main()
