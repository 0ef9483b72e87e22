"""Shared helpers for the end-to-end tests of l7.

Running the program:
  scratch()              a context manager giving a fresh temporary directory
  write_text(d, name, text, crlf=False)
                         writes `text` (str) to d/name in code page 866,
                         with CR LF line ends when crlf is true
  write_bytes(d, name, data)
  run(d, *args, env=None)
                         runs the whole program in d: new session (no
                         controlling terminal), stdin from /dev/null, a UTF-8
                         locale, `env` added to the environment; returns a Result
  run_stages(d, *stages, debug=False, env=None)
                         runs single stages in d through stage_runner (the
                         report opened first and closed at the end, as the
                         driver does); stages: create list append find_by_trainer
                         find_by_section_and_cost correct_costs
  Result                 .status, .stdout and .stderr (str, decoded UTF-8)
  report(d)              the bytes of d/l7_out.txt
  as_report(text)        what the report file holds for `text`: code page 866
                         with every "\\n" stored as CR LF
  report_text(d), expected_report(text)
                         the same comparison as text, for readable failures
  box(message)           the error box as it reaches standard error without a
                         terminal (plain text, each line ended by CR LF)
  reason(name, error)    the line below a box that says why `name` failed
                         (errno `error`, as strerror says it in the C locale)
  not_read(name, line, finding=None, finding_line=None)
                         the warning that `name` was not read from `line` on,
                         with the finding of `finding_line` that says why
  failed(item, text)     that finding: the item whose read failed on `text`
  answered(cost, before) what a find02.dat finding adds: the cost its query
                         ran with (the query before's, or 0 for the first)
  NOT_ALL_READ           the completion message after such a warning
  COMPLETION, QUESTION   the completion message (standard error without a
                         terminal) and the closing question (standard output)

Writing the expected report and data file:
  HEAD                   the title and the head lines, each with its line end
  HEAD_NO_TITLE          the head lines without the title, each with its line end
  BOTTOM                 the bottom border without a line end
  row(name, trainer, delay, cost, count)
                         one table row with its line end; numbers are given
                         as the texts the report shows
  Rec                    one record of a crat.dat/add.dat file: its lines as
                         written in the file and the texts its row shows
  The stages' own lines: CREATE_TITLE, listing(rows, total, count), APPEND_TITLE,
  TRAINER_SEARCH_TITLE, trainer_query(name), TRAINER_NO_QUERY, trainer_missing(name),
  SECTION_SEARCH_TITLE, section_query(section, cost), SECTION_NO_QUERY, SECTION_NONE,
  CORRECTION_TITLE, CORRECTION_NO_QUERY, correction_missing(name)
  record(name, trainer, delay, cost, count, name_leftover, trainer_leftover)
                         a 30-byte data file record; with_cost(rec, cost)
                         the same record with another cost
  Buffer                 the record buffer of the run: loads Rec's the way the
                         record loop does (field read over the old bytes, then
                         the trimming), so the bytes behind the names keep the
                         leftovers; .bytes is the buffer, .set() puts a record
                         read from the data file into it
"""

import contextlib
import os
import pty
import struct
import subprocess
import tempfile

BIN = os.environ.get("L7_BIN")
RUNNER = os.environ.get("L7_STAGE_RUNNER")

COMPLETION = "\n\nОбработка данных успешно завершена!\n"
NOT_ALL_READ = "\n\nОбработка данных завершена, но не все данные прочитаны!\n"
QUESTION = "\nОткрыть файл результатов? (Y/N)"


def _env():
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("LC_") and k not in ("LANG", "LANGUAGE", "NO_COLOR", "L7_TEXT_CHARSET")}
    env["LANG"] = "C.UTF-8"
    env["LC_ALL"] = "C.UTF-8"
    return env


@contextlib.contextmanager
def scratch():
    with tempfile.TemporaryDirectory(prefix="l7-e2e-") as d:
        yield d


def cp866(text):
    return text.encode("cp866")


def write_bytes(d, name, data):
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def write_text(d, name, text, crlf=False):
    if crlf:
        text = text.replace("\n", "\r\n")
    write_bytes(d, name, cp866(text))


def read_bytes(d, name):
    with open(os.path.join(d, name), "rb") as f:
        return f.read()


def report(d):
    return read_bytes(d, "l7_out.txt")


def as_report(text):
    return cp866(text.replace("\n", "\r\n"))


def report_text(d):
    """The report decoded from code page 866 (every byte maps to one
    character, so comparing these texts compares the bytes), CR LF kept."""
    return report(d).decode("cp866")


def expected_report(text):
    """`text` with its line ends as the report stores them, for comparing with
    report_text()."""
    return text.replace("\n", "\r\n")


class Result:
    def __init__(self, proc):
        self.status = proc.returncode
        self.stdout_bytes = proc.stdout
        self.stderr_bytes = proc.stderr
        self.stdout = proc.stdout.decode("utf-8")
        self.stderr = proc.stderr.decode("utf-8")


def _run(d, argv, timeout, env):
    proc = subprocess.run(argv, cwd=d, env=dict(_env(), **(env or {})), stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          start_new_session=True, timeout=timeout)
    return Result(proc)


def run(d, *args, timeout=60, env=None):
    if not BIN:
        raise RuntimeError("L7_BIN is not set (run the tests through ctest)")
    return _run(d, [BIN, *args], timeout, env)


def run_stages(d, *stages, debug=False, timeout=60, env=None):
    if not RUNNER:
        raise RuntimeError("L7_STAGE_RUNNER is not set (run the tests through ctest)")
    return _run(d, [RUNNER, *(["-d"] if debug else []), *stages], timeout, env)


def on_terminal(d, args, env, stdin=b""):
    """Runs l7 with `args` in `d` with its standard output a terminal, given
    `stdin`: the status and what the terminal showed (the terminal's line
    discipline turns each LF into CR LF)."""
    leader, follower = pty.openpty()
    try:
        proc = subprocess.Popen([BIN, *args], cwd=d, env=env, stdin=subprocess.PIPE, stdout=follower,
                                stderr=subprocess.PIPE, start_new_session=True)
        os.close(follower)
        proc.stdin.write(stdin)
        proc.stdin.close()
        shown = b""
        while True:
            try:
                chunk = os.read(leader, 4096)
            except OSError:  # the terminal's other side closed
                break
            if not chunk:
                break
            shown += chunk
        status = proc.wait(timeout=60)
        proc.stderr.close()
    finally:
        os.close(leader)
    return status, shown


def box(message):
    n = len(message)
    k = " " * (37 - n // 2)
    return (k + "╔═" + "═" * n + "═╗\r\n" +
            k + "║ " + message + " ║\r\n" +
            k + "╚═" + "═" * n + "═╝\r\n")


def reason(name, error):
    return "%s: %s\r\n" % (name, os.strerror(error))


def not_read(name, line, finding=None, finding_line=None):
    """The warning that `name` was not read from `line` on; with `finding`,
    the warning of `finding_line` (default: `line`) that says why."""
    if finding is None:
        return "Внимание: %s, строка %d и далее не прочитаны\r\n" % (name, line)
    return "Внимание: %s, строка %d: %s; строка %d и далее не прочитаны\r\n" % (
        name, line if finding_line is None else finding_line, finding, line)


def failed(item, text=None):
    """What a warning says of the item whose read failed on `text` (None:
    at the end of the file)."""
    gender = "а" if item in ("длительность тренировки", "стоимость занятия", "наименьшая стоимость",
                             "новая стоимость") else "о"
    if text is None:
        return "%s не прочитан%s: файл кончился" % (item, gender)
    return '%s не прочитан%s: "%s" вместо числа' % (item, gender, text)


def answered(cost, before=True):
    """What a warning of find02.dat adds when the query ran without its cost:
    with the cost of the query before (`before`) or with 0 for the first."""
    if before:
        return "; запрос выполнен со стоимостью предыдущего запроса %s" % cost
    return "; запрос выполнен со стоимостью %s" % cost


# --- The report table ---

HEADER = [
    " " * 24 + "Спортивные секции" + " " * 28,
    "╔══════════╦══════════╦══════════════╦═══════════════╦═════════════╗",
    "║ Название ║   ФИО    ║ Длительность ║    Стоимость  ║ Количество  ║",
    "║  секции  ║  Тренера ║  Тренировки  ║ одного занятия║ Спортсменов ║",
    "╠══════════╬══════════╬══════════════╬═══════════════╬═════════════╣",
    "╚══════════╩══════════╩══════════════╩═══════════════╩═════════════╝",
]
HEAD = "".join(line + "\n" for line in HEADER[0:5])
HEAD_NO_TITLE = "".join(line + "\n" for line in HEADER[1:5])
BOTTOM = HEADER[5]


def row(name, trainer, delay, cost, count):
    """One row: every field left-justified in its column."""
    return ("║" + name.ljust(10) + "║" + trainer.ljust(10) + "║" + delay.ljust(14) +
            "║ " + cost.ljust(14) + "║ " + count.ljust(12) + "║\n")


CREATE_TITLE = "\n\t\tСоздание файла\n"
APPEND_TITLE = "\n\n\t\tДополнение файла новыми записями\n"
LISTING_TITLE = "\n\t\tЧТЕНИЕ ФАЙЛА\n"
TRAINER_SEARCH_TITLE = "\n           Поиск по ФИО Тренера\n\n"
TRAINER_NO_QUERY = "[ НЕТ ДАННЫХ ДЛЯ ПОИСКА ]\n"
SECTION_SEARCH_TITLE = "\n\nПоиск по названию секции и по стоимости тренировки\n"
SECTION_NO_QUERY = "[Отсутствуют данные для поиска!]\n"
SECTION_NONE = "[Ничего не найдено!]\n"
CORRECTION_TITLE = "\n\n\t\tКоррекция файла\n\n"
CORRECTION_NO_QUERY = "\nНет данных для поиска корректируемой \t\t\tструкруты\n\n"


def listing(rows, total, count):
    """A whole listing section: rows (str) and the two totals as written."""
    return (LISTING_TITLE + HEAD + rows + BOTTOM + "\n\nОбщее количество спортсменов: " + total +
            "\nКолличество структур в файле: " + count + "\n")


def trainer_query(name):
    return "\nИщем тренера - \"" + name + "\"\n"


def trainer_missing(name):
    return "[ Запись с тренером " + name + " не найдена \n"


def section_query(section, cost):
    return "\nИщем в секции - \"" + section + "\" тренировки стоимостью >= $" + cost + "\n"


def correction_missing(name):
    return "[Секция " + name + " не найдена!]\n"


def trim(text):
    """The trimmed name: blanks and tabs off the front, blanks, tabs and line
    feeds off the back."""
    return text.lstrip(" \t").rstrip(" \t\n")


class Rec:
    """A record as a text file gives it: the section line, the trainer line and
    the three number texts as written in the file. show_cost and show_count
    give the texts of the row where the report writes a number differently
    from the file (show_cost="99.989998" for 99.99, show_count="10" for
    "012"); a remark after the count is dropped from the row by itself."""

    def __init__(self, section, trainer, delay, cost, count, show_cost=None, show_count=None):
        self.section, self.trainer = section, trainer
        self.delay, self.cost, self.count = delay, cost, count
        self.show_cost = cost if show_cost is None else show_cost
        self.show_count = count.split()[0] if show_count is None else show_count

    def lines(self):
        return "\n".join([self.section, self.trainer, self.delay, self.cost, self.count]) + "\n"

    def row(self, cost=None):
        return row(trim(self.section), trim(self.trainer), self.delay,
                   self.show_cost if cost is None else cost, self.show_count)

    def values(self):
        return float(self.delay), float(self.cost), int(self.show_count)


def _load_name(field, line):
    """The field read of capacity 10 over the old bytes, then the trimming."""
    raw = cp866(line)[:9]
    field[0:len(raw)] = raw
    field[len(raw)] = 0
    text = bytes(field[0:len(raw)])
    i = len(text) - len(text.lstrip(b" \t"))
    j = len(text.rstrip(b" \t\n"))
    if i >= j:
        field[0] = 0
        return
    field[0:j - i] = text[i:j]
    field[j - i] = 0


class Buffer:
    """The record buffer: 30 zero bytes at the start of the process."""

    def __init__(self):
        self.bytes = bytearray(30)

    def set(self, record):
        self.bytes[:] = record

    def load(self, rec):
        """Reads `rec` into the buffer as the record loop does; returns the 30
        bytes that go to the data file."""
        name = self.bytes[0:10]
        trainer = self.bytes[10:20]
        _load_name(name, rec.section)
        _load_name(trainer, rec.trainer)
        delay, cost, count = rec.values()
        self.bytes[0:10] = name
        self.bytes[10:20] = trainer
        self.bytes[20:30] = struct.pack("<ffh", delay, cost, count)
        return bytes(self.bytes)


def five_files(create, append, trainer, section_query, correction):
    """The five input files of a run that reads every file to its end: one
    record to create and one to append, one trainer, one section query and
    one correction, each a line of text."""
    return {
        "crat.dat": create.lines(),
        "add.dat": append.lines(),
        "find01.dat": trainer + "\n",
        "find02.dat": section_query + "\n",
        "doedit.dat": correction + "\n",
    }


def field(text, leftover=b""):
    """A 10-byte text field: the name, its NUL, then `leftover` and zero bytes."""
    data = cp866(text) + b"\0" + leftover
    assert len(data) <= 10
    return data.ljust(10, b"\0")


def record(name, trainer, delay, cost, count, name_leftover=b"", trainer_leftover=b""):
    """A data file record built field by field."""
    return (field(name, name_leftover) + field(trainer, trainer_leftover) +
            struct.pack("<ffh", delay, cost, count))


def with_cost(record, cost):
    """A data file record with its cost replaced, every other byte kept."""
    return record[:24] + struct.pack("<f", cost) + record[28:]
