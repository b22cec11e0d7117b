"""The package's control fields: its name, version and what it depends on."""

import os
import re
import subprocess
import xml.etree.ElementTree as ElementTree

from debian_package import PackageTest, architecture, depends, field, installed_architectures, main

# What the program links (found by dpkg-shlibdeps) and what Qt loads at run
# time that no library lookup can see. Debian 13 renamed some libraries for
# their 64-bit time_t, with "t64" added (libqt6core6t64).
LINKED = ("libqt6core6", "libqt6gui6", "libqt6widgets6", "libc6", "libstdc++6")
LOADED = ("qt6-qpa-plugins", "fonts-dejavu-extra")


def apt_knows(names, arch):
    """Those of the packages that apt's lists have for the architecture, or
    for all ("name:arch" finds no package of architecture all)."""
    asked = [*names, *(f"{name}:{arch}" for name in names)]
    shown = subprocess.run(["apt-cache", "show", "--no-all-versions", *asked], capture_output=True, text=True).stdout
    stanzas = re.findall(r"^Package: (\S+)$.*?^Architecture: (\S+)$", shown, re.M | re.S)
    return {name for name, architecture in stanzas if architecture in (arch, "all")}


class Control(PackageTest):
    def test_name_version_and_architecture(self):
        self.assertEqual(field(self.package, "Package"), "portgrab")
        self.assertEqual(field(self.package, "Version"), self.version)
        self.assertEqual(field(self.package, "Architecture"), self.architecture)

    def test_depends_on_the_linked_libraries_with_versions(self):
        found = depends(self.package)
        for name in LINKED:
            with self.subTest(package=name):
                named = [depended for depended in (name, f"{name}t64") if depended in found]
                self.assertEqual(len(named), 1, found)
                self.assertRegex(found[named[0]], r"^>= \S+$")

    def test_depends_on_what_qt_loads_at_run_time(self):
        found = depends(self.package)
        for name in LOADED:
            with self.subTest(package=name):
                self.assertIn(name, found)

    def test_recommends_the_wayland_platform(self):
        # Without it the program does not start on a Wayland desktop that
        # runs without Xwayland.
        self.assertEqual(field(self.package, "Recommends"), "qt6-wayland")

    def test_names_no_placeholder_as_its_homepage(self):
        # The reserved example domains are no site of ours. (The contact
        # address may be one until there is a real one.)
        placeholder = re.compile(r"\bexample\.(com|net|org)\b")
        metainfo = ElementTree.parse(
            os.path.join(self.root, f"usr/share/metainfo/{self.desktop_id}.metainfo.xml"))
        for url in [field(self.package, "Homepage"), *(url.text for url in metainfo.iter("url"))]:
            with self.subTest(url=url):
                self.assertIsNone(placeholder.search(url), url)

    def test_every_dependency_is_a_package_of_this_system(self):
        # A misspelt name would make the package uninstallable everywhere.
        # A package for this machine finds each installed here, for its
        # architecture (this machine may have others' too); one for another
        # machine finds each in apt's lists for that machine.
        names = [*depends(self.package), field(self.package, "Recommends")]
        if self.architecture != architecture():
            known = apt_knows(names, self.architecture)
        for name in names:
            with self.subTest(package=name):
                if self.architecture == architecture():
                    self.assertTrue(installed_architectures(name) & {self.architecture, "all"})
                else:
                    self.assertIn(name, known)

    def test_has_a_maintainer_to_write_to_and_a_description(self):
        self.assertRegex(field(self.package, "Maintainer"), r"^[^<>]+ <[^@<>\s]+@[^@<>\s]+>$")
        synopsis, _, extended = field(self.package, "Description").partition("\n")
        self.assertTrue(synopsis and not synopsis.lower().startswith("portgrab"), synopsis)
        self.assertTrue(extended.strip())
        # Package managers show it in a terminal of 80 columns.
        for line in extended.splitlines():
            self.assertLessEqual(len(line), 80, line)


if __name__ == "__main__":
    main()
