// What mau-validate asks of the operating system: thread numbers, its own path, and how to
// read the end of a check's process.
#pragma once

#include <cstdint>
#include <string>

#include "child_process.h"

namespace mau::validate {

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

// True when the process ended by a fault (a bad access, an illegal instruction, a stack
// overflow), as opposed to exiting or aborting on purpose.
bool EndedByFault(const host::ChildEnd& end);

// Where a host ends up when the plug-in aborts: true for SIGABRT, and for the exit status 3
// that the C runtime's abort gives on Windows.
bool EndedByAbort(const host::ChildEnd& end);

}  // namespace mau::validate
