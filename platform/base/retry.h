#pragma once
// System calls that a signal can interrupt before they have done anything.

#include <cerrno>

// Calls call() again for as long as it fails with EINTR; returns its last result,
// with errno as that call left it.
template <class Call>
auto RetryOnInterrupt(Call call) {
  auto result = call();
  while (result < 0 && errno == EINTR) result = call();
  return result;
}
