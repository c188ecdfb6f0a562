// What the operating system holds for this process: its threads, memory mappings, resident
// memory and (on Windows) its heap blocks, handles and TLS indexes, for checks that a
// library unloads without leaving anything behind.
#pragma once

#include <cstddef>

namespace mau::host {

struct ProcessFootprint {
  size_t threads = 0;        // every thread of the process, this one included
  size_t mappings = 0;       // POSIX: lines of /proc/self/maps; Windows: allocations
  size_t mappedBytes = 0;    // the size of all of them: neighbours merged still count
  size_t residentBytes = 0;  // resident set (POSIX), working set (Windows)
  // Windows: the bytes of busy blocks in the process's heaps, where the C runtime's malloc
  // takes its blocks. POSIX: 0; valgrind checks the heap there.
  size_t heapBytes = 0;
  // Windows: open handles (under wine, which does not count them, the lowest free handle
  // slot: slots are handed out lowest first, so each handle kept for good raises it), and
  // the lowest free TLS index, which rises the same way. POSIX: 0.
  size_t handles = 0;
  size_t lowestFreeTlsIndex = 0;
};

ProcessFootprint ReadProcessFootprint();
// Only the count of threads, which is quick to read.
size_t CountThreads();

// Loads, for the rest of the process, the system libraries that the plug-in imports and
// that a real host process has loaded anyway, so that loading the plug-in does not load
// and unload them each time: what they keep when unloaded is the system's, not the
// plug-in's. Windows: Advapi32 (under wine, each load of it loads ucrtbase, which keeps
// its copy of the command line when unloaded). POSIX: nothing.
void HoldHostLibraries();

}  // namespace mau::host
