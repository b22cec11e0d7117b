"""What the package installs, and that it needs nothing from this repository."""

import os
import re
import stat
import subprocess

from debian_package import PackageTest, dpkg_deb, main


def expected_files(desktop_id, lintian_overrides):
    """{path: mode} of every file the package holds."""
    overrides = {"usr/share/lintian/overrides/portgrab": 0o644} if lintian_overrides else {}
    return overrides | {
        "usr/bin/portgrab": 0o755,
        "usr/share/man/man1/portgrab.1.gz": 0o644,
        f"usr/share/applications/{desktop_id}.desktop": 0o644,
        f"usr/share/metainfo/{desktop_id}.metainfo.xml": 0o644,
        f"usr/share/icons/hicolor/scalable/apps/{desktop_id}.svg": 0o644,
        f"usr/share/icons/hicolor/48x48/apps/{desktop_id}.png": 0o644,
        f"usr/share/icons/hicolor/128x128/apps/{desktop_id}.png": 0o644,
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
    def test_holds_exactly_the_program_its_manual_desktop_files_licence_changelog_and_overrides(self):
        entries = listing(self.package)
        files = {path for path, (mode, _) in entries.items() if not mode.startswith("d")}
        self.assertEqual(files, set(expected_files(self.desktop_id, self.lintian_overrides)))

    def test_files_are_roots_with_the_usual_modes(self):
        entries = listing(self.package)
        for path, mode in expected_files(self.desktop_id, self.lintian_overrides).items():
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
        # Bound at start, so that its relocations can be made read-only.
        self.assertRegex(dynamic, r"\(FLAGS\)\s+BIND_NOW")


if __name__ == "__main__":
    main()
