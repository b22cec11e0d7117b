"""The window on the desktops users have, at scale 1 and 2: its controls lie
wholly inside its client area whatever frame the window manager puts around
it (openbox's thin one; none announced, as weston 10's window manager; the
37-pixel title bar that mutter, gnome-shell and kwin announce on Xwayland;
weston 14's, with its invisible shadows), and it keeps its designed outer
size wherever that frame leaves the controls room.

On X11 the client area is the X server's (xwininfo) and the frame the one
the window manager announces (_NET_FRAME_EXTENTS); the controls' extents are
a screen reader's (AT-SPI). Natively on Wayland the toolkit draws the frame
itself, and the window's size is what it asked of the compositor. Each run
leaves a screenshot for people to look at, where the desktop can take one.
"""

import functools

from e2e_case import main
from harness import MAIN_TITLE, Rect
from wayland import Mutter, WaylandDesktop, XwaylandDesktop, wayland_platform_plugins
from wayland_case import DESIGNED_SIZE, LEAST_CLIENT, WaylandTest
from test_wayland import program_env
from test_xwayland import MISSING_PLATFORM
from x11 import Display

X11_DESKTOPS = (
    ("openbox", Display),
    ("weston-xwayland", XwaylandDesktop),
    ("mutter-xwayland", functools.partial(XwaylandDesktop, compositor=Mutter)),
)
WAYLAND_DESKTOPS = (
    ("weston-wayland", WaylandDesktop),
    ("mutter-wayland", functools.partial(WaylandDesktop, compositor=Mutter)),
)
SCALES = (1, 2)


def expected_side(designed, frame, least, scale):
    """The client area's width or height: the designed outer size less the
    frame, or what the controls need where that is less."""
    return max(designed * scale - frame, least * scale)


class Frames(WaylandTest):
    def on_x11(self, desktop, scale):
        wayland = desktop is not Display
        return self.running_quietly(desktop, MISSING_PLATFORM if wayland else "", scale=scale,
                                    hidden=wayland_platform_plugins() if wayland else ())

    def test_on_x11_the_controls_are_inside_the_client_area_and_the_outer_size_kept_where_it_can_be(self):
        for name, desktop in X11_DESKTOPS:
            for scale in SCALES:
                with self.subTest(desktop=name, scale=scale), self.on_x11(desktop, scale) as (session, window):
                    display = session.display
                    session.address_label()  # the tree is complete
                    frame_node = self.top_level(session, "frame", MAIN_TITLE)
                    self.assert_controls_inside(frame_node)
                    client = display.client_geometry(window)
                    left, right, top, bottom = display.frame_extents(window)
                    # The toolkit's client area, in its own pixels, is the X server's.
                    width, height = frame_node.extents()[2:]
                    self.assertEqual((width * scale, height * scale), (client.width, client.height))
                    for side, designed, frame, least in (
                            ("width", DESIGNED_SIZE[0], left + right, LEAST_CLIENT[0]),
                            ("height", DESIGNED_SIZE[1], top + bottom, LEAST_CLIENT[1])):
                        # At scale 2 the toolkit rounds each side of the
                        # frame up to whole pixels of its own.
                        self.assertAlmostEqual(getattr(client, side), expected_side(designed, frame, least, scale),
                                               delta=2 * (scale - 1), msg=(side, client, (left, right, top, bottom)))
                    shot = self.screenshot_path(f"frame-{name}-scale{scale}.png")
                    if name == "weston-xwayland":
                        display.screenshot(shot)  # the output, as weston shows it
                    else:
                        display.window_screenshot(window, shot)

    def test_natively_on_wayland_the_controls_are_inside_the_window(self):
        for name, desktop in WAYLAND_DESKTOPS:
            for scale in SCALES:
                with self.subTest(desktop=name, scale=scale), \
                        self.running_quietly(desktop, env=program_env(), scale=scale) as (session, window):
                    session.address_label()
                    frame_node = self.top_level(session, "frame", MAIN_TITLE)
                    self.assert_controls_inside(frame_node)
                    client = Rect(*frame_node.extents())
                    # The toolkit's frame is its own, and leaves the controls
                    # room (in the toolkit's pixels, as a screen reader has them).
                    self.assertGreaterEqual(client.width, LEAST_CLIENT[0])
                    self.assertGreaterEqual(client.height, LEAST_CLIENT[1])
                    session.display.screenshot(self.screenshot_path(f"frame-{name}-scale{scale}.png"))


if __name__ == "__main__":
    main()
