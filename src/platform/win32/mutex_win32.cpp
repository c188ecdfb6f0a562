// Win32 Mutex over a slim reader/writer lock. Only Win32 code belongs in this file.
#include <windows.h>

#include "platform/mutex.h"

namespace mau {

namespace {
SRWLOCK* Get(void** lock) { return reinterpret_cast<SRWLOCK*>(lock); }
}  // namespace

static_assert(sizeof(SRWLOCK) == sizeof(void*) && alignof(SRWLOCK) <= alignof(void*));

void Mutex::lock() noexcept { AcquireSRWLockExclusive(Get(&lock_)); }
void Mutex::unlock() noexcept { ReleaseSRWLockExclusive(Get(&lock_)); }
bool Mutex::try_lock() noexcept { return TryAcquireSRWLockExclusive(Get(&lock_)) != 0; }

}  // namespace mau
