// The C++ ABI's per-thread exception state (__cxa_get_globals, __cxa_get_globals_fast) in
// fiber-local storage. Only Win32 code belongs in this file.
//
// The C++ runtime keeps that state in an emulated thread_local, which goes through its
// POSIX thread layer (winpthreads): the first exception after a load takes a TLS index, a
// thread key, a record of the throwing thread and a block for it, and none of them is
// given back when the library is unloaded. Here the state of each thread that throws is
// one zeroed block in a fiber-local slot: the system frees it through the slot's callback
// when the thread ends, and frees the slot and every thread's block when the library is
// unloaded. The runtime's throw and catch only ask for the state, so the SDK library,
// linked before the runtime, provides it to every module that links it (see CMakeLists.txt).
#include <windows.h>

#include <cxxabi.h>

#include <exception>

namespace {

// Room for the state: the ABI defines two fields (the caught-exceptions stack and the
// uncaught count); a few words more cost nothing.
constexpr size_t kStateBytes = 4 * sizeof(void*);

SRWLOCK g_lock = SRWLOCK_INIT;
DWORD g_slot = FLS_OUT_OF_INDEXES;  // taken on the first exception
bool g_released = false;            // the library is being unloaded
// The state after the unload released the slot, for an exception that a later static
// destructor throws: only the unloading thread runs the library's code by then.
alignas(void*) unsigned char g_lastState[kStateBytes];

void WINAPI FreeState(void* state) {
  if (state != nullptr) HeapFree(GetProcessHeap(), 0, state);
}

DWORD Slot() {
  DWORD slot = __atomic_load_n(&g_slot, __ATOMIC_ACQUIRE);
  if (slot != FLS_OUT_OF_INDEXES) return slot;
  AcquireSRWLockExclusive(&g_lock);
  if (g_slot == FLS_OUT_OF_INDEXES && !g_released) {
    __atomic_store_n(&g_slot, FlsAlloc(&FreeState), __ATOMIC_RELEASE);
  }
  slot = g_slot;
  ReleaseSRWLockExclusive(&g_lock);
  return slot;
}

void* State() {
  const DWORD lastError = GetLastError();  // a catch block may still want it
  const DWORD slot = Slot();
  void* state = nullptr;
  if (slot != FLS_OUT_OF_INDEXES) {
    state = FlsGetValue(slot);
    if (state == nullptr) {
      state = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, kStateBytes);
      if (state != nullptr && !FlsSetValue(slot, state)) {
        HeapFree(GetProcessHeap(), 0, state);
        state = nullptr;
      }
    }
  } else if (__atomic_load_n(&g_released, __ATOMIC_ACQUIRE)) {
    state = g_lastState;
  }
  // As the runtime does when it has no room for the state: nothing can be thrown without it.
  if (state == nullptr) std::terminate();
  SetLastError(lastError);
  return state;
}

// Destroyed with the library's other static objects: frees the slot, and through its
// callback every thread's state.
struct ReleaseAtUnload {
  ~ReleaseAtUnload() {
    AcquireSRWLockExclusive(&g_lock);
    const DWORD slot = g_slot;
    __atomic_store_n(&g_released, true, __ATOMIC_RELEASE);
    __atomic_store_n(&g_slot, FLS_OUT_OF_INDEXES, __ATOMIC_RELEASE);
    ReleaseSRWLockExclusive(&g_lock);
    if (slot != FLS_OUT_OF_INDEXES) FlsFree(slot);
  }
} g_releaseAtUnload;

}  // namespace

namespace __cxxabiv1 {

extern "C" __cxa_eh_globals* __cxa_get_globals() noexcept {
  return static_cast<__cxa_eh_globals*>(State());
}

extern "C" __cxa_eh_globals* __cxa_get_globals_fast() noexcept {
  return static_cast<__cxa_eh_globals*>(State());
}

}  // namespace __cxxabiv1
