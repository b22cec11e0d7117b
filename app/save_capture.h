#pragma once
// Saving: the capture written as raw bytes to a file that the user chose.

#include <string>

// Creates the file, writes the capture to it from the store (one request
// where the system takes it all) and closes it; it then replaces an existing
// file of that name whole. False, with nothing written, when the file cannot
// be created, also when the name is not that of a regular file. A failed write
// or close raises EInOutError, the file closed and an existing one as it was.
// The capture and the address stay as they are.
bool SaveCapture(const std::string& FileName);
