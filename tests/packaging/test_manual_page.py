"""The manual page as the package installs it: man reads it without a
complaint, and it tells what a user has to know before starting the program."""

import os
import subprocess

from debian_package import PackageTest, main

PAGE = "usr/share/man/man1/portgrab.1.gz"

# Each section, and facts that it has to state. Words are matched with the
# line breaks of the rendering taken out.
FACTS = {
    "NAME": ["portgrab - capture the raw bytes that a serial device sends"],
    "SYNOPSIS": ["portgrab"],
    "DESCRIPTION": ["38,400 baud, 8 data bits, no parity, 1 stop bit", "DTR and RTS lines off",
                    "never sends a byte", "65,536 bytes", "Reset", "Save", "no header"],
    "OPTIONS": ["has no options and takes no arguments"],
    "COM1": ["/dev/serial0", "/dev/ttyS0", "/dev/ttyAMA0", "/dev/ttyUSB0", "/dev/ttyACM0", "placeholder ports",
             "another line discipline holds", "raises DTR and RTS on every open", "opened exclusively", "(win error code: 2)",
             "ttyAMA10", "kernel console", "/proc/PID/fd", "/run/lock/LCK..NAME", "ModemManager",
             "ENV{ID_MM_DEVICE_IGNORE}=\"1\""],
    "ERRORS": ["Linux error number", "brltty", "usbipd attach", "ModemManager or gpsd"] +
              [f"{number} " for number in (2, 5, 11, 13, 16, 21, 22, 24, 25)],
    "PERMISSIONS": ["stat -c %G", "dialout", "uucp", "sudo usermod -aG group \"$USER\"", "error code 13", "root:tty"],
    "FILES": ["writes the capture only to the file whose name is chosen in the Save dialog",
              "~/.config/QtProject.conf", "/run/lock/LCK..NAME"],
    "EXIT STATUS": ["0", "SIGTERM, SIGINT or SIGHUP"],
    "NOTES": ["raises the DTR and RTS lines inside every open", "Nothing in user space can stop that first raise",
              "until the host raises DTR", "UART pins", "echoes what arrives"],
}


class ManualPage(PackageTest):
    def render(self):
        # Plain text at 80 columns; --warnings passes groff's warnings on.
        env = dict(os.environ, MANWIDTH="80", LANG="C.UTF-8", LC_ALL="C.UTF-8")
        env.pop("MANPAGER", None)
        env.pop("PAGER", None)
        result = subprocess.run(["man", "--warnings", "--local-file", os.path.join(self.root, PAGE)],
                                env=env, capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout, result.stderr

    def sections(self, text):
        """{heading: its text in one line} of the rendered page."""
        found, heading = {}, None
        for line in text.splitlines():
            if line and not line[0].isspace() and line.upper() == line and not line.startswith("PORTGRAB"):
                heading = line.strip()
                found[heading] = []
            elif heading:
                found[heading].append(line.strip())
        return {name: " ".join(" ".join(lines).split()) for name, lines in found.items()}

    def test_man_reads_it_without_a_warning(self):
        text, warnings = self.render()
        self.assertEqual(warnings, "")
        self.assertIn("PORTGRAB(1)", text.splitlines()[0])

    def test_each_section_states_its_facts(self):
        sections = self.sections(self.render()[0])
        for heading, facts in FACTS.items():
            self.assertIn(heading, sections)
            for fact in facts:
                with self.subTest(section=heading, fact=fact):
                    self.assertIn(fact, sections[heading])

    def test_names_this_version(self):
        text = self.render()[0]
        self.assertIn(f"Portgrab {self.version}", text.splitlines()[-1])


if __name__ == "__main__":
    main()
