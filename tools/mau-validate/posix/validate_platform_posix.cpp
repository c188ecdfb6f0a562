// Thread numbers, the program's path and signals on Linux. Only POSIX code belongs in this
// file.
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <cstring>

#include "validate_platform.h"

namespace mau::validate {

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
  // Skips argv[0], the program's name, when argc is positive; with argc 0 the range is empty. The
  // bytes are taken as they are, with no conversion.
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

void KeepCrashesQuiet() {}

// SYS_gettid gives the kernel's task id, which differs for each thread, unlike getpid.
uint64_t CurrentThreadNumber() { return static_cast<uint64_t>(syscall(SYS_gettid)); }

std::string ExecutablePath() {
  char path[PATH_MAX];
  // readlink adds no terminating NUL, so the string is built from the returned length n.
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  // On failure the bare program name is returned instead.
  if (n <= 0) return "mau-validate";
  return std::string(path, static_cast<size_t>(n));
}

const char* NullDevice() { return "/dev/null"; }

std::string DescribeEnd(const host::ChildEnd& end) {
  using Kind = host::ChildEnd::Kind;
  switch (end.kind) {
    case Kind::kExited:
      return "exit status " + std::to_string(end.code);
    case Kind::kSignaled: {
      // sigabbrev_np gives the name without "SIG" ("SEGV" for 11), or null for an unknown number;
      // the prefix is added back here.
      const char* name = sigabbrev_np(end.code);
      return "signal " + std::to_string(end.code) +
             (name != nullptr ? std::string(" (SIG") + name + ")" : "");
    }
    case Kind::kTimedOut:
      return "still running at its time limit, and ended";
    case Kind::kLost:
      break;
  }
  // kLost, and any value outside the enum, falls through to here.
  return "an end that could not be read";
}

bool EndedByAbort(const host::ChildEnd& end) {
  return end.kind == host::ChildEnd::Kind::kSignaled && end.code == SIGABRT;
}

}  // namespace mau::validate
