#pragma once
// The message dialog: a plain modal notice, captioned with the application
// title, with no icon and one "OK" button.

#include <string>

// Shows the text exactly as given, word-wrapped at half the screen's width,
// centred on the screen; Enter and Esc both close it. Handed-over calls run
// while it is open.
void ShowMessage(const std::string& text);
