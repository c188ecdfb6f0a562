// POSIX Mutex: std::mutex itself. Only POSIX code belongs in this file; include
// "platform/mutex.h" instead.
#pragma once

#include <mutex>

namespace mau {

using Mutex = std::mutex;

}  // namespace mau
