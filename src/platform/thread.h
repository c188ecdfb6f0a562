// Thread: a thread of the library's own, started once and joined. On Windows it is a
// plain Win32 thread, so the C++ runtime's thread layer keeps no record of it after the
// library is unloaded; elsewhere it is std::thread.
//
// Threads: Start and Join are called from one thread, the one that owns the object.
#pragma once

namespace mau {

class Thread {
 public:
  using Entry = void (*)(void* context);

  Thread() noexcept;
  // Joins a thread that is still joinable.
  ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Runs entry(context) on a new thread. False, with nothing started, when the system
  // cannot start one or when this object's last thread has not been joined yet.
  [[nodiscard]] bool Start(Entry entry, void* context) noexcept;
  // Waits until the thread has ended; does nothing when there is none to join.
  void Join() noexcept;
  // Started and not joined yet (it may have ended already).
  bool Joinable() const noexcept;

 private:
  // The platform's thread; each platform file checks that it fits.
  alignas(void*) unsigned char native_[4 * sizeof(void*)];
};

}  // namespace mau
