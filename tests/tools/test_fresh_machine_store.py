"""The fresh-machine check's store of Debian package files, shared by the
roots of every release: filling a root's own apt archives from it,
putting back what the root downloaded, and keeping only what the releases
install (tools/fresh_machine/steps.sh).

    python3 test_fresh_machine_store.py --steps tools/fresh_machine/steps.sh
"""

import argparse
import os
import subprocess
import sys
import tempfile
import unittest

STEPS = None


def keep_debs(source, destination):
    subprocess.run(["bash", "-c", 'set -euo pipefail; . "$0"; keep_debs "$1" "$2"', STEPS, source, destination],
                   check=True, capture_output=True, text=True, timeout=30)


def prune_archives(cache_dir, *releases):
    subprocess.run(["bash", "-c", 'set -euo pipefail; . "$0"; cache_dir=$1 archives=$1/archives; shift;'
                    ' prune_archives "$@"', STEPS, cache_dir, *releases],
                   check=True, capture_output=True, text=True, timeout=30)


def write(path, text):
    with open(path, "w") as file:
        file.write(text)


def read(path):
    with open(path) as file:
        return file.read()


class Store(unittest.TestCase):
    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.store = os.path.join(folder.name, "store")
        self.root = os.path.join(folder.name, "root-archives")
        os.mkdir(self.store)
        os.mkdir(self.root)
        os.mkdir(os.path.join(self.root, "partial"))

    def test_a_root_gets_every_package_file_and_gives_back_only_its_new_ones(self):
        write(os.path.join(self.store, "a_1_amd64.deb"), "a")
        write(os.path.join(self.store, "b_2%3a1_all.deb"), "b")
        keep_debs(self.store, self.root)
        self.assertEqual(sorted(os.listdir(self.root)), ["a_1_amd64.deb", "b_2%3a1_all.deb", "partial"])
        # The same file, not a copy.
        self.assertTrue(os.path.samefile(os.path.join(self.store, "a_1_amd64.deb"),
                                         os.path.join(self.root, "a_1_amd64.deb")))
        # What the root's apt downloaded comes back; its half-done downloads
        # and its lock do not.
        write(os.path.join(self.root, "c_3_amd64.deb"), "c")
        write(os.path.join(self.root, "partial", "d_4_amd64.deb"), "part")
        write(os.path.join(self.root, "lock"), "")
        keep_debs(self.root, self.store)
        self.assertEqual(sorted(os.listdir(self.store)), ["a_1_amd64.deb", "b_2%3a1_all.deb", "c_3_amd64.deb"])
        self.assertEqual(read(os.path.join(self.store, "c_3_amd64.deb")), "c")

    def test_a_file_already_there_is_never_written_to(self):
        # Other roots may hold it as the same file: writing into it would
        # change their copy under them.
        kept = os.path.join(self.store, "a_1_amd64.deb")
        write(kept, "kept")
        other = os.path.join(self.root, "a_1_amd64.deb")
        write(other, "other")
        inode = os.stat(kept).st_ino
        keep_debs(self.root, self.store)
        self.assertEqual(read(kept), "kept")
        self.assertEqual(os.stat(kept).st_ino, inode)


class Pruning(unittest.TestCase):
    def test_keeps_what_some_release_last_installed_once_every_release_has_passed(self):
        with tempfile.TemporaryDirectory() as cache_dir:
            archives = os.path.join(cache_dir, "archives")
            os.mkdir(archives)
            for name in ("a_1_all.deb", "a_2_all.deb", "b_1_amd64.deb"):
                write(os.path.join(archives, name), name)
            write(os.path.join(cache_dir, "archives-bookworm.list"), "a_1_all.deb\n")
            # The other release has not passed yet: what it needs is not known.
            prune_archives(cache_dir, "bookworm", "trixie")
            self.assertEqual(len(os.listdir(archives)), 3)
            write(os.path.join(cache_dir, "archives-trixie.list"), "b_1_amd64.deb\nportgrab_0.1.0_amd64.deb\n")
            prune_archives(cache_dir, "bookworm", "trixie")
            self.assertEqual(sorted(os.listdir(archives)), ["a_1_all.deb", "b_1_amd64.deb"])


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--steps", required=True, help="tools/fresh_machine/steps.sh")
    options, rest = parser.parse_known_args()
    STEPS = os.path.abspath(options.steps)
    unittest.main(argv=[sys.argv[0], *rest])
