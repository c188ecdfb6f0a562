// The C++ ABI's guards of function-local statics (__cxa_guard_acquire, __cxa_guard_release,
// __cxa_guard_abort) on Win32 primitives. Only Win32 code belongs in this file.
//
// The C++ runtime's own guards go through its POSIX thread layer (winpthreads): the first
// guarded initialisation after a load takes a TLS index, a record of the calling thread,
// a lock and a condition variable, and none of them is given back when the library is
// unloaded; a host that loads and unloads the library runs out of TLS indexes after about
// a thousand loads. These guards use one slim reader/writer lock and one condition
// variable, both static and holding nothing that needs freeing. Every module that links
// the SDK library takes them in place of the runtime's (see CMakeLists.txt).
#include <windows.h>

#include <cxxabi.h>

#include <cstring>
#include <exception>

namespace {

SRWLOCK g_lock = SRWLOCK_INIT;
CONDITION_VARIABLE g_finished = CONDITION_VARIABLE_INIT;

// A guard is 64 bits. Byte 0 is set once the object is made (the compiler's inline check
// reads it, with acquire semantics); byte 1 is set while a thread makes it, and bytes 4 to 7
// hold that thread's id. Bytes 1 to 7 change only under g_lock.
constexpr size_t kMadeByte = 0;
constexpr size_t kMakingByte = 1;
constexpr size_t kMakerOffset = 4;
static_assert(sizeof(__cxxabiv1::__guard) == 8);

unsigned char* Bytes(__cxxabiv1::__guard* guard) { return reinterpret_cast<unsigned char*>(guard); }

// Ends an initialisation that did not complete, or did; under g_lock.
void EndMaking(unsigned char* bytes, bool made) {
  AcquireSRWLockExclusive(&g_lock);
  bytes[kMakingByte] = 0;
  if (made) __atomic_store_n(bytes + kMadeByte, 1, __ATOMIC_RELEASE);
  ReleaseSRWLockExclusive(&g_lock);
  WakeAllConditionVariable(&g_finished);
}

}  // namespace

namespace __cxxabiv1 {

// 1: the caller makes the object and then calls __cxa_guard_release (or, when its
// initialiser throws, __cxa_guard_abort). 0: the object is made already.
extern "C" int __cxa_guard_acquire(__guard* guard) {
  unsigned char* bytes = Bytes(guard);
  if (__atomic_load_n(bytes + kMadeByte, __ATOMIC_ACQUIRE) != 0) return 0;
  const DWORD self = GetCurrentThreadId();
  AcquireSRWLockExclusive(&g_lock);
  int makeIt = 0;
  for (;;) {
    if (__atomic_load_n(bytes + kMadeByte, __ATOMIC_RELAXED) != 0) break;
    if (bytes[kMakingByte] == 0) {
      bytes[kMakingByte] = 1;
      std::memcpy(bytes + kMakerOffset, &self, sizeof self);
      makeIt = 1;
      break;
    }
    DWORD maker;
    std::memcpy(&maker, bytes + kMakerOffset, sizeof maker);
    // The object's own initialiser needs the object: waiting would never end.
    if (maker == self) std::terminate();
    SleepConditionVariableSRW(&g_finished, &g_lock, INFINITE, 0);
  }
  ReleaseSRWLockExclusive(&g_lock);
  return makeIt;
}

extern "C" void __cxa_guard_release(__guard* guard) noexcept { EndMaking(Bytes(guard), true); }

extern "C" void __cxa_guard_abort(__guard* guard) noexcept { EndMaking(Bytes(guard), false); }

}  // namespace __cxxabiv1
