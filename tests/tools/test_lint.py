"""Which files tools/lint.sh checks, and that a finding fails it.

The script runs from a copy in a git repository of the test's own, whose
files each linter either must find or must pass over: scripts named by their
extension or, without one, by their first line; files git does not know.

    python3 test_lint.py --script tools/lint.sh
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SCRIPT = None

CLEAN_SHELL = '#!/usr/bin/env bash\necho "$1"\n'
FAULTY_SHELL = "#!/bin/sh\necho $1\n"  # unquoted: ShellCheck's SC2086
CLEAN_PYTHON = "#!/usr/bin/env python3\nimport sys\nprint(sys.argv)\n"
FAULTY_PYTHON = "#!/usr/bin/env python3\nimport os\n"  # imported, never used


class Repository:
    """A git repository holding a copy of the script and the given files."""

    def __init__(self, folder, files, untracked=()):
        self.folder = folder
        os.makedirs(os.path.join(folder, "tools"))
        shutil.copy(SCRIPT, os.path.join(folder, "tools", "lint.sh"))
        for name, text in {**files, **dict(untracked)}.items():
            path = os.path.join(folder, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as file:
                file.write(text)
        os.makedirs(os.path.join(folder, "build"))
        with open(os.path.join(folder, "build", "compile_commands.json"), "w") as commands:
            commands.write("[]\n")
        self.git("init", "-q")
        self.git("add", "tools", *files)

    def git(self, *args):
        subprocess.run(["git", "-C", self.folder, *args], check=True, capture_output=True)

    def lint(self):
        return subprocess.run([os.path.join(self.folder, "tools", "lint.sh"), "build"],
                              cwd=self.folder, stdin=subprocess.DEVNULL, capture_output=True,
                              text=True, timeout=60)


class Lint(unittest.TestCase):
    def test_findings_in_scripts_found_by_name_or_first_line_fail_it(self):
        # (file, text, the linter that must report it)
        cases = (
            ("scripts/tool", FAULTY_SHELL, "shellcheck"),
            ("scripts/helper.sh", FAULTY_SHELL, "shellcheck"),
            ("scripts/check", FAULTY_PYTHON, "pyflakes"),
            ("scripts/module.py", FAULTY_PYTHON, "pyflakes"),
        )
        for name, text, linter in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as folder:
                finished = Repository(folder, {name: text}).lint()
                self.assertNotEqual(finished.returncode, 0, finished.stdout)
                self.assertIn(name, finished.stdout)
                self.assertIn(f"lint: {linter} FAILED", finished.stdout)
                # The other linters still ran, and passed.
                for other in {"clang-format", "shellcheck", "pyflakes", "clang-tidy"} - {linter}:
                    self.assertIn(f"lint: {other} passed", finished.stdout)

    def test_clean_scripts_and_files_git_does_not_know_pass(self):
        with tempfile.TemporaryDirectory() as folder:
            files = {"scripts/tool": CLEAN_SHELL, "scripts/check": CLEAN_PYTHON,
                     # Neither a shell script nor Python: a first line alone
                     # does not make a file with another extension one.
                     "notes.txt": FAULTY_SHELL, "data.cfg": FAULTY_PYTHON}
            untracked = {"scratch.sh": FAULTY_SHELL, "scratch.py": FAULTY_PYTHON}
            finished = Repository(folder, files, untracked).lint()
            self.assertEqual(finished.returncode, 0, finished.stdout + finished.stderr)
            # The formatter says which version judged the code: others disagree.
            self.assertRegex(finished.stdout, r"lint: .*clang-format version 22\.")


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--script", required=True, help="tools/lint.sh")
    options, rest = parser.parse_known_args()
    SCRIPT = os.path.abspath(options.script)
    unittest.main(argv=[sys.argv[0], *rest])
