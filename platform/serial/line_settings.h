#pragma once
// The component's settings as a terminal's attributes.

#include <termios.h>

#include "platform/serial/com_settings.h"

// Raw line settings: no input translation or special characters of any kind.
// Returns false for a setting that a Linux terminal cannot carry out.
bool MakeLineSettings(const TComSettings& settings, termios& attributes);
// The read time limits: a read returns at once with what waits.
bool MakeReadTimeouts(const TComTimeouts& timeouts, termios& attributes);
// Whether the terminal holds what was asked: tcsetattr succeeds when any part
// of a change took, so the result is read back and compared.
bool LineSettingsTook(const termios& wanted, const termios& actual);
