// Child processes through CreateProcessW. Only Win32 code belongs in this file.
#include <windows.h>

#include "child_process.h"

namespace mau::host {

namespace {

// One argument quoted for the command line as the C runtime splits it again.
std::wstring Quoted(const std::wstring& arg) {
  // An argument passes bare only when it is non-empty and has no space, tab or quote. An empty one
  // needs "" to survive as an argument.
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    // Backslashes are held back because they are only special before a quote. Before a quote they
    // are doubled and one more is added to escape it. For example, a\"b becomes "a\\\"b".
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, L'\\');
  return quoted + L"\"";
}

std::wstring Widen(const std::string& text) {
  // The first call only measures the UTF-8 text in wide characters and the second converts into
  // the sized string. Empty text gives 0 and an empty result.
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

HANDLE OpenInherited(const std::filesystem::path& path, bool write) {
  // bInheritHandle TRUE lets the child receive these handles, because CreateProcessW is called
  // with inheritance on. Writing creates or truncates the file, and reading needs it to exist.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return CreateFileW(path.wstring().c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                     FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                     write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

ChildProcess::~ChildProcess() { Kill(); }

bool ChildProcess::Start(const std::filesystem::path& program, const std::vector<std::string>& args,
                         const std::filesystem::path& input, const std::filesystem::path& output,
                         std::string* error) {
  std::wstring commandLine = Quoted(program.wstring());
  for (const std::string& arg : args) commandLine += L" " + Quoted(Widen(arg));
  HANDLE in = OpenInherited(input, false);
  HANDLE out = OpenInherited(output, true);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = out;
  PROCESS_INFORMATION info{};
  // The && operator short-circuits, so the process is only created when both files opened. That
  // way GetLastError reports whichever step failed.
  const BOOL started = in != INVALID_HANDLE_VALUE && out != INVALID_HANDLE_VALUE &&
                       CreateProcessW(program.wstring().c_str(), commandLine.data(), nullptr,
                                      nullptr, TRUE, 0, nullptr, nullptr, &startup, &info);
  // This is read before CloseHandle can overwrite the last error.
  const DWORD failure = GetLastError();
  // The parent's copies are closed whatever happened; a started child keeps its own inherited
  // ones.
  if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
  if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
  if (!started) {
    *error = "cannot start " + program.string() + " (error " + std::to_string(failure) + ")";
    return false;
  }
  // Only the process handle is needed. It is stored in child_ as an integer and closed by Poll or
  // Kill.
  CloseHandle(info.hThread);
  child_ = reinterpret_cast<intptr_t>(info.hProcess);
  return true;
}

std::optional<ChildEnd> ChildProcess::Poll(std::chrono::milliseconds timeout) {
  if (child_ == 0) return ChildEnd{};
  const auto process = reinterpret_cast<HANDLE>(child_);
  // Anything other than the process ending, a timeout or a wait failure, returns nullopt and keeps
  // the handle.
  if (WaitForSingleObject(process, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) {
    return std::nullopt;
  }
  DWORD status = 0;
  const BOOL read = GetExitCodeProcess(process, &status);
  CloseHandle(process);
  child_ = 0;
  if (!read) return ChildEnd{};
  // Win32 has no signal end, so every ending reports kExited with the raw exit code, including 1
  // after Kill.
  return ChildEnd{ChildEnd::Kind::kExited, static_cast<int>(status)};
}

// There are no signals here, so this always reports failure.
bool ChildProcess::Signal(int) { return false; }

void ChildProcess::Kill() {
  if (child_ == 0) return;
  const auto process = reinterpret_cast<HANDLE>(child_);
  // The child ends with exit code 1. The wait makes sure it is gone before the handle is closed.
  TerminateProcess(process, 1);
  WaitForSingleObject(process, INFINITE);
  CloseHandle(process);
  child_ = 0;
}

}  // namespace mau::host
