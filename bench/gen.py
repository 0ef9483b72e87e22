#!/usr/bin/env python3
"""Generates a large, reproducible workload for the benchmark.

Writes crat.dat (N records), add.dat (N/10 records) and the three query files
(Q queries each) into the output directory, all in code page 866. The same
seed, N and Q always give the same bytes.

Names are mostly distinct, so a query writes a handful of rows; a few
sections and trainers repeat, some queries miss, some are empty, and the
search by cost alone asks only for the most expensive sections.
"""
import argparse
import os
import random

CYR_UP = "АБВГДЕЖЗИКЛМНОПРСТУФХЦЧШЭЮЯ"
CYR_LO = "абвгдежзийклмнопрстуфхцчшщъыьэюя"
LAT_UP = "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
LAT_LO = "abcdefghijklmnopqrstuvwxyz"
MAX_COST = 5000.0


def word(rng, lo, hi):
    if rng.random() < 0.7:
        up, low = CYR_UP, CYR_LO
    else:
        up, low = LAT_UP, LAT_LO
    n = rng.randint(lo, hi)
    return rng.choice(up) + "".join(rng.choice(low) for _ in range(n - 1))


def section_name(rng):
    # At most 8 characters: a 9-character section line would leave its line
    # end to the trainer's read.
    r = rng.random()
    if r < 0.15:
        return word(rng, 2, 4) + " " + word(rng, 1, 3)  # inner blank kept
    return word(rng, 3, 8)


def trainer_name(rng):
    r = rng.random()
    if r < 0.3:
        return word(rng, 3, 6) + " " + rng.choice(CYR_UP) + "."  # up to 9 characters
    return word(rng, 3, 9)


def decorate(rng, name):
    # Blanks and tabs around a name are trimmed when it is read.
    r = rng.random()
    if r < 0.03 and len(name) <= 6:
        return "  " + name
    if r < 0.06 and len(name) <= 7:
        return name + "\t"
    return name


def cost(rng):
    return "%.2f" % rng.uniform(1.0, MAX_COST)


def duration(rng):
    return rng.choice(["0.5", "1", "1.5", "2", "2.25", "3", "45", "90", "1.75"]) if rng.random() < 0.5 \
        else "%.1f" % rng.uniform(0.5, 4.0)


def records(rng, count, names, trainers, repeat):
    out = []
    for _ in range(count):
        if names and rng.random() < repeat:
            s = rng.choice(names)  # a repeated section
        else:
            s = section_name(rng)
            names.append(s)
        if trainers and rng.random() < repeat:
            t = rng.choice(trainers)
        else:
            t = trainer_name(rng)
            trainers.append(t)
        n = rng.randint(1, 40)
        count_text = str(n) if rng.random() < 0.97 else "0%o" % n  # now and then an octal count
        remark = "  remark" if rng.random() < 0.01 else ""
        out.append("%s\n%s\n%s\n%s\n%s%s\n" % (decorate(rng, s), decorate(rng, t), duration(rng),
                                               cost(rng), count_text, remark))
    return "".join(out)


def trainer_queries(rng, q, trainers):
    lines = []
    for _ in range(q):
        r = rng.random()
        if r < 0.88:
            lines.append(decorate(rng, rng.choice(trainers)))
        elif r < 0.98:
            lines.append(word(rng, 3, 8))  # mostly a miss
        else:
            lines.append("")
    return "\n".join(lines) + "\n"


def section_queries(rng, q, names):
    out = []
    for _ in range(q):
        r = rng.random()
        if r < 0.55:
            out.append("%s\n0\n" % rng.choice(names))
        elif r < 0.85:
            out.append("%s\n%s\n" % (rng.choice(names), cost(rng)))
        elif r < 0.95:
            out.append("%s\n%s\n" % (word(rng, 3, 8), cost(rng)))  # mostly a miss
        elif r < 0.99:
            # By cost alone, only near the top, so that it lists a few records.
            out.append("\n%.2f\n" % rng.uniform(MAX_COST - 0.2, MAX_COST + 1.0))
        else:
            out.append("\n0\n")  # no data to search for
    return "".join(out)


def doedit(rng, q, names):
    out = []
    last = None
    for _ in range(q):
        r = rng.random()
        if r < 0.8:
            last = rng.choice(names)
            out.append("%s\n%s\n" % (last, cost(rng)))
        elif r < 0.88 and last is not None:
            out.append("%s\n%s\n" % (last, cost(rng)))  # the same section again
        elif r < 0.97:
            out.append("%s\n%s\n" % (word(rng, 3, 8), cost(rng)))  # mostly a miss
        else:
            out.append("\n%s\n" % cost(rng))  # no name: no data
    return "".join(out)


def one_section(rng, a):
    section = "Бокс"
    recs = "".join("%s\n%s\n%s\n%s\n%d\n" % (section, trainer_name(rng), duration(rng), cost(rng),
                                               rng.randint(1, 40)) for _ in range(a.records))
    queries = "".join("%s\n%.2f\n" % (section, MAX_COST + 1.0 + rng.random()) for _ in range(a.queries))
    files = {"crat.dat": recs, "add.dat": "", "find01.dat": "", "find02.dat": queries, "doedit.dat": ""}
    for name, text in files.items():
        with open(os.path.join(a.out, name), "wb") as f:
            f.write(text.encode("cp866"))


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("-n", "--records", type=int, default=1_000_000)
    ap.add_argument("-q", "--queries", type=int, default=10_000)
    ap.add_argument("-o", "--out", default=".")
    ap.add_argument("--repeat", type=float, default=0.04,
                    help="how often a record reuses an earlier section or trainer name")
    ap.add_argument("--one-section", action="store_true",
                    help="every record in one section, and Q searches of it by a cost above every cost "
                         "(nothing to append, no trainers, no corrections)")
    a = ap.parse_args()
    os.makedirs(a.out, exist_ok=True)
    rng = random.Random(a.seed)
    if a.one_section:
        one_section(rng, a)
        return
    names, trainers = [], []
    files = {
        "crat.dat": records(rng, a.records, names, trainers, a.repeat),
        "add.dat": records(rng, a.records // 10, names, trainers, a.repeat),
    }
    # The queries draw on their own generator, so that the records do not
    # depend on the number of queries.
    qrng = random.Random(a.seed * 1_000_003 + a.queries)
    files["find01.dat"] = trainer_queries(qrng, a.queries, trainers)
    files["find02.dat"] = section_queries(qrng, a.queries, names)
    files["doedit.dat"] = doedit(qrng, a.queries, names)
    for name, text in files.items():
        with open(os.path.join(a.out, name), "wb") as f:
            f.write(text.encode("cp866"))


if __name__ == "__main__":
    main()
