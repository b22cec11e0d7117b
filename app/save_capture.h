#pragma once
// Saving: the capture written as raw bytes to a file that the user chose.

#include <string>

// Creates the file (an existing one is cut to length 0), writes the capture to
// it in one request and closes it. False, with nothing written, when the file
// cannot be created; a failed write or close raises EInOutError, the file
// closed and left on disk. The capture and the address stay as they are.
bool SaveCapture(const std::string& FileName);
