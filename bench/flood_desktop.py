#!/usr/bin/env python3
"""Flood on a real desktop: the real program on Xvfb with the accessibility
bus, fed by a pty that a device floods as fast as it takes bytes (a USB
CDC-ACM adapter ignores the baud rate). For 30 seconds a screen reader's
query for the address (the label's accessible name over AT-SPI, through
gdbus) is timed every 200 ms, beside the same query before the flood; a
press of Reset through AT-SPI is timed until the program has answered it;
then closing the window is timed until the process has ended. The bytes a
second the program takes are printed beside a plain reader's in this run.

    python3 bench/flood_desktop.py --program build-bench/portgrab [--seconds N]
"""

import argparse
import os
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))

from harness import Session  # noqa: E402

ANSWER_TARGET_MS = 100
CLOSE_TARGET_MS = 500
FLOOD_TARGET = 10e6


class Flood:
    """Writes 64 KiB blocks into the pty's master until stopped; counts them."""

    def __init__(self, master):
        self.master = master
        self.written = 0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)

    def start(self):
        self._thread.start()

    def stop(self):
        self._stop.set()

    def _run(self):
        block = bytes(range(256)) * 256
        while not self._stop.is_set():
            try:
                self.written += os.write(self.master, block)
            except OSError:
                return


def plain_reader_rate(seconds=3):
    """A reader like cat on a pty of its own, flooded the same way."""
    import pty
    import termios
    import tty
    master, slave = pty.openpty()
    tty.setraw(slave, termios.TCSANOW)
    flood = Flood(master)
    taken = 0
    flood.start()
    start = time.monotonic()
    while time.monotonic() - start < seconds:
        taken += len(os.read(slave, 65536))
    elapsed = time.monotonic() - start
    flood.stop()
    os.close(slave)
    os.close(master)
    return taken / elapsed


def timed(call):
    start = time.monotonic()
    result = call()
    return (time.monotonic() - start) * 1000, result


def figure(name, value, unit, target=None, met=True):
    line = f"  {name:<44} {value:12.1f} {unit:<8}"
    if target:
        line += f"  target {target}: {'met' if met else 'MISSED'}"
    print(line)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--seconds", type=int, default=30)
    options = parser.parse_args()
    reader = plain_reader_rate()
    with Session(os.path.abspath(options.program)) as session:
        session.start()
        window = session.main_window()
        label = session.address_label()
        [reset] = session.accessible().find(role="push button", name="Reset")
        idle = [timed(lambda: label.name)[0] for _ in range(10)]

        flood = Flood(session.port.master)
        flood.start()
        start = time.monotonic()
        queries, presses = [], []
        while time.monotonic() - start < options.seconds:
            queries.append(timed(lambda: label.name)[0])
            if len(queries) % 10 == 0:
                # A press through the accessibility bus returns once the
                # window's thread has handled it.
                presses.append(timed(lambda: reset.do_action("Press"))[0])
            time.sleep(0.2)
        rate = flood.written / (time.monotonic() - start)
        closing = time.monotonic()
        session.display.close_request(window)
        code = session.wait_exit(timeout=30)
        close_ms = (time.monotonic() - closing) * 1000
        flood.stop()

    print(f"Flood on a desktop: {options.seconds} s, Xvfb, AT-SPI bus, nproc {os.cpu_count()}")
    figure("bytes a second taken by the program", rate, "bytes/s", ">= 10000000", rate >= FLOOD_TARGET)
    figure("bytes a second, plain reader, same run", reader, "bytes/s")
    figure("AT-SPI name query, idle, worst of 10", max(idle), "ms")
    figure("AT-SPI name query during the flood, worst", max(queries), "ms", f"<= {ANSWER_TARGET_MS}",
           max(queries) <= ANSWER_TARGET_MS)
    figure("AT-SPI name query during the flood, median", sorted(queries)[len(queries) // 2], "ms")
    figure("Reset pressed over AT-SPI, worst", max(presses) if presses else 0, "ms",
           f"<= {ANSWER_TARGET_MS}", bool(presses) and max(presses) <= ANSWER_TARGET_MS)
    figure("closing the window -> process ended", close_ms, "ms", f"< {CLOSE_TARGET_MS}",
           close_ms < CLOSE_TARGET_MS)
    print(f"  exit code: {code}")


if __name__ == "__main__":
    main()
