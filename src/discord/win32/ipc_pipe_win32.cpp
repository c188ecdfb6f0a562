// Discord IPC over Win32 named pipes, with overlapped reads and writes so that nothing
// blocks. Only Win32 code belongs in this file.
//
// One read is kept in flight into a stage buffer; Receive hands out what has arrived
// there. Send copies bytes into a second stage and starts one write; while it is in
// flight, Send takes nothing more. Wait waits for the reader's or writer's event and the
// wake-up event together.
#include "discord/win32/ipc_pipe_win32.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "discord/ipc_connection.h"

namespace mau::discord {

namespace {

HANDLE Handle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

using LogLine = char[512];
using SidText = char[192];  // the longest SID written out, "S-1-..." with 15 parts

// The user of a token: a TOKEN_USER and the SID it points to, which follows it.
struct TokenUserBuffer {
  alignas(TOKEN_USER) unsigned char bytes[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  PSID sid() const { return reinterpret_cast<const TOKEN_USER*>(bytes)->User.Sid; }
};

// Reads the user of `process`'s token into `user`. False with the call that failed and
// its error otherwise.
bool ReadTokenUser(const PipeCalls& calls, HANDLE process, TokenUserBuffer& user,
                   const char*& failed_call, DWORD& error) {
  HANDLE token = nullptr;
  if (!calls.open_process_token(process, TOKEN_QUERY, &token)) {
    failed_call = "OpenProcessToken";
    error = GetLastError();
    return false;
  }
  DWORD needed = 0;
  const BOOL read =
      calls.get_token_information(token, TokenUser, user.bytes, sizeof user.bytes, &needed);
  error = GetLastError();
  calls.close_handle(token);
  if (!read || !IsValidSid(user.sid())) {
    failed_call = "GetTokenInformation";
    return false;
  }
  return true;
}

// "S-1-5-21-...", as Windows writes a SID.
void FormatSid(PSID sid, char* text, size_t capacity) {
  const SID_IDENTIFIER_AUTHORITY* authority = GetSidIdentifierAuthority(sid);
  uint64_t value = 0;
  for (BYTE byte : authority->Value) value = value << 8 | byte;
  int used = std::snprintf(text, capacity, value >> 32 == 0 ? "S-%u-%llu" : "S-%u-0x%012llX",
                           static_cast<unsigned>(static_cast<const SID*>(sid)->Revision),
                           static_cast<unsigned long long>(value));
  const int count = *GetSidSubAuthorityCount(sid);
  for (int i = 0; i < count && used >= 0 && static_cast<size_t>(used) < capacity; ++i) {
    used += std::snprintf(text + used, capacity - static_cast<size_t>(used), "-%lu",
                          static_cast<unsigned long>(*GetSidSubAuthority(sid, i)));
  }
}

// The pipe's name in `path` for the log ("\\?\pipe\discord-ipc-N", which is ASCII); returns
// its last part ("discord-ipc-N").
const char* NarrowPipeName(const wchar_t* name, char (&path)[32]) {
  size_t length = 0;
  for (; name[length] != L'\0' && length + 1 < sizeof path; ++length) {
    path[length] = static_cast<char>(name[length]);
  }
  path[length] = '\0';
  return std::strrchr(path, '\\') + 1;
}

enum class PipeServer { ThisUser, OtherUser, Unchecked };

// Who owns `pipe`: ThisUser when its owner is `own`, OtherUser (with `owner` written out)
// when it is any other account, Unchecked when the owner cannot be read or is a group that
// several users share (an elevated process's pipes belong to the administrators): the
// server process decides then. Reading the owner needs no access to the server's process,
// which another user's process does not grant.
PipeServer CheckPipeOwner(const PipeCalls& calls, HANDLE pipe, PSID own, SidText& owner) {
  PSID sid = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (calls.get_security_info(pipe, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &sid, nullptr,
                              nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
    return PipeServer::Unchecked;
  }
  PipeServer result = PipeServer::Unchecked;
  if (sid != nullptr && IsValidSid(sid)) {
    if (EqualSid(sid, own)) {
      result = PipeServer::ThisUser;
    } else if (!IsWellKnownSid(sid, WinBuiltinAdministratorsSid) &&
               !IsWellKnownSid(sid, WinLocalSystemSid)) {
      FormatSid(sid, owner, sizeof owner);
      result = PipeServer::OtherUser;
    }
  }
  LocalFree(descriptor);
  return result;
}

// Whether the server of `pipe` (named `name`) runs as this process's user: the pipe's owner
// says so, or else the user of its server process's token. For another user, and for a
// check that could not be made, `why` holds the line for the log.
PipeServer CheckPipeServer(const PipeCalls& calls, HANDLE pipe, const wchar_t* name, LogLine& why) {
  char path[32];
  const char* short_name = NarrowPipeName(name, path);

  const char* own_failed_call = nullptr;
  DWORD own_error = 0;
  TokenUserBuffer own;
  const bool own_read = ReadTokenUser(calls, GetCurrentProcess(), own, own_failed_call, own_error);
  if (own_read) {
    SidText owner;
    switch (CheckPipeOwner(calls, pipe, own.sid(), owner)) {
      case PipeServer::ThisUser:
        return PipeServer::ThisUser;
      case PipeServer::OtherUser:
        std::snprintf(why, sizeof why, "%s at %s is owned by another user (SID %s); skipped",
                      short_name, path, owner);
        return PipeServer::OtherUser;
      case PipeServer::Unchecked:
        break;
    }
  }
  ULONG process_id = 0;
  if (!calls.get_named_pipe_server_process_id(pipe, &process_id)) {
    std::snprintf(why, sizeof why,
                  "%s at %s: the user of its server cannot be checked (GetNamedPipeServerProcessId "
                  "failed with error %lu); connecting anyway",
                  short_name, path, static_cast<unsigned long>(GetLastError()));
    return PipeServer::Unchecked;
  }
  if (!own_read) {
    std::snprintf(why, sizeof why,
                  "%s at %s: the user of its server (process %lu) cannot be checked: this "
                  "process's own user cannot be read (%s failed with error %lu); connecting "
                  "anyway",
                  short_name, path, static_cast<unsigned long>(process_id), own_failed_call,
                  static_cast<unsigned long>(own_error));
    return PipeServer::Unchecked;
  }
  const char* failed_call = nullptr;
  DWORD error = 0;
  TokenUserBuffer server;
  const HANDLE process = calls.open_process(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id);
  bool read = false;
  if (process == nullptr) {
    failed_call = "OpenProcess";
    error = GetLastError();
  } else {
    read = ReadTokenUser(calls, process, server, failed_call, error);
    calls.close_handle(process);
  }
  if (!read) {
    std::snprintf(why, sizeof why,
                  "%s at %s: the user of its server (process %lu) cannot be checked (%s failed "
                  "with error %lu); connecting anyway",
                  short_name, path, static_cast<unsigned long>(process_id), failed_call,
                  static_cast<unsigned long>(error));
    return PipeServer::Unchecked;
  }
  if (EqualSid(own.sid(), server.sid())) return PipeServer::ThisUser;
  SidText sid;
  FormatSid(server.sid(), sid, sizeof sid);
  std::snprintf(why, sizeof why,
                "%s at %s is served by another user (SID %s, process %lu); skipped", short_name,
                path, sid, static_cast<unsigned long>(process_id));
  return PipeServer::OtherUser;
}

}  // namespace

struct IpcConnection::Overlapped {
  OVERLAPPED read{};
  OVERLAPPED write{};
  // Manual-reset events, as overlapped I/O on a handle used for both directions needs.
  HANDLE read_event = nullptr;
  HANDLE write_event = nullptr;
  bool read_pending = false;
  bool read_failed = false;  // the peer has gone; the next Receive reports it
  bool write_pending = false;
  DWORD read_have = 0;   // bytes in read_stage
  DWORD read_taken = 0;  // of which Receive has handed out
  DWORD write_length = 0;
  char read_stage[kPipeStageSize];
  char write_stage[kPipeStageSize];

  void Forget() {
    read_pending = read_failed = write_pending = false;
    read_have = read_taken = write_length = 0;
  }

  // Collects a finished read, or starts one when none is in flight and nothing waits in
  // the stage. True when bytes wait in the stage or the channel failed (a Receive has
  // something to say), false while a read is in flight.
  bool Advance(HANDLE pipe) {
    const PipeCalls& calls = PipeCallTable();
    for (;;) {
      if (read_failed || read_taken < read_have) return true;
      DWORD got = 0;
      if (read_pending) {
        if (!calls.get_overlapped_result(pipe, &read, &got, FALSE)) {
          if (GetLastError() == ERROR_IO_INCOMPLETE) return false;
          read_failed = true;  // a broken pipe, or a failed read
        }
        read_pending = false;
        read_have = got;
        read_taken = 0;
        continue;
      }
      read = OVERLAPPED{};
      read.hEvent = read_event;
      // Finished at once or not, the count comes from GetOverlappedResult.
      if (calls.read_file(pipe, read_stage, kPipeStageSize, nullptr, &read) ||
          GetLastError() == ERROR_IO_PENDING) {
        read_pending = true;
        continue;
      }
      read_failed = true;
    }
  }
};

PipeCalls& PipeCallTable() {
  static PipeCalls calls = {&::CreateFileW, &::WaitNamedPipeW,      &::ReadFile,
                            &::WriteFile,   &::GetOverlappedResult, &::CancelIoEx,
                            &::CloseHandle, &::GetSecurityInfo,     &::GetNamedPipeServerProcessId,
                            &::OpenProcess, &::OpenProcessToken,    &::GetTokenInformation};
  return calls;
}

IpcWakeup::IpcWakeup() {
  // Auto-reset: the wait that sees it takes it.
  const HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (event != nullptr) handles_[0] = reinterpret_cast<intptr_t>(event);
}

IpcWakeup::~IpcWakeup() {
  if (valid()) CloseHandle(Handle(handles_[0]));
}

void IpcWakeup::Signal() {
  if (valid()) SetEvent(Handle(handles_[0]));
}

IpcConnection::~IpcConnection() {
  Close();
  if (overlapped_ != nullptr) {
    CloseHandle(overlapped_->read_event);
    CloseHandle(overlapped_->write_event);
    delete overlapped_;
  }
}

int IpcConnection::NameCount() { return kIpcNameCount; }

int IpcConnection::Open(int first) {
  Close();
  if (overlapped_ == nullptr) {
    overlapped_ = new (std::nothrow) Overlapped();
    if (overlapped_ == nullptr) return -1;
    overlapped_->read_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    overlapped_->write_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  }
  if (overlapped_->read_event == nullptr || overlapped_->write_event == nullptr) return -1;

  const PipeCalls& calls = PipeCallTable();
  wchar_t name[] = L"\\\\?\\pipe\\discord-ipc-0";
  wchar_t& digit = name[sizeof name / sizeof name[0] - 2];
  first %= kIpcNameCount;
  if (first < 0) first += kIpcNameCount;
  bool waited = false;
  for (int n = 0; n < kIpcNameCount;) {
    const int index = (first + n) % kIpcNameCount;
    digit = static_cast<wchar_t>(L'0' + index);
    const HANDLE pipe = calls.create_file(
        name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
        FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
    if (pipe != INVALID_HANDLE_VALUE) {
      // Any process may create a pipe of Discord's name before Discord does: before the
      // handshake, which carries the application and process ids, the server must run as
      // this user. One that does not is passed over like a missing name. Where the check
      // cannot be made, the pipe is used all the same: Discord must never be shut out.
      LogLine why;
      const PipeServer server = CheckPipeServer(calls, pipe, name, why);
      if (server == PipeServer::OtherUser) {
        calls.close_handle(pipe);
        notes_.Say(index, why);
        ++n;
        continue;
      }
      if (server == PipeServer::Unchecked) {
        notes_.Say(index, why);
      } else {
        notes_.Forget(index);
      }
      handle_ = reinterpret_cast<intptr_t>(pipe);
      is_open_ = true;
      overlapped_->Forget();
      return index;
    }
    const DWORD error = GetLastError();
    if (error == ERROR_PIPE_BUSY && !waited) {
      // Once per search, a short wait for a new instance, then the same name again.
      waited = true;
      if (calls.wait_named_pipe(name, kBusyPipeWaitMs)) continue;
      ++n;
    } else if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PIPE_BUSY) {
      ++n;
    } else if (error == ERROR_ACCESS_DENIED) {
      // Pipe names are machine-wide, and another user's pipe lets others read at most: it
      // is passed over like one served by another user, for this user's Discord may
      // listen on a later name.
      char path[32];
      const char* short_name = NarrowPipeName(name, path);
      LogLine why;
      std::snprintf(why, sizeof why, "%s at %s does not let this user connect (error %lu); skipped",
                    short_name, path, static_cast<unsigned long>(error));
      notes_.Say(index, why);
      ++n;
    } else {
      return -1;
    }
  }
  return -1;
}

long IpcConnection::Receive(void* buffer, size_t capacity) {
  if (!is_open_ || buffer == nullptr) return -1;
  if (capacity == 0) return 0;
  Overlapped& o = *overlapped_;
  if (!o.Advance(Handle(handle_))) return 0;
  if (o.read_taken == o.read_have) {  // nothing left in the stage: the read failed
    Close();
    return -1;
  }
  const DWORD left = o.read_have - o.read_taken;
  const DWORD count = capacity < left ? static_cast<DWORD>(capacity) : left;
  std::memcpy(buffer, o.read_stage + o.read_taken, count);
  o.read_taken += count;
  return static_cast<long>(count);
}

long IpcConnection::Send(const void* buffer, size_t length) {
  if (!is_open_ || buffer == nullptr) return -1;
  if (length == 0) return 0;
  const PipeCalls& calls = PipeCallTable();
  Overlapped& o = *overlapped_;
  if (o.write_pending) {
    DWORD put = 0;
    if (!calls.get_overlapped_result(Handle(handle_), &o.write, &put, FALSE)) {
      if (GetLastError() == ERROR_IO_INCOMPLETE) return 0;
      o.write_pending = false;
      return -1;
    }
    o.write_pending = false;
    if (put != o.write_length) return -1;
  }
  const DWORD count = length < kPipeStageSize ? static_cast<DWORD>(length) : kPipeStageSize;
  std::memcpy(o.write_stage, buffer, count);
  o.write_length = count;
  o.write = OVERLAPPED{};
  o.write.hEvent = o.write_event;
  if (!calls.write_file(Handle(handle_), o.write_stage, count, nullptr, &o.write) &&
      GetLastError() != ERROR_IO_PENDING) {
    return -1;
  }
  o.write_pending = true;  // finished or not, GetOverlappedResult says how it went
  return static_cast<long>(count);
}

void IpcConnection::Wait(IpcWakeup& wakeup, bool want_read, bool want_write, int32_t timeout_ms) {
  HANDLE handles[3];
  DWORD count = 0;
  if (wakeup.valid()) handles[count++] = Handle(wakeup.handles_[0]);
  if (is_open_) {
    Overlapped& o = *overlapped_;
    if (want_read) {
      if (o.Advance(Handle(handle_))) return;  // something to receive already
      handles[count++] = o.read_event;
    }
    if (want_write) {
      if (!o.write_pending) return;  // room for more at once
      handles[count++] = o.write_event;
    }
  }
  if (count == 0) {  // nothing could end an unlimited wait
    if (timeout_ms > 0) Sleep(static_cast<DWORD>(timeout_ms));
    return;
  }
  WaitForMultipleObjects(count, handles, FALSE,
                         timeout_ms < 0 ? INFINITE : static_cast<DWORD>(timeout_ms));
}

void IpcConnection::Close() {
  if (is_open_) {
    const PipeCalls& calls = PipeCallTable();
    const HANDLE pipe = Handle(handle_);
    Overlapped& o = *overlapped_;
    // The stages must outlive the operations that use them: cancel, then wait for each
    // to end.
    if (o.read_pending || o.write_pending) calls.cancel_io_ex(pipe, nullptr);
    DWORD ignored = 0;
    if (o.read_pending) calls.get_overlapped_result(pipe, &o.read, &ignored, TRUE);
    if (o.write_pending) calls.get_overlapped_result(pipe, &o.write, &ignored, TRUE);
    o.Forget();
    calls.close_handle(pipe);
  }
  handle_ = reinterpret_cast<intptr_t>(INVALID_HANDLE_VALUE);
  is_open_ = false;
}

}  // namespace mau::discord
