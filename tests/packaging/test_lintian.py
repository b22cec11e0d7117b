"""Lintian, Debian's package checker, finds no error and no warning in the
package. What it says at information level is printed for the log."""

import re
import subprocess

from debian_package import PackageTest, main


class Lintian(PackageTest):
    def test_reports_no_error_and_no_warning(self):
        result = subprocess.run(["lintian", "--info", "--display-info", "--pedantic", self.package],
                                capture_output=True, text=True, timeout=170)
        tags = [line for line in result.stdout.splitlines() if re.match(r"^[EWIPX]: ", line)]
        print("\n".join(tags) or "lintian: no tags")
        # Exit status 2 is a failure of lintian itself, not a finding.
        self.assertNotEqual(result.returncode, 2, result.stderr)
        self.assertEqual([tag for tag in tags if tag[0] in "EW"], [])


if __name__ == "__main__":
    main()
