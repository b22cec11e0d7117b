/*
 * Routes plain and array new through one malloc wrapper, which consults a per-thread flag that the
 * guard object sets and clears.
 */
#include "tests/serial/errno_clobber.h"

#include <cstdlib>
#include <new>

namespace {

// Not a depth count: the first guard destroyed on a thread ends the clobbering there.
thread_local bool clobbering = false;

void* Allocate(std::size_t size) {
  // malloc(0) may return null, which the next check would mistake for exhaustion.
  void* memory = std::malloc(size != 0 ? size : 1);
  if (memory == nullptr) throw std::bad_alloc();
  if (clobbering) errno = ClobberedErrno;
  return memory;
}

}  // namespace

ErrnoClobbered::ErrnoClobbered() { clobbering = true; }
ErrnoClobbered::~ErrnoClobbered() { clobbering = false; }

// Replaced for the whole test program; new and delete stay a pair.
void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
