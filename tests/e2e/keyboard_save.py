"""Saving with the keyboard alone, as a blind user does: Tab to Save, Space,
a path typed into the dialog, Enter (or Escape); then the keyboard must be
back on the main window's Save at once, and Tab must move it.

Keys go to whatever window has the X focus, with nothing that activates a
window on the way (xdotool's plain key and type); what has the keyboard is
read as a screen reader reads it, from the toolkit's own states over AT-SPI:
the frame active, the button focused.

    steps = KeyboardSave(test, session, window)
    steps.to_save()
    dialog = steps.open_dialog()
    steps.type_and_enter(dialog, path)
    steps.assert_keyboard_on_save()
"""

from atspi import STATE_ACTIVE, STATE_FOCUSED
from harness import APPLICATION_TITLE, MAIN_TITLE, wait_until

SAVE_TITLE = "Save As"
BACK = 10  # seconds for the keyboard to be back: at once, on a busy machine


class KeyboardSave:
    def __init__(self, test, session, window):
        self.test = test
        self.session = session
        self.window = window

    def keys(self, *keys):
        self.session.display.run(["xdotool", "key", *keys])

    def frame(self):
        [frame] = [node for node in self.session.accessible().children()
                   if node.role == "frame" and node.name == MAIN_TITLE]
        return frame

    def button(self, name):
        [button] = self.frame().find(role="push button", name=name)
        return button

    def wait_focused(self, node, what, timeout=BACK):
        wait_until(lambda: STATE_FOCUSED in node.states(), timeout, f"{what} to have the focus", 0.05)

    def to_save(self):
        """From the start, where Reset has the focus, Tab to Save."""
        self.wait_focused(self.button("Reset"), "Reset", 30)
        self.keys("Tab")
        self.wait_focused(self.button("Save"), "Save")

    def open_dialog(self, heard=None):
        """Space on Save; the dialog's window once its name field has the
        focus (and heard(), if given, has returned)."""
        self.keys("space")
        dialog = self.session.display.wait_window(title=SAVE_TITLE, pid=self.session.app.pid)

        def field():
            dialogs = [node for node in self.session.accessible().children()
                       if node.role == "dialog" and node.name == SAVE_TITLE]
            fields = dialogs[0].find(role="text", name="File name:") if len(dialogs) == 1 else []
            return fields[0] if len(fields) == 1 and STATE_FOCUSED in fields[0].states() else None
        wait_until(field, 30, "the file name field to have the focus", 0.1)
        if heard:
            heard()
        return dialog

    def type_and_enter(self, dialog, text):
        """The name typed over the one offered, then Enter; until the dialog has gone."""
        self.keys("ctrl+a")
        self.session.display.run(["xdotool", "type", "--delay", "5", text])
        self.keys("Return")
        self.session.display.wait_gone(dialog)

    def escape(self, dialog):
        self.keys("Escape")
        self.session.display.wait_gone(dialog)

    def answer_cannot_create(self, heard=None):
        """The message that the file cannot be created, closed with Enter once
        it is there (and heard(), if given, has returned)."""
        message = self.session.display.wait_window(title=APPLICATION_TITLE, pid=self.session.app.pid)
        wait_until(lambda: "Can't create outputfile!" in [
            node.name for node in self.session.accessible().walk() if node.role == "label"],
            30, "the message on the accessibility bus", 0.1)
        if heard:
            heard()
        self.keys("Return")
        self.session.display.wait_gone(message)

    def assert_keyboard_on_save(self, heard=None):
        """The main window is the active one, for the X server and the
        toolkit, with the focus on Save (and heard(), if given, has
        returned); Tab moves it to Reset and back."""
        display = self.session.display
        wait_until(lambda: display.active_window() == self.window, BACK, "the main window to be active")
        frame = self.frame()
        save, reset = self.button("Save"), self.button("Reset")
        try:
            wait_until(lambda: STATE_ACTIVE in frame.states() and STATE_FOCUSED in save.states(), BACK,
                       "the toolkit to make the main window active with the focus on Save", 0.05)
        except AssertionError as error:
            raise AssertionError(f"{error}; the frame's states {sorted(frame.states())}, "
                                 f"Save's {sorted(save.states())}") from None
        if heard:
            heard()
        self.keys("Tab")
        self.wait_focused(reset, "Reset after Tab")
        self.keys("shift+Tab")
        self.wait_focused(save, "Save after Shift+Tab")
