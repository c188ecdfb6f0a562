// Thread numbers, the program's path and exception codes on Windows. Only Win32 code
// belongs in this file.
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <vector>

#include "validate_platform.h"

namespace mau::validate {

namespace {

// Exception codes that end a process, and what they mean.
struct Fault {
  DWORD code;
  const char* meaning;
};
// Looked up only by DescribeEnd, by exact code.
constexpr Fault kFaults[] = {
    {0xC0000005, "access violation"},
    {0xC0000006, "in-page error"},
    {0xC000001D, "illegal instruction"},
    {0xC0000025, "non-continuable exception"},
    {0xC000008C, "array bounds exceeded"},
    {0xC0000094, "integer division by zero"},
    {0xC0000096, "privileged instruction"},
    {0xC00000FD, "stack overflow"},
    {0xC0000374, "heap corruption"},
    {0xC0000409, "stack buffer overrun"},
    {0x80000003, "breakpoint"},
};

constexpr DWORD kFastFail = 0xC0000409;  // __fastfail: the UCRT's abort, or a broken stack

// The first call measures the bytes needed and the second fills them. The length is passed
// explicitly so no terminating NUL is converted, and a failed conversion gives an empty string.
std::string Utf8(const wchar_t* text, size_t length) {
  const int bytes =
      WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(bytes > 0 ? bytes : 0), '\0');
  if (bytes > 0) {
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), utf8.data(), bytes, nullptr,
                        nullptr);
  }
  return utf8;
}

}  // namespace

// argc and argv go unused: the arguments are read again from the wide command line, and index 0,
// the program's name, is skipped. If splitting the command line fails, the list is empty.
std::vector<std::string> Utf8Arguments(int, char**) {
  std::vector<std::string> arguments;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return arguments;
  for (int i = 1; i < count; ++i) arguments.push_back(Utf8(wide[i], wcslen(wide[i])));
  // The array from CommandLineToArgvW is one block freed with LocalFree.
  LocalFree(wide);
  return arguments;
}

void KeepCrashesQuiet() {
  // Inherited by the checks' processes: a crash there ends the process, with no dialog.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
}

uint64_t CurrentThreadNumber() { return GetCurrentThreadId(); }

std::string ExecutablePath() {
  std::vector<wchar_t> path(MAX_PATH);
  for (;;) {
    // When the name does not fit, n equals the buffer size, so the buffer doubles (260, 520, ...)
    // until n is smaller.
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return "mau-validate.exe";
    if (n < path.size()) return Utf8(path.data(), n);
    path.resize(path.size() * 2);
  }
}

const char* NullDevice() { return "NUL"; }

std::string DescribeEnd(const host::ChildEnd& end) {
  using Kind = host::ChildEnd::Kind;
  switch (end.kind) {
    case Kind::kExited: {
      const auto code = static_cast<DWORD>(end.code);
      // Exception codes have the top bit set, so 0xC0000005 reads "exception 0xC0000005 (access
      // violation)"; small values read as an exit status.
      if (code >= 0x80000000) {
        char text[64];
        std::snprintf(text, sizeof text, "exception 0x%08lX", static_cast<unsigned long>(code));
        std::string described = text;
        for (const Fault& fault : kFaults) {
          if (fault.code == code) described += std::string(" (") + fault.meaning + ")";
        }
        if (code == kFastFail) described += " (fast fail: an abort, or a broken stack)";
        return described;
      }
      return "exit status " + std::to_string(code);
    }
    case Kind::kSignaled:
      // kSignaled is POSIX only, so no signal name is looked up here.
      return "signal " + std::to_string(end.code);
    case Kind::kTimedOut:
      return "still running at its time limit, and ended";
    case Kind::kLost:
      break;
  }
  return "an end that could not be read";
}

bool EndedByAbort(const host::ChildEnd& end) {
  // An exit status of 3 counts as the C runtime's abort.
  return end.kind == host::ChildEnd::Kind::kExited &&
         (end.code == 3 || static_cast<DWORD>(end.code) == kFastFail);
}

}  // namespace mau::validate
