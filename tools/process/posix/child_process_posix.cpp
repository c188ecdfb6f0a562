// Child processes through posix_spawn. Only POSIX code belongs in this file.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "child_process.h"

// Declared so that posix_spawn hands the child this process's environment unchanged.
extern char** environ;

namespace mau::host {

ChildProcess::~ChildProcess() { Kill(); }

bool ChildProcess::Start(const std::filesystem::path& program, const std::vector<std::string>& args,
                         const std::filesystem::path& input, const std::filesystem::path& output,
                         std::string* error) {
  // argv[0] is the program path itself. The pointers below point into words, so words must stay
  // alive and unchanged until posix_spawn returns.
  std::vector<std::string> words{program.string()};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // These actions run in the child before it execs. Stdin reads input, and stdout creates or
  // truncates output with mode 0644.
  posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // This must come after the open of fd 1, so that stderr joins stdout in the same output file.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  // The program is not searched in PATH. posix_spawn returns an error number instead of setting
  // errno, which is why strerror takes failed.
  const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) {
    *error = "cannot start " + program.string() + ": " + std::strerror(failed);
    return false;
  }
  child_ = pid;
  return true;
}

std::optional<ChildEnd> ChildProcess::Poll(std::chrono::milliseconds timeout) {
  // With no child, either never started or already reaped, this returns an empty ChildEnd at once
  // instead of waiting.
  if (child_ == 0) return ChildEnd{};
  const auto pid = static_cast<pid_t>(child_);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    // WNOHANG polls every 5 ms until the deadline. A zero timeout checks exactly once.
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      // child_ is cleared once the child is reaped, so Kill and the destructor do not signal a pid
      // the system may reuse.
      child_ = 0;
      if (WIFEXITED(status)) return ChildEnd{ChildEnd::Kind::kExited, WEXITSTATUS(status)};
      if (WIFSIGNALED(status)) return ChildEnd{ChildEnd::Kind::kSignaled, WTERMSIG(status)};
      return ChildEnd{};
    }
    // EINTR just retries. Any other failure counts the child as gone.
    if (done < 0 && errno != EINTR) {
      child_ = 0;
      return ChildEnd{};
    }
    // nullopt means the child is still running and child_ is kept.
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool ChildProcess::Signal(int signal) {
  // This is false when there is no child or kill fails, for example with an invalid signal.
  return child_ != 0 && kill(static_cast<pid_t>(child_), signal) == 0;
}

void ChildProcess::Kill() {
  if (child_ == 0) return;
  const auto pid = static_cast<pid_t>(child_);
  // SIGKILL cannot be caught. The blocking waitpid then reaps the child so no zombie is left, and
  // it retries after EINTR.
  kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  child_ = 0;
}

}  // namespace mau::host
