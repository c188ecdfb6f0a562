// Loading a plug-in library and finding its export, on each platform.
#pragma once

#include <functional>
#include <string>
#include <thread>

#include "mau/plugin_abi.h"

namespace mau::host {

class PluginLibrary {
 public:
  PluginLibrary() = default;
  ~PluginLibrary() { Unload(); }
  PluginLibrary(const PluginLibrary&) = delete;
  PluginLibrary& operator=(const PluginLibrary&) = delete;

  // Loads the library at path (UTF-8) and resolves load_mau_discord_rp. On failure
  // returns false with a readable reason in error.
  bool Load(const std::string& path, std::string* error);
  void Unload();
  LoadPluginFn Export() const { return export_; }

  // The plug-in library's file name on this platform.
  static const char* DefaultFileName();

 private:
  void* handle_ = nullptr;
  LoadPluginFn export_ = nullptr;
};

// While it exists, turns the user's interrupt or request to end into one call of handler
// with the exit status that reports it: 130 for SIGINT (Ctrl+C, and Ctrl+Break on
// Windows), 143 for SIGTERM (and the console window closing on Windows). Only the first
// interrupt calls handler; a second one ends the program at once, with its status.
//
// handler runs on a thread of its own, never in a signal handler (POSIX: the watch's
// thread, which a signal wakes through a pipe; Windows: the thread the system starts for
// the console event), so it may take locks and hand work to a loop (HostRuntime::Post).
// The destructor returns once handler has returned and will not be called again; an
// interrupt after that counts as the first but calls nothing. One watch at a time.
class InterruptWatch {
 public:
  explicit InterruptWatch(std::function<void(int status)> handler);
  ~InterruptWatch();
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

 private:
  std::thread watcher_;  // POSIX only: the thread that calls handler
};

// The folder of the running executable, for finding the plug-in built beside it.
std::string ExecutableFolder();

}  // namespace mau::host
