// Discord's end of the channel on a Unix stream socket. Only POSIX code belongs in this
// file.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "discord_side.h"

namespace mau::fuzz {

// listener and client are file descriptors, -1 while closed. directory is set once mkdtemp
// succeeds and path once listen succeeds, so the destructor removes only what exists.
struct DiscordSide::Impl {
  int listener = -1;
  int client = -1;
  std::string directory;
  std::string path;
};

DiscordSide::DiscordSide() : impl_(new Impl) {}

// The socket file is unlinked before rmdir, which fails on a directory that is not empty.
DiscordSide::~DiscordSide() {
  Hangup();
  if (impl_->listener >= 0) close(impl_->listener);
  if (!impl_->path.empty()) unlink(impl_->path.c_str());
  if (!impl_->directory.empty()) rmdir(impl_->directory.c_str());
}

bool DiscordSide::Listen() {
  const char* tmp = std::getenv("TMPDIR");
  // TMPDIR is used only when it is an absolute path; otherwise "/tmp" is used.
  std::string name = std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") +
                     "/mau-discord-reader-XXXXXX";
  if (mkdtemp(name.data()) == nullptr) {
    std::perror("discord-reader: mkdtemp");
    return false;
  }
  impl_->directory = name;
  // The client looks here first, and finds nothing but this listener.
  setenv("XDG_RUNTIME_DIR", name.c_str(), 1);
  const std::string path = name + "/discord-ipc-0";
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path must hold the path and its terminating NUL, hence >=.
  if (path.size() >= sizeof address.sun_path) {
    std::fprintf(stderr, "discord-reader: %s is too long for a socket\n", path.c_str());
    return false;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  impl_->listener = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (impl_->listener < 0 ||
      bind(impl_->listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      listen(impl_->listener, 4) != 0) {
    std::perror("discord-reader: listening");
    return false;
  }
  impl_->path = path;
  return true;
}

bool DiscordSide::Accept() {
  Hangup();
  // The listener is nonblocking, so with no client waiting accept4 fails at once and Accept
  // returns false instead of blocking.
  impl_->client = accept4(impl_->listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  return impl_->client >= 0;
}

long DiscordSide::Send(const char* bytes, size_t length) {
  if (impl_->client < 0) return -1;
  for (;;) {
    // MSG_NOSIGNAL turns a peer that hung up into an error return rather than SIGPIPE. The result
    // is the bytes sent, 0 when the call would block, and -1 otherwise.
    const ssize_t n = send(impl_->client, bytes, length, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
  }
}

long DiscordSide::Receive(char* buffer, size_t capacity) {
  if (impl_->client < 0) return -1;
  for (;;) {
    const ssize_t n = recv(impl_->client, buffer, capacity, MSG_DONTWAIT);
    // recv returning 0 means the peer closed, reported as -1 like an error; 0 means only that no
    // bytes are waiting yet.
    if (n > 0) return static_cast<long>(n);
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
  }
}

void DiscordSide::Hangup() {
  if (impl_->client >= 0) close(impl_->client);
  impl_->client = -1;
}

}  // namespace mau::fuzz
