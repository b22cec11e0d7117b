"""No serial port at all: the report comes first, then the window works."""

from e2e_case import ProgramTest, main
from harness import APPLICATION_TITLE, MAIN_TITLE, Rect, alt_f4

MESSAGE = "Unable to open com port (win error code: 2)"


def red_share(rgb):
    """Share of clearly red pixels: the stop icon is red, the others are not."""
    pixels = [rgb[i:i + 3] for i in range(0, len(rgb), 3)]
    red = sum(1 for r, g, b in pixels if r > 150 and g < 90 and b < 90)
    return red / len(pixels)


class NoSerialPort(ProgramTest):
    def test_report_comes_before_the_window_which_then_works(self):
        with self.session(port=False) as session:
            session.start()
            display = session.display
            report = display.wait_window(title=APPLICATION_TITLE, pid=session.app.pid)
            self.assert_serial_nodes(session, [])
            # The main window is not shown while the report is open.
            self.assertEqual(session.windows(), [report])
            self.assertEqual(display.title(report), APPLICATION_TITLE)
            self.assertIn("_NET_WM_STATE_MODAL", display.property(report, "_NET_WM_STATE") or "")

            [box] = session.accessible().find(role="alert message")
            texts = [node.name for node in box.walk() if node.role == "label"]
            self.assertEqual(texts, [MESSAGE])  # exactly: no full stop added
            buttons = [node.name for node in box.walk() if node.role == "push button"]
            self.assertEqual(buttons, ["OK"])
            [icon] = [node for node in box.walk() if node.role == "graphic"]
            self.assertGreater(red_share(display.pixels(Rect(*icon.extents()))), 0.2)

            display.screenshot(self.screenshot_path("no-port-report.png"),
                               display.outer_geometry(report))

            display.key(report, "Return")
            window = session.main_window()
            self.assertEqual(session.windows(), [window])
            outer = display.outer_geometry(window)
            self.assertEqual((outer.x, outer.y, outer.width, outer.height), (211, 165, 114, 131))
            self.assertEqual(session.address_text(), "0000")
            session.close(window)

    def test_report_dismissed_with_its_ok_button(self):
        with self.session(port=False) as session:
            session.start()
            display = session.display
            report = display.wait_window(title=APPLICATION_TITLE, pid=session.app.pid)
            [ok] = session.accessible().find(role="push button", name="OK")
            x, y, width, height = ok.extents()
            display.activate(report)
            display.click(x + width // 2, y + height // 2)
            window = session.main_window()
            self.assertEqual(display.title(window), MAIN_TITLE)
            session.close(window, alt_f4)


if __name__ == "__main__":
    main()
