#pragma once
// The terminals that other programs have open: a screen or minicom left
// running, a login, a reader that took no lock. Each byte the device sends
// goes to whichever of the openers reads first, so a port another program
// has open is not shared.

#include <vector>

#include "platform/serial/device_identity.h"

class SerialSystem;

// The character devices that the processes we may look at hold open, by
// their descriptors in /proc/PID/fd: our own user's processes, or all of
// them as root. Our own process is not among them, nor a process that went
// while we looked.
std::vector<DeviceIdentity> TerminalsOpenElsewhere(SerialSystem& system);
