"""What a screen reader finds of the window, and hears when the address changes.

The tree is read over AT-SPI as Orca reads it. The events come to a listener
that registers with the registry like a screen reader: the toolkit sends
name changes only while someone listens for them.
"""

from atspi import (STATE_ACTIVE, STATE_FOCUSABLE, STATE_FOCUSED, STATE_SENSITIVE,
                   STATE_SHOWING, STATE_VISIBLE)
from atspi_events import EventListener
from e2e_case import ProgramTest, main
from harness import APPLICATION_TITLE, MAIN_TITLE, Rect

NAME_CHANGE = "object:property-change:accessible-name"
SEEN = {STATE_SHOWING, STATE_VISIBLE}


class ScreenReader(ProgramTest):
    def main_frame(self, session):
        app = session.accessible()
        self.assertEqual(app.role, "application")
        self.assertEqual(app.name, APPLICATION_TITLE)
        [frame] = app.children()
        self.assertEqual(frame.name, MAIN_TITLE)
        return frame

    def test_window_is_announced_as_a_frame_named_portgrab(self):
        with self.running() as (session, _):
            session.address_label()  # the tree is complete
            frame = self.main_frame(session)
            # A screen reader announces a window by its role; a plain
            # container ("filler") is not read as a window.
            self.assertEqual(frame.role, "frame")
            self.assertLessEqual(SEEN | {STATE_ACTIVE}, frame.states())

    def test_labels_and_buttons_are_readable_where_they_are_shown(self):
        with self.running() as (session, window):
            session.address_label()
            frame = self.main_frame(session)
            inside = frame.walk()
            next(inside)  # the frame itself
            controls = list(inside)
            # In reading order, and nothing of ours hidden or left unnamed;
            # the caption and the address are also the window's status bar.
            self.assertEqual([(node.role, node.name) for node in controls],
                             [("status bar", ""), ("label", "Address:"), ("label", "0000"),
                              ("push button", "Reset"), ("push button", "Save")])
            status, caption, address, reset, save = controls
            self.assertEqual(status.children()[0].path, caption.path)
            self.assertEqual(status.children()[1].path, address.path)
            # Where its labels are, and nothing more: the screen shows no status bar.
            first, second = Rect(*caption.extents()), Rect(*address.extents())
            self.assertEqual(Rect(*status.extents()),
                             Rect(first.x, first.y, second.x + second.width - first.x, first.height))

            client = session.display.client_geometry(window)
            for node in controls:
                rect = Rect(*node.extents())
                self.assertTrue(rect.width > 0 and rect.height > 0, (node.name, rect))
                self.assertTrue(client.contains(rect), (node.name, rect, client))
                self.assertLessEqual(SEEN, node.states(), node.name)
            # The address is read right after its caption, on the same line.
            self.assertLessEqual(Rect(*caption.extents()).x + Rect(*caption.extents()).width,
                                 Rect(*address.extents()).x)
            self.assertEqual(Rect(*caption.extents()).y, Rect(*address.extents()).y)

            # The focus starts on Reset, and the screen reader is told so.
            self.assertLessEqual({STATE_FOCUSABLE, STATE_FOCUSED, STATE_SENSITIVE}, reset.states())
            self.assertLessEqual({STATE_FOCUSABLE, STATE_SENSITIVE}, save.states())
            self.assertNotIn(STATE_FOCUSED, save.states())
            for label in (status, caption, address):
                self.assertNotIn(STATE_FOCUSABLE, label.states(), label.name)

    def test_each_new_address_is_announced_by_a_name_change(self):
        with self.session() as session:
            address_bus = session.bus.accessibility_address()
            # Registered before the program starts, as a running screen
            # reader is when a program opens.
            with EventListener(address_bus, [NAME_CHANGE]) as events, session.running():
                label = session.address_label()
                self.assertEqual(label.name, "0000")

                def of_label(event):
                    return (event.member == "PropertyChange" and event.kind == "accessible-name"
                            and event.sender == label.bus_name and event.path == label.path)

                # One byte at a time: every change of the text has its event,
                # and when it comes the label already reads the new text.
                first = events.mark()
                sent = bytes([0x00, 0x0D, 0x0A, 0x1A, 0xFF])
                for count in range(1, len(sent) + 1):
                    mark = events.mark()
                    session.port.send(sent[count - 1:count])
                    events.wait(of_label, mark, 10, f"the name change to {count:04X}")
                    self.assertEqual(label.name, "%04X" % count)
                burst = events.mark()
                # One event per change, none twice.
                self.assertEqual(len(events.since(first, of_label)), len(sent))

                # A burst: the reader hears changes, and the last text stays.
                more = bytes(range(256)) + bytes(44)
                session.port.send(more)
                total = "%04X" % (len(sent) + len(more))
                session.wait_address(total)
                events.wait(of_label, burst, 10, "name changes for the burst")

                # Reset pressed through the screen reader's own action.
                mark = events.mark()
                [reset] = session.accessible().find(role="push button", name="Reset")
                reset.do_action("Press")
                events.wait(of_label, mark, 10, "the name change to 0000")
                session.wait_address("0000")

                # Only the address changes its name; the caption and the
                # buttons keep theirs.
                self.assertEqual(events.since(first, lambda event: event.kind == "accessible-name"
                                              and not of_label(event)), [])


if __name__ == "__main__":
    main()
