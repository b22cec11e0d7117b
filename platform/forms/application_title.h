#pragma once

#include <string>

// The application title from the executable's path: the folder dropped, the
// name cut at its first ".", and every character after the first in lower case.
std::string ApplicationTitleFromPath(const std::string& path);
