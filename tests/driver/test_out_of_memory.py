"""Memory running out at every point of a run. The program is built with a
counting allocation hook (tests/support/allocation_faults.cpp): a first run
counts the allocations of a small workload, then the workload runs again once
for every allocation point, failing that one allocation alone and, in a second
pass, that one and every later one, at one thread and at four. Every run must
end with the box "Недостаточно памяти" and status 17, or fall back and give
the files of the undisturbed run; never by a signal. An iconv_open that fails
for lack of memory is no unknown charset either. And the program itself, in
an address space only just large enough for it to start, where the C++
runtime cannot set aside its reserve for exceptions, so that even a throw of
std::bad_alloc finds no memory: the same box and 17, in every mode."""

import os
import resource
import shutil
import subprocess
import tempfile
import unittest

L7_BIN = os.environ.get("L7_BIN", "")
L7_FAULTS_BIN = os.environ.get("L7_FAULTS_BIN", "")
NO_MEMORY = "Недостаточно памяти"
TIMEOUT = 60


def box(message):
    n = len(message)
    k = " " * (37 - n // 2)
    return (k + "╔═" + "═" * n + "═╗\r\n" + k + "║ " + message + " ║\r\n" + k + "╚═" + "═" * n + "═╝\r\n")


def workload():
    """Tables of a few row chunks, so that at four threads the rows are
    formatted on the workers, and queries of every kind."""
    crat = "".join("S%d\nT%d\n1.5\n%d\n%d\n" % (i % 40, i, 100 + i % 900, i % 50) for i in range(5000))
    return {
        "crat.dat": crat,
        "add.dat": "".join("A%d\nU%d\n2\n3\n4\n" % (i % 7, i) for i in range(2500)),
        "find01.dat": "T0\nT4999\nU7\nnobody\n\n",
        "find02.dat": "S7\n0\nS39\n500\n\n990\nnone\n0\n",
        "doedit.dat": "S3\n1234\nA6\n7\nnone\n1\n",
    }


def environment(extra):
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("LC_") and not k.startswith("L7_") and k not in ("LANG", "NO_COLOR")}
    env["LANG"] = "C.UTF-8"
    env.update(extra)
    return env


class Run:
    def __init__(self, d, extra, args=()):
        for name in ("l7_out.txt", "binary.bin"):
            if os.path.exists(os.path.join(d, name)):
                os.remove(os.path.join(d, name))
        proc = subprocess.run([L7_FAULTS_BIN, *args], cwd=d, env=environment(extra), stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True,
                              timeout=TIMEOUT)
        self.status = proc.returncode
        self.stderr = proc.stderr.decode("utf-8", "replace")
        self.files = {}
        for name in ("l7_out.txt", "binary.bin"):
            path = os.path.join(d, name)
            if os.path.exists(path):
                with open(path, "rb") as f:
                    self.files[name] = f.read()


class OutOfMemory(unittest.TestCase):

    def setUp(self):
        if not L7_FAULTS_BIN:
            self.fail("L7_FAULTS_BIN is not set (run the tests through ctest)")
        self.dir = tempfile.TemporaryDirectory(prefix="l7-memory-")
        self.addCleanup(self.dir.cleanup)
        self.d = self.dir.name
        for name, text in workload().items():
            with open(os.path.join(self.d, name), "wb") as f:
                f.write(text.encode("cp866"))

    # Each variant a test of its own, so that they can run side by side.
    # Most allocations have a way around them; through iconv some do not, and
    # a run ends by lack of memory.
    def test_an_allocation_failure_at_every_point_on_one_thread(self):
        self.every_point("1", {}, [])

    def test_an_allocation_failure_at_every_point_on_four_threads(self):
        self.every_point("4", {}, [])

    # The text files through iconv, and debug mode with a long argument.
    def test_an_allocation_failure_at_every_point_through_iconv_on_one_thread(self):
        self.assertGreater(self.every_point("1", {"L7_TEXT_CHARSET": "UTF-8"}, ["x" * 100]), 0,
                           "no allocation failure ended a run")

    def test_an_allocation_failure_at_every_point_through_iconv_on_four_threads(self):
        self.assertGreater(self.every_point("4", {"L7_TEXT_CHARSET": "UTF-8"}, ["x" * 100]), 0,
                           "no allocation failure ended a run")

    def every_point(self, threads, settings, args):
        """Fails each allocation of a run in turn, once and from there on;
        returns how many of those runs ended by lack of memory."""
        count_file = os.path.join(self.d, "count")
        ran_out = 0
        env = dict(settings, L7_THREADS=threads)
        normal = Run(self.d, dict(env, L7_COUNT_ALLOCATIONS=count_file), args)
        self.assertEqual(normal.status, 0, normal.stderr)
        with open(count_file) as f:
            points = int(f.read())
        self.assertGreater(points, 10, "the hook counted nothing")
        # One point past the last: nothing fails there.
        for point in range(1, points + 2):
            for mode in ("", "+"):
                with self.subTest(threads=threads, settings=settings, allocation=str(point) + mode):
                    r = Run(self.d, dict(env, L7_FAIL_ALLOCATION="%d%s" % (point, mode)), args)
                    self.assertGreaterEqual(r.status, 0, "ended by a signal: " + r.stderr[-300:])
                    if r.status == 17:
                        self.assertTrue(r.stderr.endswith(box(NO_MEMORY)), r.stderr[-300:])
                        ran_out += 1
                    else:
                        self.assertEqual(r.status, 0, r.stderr[-300:])
                        self.assertTrue(r.files == normal.files, "a completed run gave other files")
        return ran_out

    def test_an_address_space_too_small_for_the_runtimes_reserve(self):
        # The loader needs less than the run: just above the least address
        # space it starts the program in (below, it ends with 127 before
        # main), the runtime's reserve for exceptions could not be had.
        # Every limit from there, a page at a time, until the mode completes
        # or for 64 pages: the box and 17, or the mode's completion.
        if not L7_BIN:
            self.fail("L7_BIN is not set (run the tests through ctest)")
        self.assertEqual(self.limited(None, [], "1")[0], 0)  # the data file the exports read
        shutil.copy(os.path.join(self.d, "binary.bin"), os.path.join(self.d, "binary.kept"))
        if self.limited(256 * 1024, [], "1")[0] != 0:
            self.skipTest("the build needs more address space than can be limited (sanitizers)")
        cases = [
            # (mode, threads)
            ("", "1"), ("", "15"),
            ("--csv", "1"), ("--csv", "15"),
            ("--json", "1"), ("--json", "15"),
            ("--check", "1"), ("--check", "15"),
        ]
        for mode, threads in cases:
            args = [mode] if mode else []
            with self.subTest(mode=mode or "the run", threads=threads):
                low, high = 1024, 256 * 1024  # KiB: the loader fails at low and not at high
                while high - low > 4:
                    mid = (low + high) // 8 * 4
                    low, high = (low, mid) if self.limited(mid, args, threads)[0] != 127 else (mid, high)
                statuses = []
                for kib in range(high, high + 64 * 4, 4):
                    status, err = self.limited(kib, args, threads)
                    statuses.append((kib, status))
                    if status == 0:
                        break
                    self.assertEqual(status, 17, "at %d KiB: %s" % (kib, err[-300:]))
                    self.assertTrue(err.endswith(box(NO_MEMORY)), "at %d KiB: %s" % (kib, err[-300:]))
                self.assertEqual(statuses[0][1], 17, "the least address space it starts in")

    def limited(self, kib, args, threads):
        """The program with an address space of `kib` KiB (None: unlimited)
        on the workload, with the data file of a whole run when one was kept;
        its status and standard error."""
        for name in ("l7_out.txt", "binary.bin"):
            if os.path.exists(os.path.join(self.d, name)):
                os.remove(os.path.join(self.d, name))
        if os.path.exists(os.path.join(self.d, "binary.kept")):
            shutil.copy(os.path.join(self.d, "binary.kept"), os.path.join(self.d, "binary.bin"))

        def limit():
            if kib is not None:
                resource.setrlimit(resource.RLIMIT_AS, (kib * 1024, kib * 1024))
            resource.setrlimit(resource.RLIMIT_CORE, (0, 0))

        proc = subprocess.run([L7_BIN, *args], cwd=self.d, env=environment({"L7_THREADS": threads}),
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                              start_new_session=True, preexec_fn=limit, timeout=TIMEOUT)
        return proc.returncode, proc.stderr.decode("utf-8", "replace")

    def test_iconv_without_memory_is_no_unknown_charset(self):
        for charset in ("UTF-8", "KOI8-R"):
            with self.subTest(charset=charset):
                r = Run(self.d, {"L7_TEXT_CHARSET": charset, "L7_ICONV_OPEN_FAILS": "1"})
                self.assertEqual(r.status, 17, r.stderr)
                self.assertEqual(r.stderr, box(NO_MEMORY))
                self.assertEqual(r.files, {}, "a file was opened before the settings were checked")


if __name__ == "__main__":
    unittest.main()
