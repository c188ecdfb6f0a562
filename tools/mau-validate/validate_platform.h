// What mau-validate asks of the operating system: its arguments and paths in UTF-8, thread
// numbers, its own path, quiet crashes, and how to read the end of a check's process.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "child_process.h"

namespace mau::validate {

// The program's arguments, after its name, in UTF-8 (on Windows read again from the wide
// command line: argv holds them in the ANSI code page).
std::vector<std::string> Utf8Arguments(int argc, char** argv);

// Paths travel as UTF-8 text everywhere in the tool; these convert at the edges.
inline std::filesystem::path PathFromUtf8(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}
inline std::string Utf8FromPath(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// A crash of this process or of the checks' processes it starts ends the process at once,
// without a dialog that waits for someone to close it (Windows); nothing elsewhere.
void KeepCrashesQuiet();

// The number the operating system gives the calling thread (Linux: its task id; Windows:
// its thread id).
uint64_t CurrentThreadNumber();

// The running program's own file, to start the checks' processes from.
std::string ExecutablePath();

// The file that reads as empty: a check's process gets it as its standard input.
const char* NullDevice();

// How a check's process ended, in words: "signal 11 (SIGSEGV)", "exception 0xC0000005
// (access violation)", "exit status 3".
std::string DescribeEnd(const host::ChildEnd& end);

// How a plug-in that aborts on purpose ends the process: SIGABRT; on Windows the exit status
// 3 of the C runtime's abort, or the fast fail (0xC0000409) of the universal C runtime's.
bool EndedByAbort(const host::ChildEnd& end);

}  // namespace mau::validate
