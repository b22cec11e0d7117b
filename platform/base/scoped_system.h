#pragma once
// Test seam for a layer's system calls: while a ScopedSystem lives, the
// layer's System::Current() returns the given system instead of the real one.
// System declares `static System* override_` and befriends ScopedSystem.

#include <utility>

template <class System>
class ScopedSystem {
 public:
  explicit ScopedSystem(System& system) : previous_(std::exchange(System::override_, &system)) {}
  ~ScopedSystem() { System::override_ = previous_; }
  ScopedSystem(const ScopedSystem&) = delete;
  ScopedSystem& operator=(const ScopedSystem&) = delete;

 private:
  System* previous_;
};
