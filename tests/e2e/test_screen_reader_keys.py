"""Keys go to a screen reader that listens to them first, and to the program
only once the screen reader has answered: a key it takes as its command
never reaches the program; one it is slow to answer waits for it, a few
seconds at most; one it never answers costs the keys after it only the
toolkit's own short wait, until it answers again. The registry is a
stand-in whose answers the test sets; what has the keyboard is read from
the program's own states over its accessibility bus."""

import time

from e2e_case import ProgramTest, main
from keyboard_save import SAVE_TITLE, KeyboardSave
from standin_registry import SILENT, StandInRegistry

KEY_TIMEOUT = 5.0  # s: how long the program waits for a screen reader's answer to a key
# The toolkit's timer for an unanswered question may end up to 5 % early.
KEY_TIMEOUT_AT_LEAST = 0.9 * KEY_TIMEOUT
PROMPT = 3.0  # s: a key that waits for no timeout, on a busy machine
QUESTIONS_A_KEY = 2  # its press and its release


class KeysWaitForTheScreenReader(ProgramTest):

    def start(self, session, registry):
        registered = len(registry.embedded)
        session.start()
        window = session.main_window()
        session.accessible_on(registry.address, registry.wait_embedded(registered))
        steps = KeyboardSave(self, session, window)
        steps.wait_focused(steps.button("Reset"), "Reset", 30)
        return steps

    def tab(self, steps, registry, to, within):
        """Tab, and the seconds until the focus is on `to`, which must come
        within `within`."""
        asked = registry.key_questions
        started = time.monotonic()
        steps.keys("Tab")
        registry.wait_key_questions(asked + QUESTIONS_A_KEY)
        steps.wait_focused(steps.button(to), f"{to} after Tab", within)
        return time.monotonic() - started

    def test_a_key_goes_on_once_answered(self):
        # An error is no answer from a screen reader: the key is the program's.
        for name, answer in (("left alone", False), ("an error", None)):
            with self.subTest(answer=name), self.session() as session, \
                    StandInRegistry(session.bus, session.folder) as registry:
                registry.answer_keys(answer)
                steps = self.start(session, registry)
                self.assertLess(self.tab(steps, registry, "Save", PROMPT), PROMPT)
                self.assertLess(self.tab(steps, registry, "Reset", PROMPT), PROMPT)

    def test_a_key_the_screen_reader_takes_never_reaches_the_program(self):
        with self.session() as session, StandInRegistry(session.bus, session.folder) as registry:
            registry.answer_keys(False)
            steps = self.start(session, registry)
            self.tab(steps, registry, "Save", PROMPT)
            registry.answer_keys(True)
            asked = registry.key_questions
            steps.keys("space")  # on Save, it would open the dialog
            registry.wait_key_questions(asked + QUESTIONS_A_KEY)
            registry.answer_keys(False)
            # Keys reach the program in order: had the space gone through, the
            # dialog would have taken this Tab.
            self.tab(steps, registry, "Reset", PROMPT)
            self.assertEqual(session.display.windows(title=SAVE_TITLE, pid=session.app.pid), [])

    def test_a_stuck_screen_reader_holds_one_key_then_only_briefly(self):
        with self.session() as session, StandInRegistry(session.bus, session.folder) as registry:
            registry.answer_keys(SILENT)
            steps = self.start(session, registry)
            waited = self.tab(steps, registry, "Save", KEY_TIMEOUT + 10)
            self.assertGreater(waited, KEY_TIMEOUT_AT_LEAST, "the key went on before its answer was due")
            # Taken to be stuck: the next key waits the toolkit's own time only.
            self.assertLess(self.tab(steps, registry, "Reset", PROMPT), PROMPT)
            # It answers again, and then may take its time once more.
            registry.answer_keys(False)
            self.assertLess(self.tab(steps, registry, "Save", PROMPT), PROMPT)
            registry.answer_keys(SILENT)
            waited = self.tab(steps, registry, "Reset", KEY_TIMEOUT + 10)
            self.assertGreater(waited, KEY_TIMEOUT_AT_LEAST,
                               "a screen reader that answered again was not waited for")


if __name__ == "__main__":
    main()
