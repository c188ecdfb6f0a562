// pthread_once on Win32 primitives, for every caller in a module that links the SDK: the
// C++ runtime's std::call_once and, in 32-bit builds, the unwinder's one-time setup at the
// first exception thrown. Only Win32 code belongs in this file.
//
// The runtime's own pthread_once (winpthreads) makes a record of the calling thread, with
// a TLS index, two handles and a block, the first time it runs after a load, and none of
// them is given back when the library is unloaded. The linker sends every call of
// pthread_once in the module here instead (--wrap, see CMakeLists.txt). Like the guards of
// function-local statics, the calls share one slim reader/writer lock and one condition
// variable, both static and holding nothing that needs freeing.
#include <windows.h>

#include <pthread.h>

namespace {

SRWLOCK g_lock = SRWLOCK_INIT;
CONDITION_VARIABLE g_finished = CONDITION_VARIABLE_INIT;

// A once word goes from kNotRun (PTHREAD_ONCE_INIT) through kRunning to kDone, or back to
// kNotRun when the routine throws, so that a later call runs it again (std::call_once).
constexpr long kNotRun = 0;
constexpr long kDone = 1;
constexpr long kRunning = 2;
static_assert(sizeof(pthread_once_t) == sizeof(long));

void Finish(pthread_once_t* once, long state) {
  AcquireSRWLockExclusive(&g_lock);
  __atomic_store_n(once, state, __ATOMIC_RELEASE);
  ReleaseSRWLockExclusive(&g_lock);
  WakeAllConditionVariable(&g_finished);
}

}  // namespace

extern "C" int __wrap_pthread_once(pthread_once_t* once, void (*routine)()) {
  if (__atomic_load_n(once, __ATOMIC_ACQUIRE) == kDone) return 0;
  AcquireSRWLockExclusive(&g_lock);
  while (__atomic_load_n(once, __ATOMIC_RELAXED) == kRunning) {
    SleepConditionVariableSRW(&g_finished, &g_lock, INFINITE, 0);
  }
  if (__atomic_load_n(once, __ATOMIC_RELAXED) == kDone) {
    ReleaseSRWLockExclusive(&g_lock);
    return 0;
  }
  __atomic_store_n(once, kRunning, __ATOMIC_RELAXED);
  ReleaseSRWLockExclusive(&g_lock);
  try {
    routine();
  } catch (...) {
    Finish(once, kNotRun);
    throw;
  }
  Finish(once, kDone);
  return 0;
}
