// What every check of mau-validate shares inside its child process: the options, the bounds
// that the strictness sets, a recorder of every call the plug-in makes into the host's table
// (with its thread, and whether StopPlugin had returned), a watch that ends a step which
// never returns, and a session of the reference host's runtime around the library.
//
//   CheckSession session(options, report);
//   if (!session.Load()) return;           // reported as unloadable
//   session.Start();
//   session.ApplyResources();              // realistic events from --resources
//   session.RunFor(std::chrono::seconds(1));
//   session.StopPlugin();
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "host_runtime.h"
#include "resource_store.h"
#include "validate_platform.h"
#include "validation_report.h"

namespace mau::validate {

using host::Clock;

struct CheckOptions {
  std::string check;      // the check that runs: its findings' rules begin with it
  std::string plugin;     // UTF-8, as every path here
  std::string resources;  // a folder of the host's resources; empty for none
  int strictness = 2;     // 1..3
  unsigned long long seed = 0;
  std::string refusedHost;  // the export check's refusal runs: the host's API, "19.0.0"
};

// The bounds of one strictness.
struct Bounds {
  Clock::duration start;     // StartPlugin
  Clock::duration stop;      // StopPlugin
  Clock::duration callback;  // an event, timer or exposed function on the host's thread
  Clock::duration hostile;   // one hostile event or call, until the host's thread is back
  Clock::duration linger;    // watching for late calls after StopPlugin
  Clock::duration session;   // the ordinary session of the threads and blocking checks
  int cycles;                // load-start-stop-unload cycles
  int warmUpCycles;          // cycles the process may still grow in (caches, first use)
  int callsPerFunction;      // seeded calls of each exposed function
};
Bounds BoundsFor(int strictness);

// "12.3 ms", "2.50 s"
std::string DurationText(Clock::duration duration);

// Records the plug-in's calls into the host's table, and refuses those the host must not
// carry out: a [host-thread] entry called from another thread would race with the host's
// own work, so the runtime is told to skip it (and, when the threads check runs, the first
// of each entry is reported at once). Calls are kept as (entry, thread, late) with a count
// and the first subject, at most kMaxKinds of them ([any-thread] calls count as one thread
// until the stop); late calls (after MarkStopped) also one by one, the first kMaxLateCalls.
class CallRecorder : public host::HostWatch {
 public:
  struct CallKind {
    host::HostEntry entry;
    uint64_t thread;
    bool late;
    uint64_t count = 0;
    std::string firstSubject;
  };
  struct LateCall {
    host::HostEntry entry;
    uint64_t thread;
    std::string subject;
    Clock::duration afterStop;
  };
  // One callback (kind and name, "timer" "Poll"), over all its runs.
  struct HeldCallback {
    std::string kind;
    std::string name;
    Clock::duration longest{};
    uint64_t runs = 0;
    uint64_t overBound = 0;  // runs longer than the bound given to the recorder
  };
  static constexpr size_t kMaxKinds = 1000;
  static constexpr size_t kMaxLateCalls = 20;
  static constexpr size_t kMaxCallbacks = 1000;

  explicit CallRecorder(Clock::duration bound)
      : hostThread_(CurrentThreadNumber()), bound_(bound) {}

  bool Entered(host::HostEntry entry, std::string_view subject) override;
  void CallbackReturned(std::string_view kind, std::string_view name,
                        Clock::duration took) override;
  // Exposed-function calls are timed by the check itself.
  void FunctionReturned(const std::string& name, Clock::duration took) {
    CallbackReturned("function", name, took);
  }

  // From now on every call counts as late.
  void MarkStopped();
  // Reports each [host-thread] entry called from another thread, the first time, under rule.
  void ReportThreads(ReportWriter* report, std::string rule) {
    std::lock_guard<std::mutex> guard(lock_);
    threadsReport_ = report;
    threadsRule_ = std::move(rule);
  }

  std::vector<CallKind> Kinds() const;
  std::vector<LateCall> LateCalls() const;
  // Every callback that ran, the one that held the host's thread longest first.
  std::vector<HeldCallback> Callbacks() const;
  // The URLs the plug-in requested through SendRequest, in order, each once.
  std::vector<std::string> RequestedUrls() const;

 private:
  const uint64_t hostThread_;
  const Clock::duration bound_;
  mutable std::mutex lock_;
  std::map<std::tuple<int, uint64_t, bool>, CallKind> kinds_;
  std::vector<LateCall> lateCalls_;
  bool stopped_ = false;
  Clock::time_point stoppedAt_;
  std::map<std::pair<std::string, std::string>, HeldCallback> callbacks_;
  std::vector<std::string> requestedUrls_;
  ReportWriter* threadsReport_ = nullptr;
  std::string threadsRule_;
  std::set<int> reportedEntries_;
};

// The exit status of a check's process that its StepWatch ended.
inline constexpr int kStepWatchExitStatus = 70;

// Ends the process, with a finding in the report, when a step runs far past its bound: the
// step never returned, and the check cannot go on. One step at a time, from one thread.
class StepWatch {
 public:
  // rule: the finding's rule when a step never returns ("events.hang").
  StepWatch(ReportWriter& report, std::string rule);
  ~StepWatch();
  StepWatch(const StepWatch&) = delete;
  StepWatch& operator=(const StepWatch&) = delete;

  // Writes the step, after the context, to the report and arms the watch: the process ends
  // after limit.
  void Begin(const std::string& step, Clock::duration limit);
  void End();
  // What every step's text begins with from now on ("cycle 3: "), until changed.
  void SetContext(std::string context) { context_ = std::move(context); }

 private:
  void Run();

  ReportWriter& report_;
  const std::string rule_;
  std::string context_;  // the checking thread's only
  std::mutex lock_;
  std::condition_variable changed_;
  bool quit_ = false;
  bool armed_ = false;
  std::string step_;
  Clock::duration limit_{};
  Clock::time_point deadline_;
  std::thread thread_;
};

// The reference host's runtime around the library under check, with its calls recorded.
class CheckSession {
 public:
  CheckSession(const CheckOptions& options, ReportWriter& report);
  ~CheckSession();

  // Loads the library and runs its export; a finding when that fails.
  bool Load();
  // StartPlugin, timed; a plug-in that answers 0 is a finding, and then the check has
  // nothing more to ask of it.
  bool Start(Clock::duration* took = nullptr);
  // Loads and starts the plug-in and hands it the resources, as a host does at its start;
  // ends the check (EndCheck) when the library cannot be loaded or the plug-in does not
  // start, with the finding that says so.
  void StartWithResources();
  // Every resource of --resources, as an Update event of its own.
  void ApplyResources();
  // Runs the host's loop (timers and posted work) for a while.
  void RunFor(Clock::duration duration);
  // StopPlugin, timed; marks every later call as late. The library stays loaded.
  Clock::duration StopPlugin();
  // Unloads the library, as a step of its own.
  void Unload();
  // The rule of a finding of this check: "events.bound" for what "bound".
  std::string Rule(const char* what) const { return options_.check + "." + what; }

  host::HostRuntime& Host() { return host_; }
  CallRecorder& Recorder() { return recorder_; }
  StepWatch& Watch() { return watch_; }
  ReportWriter& Report() { return report_; }
  const Bounds& Limits() const { return bounds_; }
  // The URIs of the resources under --resources ("/mau-chat/v1/me"), sorted.
  const std::vector<std::string>& ResourceUris() const { return resourceUris_; }

 private:
  const CheckOptions& options_;
  ReportWriter& report_;
  const Bounds bounds_;
  StepWatch watch_;
  CallRecorder recorder_;
  host::ResourceStore store_;
  host::HostRuntime host_;
  std::vector<std::string> resourceUris_;
};

// How long a step may run before the watch ends the process: far beyond its bound, so that
// only a step that never returns trips it.
Clock::duration HangLimit(Clock::duration bound);

// Ends the check's process at once, after marking the report done: the library, the host's
// runtime and its table stay in place for any thread the plug-in left behind, and nothing of
// the process's own teardown meets such a thread.
[[noreturn]] void EndCheck(ReportWriter& report);

}  // namespace mau::validate
