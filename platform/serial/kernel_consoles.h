#pragma once
// The terminals that are kernel consoles now: the kernel writes its messages
// there, and systemd starts a login on each one (serial-getty@). Any user can
// read which they are.

#include <sys/types.h>

#include <vector>

class SerialSystem;

// The consoles' device numbers, from /proc/consoles, or from
// /sys/class/tty/console/active where /proc has none; none when neither can
// be read.
std::vector<dev_t> KernelConsoles(SerialSystem& system);
