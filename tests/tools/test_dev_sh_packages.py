"""What tools/dev.sh asks apt-get for, and what it says when it cannot.

The script runs from a copy of its folder, with a PATH of its own: the few
tools it needs, and stand-ins for dpkg-query (which reports as installed only
the packages named in PORTGRAB_INSTALLED, each as NAME or NAME:ARCHITECTURE),
dpkg (the machine's architecture is PORTGRAB_MACHINE, the other architectures
it knows PORTGRAB_FOREIGN, and adding one is recorded), apt-get (which records
its arguments and fails, so the script stops before it builds) and, where a
case has one, sudo.

    python3 test_dev_sh_packages.py --script tools/dev.sh
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SCRIPT = None
TOOLS = ("bash", "env", "dirname", "grep", "id", "cat", "nproc")
NOBODY = 65534

# One line for each architecture a package is installed for, as dpkg-query
# lists them, in the format the script asks for.
DPKG_QUERY = """#!/bin/bash
found=1
for installed in $PORTGRAB_INSTALLED; do
  name=${installed%%:*} architecture=$PORTGRAB_MACHINE
  [ "$name" = "$installed" ] || architecture=${installed#*:}
  if [ "$name" = "${!#}" ]; then
    echo "install ok installed $architecture"
    found=0
  fi
done
exit $found
"""
DPKG = """#!/bin/bash
case "$1" in
  --print-architecture) echo "$PORTGRAB_MACHINE" ;;
  --print-foreign-architectures) for known in $PORTGRAB_FOREIGN; do echo "$known"; done ;;
  --add-architecture) echo "dpkg $*" >>"$PORTGRAB_LOG" ;;
  *) exit 2 ;;
esac
"""
APT_GET = """#!/bin/bash
echo "apt-get $*" >>"$PORTGRAB_LOG"
[ "$1" != install ]
"""
SUDO = """#!/bin/bash
echo sudo >>"$PORTGRAB_LOG"
exec "$@"
"""

RUN_ONLY = ("cmake", "g++", "make", "qt6-base-dev", "libxcb1-dev", "fonts-dejavu-extra")
TEST_ONLY = ("libgtest-dev", "libbenchmark-dev", "xvfb", "file", "dpkg-dev")
# On amd64: the x86 guests, the build for arm64 and its aarch64 guest.
AMD64_TEST_ONLY = ("qemu-system-x86", "g++-aarch64-linux-gnu", "qt6-base-dev:arm64", "libxcb1-dev:arm64",
                   "libgtest-dev:arm64", "qemu-system-arm")


class Sandbox:
    """A copy of the script with its own PATH, readable by any user."""

    def __init__(self, folder, with_sudo):
        self.folder = folder
        # The whole folder: the script calls its neighbours.
        tools = os.path.join(folder, "repo", "tools")
        shutil.copytree(os.path.dirname(SCRIPT), tools)
        self.script = os.path.join(tools, os.path.basename(SCRIPT))
        self.bin = os.path.join(folder, "bin")
        os.mkdir(self.bin)
        for tool in TOOLS:
            os.symlink(shutil.which(tool), os.path.join(self.bin, tool))
        stand_ins = {"dpkg-query": DPKG_QUERY, "dpkg": DPKG, "apt-get": APT_GET}
        if with_sudo:
            stand_ins["sudo"] = SUDO
        for name, text in stand_ins.items():
            path = os.path.join(self.bin, name)
            with open(path, "w") as stand_in:
                stand_in.write(text)
            os.chmod(path, 0o755)
        self.log = os.path.join(folder, "log")
        open(self.log, "w").close()
        os.chmod(self.log, 0o666)
        for path in (folder, os.path.join(folder, "repo")):
            os.chmod(path, 0o755)

    def run(self, command, installed=(), as_nobody=False, machine="amd64", foreign=(), skip=None):
        prefix = []
        if as_nobody and os.geteuid() == 0:
            prefix = [shutil.which("setpriv"), f"--reuid={NOBODY}", f"--regid={NOBODY}",
                      "--clear-groups", "--"]
        env = {"PATH": self.bin, "PORTGRAB_LOG": self.log,
               "PORTGRAB_INSTALLED": " ".join(installed), "PORTGRAB_MACHINE": machine,
               "PORTGRAB_FOREIGN": " ".join(foreign)}
        if skip is not None:
            env["PORTGRAB_TEST_SKIP"] = skip
        finished = subprocess.run([*prefix, self.script, command], env=env, cwd=self.folder,
                                  stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                  timeout=30)
        with open(self.log) as log:
            return finished, log.read().splitlines()


def installed_by(calls):
    """The packages of the one `apt-get install` call."""
    installs = [call.split()[1:] for call in calls if call.startswith("apt-get install")]
    assert len(installs) == 1, calls
    return {word for word in installs[0] if not word.startswith("-")} - {"install"}


class Installs(unittest.TestCase):
    def test_each_command_asks_apt_get_for_its_own_packages(self):
        # (command, packages it must ask for, packages it must not)
        cases = (
            ("run", RUN_ONLY, TEST_ONLY + AMD64_TEST_ONLY),
            ("test", RUN_ONLY + TEST_ONLY + AMD64_TEST_ONLY, ()),
        )
        for command, wanted, unwanted in cases:
            with self.subTest(command=command), tempfile.TemporaryDirectory() as folder:
                finished, calls = Sandbox(folder, with_sudo=True).run(command)
                # apt-get failed: the script must stop, not build.
                self.assertNotEqual(finished.returncode, 0, finished.stdout)
                self.assertTrue(any(call.startswith("apt-get update") for call in calls), calls)
                asked = installed_by(calls)
                self.assertLessEqual(set(wanted), asked)
                self.assertFalse(asked & set(unwanted), asked & set(unwanted))

    def test_on_arm64_asks_for_the_guest_of_its_own_kind_and_no_cross_build(self):
        with tempfile.TemporaryDirectory() as folder:
            _, calls = Sandbox(folder, with_sudo=True).run("test", machine="arm64")
            asked = installed_by(calls)
            self.assertLessEqual(set(RUN_ONLY + TEST_ONLY + ("qemu-system-arm",)), asked)
            self.assertFalse(asked & {"qemu-system-x86", "g++-aarch64-linux-gnu"}, asked)
            self.assertEqual([name for name in asked if ":" in name], [])
            self.assertFalse([call for call in calls if call.startswith("dpkg")], calls)

    def test_adds_the_arm64_architecture_before_apt_reads_its_lists_and_only_when_missing(self):
        # (command, architectures dpkg knows, whether it must add arm64)
        cases = (("test", (), True), ("test", ("i386", "arm64"), False), ("run", (), False))
        for command, foreign, adds in cases:
            with self.subTest(command=command, foreign=foreign), tempfile.TemporaryDirectory() as folder:
                _, calls = Sandbox(folder, with_sudo=True).run(command, foreign=foreign)
                added = [call for call in calls if call.startswith("dpkg")]
                self.assertEqual(added, ["dpkg --add-architecture arm64"] if adds else [])
                if adds:
                    update = next(i for i, call in enumerate(calls) if call.startswith("apt-get update"))
                    self.assertLess(calls.index(added[0]), update, calls)

    def test_asks_only_for_what_is_missing(self):
        # (installed, what must be asked for)
        cases = (
            (("cmake", "g++", "make", "qt6-base-dev", "libxcb1-dev"), {"fonts-dejavu-extra"}),
            # Listed for two architectures, or for all of them, a package is
            # there; installed for another architecture only, it is missing.
            (("cmake", "cmake:arm64", "g++:arm64", "make", "qt6-base-dev", "libxcb1-dev",
              "fonts-dejavu-extra:all"),
             {"g++"}),
        )
        for installed, wanted in cases:
            with self.subTest(installed=installed), tempfile.TemporaryDirectory() as folder:
                finished, calls = Sandbox(folder, with_sudo=True).run("run", installed=installed)
                self.assertEqual(installed_by(calls), wanted)

    def test_a_step_to_leave_out_must_be_one_of_test_s_steps(self):
        # A misspelt name would run the step it meant to leave out, or, in CI,
        # leave out nothing that it says it did.
        with tempfile.TemporaryDirectory() as folder:
            finished, calls = Sandbox(folder, with_sudo=True).run("test", skip="lint tsann")
            self.assertEqual(finished.returncode, 2)
            self.assertIn("no step tsann", finished.stderr)
            self.assertEqual(calls, [], "nothing may be installed")
        # Known names pass on to the installing, as without any.
        with tempfile.TemporaryDirectory() as folder:
            finished, calls = Sandbox(folder, with_sudo=True).run("test", skip="lint tsan arm64")
            self.assertTrue(installed_by(calls) >= set(AMD64_TEST_ONLY), calls)

    def test_without_root_or_sudo_names_the_packages_and_how_to_install_them(self):
        # (command, installed, packages the message must name, packages it must not)
        cases = (
            ("run", (), RUN_ONLY, ()),
            ("test", RUN_ONLY, TEST_ONLY, RUN_ONLY),
        )
        if os.geteuid() == 0 and not shutil.which("setpriv"):
            self.skipTest("as root this needs setpriv to become another user")
        for command, installed, named, unnamed in cases:
            with self.subTest(command=command), tempfile.TemporaryDirectory() as folder:
                finished, calls = Sandbox(folder, with_sudo=False).run(
                    command, installed=installed, as_nobody=True)
                self.assertNotEqual(finished.returncode, 0)
                self.assertEqual(calls, [], "nothing may be installed")
                message = finished.stderr
                self.assertIn("apt-get install", message)
                # arm64's packages need the architecture first.
                self.assertEqual("dpkg --add-architecture arm64 &&" in message, command == "test", message)
                words = set(message.replace("'", " ").split())
                for package in named:
                    self.assertIn(package, words)
                for package in unnamed:
                    self.assertNotIn(package, words)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--script", required=True, help="tools/dev.sh")
    options, rest = parser.parse_known_args()
    SCRIPT = os.path.abspath(options.script)
    unittest.main(argv=[sys.argv[0], *rest])
