// Win32 Thread over CreateThread. Only Win32 code belongs in this file.
//
// The C++ runtime's std::thread goes through its POSIX thread layer (winpthreads), which
// keeps a record of every thread it saw, the thread that joined it included, and a TLS
// index, and gives none of them back when the library is unloaded. A thread made here
// leaves only its handle, which Join closes.
#include <windows.h>

#include <new>

#include "platform/thread.h"

namespace mau {

namespace {

struct Native {
  HANDLE handle = nullptr;
  Thread::Entry entry = nullptr;
  void* context = nullptr;
};

Native& Get(unsigned char* native) { return *std::launder(reinterpret_cast<Native*>(native)); }
const Native& Get(const unsigned char* native) {
  return *std::launder(reinterpret_cast<const Native*>(native));
}

// The thread reads its entry and context from the object, which outlives it: Join comes
// before the object goes.
DWORD WINAPI Run(void* parameter) {
  const Native& native = *static_cast<const Native*>(parameter);
  native.entry(native.context);
  return 0;
}

}  // namespace

static_assert(sizeof(Native) <= 4 * sizeof(void*) && alignof(Native) <= alignof(void*));

Thread::Thread() noexcept { new (native_) Native(); }

Thread::~Thread() {
  Join();
  Get(native_).~Native();
}

bool Thread::Start(Entry entry, void* context) noexcept {
  Native& native = Get(native_);
  if (native.handle != nullptr) return false;
  native.entry = entry;
  native.context = context;
  native.handle = CreateThread(nullptr, 0, &Run, &native, 0, nullptr);
  return native.handle != nullptr;
}

void Thread::Join() noexcept {
  Native& native = Get(native_);
  if (native.handle == nullptr) return;
  WaitForSingleObject(native.handle, INFINITE);
  CloseHandle(native.handle);
  native.handle = nullptr;
}

bool Thread::Joinable() const noexcept { return Get(native_).handle != nullptr; }

}  // namespace mau
