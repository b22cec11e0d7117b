// Appending a byte allocates nothing: every global operator new of this test
// program is counted while the store appends.

#include <gtest/gtest.h>

#include <QTest>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "tests/support/app_test.h"

namespace {

std::atomic<bool> counting{false};
std::atomic<long> allocations{0};

void* Allocate(std::size_t size) {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void* operator new(std::size_t size, std::align_val_t alignment) {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
  const auto align = static_cast<std::size_t>(alignment);
  if (void* memory = std::aligned_alloc(align, (size + align - 1) / align * align)) return memory;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t alignment) { return operator new(size, alignment); }
void operator delete(void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }

TEST_F(AppTest, AppendingAByteAllocatesNothing) {
  CreateMainForm();
  Form1->Show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Form1->Handle()));
  // Warm-up: the label's caches of character advances, and the start of its
  // display frame, in which it schedules its one repaint (the toolkit's timer
  // and event); the bytes after it only note that the caption changed.
  AppendCaptureByte(0x00);

  // One delivery's worth of bytes, as the receive loop appends them, and on
  // to the full store: the address grows to five digits on the way.
  counting = true;
  while (CaptureCount < 65536) AppendCaptureByte(static_cast<std::uint8_t>(CaptureCount));
  AppendCaptureByte(0xEE);  // dropped: the store is full
  counting = false;

  EXPECT_EQ(allocations.load(), 0);
  EXPECT_EQ(Form1->Label2->Caption(), "10000");
}
