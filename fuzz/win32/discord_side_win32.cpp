// Discord's end of the channel on a Win32 named pipe, with overlapped reads and writes so
// that nothing blocks. Only Win32 code belongs in this file.
//
// One pipe instance always waits for the next client. Send copies bytes into a stage and
// starts one write; while it is in flight, Send takes nothing more.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "discord_side.h"

namespace mau::fuzz {

namespace {

constexpr wchar_t kPipeName[] = L"\\\\.\\pipe\\discord-ipc-0";
constexpr DWORD kStageSize = 16 * 1024;

}  // namespace

struct DiscordSide::Impl {
  HANDLE waiting = INVALID_HANDLE_VALUE;  // the instance the next client connects to
  HANDLE client = INVALID_HANDLE_VALUE;
  HANDLE read_event = nullptr;
  HANDLE write_event = nullptr;
  OVERLAPPED write{};
  bool write_pending = false;
  char stage[kStageSize];

  HANDLE CreateInstance(bool first) const {
    return CreateNamedPipeW(
        kPipeName,
        PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES, 65536, 65536, 0,
        nullptr);
  }

  // Ends the write in flight, if any; true when it moved all it was given.
  bool FinishWrite(bool wait) {
    if (!write_pending) return true;
    DWORD put = 0;
    if (!GetOverlappedResult(client, &write, &put, wait ? TRUE : FALSE) &&
        GetLastError() == ERROR_IO_INCOMPLETE) {
      return false;
    }
    write_pending = false;
    return true;
  }
};

DiscordSide::DiscordSide() : impl_(new Impl) {
  impl_->read_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  impl_->write_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

DiscordSide::~DiscordSide() {
  Hangup();
  if (impl_->waiting != INVALID_HANDLE_VALUE) CloseHandle(impl_->waiting);
  if (impl_->read_event != nullptr) CloseHandle(impl_->read_event);
  if (impl_->write_event != nullptr) CloseHandle(impl_->write_event);
}

bool DiscordSide::Listen() {
  if (impl_->read_event == nullptr || impl_->write_event == nullptr) {
    std::fprintf(stderr, "discord-reader: cannot create events (error %lu)\n", GetLastError());
    return false;
  }
  // The first instance of the name: the client must find this listener and no other.
  impl_->waiting = impl_->CreateInstance(true);
  if (impl_->waiting == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "discord-reader: cannot listen on discord-ipc-0 (error %lu)\n",
                 GetLastError());
    return false;
  }
  return true;
}

bool DiscordSide::Accept() {
  Hangup();
  if (impl_->waiting == INVALID_HANDLE_VALUE) return false;
  OVERLAPPED connect{};
  connect.hEvent = impl_->read_event;
  ResetEvent(impl_->read_event);
  // An overlapped connect says ERROR_PIPE_CONNECTED for a client that connected before it.
  const DWORD error =
      ConnectNamedPipe(impl_->waiting, &connect) ? ERROR_PIPE_CONNECTED : GetLastError();
  if (error != ERROR_PIPE_CONNECTED) {
    if (error == ERROR_IO_PENDING) {  // no client yet: the instance waits on
      DWORD ignored = 0;
      CancelIoEx(impl_->waiting, &connect);
      GetOverlappedResult(impl_->waiting, &connect, &ignored, TRUE);
    } else {  // a client that came and went
      DisconnectNamedPipe(impl_->waiting);
    }
    return false;
  }
  impl_->client = impl_->waiting;
  impl_->waiting = impl_->CreateInstance(false);
  return true;
}

long DiscordSide::Send(const char* bytes, size_t length) {
  Impl& d = *impl_;
  if (d.client == INVALID_HANDLE_VALUE) return -1;
  if (!d.FinishWrite(false)) return 0;
  if (length == 0) return 0;
  const DWORD count = length < kStageSize ? static_cast<DWORD>(length) : kStageSize;
  std::memcpy(d.stage, bytes, count);
  d.write = OVERLAPPED{};
  d.write.hEvent = d.write_event;
  if (!WriteFile(d.client, d.stage, count, nullptr, &d.write) &&
      GetLastError() != ERROR_IO_PENDING) {
    return -1;
  }
  d.write_pending = true;  // finished or not, GetOverlappedResult ends it
  return static_cast<long>(count);
}

long DiscordSide::Receive(char* buffer, size_t capacity) {
  Impl& d = *impl_;
  if (d.client == INVALID_HANDLE_VALUE) return -1;
  DWORD waiting = 0;
  if (!PeekNamedPipe(d.client, nullptr, 0, nullptr, &waiting, nullptr)) return -1;
  if (waiting == 0 || capacity == 0) return 0;
  const DWORD wanted = capacity < waiting ? static_cast<DWORD>(capacity) : waiting;
  OVERLAPPED read{};
  read.hEvent = d.read_event;
  DWORD got = 0;
  // The bytes are there: a read that did not finish at once finishes now.
  if (!ReadFile(d.client, buffer, wanted, nullptr, &read) && GetLastError() != ERROR_IO_PENDING) {
    return -1;
  }
  if (!GetOverlappedResult(d.client, &read, &got, TRUE)) return -1;
  return static_cast<long>(got);
}

void DiscordSide::Hangup() {
  Impl& d = *impl_;
  if (d.client == INVALID_HANDLE_VALUE) return;
  if (d.write_pending) {
    CancelIoEx(d.client, &d.write);
    d.FinishWrite(true);
  }
  CloseHandle(d.client);
  d.client = INVALID_HANDLE_VALUE;
}

}  // namespace mau::fuzz
