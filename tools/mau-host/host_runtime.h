// The reference host: loads a plug-in, implements every function of the host's table for
// real (requests against a resource store, event subscriptions, one-shot timers on its
// own event loop, waits, log output) and publishes resource changes as events.
//
// Threads: everything runs on the thread that calls the runtime, like a real host's main
// thread; only WriteLog may arrive from the plug-in's own thread, and Post may be called
// from any thread to hand work to the loop.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host_interface_table.h"
#include "mau/plugin_abi.h"
#include "plugin_library.h"
#include "resource_store.h"
#include "session_script.h"

namespace mau::host {

using Clock = std::chrono::steady_clock;

// The longest time ahead that the host schedules, in seconds (about 31 years): far beyond
// any session, and far within the clock's count of nanoseconds, which overflows at about
// 292 years.
inline constexpr double kMaxScheduleSeconds = 1e9;

// seconds as a clock duration. False, converting nothing, for a value that is not a number
// from 0 to kMaxScheduleSeconds.
bool ToClockDuration(double seconds, Clock::duration* out);

// The entries of the host's table, in the table's order.
enum class HostEntry {
  kSendRequest,
  kHostOperation1,
  kHostOperation2,
  kSubscribeEvent,
  kUnsubscribeEvent,
  kStartTimer,
  kYieldToHost,
  kBeginWait,
  kEndWait,
  kWriteLog,
};

// The entry's name in the table ("SendRequest", ...).
const char* HostEntryName(HostEntry entry);
// True for the entries a plug-in may call from any thread ([any-thread] in plugin_abi.h);
// every other entry belongs to the host's thread.
bool HostEntryIsAnyThread(HostEntry entry);

// What a host that checks its plug-in watches (mau-validate): every call of the host's table,
// and how long each callback held the host's thread. The runtime calls it from whatever
// thread the plug-in calls from, so it must be safe to call from several at once.
class HostWatch {
 public:
  virtual ~HostWatch() = default;
  // First thing in every entry of the host's table. subject: the entry's request URL, event,
  // timer or wait label, or log text; empty for the others. False: the host does not carry
  // the call out (the plug-in's response record, if any, stays as it gave it).
  virtual bool Entered(HostEntry entry, std::string_view subject) = 0;
  // After each event or timer callback returns. kind: "event" or "timer".
  virtual void CallbackReturned(std::string_view kind, std::string_view name,
                                Clock::duration took) = 0;
};

class HostRuntime {
 public:
  // Receives each log line of the plug-in (level 0..3, the text without a trailing
  // newline) and each notice of the host itself (level -1). May be called from any thread,
  // one call at a time.
  using OutputSink = std::function<void(int level, std::string_view text)>;

  HostRuntime(ResourceStore& store, OutputSink output);
  ~HostRuntime();
  HostRuntime(const HostRuntime&) = delete;
  HostRuntime& operator=(const HostRuntime&) = delete;

  // Loads the library and runs its export. False, with a reason, when it cannot.
  bool Load(const std::string& path, std::string* error);
  // StartPlugin; returns the plug-in's answer.
  bool Start();
  // StopPlugin, then unloads the library. Safe to call more than once.
  void Stop() {
    StopPlugin();
    Unload();
  }
  // The two halves of Stop, for a host that watches what the plug-in does in between.
  // StopPlugin forgets the plug-in's subscriptions and timers; Unload stops the plug-in
  // first if it has not been.
  void StopPlugin();
  void Unload();
  MemoryStats Stats() const;
  bool Loaded() const { return api_.callbacks != nullptr; }
  // What the plug-in exposes (exposed_call.h calls its functions); null before Load.
  const PluginExports* Exports() const { return api_.exports; }

  // Sets or deletes the step's resource and publishes the change (Create when the
  // resource did not exist, else Update; Delete for a removal).
  void Apply(const SessionStep& step);

  // Runs the loop until deadline or until stop() is true: posted work in order, and each
  // timer when it is due. Between them the thread sleeps: it wakes for the next timer, the
  // deadline or posted work, and for nothing else. stop() is asked each time the loop has
  // run what was due, on this thread; whatever changes its answer from another thread must
  // Post (work that does nothing will do) to have it asked again.
  void RunUntil(Clock::time_point deadline, const std::function<bool()>& stop = {});
  // Hands work to the loop from any thread (not from a signal handler) and wakes it.
  void Post(std::function<void()> work);

  // Delivers payload to the callback subscribed to eventName, as Publish does for a resource
  // change. False when nothing is subscribed to it. payload stays the caller's.
  bool Deliver(const std::string& eventName, const HostValue& payload);
  // The names of the events the plug-in is subscribed to, in order.
  std::vector<std::string> SubscribedEvents() const;

  // Watches every entry and callback from here on (nullptr: no longer). The watch must
  // outlive the runtime or be removed first.
  void SetWatch(HostWatch* watch) { watch_ = watch; }

  // The host event name of a resource URI: "OnJsonApiEvent" and the URI's first three
  // segments (five below "mau-platform-config"), joined with '_'.
  static std::string EventNameForUri(const std::string& uri);

  // What the plug-in has asked for, for tests.
  bool Subscribed(const std::string& eventName) const {
    return subscriptions_.count(eventName) != 0;
  }
  size_t PendingTimers() const { return timers_.size(); }

 private:
  struct Subscription {
    HostEventCallback callback;
    void* userData;
  };
  struct Timer {
    std::string name;
    HostTimerCallback callback;
    void* userData;
  };

  // The entries of the host's table (HostInterfaceTable forwards each to its member).
  friend class HostInterfaceTable<HostRuntime>;
  void SendRequest(HostCallResponse* response, const HostCallRequest* request);
  void HostOperation1(uint32_t first, uint32_t second);
  void HostOperation2(uint32_t value);
  void SubscribeEvent(const char* name, uint32_t handle, HostEventCallback callback, void* userData,
                      int32_t flag);
  void UnsubscribeEvent(const char* name, uint32_t handle);
  void StartTimer(const char* name, HostTimerCallback callback, void* userData, double delay,
                  int32_t reserved);
  void YieldToHost();
  void BeginWait(const char* label, int32_t reserved);
  void EndWait();
  void WriteLog(int32_t level, const char* message);

  // False when the watch refuses the call.
  bool Entered(HostEntry entry, std::string_view subject = {}) {
    HostWatch* watch = watch_;
    return watch == nullptr || watch->Entered(entry, subject);
  }
  // Runs call (a callback into the plug-in), timed for the watch when there is one.
  template <typename Call>
  void CallBack(std::string_view kind, std::string_view name, Call&& call) {
    HostWatch* watch = watch_;
    if (watch == nullptr) return call();
    const Clock::time_point start = Clock::now();
    call();
    watch->CallbackReturned(kind, name, Clock::now() - start);
  }
  void Answer(HostCallResponse* response, const HostCallRequest& request);
  void Publish(const std::string& uri, const char* eventType, const std::string& dataJson);
  void Notice(const std::string& text);
  void RunPosted();
  // Runs the first timer if it is due by dueBy; false when none is.
  bool RunOneDueTimer(Clock::time_point dueBy);

  ResourceStore& store_;
  OutputSink output_;
  std::mutex outputLock_;
  PluginLibrary library_;
  HostInterfaceTable<HostRuntime> table_{this};
  HostContext context_{};
  HostApi api_{};
  bool started_ = false;
  std::map<std::string, Subscription> subscriptions_;
  std::multimap<std::pair<Clock::time_point, uint64_t>, Timer> timers_;
  uint64_t timerSequence_ = 0;
  int waitDepth_ = 0;
  std::atomic<HostWatch*> watch_{nullptr};

  std::mutex inboxLock_;
  std::condition_variable inboxSignal_;
  std::deque<std::function<void()>> inbox_;
};

}  // namespace mau::host
