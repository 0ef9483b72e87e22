"""The whole run on the sample files of examples/: the report, the data file and
what reaches the screen, without and with the command-line argument."""

import os
import shutil
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from l7run import (APPEND_TITLE, BOTTOM, CREATE_TITLE, CORRECTION_NO_QUERY, CORRECTION_TITLE,  # noqa: E402
                   TRAINER_NO_QUERY, TRAINER_SEARCH_TITLE, SECTION_NO_QUERY, SECTION_NONE, SECTION_SEARCH_TITLE,
                   HEAD, HEAD_NO_TITLE, NOT_ALL_READ, QUESTION, Buffer, Rec, as_report, cp866, correction_missing,
                   trainer_missing, trainer_query, section_query, listing, read_bytes, report, run,
                   scratch, with_cost)

EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples")

# What the sample files hold.
CRAT = [
    Rec("Плавание", "Иванов И.", "1.5", "200", "12"),
    Rec("  Бокс  ", "Петров", "2", "150.5", "8"),
    Rec("Теннис", "Сидорова", "1.25", "350", "10 человек"),
    Rec("Футбол", "Петров", "2", "99.99", "22", show_cost="99.989998"),
]
ADD = [
    Rec("Бокс", "Кузнецов", "1.5", "180", "15"),
    Rec("Шахматы", "Орлова", "3", "120", "6"),
    Rec("Волейбол", "Смирнов", "1.75", "210", "14"),
]
FIND01 = "Петров\nОрлова\nпетров\n\nИванов И.\nАлександров\nСмирнов \nВасильев"
# The one thing the examples warn of: a trainer longer than its field, which
# the search asks as two queries.
WARNING = ('Внимание: find01.dat, строка 6: ФИО тренера "Александров" длиннее 9 знаков: '
           'прочитано как запросы "Александр" и "ов"\r\n')
FIND02 = "Бокс\n160\n\n300\nБокс\n0\nХоккей\n0\n\n0\nФутбол\n99.99\n"
DOEDIT = "Бокс\n175\nХоккей\n50\n\n100\nПлавание\n220.5\n"

# The records of the data file after the append, in file order.
R = CRAT + ADD
PLAVANIE, BOKS, TENNIS, FUTBOL, BOKS2, SHAKHMATY, VOLEIBOL = R


def expected_report():
    crat_rows = "".join(r.row() for r in CRAT)
    all_rows = "".join(r.row() for r in R)
    corrected_rows = (PLAVANIE.row(cost="220.5") + BOKS.row(cost="175") +
                      "".join(r.row() for r in R[2:]))
    return (
        CREATE_TITLE + HEAD + crat_rows + BOTTOM + "\n" +
        listing(crat_rows, "52", "4") +
        APPEND_TITLE + HEAD_NO_TITLE + "".join(r.row() for r in ADD) + BOTTOM + "\n" +
        listing(all_rows, "87", "7") +
        # the search by trainer: the first hit only, case counts, an empty line
        # and the empty query behind a 9-character line, an 11-character line
        # giving two queries, a trimmed query, a last line without a line end
        TRAINER_SEARCH_TITLE +
        trainer_query("Петров") + BOKS.row() +
        trainer_query("Орлова") + SHAKHMATY.row() +
        trainer_query("петров") + trainer_missing("петров") +
        trainer_query("") + TRAINER_NO_QUERY +
        trainer_query("Иванов И.") + PLAVANIE.row() +
        trainer_query("") + TRAINER_NO_QUERY +
        trainer_query("Александр") + trainer_missing("Александр") +
        trainer_query("ов") + trainer_missing("ов") +
        trainer_query("Смирнов") + VOLEIBOL.row() +
        trainer_query("Васильев") + trainer_missing("Васильев") +
        # the search by section and cost: the four kinds of query, a miss, a
        # cost equal to the bound
        SECTION_SEARCH_TITLE +
        section_query("Бокс", "160") + BOKS2.row() +
        section_query("", "300") + TENNIS.row() +
        section_query("Бокс", "0") + BOKS.row() + BOKS2.row() +
        section_query("Хоккей", "0") + SECTION_NONE +
        section_query("", "0") + SECTION_NO_QUERY +
        section_query("Футбол", "99.989998") + FUTBOL.row() +
        # the correction: first of two sections of one name, a miss, an empty name
        CORRECTION_TITLE +
        BOKS.row() + BOKS.row(cost="175") +
        correction_missing("Хоккей") +
        CORRECTION_NO_QUERY +
        PLAVANIE.row() + PLAVANIE.row(cost="220.5") +
        listing(corrected_rows, "87", "7"))


def expected_data_file():
    buffer = Buffer()
    created = [buffer.load(r) for r in CRAT]
    buffer.set(created[-1])  # the listing leaves the last record in the buffer
    appended = [buffer.load(r) for r in ADD]
    records = created + appended
    records[0] = with_cost(records[0], 220.5)
    records[1] = with_cost(records[1], 175)
    return b"".join(records)


def echo(before, after=None):
    return 'Применение фильтра: "%s" => "%s"\n' % (before, before.strip(" \t") if after is None else after)


class ExamplesTest(unittest.TestCase):
    def test_examples_hold_the_sample_set(self):
        files = {
            "crat.dat": cp866("".join(r.lines() for r in CRAT)),
            "add.dat": cp866("".join(r.lines() for r in ADD).replace("\n", "\r\n")),
            "find01.dat": cp866(FIND01),
            "find02.dat": cp866(FIND02),
            "doedit.dat": cp866(DOEDIT),
        }
        for name, data in files.items():
            with self.subTest(name):
                self.assertEqual(read_bytes(EXAMPLES, name), data)

    def run_examples(self, *args):
        with scratch() as d:
            for name in ("crat.dat", "add.dat", "find01.dat", "find02.dat", "doedit.dat"):
                shutil.copy(os.path.join(EXAMPLES, name), d)
            result = run(d, *args)
            return result, report(d), read_bytes(d, "binary.bin")

    def test_run_without_argument(self):
        result, rep, data = self.run_examples()
        self.assertEqual(result.status, 15)
        self.assertEqual(result.stderr, WARNING + NOT_ALL_READ)
        self.assertEqual(result.stdout, QUESTION)
        self.assertEqual(rep.decode("cp866"), as_report(expected_report()).decode("cp866"))
        self.assertEqual(rep, as_report(expected_report()))
        self.assertEqual(data.hex(" "), expected_data_file().hex(" "))

    def test_run_with_argument_echoes_the_names(self):
        result, rep, data = self.run_examples("  отладка  ", "more", "words")
        self.assertEqual(result.status, 15)
        self.assertEqual(result.stderr, WARNING + NOT_ALL_READ)
        expected = (
            echo("  отладка  ") + "PARAM = отладка  7\n" + "DEBUG = 1\n" +
            # the creation echoes both names of every record; the append none
            echo("Плавание") + echo("Иванов И.") + echo("  Бокс  ") + echo("Петров") +
            echo("Теннис") + echo("Сидорова") + echo("Футбол") + echo("Петров") +
            # the queries of the two searches and the correction
            echo("Петров") + echo("Орлова") + echo("петров") + echo("") + echo("Иванов И.") +
            echo("") + echo("Александр") + echo("ов") + echo("Смирнов ") + echo("Васильев") +
            echo("Бокс") + echo("") + echo("Бокс") + echo("Хоккей") + echo("") + echo("Футбол") +
            echo("Бокс") + echo("Хоккей") + echo("") + echo("Плавание") +
            QUESTION)
        self.assertEqual(result.stdout, expected)
        # debug mode changes nothing but the screen
        self.assertEqual(rep, as_report(expected_report()))
        self.assertEqual(data, expected_data_file())

    def test_argument_of_blanks_only(self):
        result, _, _ = self.run_examples("   ")
        self.assertEqual(result.status, 15)
        self.assertTrue(result.stdout.startswith(
            echo("   ", "") + "PARAM =   0\n" + "DEBUG = 1\n" + echo("Плавание")), result.stdout)


if __name__ == "__main__":
    unittest.main()
