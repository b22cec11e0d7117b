"""The program as a native Wayland client (Qt's Wayland platform, package
qt6-wayland) on weston's headless back end: a Wayland session without an X
server, and one with Xwayland beside it, where the toolkit still picks Wayland.

What the program asked of its window is read from its requests to the
compositor (wayland_watch.py): the app id by which the taskbar finds the
desktop entry's icon and name, and the window's size.
"""

import functools
import os

from e2e_case import main
from harness import MAIN_TITLE
from wayland import WaylandDesktop
from wayland_case import DESIGNED_SIZE, LEAST_CLIENT, WaylandTest

# Headless weston has no seat, which no desktop lacks. Qt 6.4's Wayland
# text-input context then asks the missing seat for its input method when
# the first line edit paints, and crashes (in the save dialog). The compose
# input context, Qt's default on X11, takes its place here.
NO_SEAT = {"QT_IM_MODULE": "compose"}


def program_env():
    env = dict(NO_SEAT)
    if "ASAN_OPTIONS" in os.environ:
        # What the EGL driver keeps for the life of the process is allocated
        # in a driver that is unloaded before the leak check; only the slow
        # unwinder's stacks reach the EGL library that the suppressions name.
        env["ASAN_OPTIONS"] = os.environ["ASAN_OPTIONS"] + ":fast_unwind_on_malloc=0"
    return env


class NativeWayland(WaylandTest):
    desktop = WaylandDesktop

    def test_window_has_the_desktop_id_its_designed_size_and_its_controls_inside(self):
        with self.running_quietly(self.desktop, env=program_env()) as (session, window):
            self.assertEqual(window.app_id, self.desktop_id())
            self.assertEqual(self.desktop_entry_fields()["Icon"], self.desktop_id())
            # The window's geometry is its outer size: Qt draws the frame
            # itself. Its sides are thin, so the designed width is kept; its
            # title bar is taller than the layout leaves room for, so the
            # window grows by the difference rather than cut off "Save".
            session.display.watch.wait(lambda: window.geometry[2] == DESIGNED_SIZE[0]
                                       and window.geometry[3] > DESIGNED_SIZE[1], 10,
                                       f"the window's geometry to be {DESIGNED_SIZE[0]} wide, taller than designed")
            self.assertEqual([shown.title for shown in session.display.windows()], [MAIN_TITLE])
            session.address_label()  # the tree is complete
            frame = self.top_level(session, "frame", MAIN_TITLE)
            client = frame.extents()
            self.assertTrue(0 < client[2] < DESIGNED_SIZE[0] and client[3] == LEAST_CLIENT[1], client)
            self.assert_controls_inside(frame)
            self.assertEqual(session.address_text(), "0000")
            session.display.screenshot(self.screenshot_path("wayland-native.png"))

    def test_receives_saves_and_a_close_request_exits_with_0(self):
        with self.running_quietly(self.desktop, env=program_env()) as (session, window):
            display = session.display
            self.save_through_the_dialog(session, display.wait_window, display.wait_gone)
            self.assertEqual([shown.title for shown in display.windows()], [MAIN_TITLE])
            session.port.send(b"after")
            session.wait_address("%04X" % (261 + 22 + 5))


class NativeWaylandBesideXwayland(NativeWayland):
    """With Xwayland there too, as on a GNOME desktop: Qt still takes Wayland."""
    desktop = functools.partial(WaylandDesktop, xwayland=True)


if __name__ == "__main__":
    main()
