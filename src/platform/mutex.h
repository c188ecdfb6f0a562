// Mutex: the library's lock for short critical sections. Not recursive; it meets the
// Lockable requirements, so std::lock_guard and std::unique_lock work on it.
//
// Its constructor is constexpr: a Mutex at namespace scope is ready before any code runs,
// whichever order the library's static objects are made in. On Windows it is a slim
// reader/writer lock, which holds nothing that has to be freed: a library that is
// unloaded leaves none of its locks behind (the C++ runtime's std::mutex there allocates
// on first use and never frees). Elsewhere it is std::mutex.
//
// The type's layout differs per platform and locking is on hot paths, so each platform's
// header defines it in full; this header picks the one of the platform being built.
#pragma once

#if defined(_WIN32)
#  include "platform/win32/mutex_win32.h"
#else
#  include "platform/posix/mutex_posix.h"
#endif
