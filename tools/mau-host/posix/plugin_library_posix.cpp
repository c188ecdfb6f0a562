// Loading a shared object with dlopen, and POSIX signals handed to a thread. Only POSIX
// code belongs in this file.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <string>
#include <utility>

#include "plugin_library.h"

namespace mau::host {

bool PluginLibrary::Load(const std::string& path, std::string* error) {
  Unload();
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    if (error != nullptr) *error = dlerror();
    return false;
  }
  export_ = reinterpret_cast<LoadPluginFn>(dlsym(handle_, MAU_PLUGIN_EXPORT_NAME));
  if (export_ == nullptr) {
    if (error != nullptr)
      *error = std::string("no export ") + MAU_PLUGIN_EXPORT_NAME + " in " + path;
    Unload();
    return false;
  }
  return true;
}

void PluginLibrary::Unload() {
  if (handle_ != nullptr) dlclose(handle_);
  handle_ = nullptr;
  export_ = nullptr;
}

const char* PluginLibrary::DefaultFileName() { return "libmau-discord-rp.so"; }

namespace {

// The pipe through which the signal handler wakes the watch's thread: one byte, the
// signal's number, or 0 to end the thread. Made once and kept open for the program's life,
// so that a late signal never writes to a closed or reused descriptor.
int g_signalPipe[2] = {-1, -1};
volatile std::sig_atomic_t g_interrupted = 0;

bool MakeSignalPipe() {
  if (pipe(g_signalPipe) != 0) return false;
  for (const int fd : g_signalPipe) fcntl(fd, F_SETFD, FD_CLOEXEC);
  // The signal handler must never block; one byte of a signal and one of the end fit.
  fcntl(g_signalPipe[1], F_SETFL, fcntl(g_signalPipe[1], F_GETFL) | O_NONBLOCK);
  return true;
}

void WriteWatchByte(unsigned char byte) {
  const int saved = errno;
  while (write(g_signalPipe[1], &byte, 1) < 0 && errno == EINTR) {
  }
  errno = saved;
}

void OnSignal(int signal) {
  // A second SIGINT or SIGTERM, of either kind, ends a plug-in that does not stop.
  if (g_interrupted != 0) _exit(128 + signal);
  g_interrupted = 1;
  WriteWatchByte(static_cast<unsigned char>(signal));
}

}  // namespace

InterruptWatch::InterruptWatch(std::function<void(int status)> handler) {
  // Without its pipe the watch installs nothing, and a signal ends the program as usual.
  static const bool piped = MakeSignalPipe();
  if (!piped) return;
  watcher_ = std::thread([handler = std::move(handler)] {
    for (;;) {
      unsigned char byte = 0;
      const ssize_t n = read(g_signalPipe[0], &byte, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n != 1 || byte == 0) return;
      if (handler) handler(128 + byte);
    }
  });
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  // SA_RESTART: a thread blocked reading input (or the pipe) goes on reading.
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

InterruptWatch::~InterruptWatch() {
  if (!watcher_.joinable()) return;
  // The signal handler stays: a late first interrupt is absorbed, a second still ends.
  WriteWatchByte(0);
  watcher_.join();
}

std::string ExecutableFolder() {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  path[n] = '\0';
  std::string folder(path);
  const size_t slash = folder.rfind('/');
  return slash == std::string::npos ? "." : folder.substr(0, slash);
}

}  // namespace mau::host
