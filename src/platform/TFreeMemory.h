// Giving memory the program no longer uses back to the system (ReturnFreeMemory).
#pragma once

// After a burst of short-lived allocations (the restore of thousands of torrents) the C
// library keeps the freed pages for later use, and they count as the program's resident
// memory. This hands the whole free pages back; what is still in use is untouched. Safe from
// any thread; does nothing where the C library offers no such call.
void ReturnFreeMemory();
