"""The rows formatted on several threads give the same files as on one: a
generated workload of a few hundred thousand records, and one of a few long
sections searched by cost, run at L7_THREADS=1 and 4; the report, the data
file, both screen streams and the status must be identical.

L7_THREADED_RECORDS sets the size of the generated workload (300,000)."""

import os
import random
import subprocess
import sys
import unittest

import l7run

HERE = os.path.dirname(os.path.abspath(__file__))
GEN = os.path.join(HERE, "..", "..", "bench", "gen.py")
RECORDS = int(os.environ.get("L7_THREADED_RECORDS", "300000"))


def run_at(d, threads):
    env = l7run._env()
    env["L7_THREADS"] = str(threads)
    proc = subprocess.run([l7run.BIN], cwd=d, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, start_new_session=True, timeout=300)
    files = {name: l7run.read_bytes(d, name) for name in ("l7_out.txt", "binary.bin")}
    return proc.returncode, proc.stdout, proc.stderr, files


def long_sections(d, rng):
    """Six sections of thousands of records each, queried by name and cost
    (bounds below, among and above their costs) and corrected."""
    names = ["Бокс", "Плавание", "Теннис", "Шахматы", "Футбол", "Бег"]
    recs = ["%s\n%s\n%.1f\n%.2f\n%d\n" % (rng.choice(names), "Тренер%d" % rng.randint(0, 99),
                                            rng.uniform(0.5, 3), rng.uniform(1, 5000), rng.randint(1, 40))
            for _ in range(66000)]
    queries = "".join("%s\n%s\n" % (rng.choice(names + [""]), rng.choice(["0", "%.2f" % rng.uniform(4990, 5001),
                                                                          "%.2f" % rng.uniform(0, 6000)]))
                      for _ in range(2000))
    edits = "".join("%s\n%.2f\n" % (rng.choice(names + ["Нет"]), rng.uniform(1, 9000)) for _ in range(500))
    l7run.write_text(d, "crat.dat", "".join(recs[:60000]))
    l7run.write_text(d, "add.dat", "".join(recs[60000:]))
    l7run.write_text(d, "find01.dat", "".join("Тренер%d\n" % rng.randint(0, 120) for _ in range(500)))
    l7run.write_text(d, "find02.dat", queries)
    l7run.write_text(d, "doedit.dat", edits)


class Threads(unittest.TestCase):

    def check_same(self, d):
        one = run_at(d, 1)
        self.assertEqual(one[0], 0, one[2][-2000:])
        four = run_at(d, 4)
        self.assertEqual(four[0], one[0], four[2][-2000:])
        self.assertEqual(four[1], one[1], "standard output")
        self.assertEqual(four[2], one[2], "standard error")
        for name in one[3]:
            self.assertTrue(four[3][name] == one[3][name], name + " differs")

    def test_generated_workload(self):
        with l7run.scratch() as d:
            subprocess.run([sys.executable, GEN, "--seed", "7", "-n", str(RECORDS), "-q", "3000", "-o", d],
                           check=True)
            self.check_same(d)

    def test_long_sections_by_cost(self):
        with l7run.scratch() as d:
            long_sections(d, random.Random(3))
            self.check_same(d)


if __name__ == "__main__":
    unittest.main()
