"""Making the package without the tools that find its library dependencies
must fail with a message naming what to install, and leave no package behind.
Each tool is hidden in a private mount namespace by binding /dev/null over it.

    python3 test_package_needs_tools.py --build build
"""

import argparse
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

# Each tool, and the Debian package that brings it.
TOOLS = (("dpkg-shlibdeps", "dpkg-dev"), ("file", "file"))

BUILD = None


def namespace_command():
    if os.geteuid() == 0:
        return ["unshare", "--mount", "--propagation", "private"]
    return ["unshare", "--map-root-user", "--mount", "--propagation", "private"]


class PackageNeedsTools(unittest.TestCase):
    def test_cpack_refuses_without_the_tool(self):
        for tool, package in TOOLS:
            with self.subTest(tool=tool):
                path = shutil.which(tool)
                self.assertIsNotNone(path, f"{tool} must be installed to hide it")
                with tempfile.TemporaryDirectory() as output:
                    made = subprocess.run(
                        [*namespace_command(), "sh", "-c",
                         'mount --bind /dev/null "$1" && shift && exec "$@"', "hide",
                         os.path.realpath(path), "cpack", "-G", "DEB", "-B", output],
                        cwd=BUILD, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                        timeout=240)
                    said = " ".join((made.stdout + made.stderr).split())
                    self.assertNotEqual(made.returncode, 0, said)
                    self.assertIn(f"needs {tool} (Debian package {package})", said)
                    self.assertIn("apt-get install", said)
                    self.assertEqual(glob.glob(os.path.join(output, "*.deb")), [])


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True, help="the configured and built build folder")
    options, rest = parser.parse_known_args()
    BUILD = os.path.abspath(options.build)
    unittest.main(argv=[sys.argv[0], *rest])
