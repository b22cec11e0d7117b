#pragma once
// The guest's cdc-acm device: a USB gadget (g_serial, with its default ACM
// function) on dummy_hcd, made by the guest's own kernel and bound by
// cdc_acm as /dev/ttyACM0. Its device end is /dev/ttyGS0, where a process of
// the guest's plays the device.

#include <sys/types.h>

#include <cstddef>
#include <string>

inline constexpr const char* GadgetHostNode = "/dev/ttyACM0";
inline constexpr const char* GadgetDeviceNode = "/dev/ttyGS0";

// Plugs the gadget in (loads g_serial) and waits for its device end; "" when
// done, else what failed. Nothing when it is in already. cdc_acm binds it a
// moment later.
std::string PlugGadget();
// Pulls the gadget out (removes g_serial); returns once the module's exit has
// run, which waits for every process to close /dev/ttyGS0.
std::string UnplugGadget();

// Writes the pattern into the gadget's device end from a process of its own,
// at the line rate or as fast as the other side takes it, and then, until
// Finish, counts what the other side sends. The end is made raw first: by
// default it echoes and turns LF into CR LF. The process stops writing when
// the end hangs up (the gadget pulled out) and then lets go of it.
class GadgetSender {
 public:
  GadgetSender(std::size_t count, unsigned seed, bool paced);
  ~GadgetSender();
  GadgetSender(const GadgetSender&) = delete;
  GadgetSender& operator=(const GadgetSender&) = delete;

  std::size_t Written() const;
  // Everything written, or writing stopped on an error (Error()).
  bool Done() const;
  int Error() const;
  // Ends the process; what reached the device end from the other side.
  std::size_t Finish();

 private:
  struct Shared;
  Shared* shared_;
  pid_t pid_ = -1;
};
