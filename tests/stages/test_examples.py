"""The whole run on the sample files of examples/: the report, the data file and
what reaches the screen, without and with the command-line argument."""

import os
import shutil
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from l7run import (ADD_TITLE, BOTTOM, COMPLETION, CRAT_TITLE, EDIT_NO_DATA, EDIT_TITLE,  # noqa: E402
                   FIND01_NO_DATA, FIND01_TITLE, FIND02_NO_DATA, FIND02_NONE, FIND02_TITLE,
                   HEAD, HEAD_NO_TITLE, QUESTION, Buffer, Rec, as_report, cp866, edit_missing,
                   find01_missing, find01_query, find02_query, listing, read_bytes, report, run,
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
        CRAT_TITLE + HEAD + crat_rows + BOTTOM + "\n" +
        listing(crat_rows, "52", "4") +
        ADD_TITLE + HEAD_NO_TITLE + "".join(r.row() for r in ADD) + BOTTOM + "\n" +
        listing(all_rows, "87", "7") +
        # the search by trainer: the first hit only, case counts, an empty line
        # and the empty query behind a 9-character line, an 11-character line
        # giving two queries, a trimmed query, a last line without a line end
        FIND01_TITLE +
        find01_query("Петров") + BOKS.row() +
        find01_query("Орлова") + SHAKHMATY.row() +
        find01_query("петров") + find01_missing("петров") +
        find01_query("") + FIND01_NO_DATA +
        find01_query("Иванов И.") + PLAVANIE.row() +
        find01_query("") + FIND01_NO_DATA +
        find01_query("Александр") + find01_missing("Александр") +
        find01_query("ов") + find01_missing("ов") +
        find01_query("Смирнов") + VOLEIBOL.row() +
        find01_query("Васильев") + find01_missing("Васильев") +
        # the search by section and cost: the four kinds of query, a miss, a
        # cost equal to the bound
        FIND02_TITLE +
        find02_query("Бокс", "160") + BOKS2.row() +
        find02_query("", "300") + TENNIS.row() +
        find02_query("Бокс", "0") + BOKS.row() + BOKS2.row() +
        find02_query("Хоккей", "0") + FIND02_NONE +
        find02_query("", "0") + FIND02_NO_DATA +
        find02_query("Футбол", "99.989998") + FUTBOL.row() +
        # the correction: first of two sections of one name, a miss, an empty name
        EDIT_TITLE +
        BOKS.row() + BOKS.row(cost="175") +
        edit_missing("Хоккей") +
        EDIT_NO_DATA +
        PLAVANIE.row() + PLAVANIE.row(cost="220.5") +
        listing(corrected_rows, "87", "7"))


def expected_data_file():
    st = Buffer()
    created = [st.load(r) for r in CRAT]
    st.set(created[-1])  # the listing leaves the last record in the buffer
    appended = [st.load(r) for r in ADD]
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
        self.assertEqual(result.status, 0)
        self.assertEqual(result.stderr, COMPLETION)
        self.assertEqual(result.stdout, QUESTION)
        self.assertEqual(rep.decode("cp866"), as_report(expected_report()).decode("cp866"))
        self.assertEqual(rep, as_report(expected_report()))
        self.assertEqual(data.hex(" "), expected_data_file().hex(" "))

    def test_run_with_argument_echoes_the_names(self):
        result, rep, data = self.run_examples("  отладка  ", "more", "words")
        self.assertEqual(result.status, 0)
        self.assertEqual(result.stderr, COMPLETION)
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
        self.assertEqual(result.status, 0)
        self.assertTrue(result.stdout.startswith(
            echo("   ", "") + "PARAM =   0\n" + "DEBUG = 1\n" + echo("Плавание")), result.stdout)


if __name__ == "__main__":
    unittest.main()
