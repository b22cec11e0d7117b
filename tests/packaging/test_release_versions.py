"""The newest release in the metainfo and in the Debian changelog is the
project's version, of one and the same day.

    python3 test_release_versions.py --metainfo build/packaging/<id>.metainfo.xml \
        --changelog packaging/changelog --version 0.1.0
"""

import argparse
import datetime
import email.utils
import os
import re
import sys
import unittest
import xml.etree.ElementTree as ElementTree


class ReleaseVersions(unittest.TestCase):
    metainfo = None
    changelog = None
    version = None

    def newest_in_metainfo(self):
        releases = ElementTree.parse(self.metainfo).find("releases")
        newest = releases.find("release")  # AppStream lists the newest first
        return newest.get("version"), datetime.date.fromisoformat(newest.get("date"))

    def newest_in_changelog(self):
        with open(self.changelog, encoding="utf-8") as changelog:
            text = changelog.read()
        version = re.match(r"portgrab \(([^)]+)\) ", text)
        self.assertIsNotNone(version, "the changelog starts with an entry of portgrab")
        signed = re.search(r"^ -- .+ <.+>  (.+)$", text, re.MULTILINE)
        self.assertIsNotNone(signed, "the first entry is signed and dated")
        return version.group(1), email.utils.parsedate_to_datetime(signed.group(1)).date()

    def test_metainfo_names_this_version(self):
        self.assertEqual(self.newest_in_metainfo()[0], self.version)

    def test_changelog_names_this_version(self):
        self.assertEqual(self.newest_in_changelog()[0], self.version)

    def test_both_give_the_same_release_date(self):
        self.assertEqual(self.newest_in_metainfo()[1], self.newest_in_changelog()[1])


def main():
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--metainfo", required=True, help="the metainfo file as the build made it")
    parser.add_argument("--changelog", required=True, help="the Debian changelog of the sources")
    parser.add_argument("--version", required=True, help="the project's version")
    options, rest = parser.parse_known_args()
    ReleaseVersions.metainfo = os.path.abspath(options.metainfo)
    ReleaseVersions.changelog = os.path.abspath(options.changelog)
    ReleaseVersions.version = options.version
    unittest.main(module="__main__", argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
