// Win32 Mutex over a slim reader/writer lock, taken exclusively. Only Win32 code belongs
// in this file; include "platform/mutex.h" instead. It does not include <windows.h>: the
// lock is held as the one pointer an SRWLOCK is, and the calls are in mutex_win32.cpp.
#pragma once

namespace mau {

class Mutex {
 public:
  constexpr Mutex() noexcept = default;  // SRWLOCK_INIT: all zero
  ~Mutex() = default;                    // an unlocked SRWLOCK holds nothing
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() noexcept;
  void unlock() noexcept;
  bool try_lock() noexcept;

 private:
  void* lock_ = nullptr;  // the SRWLOCK
};

}  // namespace mau
