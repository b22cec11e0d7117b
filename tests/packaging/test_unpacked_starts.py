"""The program as the package installs it starts on a desktop and closes.

It runs from the unpacked package, not from the build folder, in the
end-to-end harness's private desktop and mount namespace (a pty as its port).
"""

import configparser
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))

from debian_package import PackageTest, main  # noqa: E402
from harness import MAIN_TITLE, Session  # noqa: E402


class UnpackedProgram(PackageTest):
    def test_window_maps_and_a_close_request_exits_with_0(self):
        program = os.path.join(self.root, "usr/bin/portgrab")
        with Session(program, accessibility=False) as session:
            session.start()
            window = session.main_window()
            self.assertEqual(session.display.title(window), MAIN_TITLE)
            # The packaged file is what runs, not a copy found elsewhere.
            self.assertEqual(os.readlink(f"/proc/{session.app.pid}/exe"), os.path.realpath(program))
            # Docks on X11 match a window to its desktop entry by this class.
            self.assertEqual(self.window_class(session, window), self.startup_wm_class())
            session.display.close_request(window)
            self.assertEqual(session.wait_exit(), 0)

    def window_class(self, session, window):
        value = session.display.property(window, "WM_CLASS")
        match = re.fullmatch(r'"([^"]*)", "([^"]*)"', value or "")
        self.assertIsNotNone(match, value)
        return match.group(2)

    def startup_wm_class(self):
        entry = configparser.ConfigParser(interpolation=None)
        entry.optionxform = str
        entry.read(os.path.join(self.root, f"usr/share/applications/{self.desktop_id}.desktop"), encoding="utf-8")
        return entry["Desktop Entry"]["StartupWMClass"]


if __name__ == "__main__":
    main()
