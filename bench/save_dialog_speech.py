#!/usr/bin/env python3
"""How soon Orca speaks the Save dialog while bytes arrive: the real program
on Xvfb with Debian's Orca, as the end-to-end test runs them; Save pressed
from the focused button, timed until Orca speaks the dialog's title, in
rounds with no bytes arriving and with a device sending one byte at a time at
the line rate, in turns (quiet, flowing, flowing, quiet, ...), so that the
machine's noise and drift fall on both. The medians are printed beside the
target: with bytes arriving, at most 0.3 s later than with none.

    python3 bench/save_dialog_speech.py --program build-bench/portgrab [--rounds N]
"""

import argparse
import contextlib
import os
import statistics
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))

from e2e_case import ProgramTest  # noqa: E402
from test_orca import ANNOUNCED, Device, OrcaSpeaks  # noqa: E402

LATER_TARGET = 0.3  # seconds


class SaveDialogRounds(OrcaSpeaks):
    orca_log_name = "save-dialog-speech.log"
    rounds = 4

    def runTest(self):
        window = self.start_program()
        self.said_after(["Tab"], [self.button("Save")])
        self.open_and_close_save_dialog()  # the first one takes longer, bytes or not
        delays = {False: [], True: []}
        for _ in range(self.rounds):
            for flowing in (False, True, True, False):
                with Device(self.desktop.port) if flowing else contextlib.nullcontext() as device:
                    if device:
                        device.wait_flowing()
                    delays[flowing].append(self.open_and_close_save_dialog(within=ANNOUNCED))
        self.close(window)
        quiet, flowing = (statistics.median(delays[kind]) for kind in (False, True))
        print(f"\nSave dialog's title spoken, {len(delays[False])} rounds of each in turn")
        print(f"  no bytes arriving, median        {quiet:6.2f} s   (rounds {min(delays[False]):.2f}"
              f"-{max(delays[False]):.2f})")
        print(f"  bytes at the line rate, median   {flowing:6.2f} s   (rounds {min(delays[True]):.2f}"
              f"-{max(delays[True]):.2f})")
        verdict = "met" if flowing - quiet <= LATER_TARGET else "MISSED"
        print(f"  later with bytes arriving        {flowing - quiet:+6.2f} s     target <= +{LATER_TARGET}: {verdict}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--rounds", type=int, default=4, help="turns of four presses (two of each kind)")
    args = parser.parse_args()
    ProgramTest.program = os.path.abspath(args.program)
    SaveDialogRounds.rounds = args.rounds
    result = unittest.TextTestRunner(verbosity=0).run(unittest.TestSuite([SaveDialogRounds()]))
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
