// A listener of user "nobody" in a child process: see foreign_listener.h. Only POSIX code
// belongs in this file.
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>
#include <thread>

#include "../foreign_listener.h"

namespace mau::discord::test {

namespace {

// Shared by the test program and the child, which alone writes it.
struct Shared {
  std::atomic<int> state{0};  // 0 starting, 1 listening, -1 failed
  std::atomic<int> connections{0};
  std::atomic<int> hang_ups{0};
  std::atomic<long> bytes{0};
  const char* failed_step = nullptr;  // a literal: at the same address in both processes
  int failed_errno = 0;
};
static_assert(std::atomic<long>::is_always_lock_free, "shared between processes");

// Takes the user and group "nobody" for good; the step that failed otherwise.
const char* BecomeNobody() {
  if (setgroups(0, nullptr) != 0) return "setgroups";
  if (setgid(ForeignListener::kUid) != 0) return "setgid";
  if (setuid(ForeignListener::kUid) != 0) return "setuid";
  return nullptr;
}

// The child: system calls only, no heap (the test program may have other threads, whose
// locks the fork copied as they were).
[[noreturn]] void RunListener(int listener, Shared& shared, pid_t parent) {
  auto fail = [&shared](const char* step) {
    shared.failed_errno = errno;
    shared.failed_step = step;
    shared.state = -1;
    _exit(1);
  };
  if (const char* step = BecomeNobody()) fail(step);
  // After the change of user, which clears it: the listener ends with the test program.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(0);
  // The peer credentials a client sees are those of the process that called listen.
  if (listen(listener, 8) != 0) fail("listen");
  shared.state = 1;

  constexpr nfds_t kMaxClients = 8;
  pollfd fds[1 + kMaxClients];
  fds[0] = {listener, POLLIN, 0};
  nfds_t count = 1;
  for (;;) {
    if (poll(fds, count, -1) < 0) {
      if (errno == EINTR) continue;
      fail("poll");
    }
    if ((fds[0].revents & POLLIN) != 0) {
      const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (client >= 0) {
        ++shared.connections;
        if (count < 1 + kMaxClients) {
          fds[count++] = {client, POLLIN, 0};
        } else {
          close(client);
          ++shared.hang_ups;
        }
      }
    }
    for (nfds_t i = 1; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = recv(fds[i].fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) {
        shared.bytes += n;
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        close(fds[i].fd);
        ++shared.hang_ups;
        fds[i--] = fds[--count];
      }
    }
  }
}

}  // namespace

struct ForeignListener::Impl {
  pid_t child = -1;
  Shared* shared = nullptr;
  std::string path;
};

ForeignListener::ForeignListener() : impl_(std::make_unique<Impl>()) {}

ForeignListener::~ForeignListener() {
  if (impl_->child > 0) {
    kill(impl_->child, SIGKILL);
    waitpid(impl_->child, nullptr, 0);
  }
  if (!impl_->path.empty()) unlink(impl_->path.c_str());
  if (impl_->shared != nullptr) munmap(impl_->shared, sizeof(Shared));
}

std::string ForeignListener::Unavailable() {
  if (geteuid() != 0) {
    return "only root can run a listener as another user (uid " + std::to_string(kUid) +
           "); this test program runs as uid " + std::to_string(geteuid());
  }
  const pid_t child = fork();
  if (child == 0) _exit(BecomeNobody() == nullptr ? 0 : 1);
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    return "this system does not let root take uid " + std::to_string(kUid) +
           " (a user namespace without it?)";
  }
  return "";
}

bool ForeignListener::Start(const std::string& directory, int index, std::string* error) {
  const std::string path = directory + "/discord-ipc-" + std::to_string(index);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    *error = path + " does not fit a socket address";
    return false;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  void* memory =
      mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) {
    *error = std::string("mmap: ") + std::strerror(errno);
    return false;
  }
  impl_->shared = new (memory) Shared();

  // Bound here, where the test program may write into the directory; the child listens.
  unlink(path.c_str());
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0 ||
      bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    *error = "cannot bind " + path + ": " + std::strerror(errno);
    if (listener >= 0) close(listener);
    return false;
  }
  impl_->path = path;
  const pid_t parent = getpid();
  const pid_t child = fork();
  if (child == 0) RunListener(listener, *impl_->shared, parent);
  close(listener);
  if (child < 0) {
    *error = std::string("fork: ") + std::strerror(errno);
    return false;
  }
  impl_->child = child;

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (impl_->shared->state == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  switch (impl_->shared->state.load()) {
    case 1:
      return true;
    case 0:
      *error = "the listener of uid " + std::to_string(kUid) + " did not start";
      return false;
    default:
      *error = std::string("the listener of uid ") + std::to_string(kUid) +
               " failed: " + impl_->shared->failed_step + ": " +
               std::strerror(impl_->shared->failed_errno);
      return false;
  }
}

int ForeignListener::connections() const {
  return impl_->shared != nullptr ? impl_->shared->connections.load() : 0;
}
int ForeignListener::hang_ups() const {
  return impl_->shared != nullptr ? impl_->shared->hang_ups.load() : 0;
}
long ForeignListener::bytes() const {
  return impl_->shared != nullptr ? impl_->shared->bytes.load() : 0;
}

}  // namespace mau::discord::test
