"""The window at several pixel densities: it grows with its controls, so
nothing is cut off. Each run leaves a screenshot for people to look at."""

from e2e_case import ProgramTest, main
from harness import Rect

DESIGNED_CLIENT_WIDTH = 112  # 114 outer, less openbox's 1-pixel side borders

CASES = (
    # name, session options, pixels per designed pixel
    ("96dpi", {}, 1.0),
    ("144dpi", {"dpi": 144}, 1.5),
    ("scale2", {"scale": 2}, 2.0),
)


def overlap(a, b):
    return (a.x < b.x + b.width and b.x < a.x + a.width
            and a.y < b.y + b.height and b.y < a.y + a.height)


class Scaling(ProgramTest):
    def test_controls_fit_inside_the_window(self):
        for name, options, factor in CASES:
            with self.subTest(name), self.running(**options) as (session, window):
                client = session.display.client_geometry(window)
                self.assertGreaterEqual(client.width, round(DESIGNED_CLIENT_WIDTH * factor))

                # Extents from the accessibility tree are all in one space, the window's included.
                [frame] = session.accessible().find(name="Portgrab")
                area = Rect(*frame.extents())
                controls = {node.name: Rect(*node.extents()) for node in frame.walk()
                            if node.role in ("label", "push button")}
                self.assertEqual(sorted(controls), ["0000", "Address:", "Reset", "Save"])
                for control, rect in controls.items():
                    self.assertTrue(area.contains(rect), f"{control} {rect} is cut off by {area}")
                names = sorted(controls)
                for i, first in enumerate(names):
                    for second in names[i + 1:]:
                        self.assertFalse(overlap(controls[first], controls[second]),
                                         f"{first} overlaps {second}")

                session.display.screenshot(self.screenshot_path(f"main-window-{name}.png"),
                                           session.display.outer_geometry(window))


if __name__ == "__main__":
    main()
