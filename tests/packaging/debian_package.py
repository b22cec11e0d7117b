"""The package that build_package.py made, and what dpkg-deb says of it.

Every test of the package takes the folder that the build step filled:
    python3 test_package_contents.py --folder build/tests/packaging/package --version 0.1.0 \
        --desktop-id io.github.portgrab.Portgrab [--architecture arm64]
(--architecture: the Debian architecture of a package built for another
machine; by default the package is for this one. --lintian-overrides: the
package carries lintian overrides, as one built on Debian 13 does.)
"""

import argparse
import glob
import os
import subprocess
import sys
import unittest

ROOT = "root"  # the unpacked package, inside the folder


def architecture():
    """This machine's Debian architecture."""
    return subprocess.run(["dpkg", "--print-architecture"], check=True,
                          capture_output=True, text=True).stdout.strip()


def installed_architectures(name):
    """The architectures (or "all") for which the package is installed here."""
    shown = subprocess.run(["dpkg-query", "--show", "--showformat=${Architecture} ${db:Status-Abbrev}\n", name],
                           capture_output=True, text=True)
    return {line.split()[0] for line in shown.stdout.splitlines() if line.split()[1:2] == ["ii"]}


def package_file(folder):
    found = glob.glob(os.path.join(folder, "*.deb"))
    if len(found) != 1:
        raise AssertionError(f"expected one package in {folder}, found {found}")
    return found[0]


def dpkg_deb(*args):
    return subprocess.run(["dpkg-deb", *args], check=True, capture_output=True, text=True).stdout


def field(package, name):
    return dpkg_deb("--field", package, name).strip()


def depends(package):
    """The Depends field as {package name: version constraint or ""}."""
    result = {}
    for entry in field(package, "Depends").split(","):
        name, _, constraint = entry.strip().partition(" ")
        result[name] = constraint.strip("()")
    return result


class PackageTest(unittest.TestCase):
    folder = None
    version = None
    # The id that names the desktop entry, the metainfo, the icon and the
    # program's own desktop file name.
    desktop_id = None
    # The Debian architecture that the package is for.
    architecture = None
    # Whether the package carries overrides for lintian.
    lintian_overrides = False

    @property
    def package(self):
        return package_file(self.folder)

    @property
    def root(self):
        return os.path.join(self.folder, ROOT)


def main():
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--folder", required=True, help="the folder that build_package.py filled")
    parser.add_argument("--version", required=True, help="the project's version")
    parser.add_argument("--desktop-id", required=True, help="the program's desktop id")
    parser.add_argument("--architecture", help="the package's Debian architecture (default: this machine's)")
    parser.add_argument("--lintian-overrides", action="store_true", help="the package carries lintian overrides")
    options, rest = parser.parse_known_args()
    PackageTest.folder = os.path.abspath(options.folder)
    PackageTest.version = options.version
    PackageTest.desktop_id = options.desktop_id
    PackageTest.architecture = options.architecture or architecture()
    PackageTest.lintian_overrides = options.lintian_overrides
    unittest.main(module="__main__", argv=[sys.argv[0], *rest], verbosity=2)
