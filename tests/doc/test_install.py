"""`cmake --install` of the build tree: the files land where a Linux program's
belong, under the prefix and below DESTDIR, and the installed program and
pages are the built ones."""

import filecmp
import gzip
import os
import shutil
import subprocess
import tempfile
import unittest

L7_BIN = os.environ.get("L7_BIN", "")
VERSION = os.environ.get("L7_VERSION", "")
MAN_DIR = os.environ.get("L7_MAN_DIR", "")
SOURCE_DIR = os.environ.get("L7_SOURCE_DIR", "")
BUILD_DIR = os.environ.get("L7_BUILD_DIR", "")
CMAKE = os.environ.get("L7_CMAKE", "cmake")

# The sample inputs in code page 866 and their copies in UTF-8.
EXAMPLES = sorted(os.path.join(sub, n) for sub in ("", "utf-8")
                  for n in os.listdir(os.path.join(SOURCE_DIR, "examples", sub)) if n.endswith(".dat")) \
    if SOURCE_DIR else []


def expected_files(prefix):
    """Installed file -> the file it is a copy of (a .gz one: of its text)."""
    files = {
        "bin/l7": L7_BIN,
        "share/man/man1/l7.1.gz": os.path.join(MAN_DIR, "man1/l7.1"),
        "share/man/ru/man1/l7.1.gz": os.path.join(MAN_DIR, "ru/man1/l7.1"),
        "share/doc/l7/README.md": os.path.join(SOURCE_DIR, "README.md"),
        "share/doc/l7/changelog.gz": os.path.join(BUILD_DIR, "debian/changelog"),
        "share/doc/l7/copyright": os.path.join(SOURCE_DIR, "cmake/debian/copyright"),
        "share/lintian/overrides/l7": os.path.join(SOURCE_DIR, "cmake/debian/lintian-overrides"),
    }
    for name in EXAMPLES:
        files["share/doc/l7/examples/" + name] = os.path.join(SOURCE_DIR, "examples", name)
    return {os.path.join(prefix.lstrip("/"), k): v for k, v in files.items()}


def same_content(installed, origin):
    if not installed.endswith(".gz"):
        return filecmp.cmp(installed, origin, shallow=False)
    with gzip.open(installed) as packed, open(origin, "rb") as plain:
        return packed.read() == plain.read()


def tree(root):
    found = set()
    for d, _, names in os.walk(root):
        for n in names:
            found.add(os.path.relpath(os.path.join(d, n), root))
    return found


class InstallTree(unittest.TestCase):

    def install(self, prefix, destdir):
        """Installs with `prefix` taken below a scratch root, either as the
        prefix itself or through DESTDIR; returns the root."""
        root = tempfile.mkdtemp(prefix="l7-install-")
        self.addCleanup(shutil.rmtree, root)
        env = {k: v for k, v in os.environ.items() if k != "DESTDIR"}
        if destdir:
            env["DESTDIR"] = root
        else:
            prefix = root + prefix
        r = subprocess.run([CMAKE, "--install", BUILD_DIR, "--prefix", prefix], env=env,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
        self.assertEqual(r.returncode, 0, r.stdout.decode(errors="replace"))
        return root

    def test_layout(self):
        # with --prefix alone, and with --prefix below DESTDIR as a package build does
        self.assertTrue(EXAMPLES)
        for prefix, destdir in (("/opt/l7", False), ("/usr", True)):
            with self.subTest(prefix=prefix, destdir=destdir):
                root = self.install(prefix, destdir)
                expected = expected_files(prefix)
                self.assertEqual(tree(root), set(expected))
                for installed, origin in expected.items():
                    self.assertTrue(same_content(os.path.join(root, installed), origin), installed)
                program = os.path.join(root, prefix.lstrip("/"), "bin/l7")
                self.assertTrue(os.access(program, os.X_OK))
                r = subprocess.run(["setsid", program, "--version"], stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, timeout=30)
                self.assertEqual(r.returncode, 0)
                self.assertEqual(r.stdout, ("l7 %s\n" % VERSION).encode())


if __name__ == "__main__":
    for name, value in (("L7_BIN", L7_BIN), ("L7_VERSION", VERSION), ("L7_MAN_DIR", MAN_DIR),
                        ("L7_SOURCE_DIR", SOURCE_DIR), ("L7_BUILD_DIR", BUILD_DIR)):
        if not value:
            raise SystemExit(name + " is not set")
    unittest.main()
