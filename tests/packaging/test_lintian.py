"""Lintian, Debian's package checker, finds no error and no warning in the
package, and every override that the package carries is used. What it says
at information level, and what it overrode, is printed for the log."""

import re
import subprocess

from debian_package import PackageTest, main


class Lintian(PackageTest):
    def test_reports_no_error_and_no_warning(self):
        result = subprocess.run(["lintian", "--info", "--display-info", "--pedantic", "--show-overrides",
                                 self.package], capture_output=True, text=True, timeout=170)
        tags = [line for line in result.stdout.splitlines() if re.match(r"^[EWIPXO]: ", line)]
        print("\n".join(tags) or "lintian: no tags")
        # Exit status 2 is a failure of lintian itself, not a finding.
        self.assertNotEqual(result.returncode, 2, result.stderr)
        self.assertEqual([tag for tag in tags if tag[0] in "EW"], [])
        # An override that nothing needs any more hides the next real finding.
        self.assertEqual([tag for tag in tags if "unused-override" in tag], [])
        self.assertEqual(any(tag.startswith("O: ") for tag in tags), self.lintian_overrides, tags)


if __name__ == "__main__":
    main()
