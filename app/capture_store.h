#pragma once
// The capture: the bytes received since start or since the last reset, and
// their count, which is also the address the window shows. Touched only on the
// window's thread.

#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr std::size_t CaptureCapacity = 65536;

extern std::uint8_t CaptureBuffer[CaptureCapacity];
extern std::uint32_t CaptureCount;

// Stores the byte at the next address and shows the new address. A byte that
// finds the store full is dropped: the capture and the address stay as they are.
void AppendCaptureByte(std::uint8_t byte);
// Empties the capture (the array keeps its old bytes) and shows address 0000.
void ResetCapture();
// The count in upper-case hexadecimal, at least four digits, never cut.
std::string AddressText(std::uint32_t count);
