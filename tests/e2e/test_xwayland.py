"""The program on a Wayland desktop through Xwayland, as it runs where Qt's
Wayland platform (package qt6-wayland) is not installed: weston's headless
back end with Xwayland, the platform's plugins out of the program's view.
The window is an X11 window there, read with the X11 tools.
"""

import re

from e2e_case import main
from harness import MAIN_TITLE
from wayland import XwaylandDesktop, wayland_platform_plugins
from wayland_case import DESIGNED_SIZE, LEAST_CLIENT, WaylandTest

# In a Wayland session Qt tries its Wayland platform first, and says once
# that it is missing before it takes X11.
MISSING_PLATFORM = 'qt.qpa.plugin: Could not find the Qt platform plugin "wayland" in ""\n'


class Xwayland(WaylandTest):
    def running_without_wayland_platform(self):
        return self.running_quietly(XwaylandDesktop, MISSING_PLATFORM, hidden=wayland_platform_plugins())

    def window_class(self, session, window):
        value = session.display.property(window, "WM_CLASS")
        match = re.fullmatch(r'"([^"]*)", "([^"]*)"', value or "")
        self.assertIsNotNone(match, value)
        return match.group(2)

    def test_window_has_the_entry_s_class_its_size_and_its_controls_inside(self):
        with self.running_without_wayland_platform() as (session, window):
            display = session.display
            # Docks match an X11 window to its desktop entry by its class.
            self.assertEqual(self.window_class(session, window),
                             self.desktop_entry_fields()["StartupWMClass"])
            # weston 10's window manager announces no frame, so the whole
            # designed size goes to the client area. weston 14's announces
            # one with invisible shadows, wider than the layout leaves room
            # for: the client area is then what the controls need.
            left, right, top, bottom = display.frame_extents(window)
            client = (max(DESIGNED_SIZE[0] - left - right, LEAST_CLIENT[0]),
                      max(DESIGNED_SIZE[1] - top - bottom, LEAST_CLIENT[1]))
            geometry = display.client_geometry(window)
            self.assertEqual((geometry.width, geometry.height), client)
            self.assertEqual(session.windows(), [window])
            session.address_label()
            frame = self.top_level(session, "frame", MAIN_TITLE)
            # Only the size: weston's window manager places the window without
            # telling the client where, so the toolkit's idea of the place is
            # the one it asked for.
            self.assertEqual(frame.extents()[2:], client)
            self.assert_controls_inside(frame)
            session.display.screenshot(self.screenshot_path("wayland-xwayland.png"))

    def test_receives_saves_and_a_close_request_exits_with_0(self):
        with self.running_without_wayland_platform() as (session, window):
            display = session.display
            self.save_through_the_dialog(
                session, lambda title: display.wait_window(title=title, pid=session.app.pid),
                display.wait_gone)
            self.assertEqual(session.windows(), [window])


if __name__ == "__main__":
    main()
