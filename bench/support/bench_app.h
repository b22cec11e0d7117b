#pragma once
// The real program for a benchmark: the application and its main window on the
// offscreen platform (or the one named), with a pseudo-terminal as the first
// serial port. The
// benchmark plays the device on the pty's master side.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/serial/serial_system.h"
#include "tests/support/fake_serial_system.h"
#include "tests/support/pty.h"

class TApplication;

class BenchApp {
 public:
  explicit BenchApp(const char* platform = "offscreen");
  ~BenchApp();
  BenchApp(const BenchApp&) = delete;
  BenchApp& operator=(const BenchApp&) = delete;

  // The device's end of the line.
  const Pty& Device() const { return pty_; }

  // Bytes captured as of the last finished delivery; readable from any thread.
  // Published once per delivery, so it trails the store by at most one
  // delivery's bytes: lags measured against it are upper bounds.
  std::uint32_t Captured() const { return captured_.load(std::memory_order_acquire); }

  // On the window's thread after every delivery that captured something.
  std::function<void(std::uint32_t captured)> OnDelivered;

  // Bytes the receive loop has read from the device so far; any thread.
  std::size_t BytesRead() const { return serial_.BytesRead(); }

  // On the window's thread: Reset, as the button does.
  void Reset();

  // The main loop, as the program runs it; returns after Quit.
  void Run();
  // From any thread: ends the main loop (the window stays, as when the
  // session ends; destruction closes the port).
  static void Quit();

 private:
  Pty pty_;
  FakeSerialSystem serial_;
  ScopedSerialSystem scope_{serial_};
  std::unique_ptr<TApplication> app_;
  std::atomic<std::uint32_t> captured_{0};
};

// Runs fn on the window's thread from any thread, through the toolkit's queue.
void PostToWindowThread(std::function<void()> fn);
