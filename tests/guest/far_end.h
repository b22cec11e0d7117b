#pragma once
// The far end of one of the guest's devices, where the bytes come from: the
// host's end of an emulated device, reached over the control port, or the
// device end of the guest's own USB gadget. Each operation only starts what
// it asks for, so that the test can run the window's loop meanwhile; Done()
// tells, without waiting, when it is over, and Result() what came of it.

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>

class GadgetSender;

class FarEnd {
 public:
  // host: the host's name of the device ("uart", "usb", "pci"); nullptr for
  // the gadget.
  explicit FarEnd(const char* host);
  ~FarEnd();
  FarEnd(const FarEnd&) = delete;
  FarEnd& operator=(const FarEnd&) = delete;

  // Sends count bytes of the pattern: "sent COUNT".
  void Send(bool paced, std::size_t count, unsigned seed);
  // Sends the pattern at the line rate and pulls the device out after
  // `after` bytes: "unplugged SENT".
  void SendAndPull(std::size_t after, std::size_t count, unsigned seed);
  // Plugs the device back in as it was: "plugged".
  void PlugBack();
  // Sends a break on a host's device (QEMU's chardev-send-break): "broke".
  void Break();

  bool Done();
  std::string Result() const { return result_; }
  // Bytes that reached the far end from the guest's side: on a host's device
  // since the guest started; on the gadget while it sent, which this ends.
  std::size_t Heard();

 private:
  void Request(const std::string& line);
  void EndPull();

  const char* host_;
  bool done_ = true;
  std::string result_;
  std::unique_ptr<GadgetSender> sender_;
  std::thread puller_;
  std::atomic<bool> pulled_{false};
  std::string pullFailure_;
};
