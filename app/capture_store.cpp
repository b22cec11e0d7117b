/*
 * Each stored byte advances the count, which is at once the next free index and the address
 * written to Label2.
 */
#include "app/capture_store.h"

#include "app/main_window.h"

std::uint8_t CaptureBuffer[CaptureCapacity];
std::uint32_t CaptureCount;

void AppendCaptureByte(std::uint8_t byte) {
  if (CaptureCount >= CaptureCapacity) return;
  CaptureBuffer[CaptureCount] = byte;
  ++CaptureCount;
  Form1->Label2->SetCaption(AddressText(CaptureCount));
}

void ResetCapture() {
  CaptureCount = 0;
  Form1->Label2->SetCaption("0000");
}

std::string AddressText(std::uint32_t count) {
  static constexpr char Digits[] = "0123456789ABCDEF";
  char text[8];  // a 32-bit count has at most eight digits
  int length = 0;
  do {
    text[length++] = Digits[count % 16];
    count /= 16;
  } while (count != 0 || length < 4);
  // 419 leaves 3, A, 1, 0 in text; skipping the four unused places and reading backwards gives
  // "01A3".
  return std::string(std::rbegin(text) + (8 - length), std::rend(text));
}
