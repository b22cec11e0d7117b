#!/usr/bin/env python3
"""The device at the first serial port that sends nothing: a pseudo-terminal
whose other end stays open until this process ends. Prints the name of the
end that the program opens, then waits."""

import os
import signal

master, slave = os.openpty()
print(os.ttyname(slave), flush=True)
os.close(slave)
signal.pause()
