"""Makes the Debian package from a build folder as a user would (cpack -G DEB)
into a folder of its own, and unpacks it there for the tests that follow.

    python3 build_package.py --build build --folder build/tests/packaging/package --version 0.1.0 \
        [--architecture arm64]
"""

import argparse
import os
import shutil
import subprocess
import sys

from debian_package import ROOT, architecture, package_file


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True, help="the configured and built build folder")
    parser.add_argument("--folder", required=True, help="where the package goes; emptied first")
    parser.add_argument("--version", required=True, help="the project's version")
    parser.add_argument("--architecture", help="the package's Debian architecture (default: this machine's)")
    options = parser.parse_args()

    # A package left from an earlier run must not stand in for this one.
    shutil.rmtree(options.folder, ignore_errors=True)
    os.makedirs(options.folder)
    subprocess.run(["cpack", "-G", "DEB", "-B", os.path.abspath(options.folder)],
                   cwd=options.build, check=True)

    package = package_file(options.folder)
    expected = f"portgrab_{options.version}_{options.architecture or architecture()}.deb"
    if os.path.basename(package) != expected:
        sys.exit(f"package is named {os.path.basename(package)}, expected {expected}")
    subprocess.run(["dpkg-deb", "--extract", package, os.path.join(options.folder, ROOT)], check=True)
    print(f"made and unpacked {package}")


if __name__ == "__main__":
    main()
