"""Saving with Orca running, keys only, as a blind user does: after every end
of the save dialog the keyboard is back on the main window's Save at once,
Orca says so, and Tab moves on. With Orca listening to the keys, an Enter
reaches the file name field past the completer's list of matches, so the
dialog closes while that list is open: the case that once left the program
without an active window.
"""

import os

from e2e_case import main
from keyboard_save import KeyboardSave
from test_orca import OrcaCase
from test_save import ENDS


class OrcaSaving(OrcaCase):
    with_orca = True
    orca_log_name = "orca-save.log"

    def test_after_every_end_of_the_dialog_the_keyboard_is_back_on_save(self):
        window = self.start_program()
        session = self.desktop
        steps = KeyboardSave(self, session, window)
        steps.to_save()
        folder = os.path.join(session.folder, "saves")
        os.makedirs(folder, exist_ok=True)
        saved = os.path.join(folder, "capture.bin")
        for end, sent, name, content in ENDS:
            with self.subTest(end):
                session.send_and_wait(sent)
                # Typing once Orca has read the dialog and its field, as its user does.
                mark = self.orca.mark()
                dialog = steps.open_dialog(lambda: self.orca.wait_speech(
                    lambda text: text.startswith("File name:"), self.orca.wait_speech(
                        lambda text: text.startswith("Save As dialog"), mark).number))
                mark = self.orca.mark()
                if name is None:
                    steps.escape(dialog)
                else:
                    steps.type_and_enter(dialog, os.path.join(folder, name))
                if content is None:
                    # Enter once Orca has read the message, as its user does.
                    steps.answer_cannot_create(lambda: self.orca.wait_speech(
                        lambda text: "Can't create outputfile!" in text, mark))
                # And the user hears which button has the keyboard.
                steps.assert_keyboard_on_save(lambda: self.orca.wait_speech(
                    lambda text: text.startswith("Save"), mark, 15))
                if content is not None:
                    with open(saved, "rb") as file:
                        self.assertEqual(file.read(), content)
        self.close(window)


if __name__ == "__main__":
    main()
