"""What the package installs, and that it needs nothing from this repository."""

import os
import re
import stat
import subprocess

from debian_package import APP_ID, PackageTest, dpkg_deb, main

EXPECTED_FILES = {
    "usr/bin/portgrab": 0o755,
    f"usr/share/applications/{APP_ID}.desktop": 0o644,
    f"usr/share/metainfo/{APP_ID}.metainfo.xml": 0o644,
    f"usr/share/icons/hicolor/scalable/apps/{APP_ID}.svg": 0o644,
    f"usr/share/icons/hicolor/48x48/apps/{APP_ID}.png": 0o644,
    f"usr/share/icons/hicolor/128x128/apps/{APP_ID}.png": 0o644,
    "usr/share/doc/portgrab/copyright": 0o644,
    "usr/share/doc/portgrab/changelog.gz": 0o644,
}


def listing(package):
    """{path: (mode string, owner)} of every entry that dpkg-deb -c lists."""
    entries = {}
    for line in dpkg_deb("--contents", package).splitlines():
        mode, owner, _size, _date, _time, path = line.split(None, 5)
        entries[path.removeprefix("./").rstrip("/")] = (mode, owner)
    return entries


class Contents(PackageTest):
    def test_holds_exactly_the_program_its_desktop_files_licence_and_changelog(self):
        entries = listing(self.package)
        files = {path for path, (mode, _) in entries.items() if not mode.startswith("d")}
        self.assertEqual(files, set(EXPECTED_FILES))

    def test_files_are_roots_with_the_usual_modes(self):
        entries = listing(self.package)
        for path, mode in EXPECTED_FILES.items():
            with self.subTest(path=path):
                self.assertEqual(entries[path][1], "root/root")
                self.assertEqual(stat.S_IMODE(os.stat(os.path.join(self.root, path)).st_mode), mode)

    def test_everything_lies_under_usr(self):
        outside = [path for path in listing(self.package) if path and path.split("/")[0] != "usr"]
        self.assertEqual(outside, [])

    def test_program_finds_its_libraries_in_the_system_only(self):
        # A run path left in would load libraries from the build machine's tree.
        dynamic = subprocess.run(["readelf", "--dynamic", os.path.join(self.root, "usr/bin/portgrab")],
                                 check=True, capture_output=True, text=True).stdout
        self.assertIn("(NEEDED)", dynamic)
        self.assertIsNone(re.search(r"\((RPATH|RUNPATH)\)", dynamic), dynamic)


if __name__ == "__main__":
    main()
