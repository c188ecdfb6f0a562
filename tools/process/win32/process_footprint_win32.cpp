// The process footprint from the thread list, the virtual memory map, the process's memory
// counters, its heaps, handles and TLS indexes. Only Win32 code belongs in this file.
#include <windows.h>

#include <psapi.h>
#include <tlhelp32.h>

#include "process_footprint.h"

namespace mau::host {

size_t CountThreads() {
  size_t threads = 0;
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  const DWORD self = GetCurrentProcessId();
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == self) ++threads;
  }
  CloseHandle(snapshot);
  return threads;
}

ProcessFootprint ReadProcessFootprint() {
  ProcessFootprint footprint;
  footprint.threads = CountThreads();
  // Each allocation (VirtualAlloc, a mapped image, a thread stack) counts once, however
  // many regions of different protection it spans.
  MEMORY_BASIC_INFORMATION info;
  const char* address = nullptr;
  void* lastBase = nullptr;
  while (VirtualQuery(address, &info, sizeof info) == sizeof info) {
    if (info.State != MEM_FREE) {
      footprint.mappedBytes += info.RegionSize;
      if (info.AllocationBase != lastBase) ++footprint.mappings;
      lastBase = info.AllocationBase;
    }
    const char* next = static_cast<const char*>(info.BaseAddress) + info.RegionSize;
    if (next <= address) break;
    address = next;
  }
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) {
    footprint.residentBytes = counters.WorkingSetSize;
  }
  HANDLE heaps[256];
  const DWORD count = GetProcessHeaps(256, heaps);
  for (DWORD i = 0; i < count && i < 256; ++i) {
    if (!HeapLock(heaps[i])) continue;
    PROCESS_HEAP_ENTRY entry{};
    while (HeapWalk(heaps[i], &entry)) {
      if ((entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) != 0) footprint.heapBytes += entry.cbData;
    }
    HeapUnlock(heaps[i]);
  }
  DWORD handles = 0;
  if (GetProcessHandleCount(GetCurrentProcess(), &handles) && handles != 0) {
    footprint.handles = handles;
  } else if (HANDLE probe = CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    // wine counts no handles, but hands out the lowest free slot, 4 apart.
    footprint.handles = reinterpret_cast<uintptr_t>(probe) / 4;
    CloseHandle(probe);
  }
  const DWORD probe = TlsAlloc();
  if (probe != TLS_OUT_OF_INDEXES) {
    footprint.lowestFreeTlsIndex = probe;
    TlsFree(probe);
  }
  return footprint;
}

void HoldHostLibraries() { LoadLibraryW(L"advapi32.dll"); }

}  // namespace mau::host
