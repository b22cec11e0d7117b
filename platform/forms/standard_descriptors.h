#pragma once

// Opens /dev/null on each of the standard descriptors 0, 1 and 2 that is
// closed: 0 for reading, 1 and 2 for writing. Started with one of them
// closed, the program would give its number to the next descriptor it opens:
// as fd 2, the display's connection would take every warning the toolkit
// writes to its standard error, and the program would wait for ever in its
// first request to the display. Call it before the toolkit starts.
void OpenClosedStandardDescriptors() noexcept;
