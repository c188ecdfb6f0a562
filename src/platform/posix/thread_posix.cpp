// POSIX Thread over std::thread. Only POSIX code belongs in this file.
#include <new>
#include <thread>

#include "platform/thread.h"

namespace mau {

namespace {
std::thread& Get(unsigned char* native) {
  return *std::launder(reinterpret_cast<std::thread*>(native));
}
const std::thread& Get(const unsigned char* native) {
  return *std::launder(reinterpret_cast<const std::thread*>(native));
}
}  // namespace

static_assert(sizeof(std::thread) <= 4 * sizeof(void*) && alignof(std::thread) <= alignof(void*));

Thread::Thread() noexcept { new (native_) std::thread(); }

Thread::~Thread() {
  Join();
  Get(native_).~thread();
}

bool Thread::Start(Entry entry, void* context) noexcept {
  if (Get(native_).joinable()) return false;
  try {
    Get(native_) = std::thread(entry, context);
  } catch (...) {  // std::system_error, or no memory for the thread's state
    return false;
  }
  return true;
}

void Thread::Join() noexcept {
  if (!Get(native_).joinable()) return;
  try {
    Get(native_).join();
  } catch (...) {  // only a join of the thread itself fails; there is nothing to wait for
  }
}

bool Thread::Joinable() const noexcept { return Get(native_).joinable(); }

}  // namespace mau
