// How the program's memory is pooled and given back to the system (UseOneMemoryPool,
// ReturnFreeMemory).
#pragma once

// By default the C library gives each thread that allocates at once its own pool (up to
// eight per core), and each pool keeps its own partly used pages. The program's threads (the
// window, the refresh, the engine's and libtorrent's) all allocate the small, long-lived
// records of each torrent, so with thousands of torrents the extra pools cost about half a
// KiB a torrent. This keeps one pool for all threads; each thread still has its own cache of
// small blocks, so they seldom wait for one another. A pool count the user chose through the
// environment (MALLOC_ARENA_MAX, GLIBC_TUNABLES) is left as it is. Call it first in main,
// before any thread starts; does nothing where the C library offers no such call.
void UseOneMemoryPool();

// After a burst of short-lived allocations (the restore of thousands of torrents) the C
// library keeps the freed pages for later use, and they count as the program's resident
// memory. This hands the whole free pages back; what is still in use is untouched. Safe from
// any thread; does nothing where the C library offers no such call.
void ReturnFreeMemory();
