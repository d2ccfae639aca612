/*
 * Wraps two glibc allocator calls; with other C libraries both functions have empty bodies.
 */
#include "platform/TFreeMemory.h"

#include <cstdlib>
#include <cstring>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

void UseOneMemoryPool() {
#if defined(__GLIBC__)
  if (std::getenv("MALLOC_ARENA_MAX")) return;
  const char* tunables = std::getenv("GLIBC_TUNABLES");
  if (tunables && std::strstr(tunables, "arena_max")) return;
  // An M_ARENA_MAX of 1 makes every thread share the main arena.
  mallopt(M_ARENA_MAX, 1);
#endif
}

void ReturnFreeMemory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}
