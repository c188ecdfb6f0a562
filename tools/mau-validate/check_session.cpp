/*
 * Runs one plug-in under the host while guarding against hangs and recording how it calls the
 * host. CallRecorder, set as the host's watch, counts entry calls by kind, thread and stop state
 * under one mutex, and times the plug-in's callbacks against the strictness bound. StepWatch keeps
 * a thread that ends the process with a finding when a step armed by Begin outlives its limit
 * before End. CheckSession wraps each phase (load, start, resources, loop, stop, unload) in Begin
 * and End, so a step that never returns still leaves a finished report.
 */
#include "check_session.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "host_value_json.h"

namespace mau::validate {

using namespace std::chrono_literals;

// Any strictness other than 1 or 3 gets the default bounds.
Bounds BoundsFor(int strictness) {
  switch (strictness) {
    case 1:
      return {2s, 2s, 100ms, 2s, 300ms, 1s, 8, 3, 40};
    case 3:
      return {1s, 1s, 25ms, 500ms, 3s, 6s, 60, 10, 600};
    default:
      return {2s, 2s, 50ms, 1s, 1s, 3s, 20, 5, 150};
  }
}

std::string DurationText(Clock::duration duration) {
  const double seconds = std::chrono::duration<double>(duration).count();
  char text[32];
  // Under a second the text is in milliseconds, so 0.25 s gives "250.0 ms"; otherwise it is in
  // seconds, so 1.5 s gives "1.50 s".
  if (seconds < 1) {
    std::snprintf(text, sizeof text, "%.1f ms", seconds * 1000);
  } else {
    std::snprintf(text, sizeof text, "%.2f s", seconds);
  }
  return text;
}

Clock::duration HangLimit(Clock::duration bound) {
  // Five times the bound, but never under ten seconds: a 1 s bound gives 10 s, and a 3 s bound
  // gives 15 s.
  return std::max<Clock::duration>(bound * 5, 10s);
}

// ---------------------------------------------------------------- CallRecorder

bool CallRecorder::Entered(host::HostEntry entry, std::string_view subject) {
  // Thread, permission and time are taken before the lock; a late call's delay is measured from
  // this moment.
  const uint64_t thread = CurrentThreadNumber();
  const bool anyThread = host::HostEntryIsAnyThread(entry);
  const bool allowed = anyThread || thread == hostThread_;
  const Clock::time_point now = Clock::now();
  std::lock_guard<std::mutex> guard(lock_);
  // [any-thread] calls are counted as one thread's: a plug-in may log from many.
  const uint64_t keyThread = anyThread && !stopped_ ? 0 : thread;
  const auto key = std::make_tuple(static_cast<int>(entry), keyThread, stopped_);
  auto it = kinds_.find(key);
  // Once kMaxKinds kinds exist, calls of a new kind are neither added nor counted.
  if (it == kinds_.end() && kinds_.size() < kMaxKinds) {
    it = kinds_.emplace(key, CallKind{entry, keyThread, stopped_, 0, std::string(subject)}).first;
  }
  if (it != kinds_.end()) ++it->second.count;
  // Only calls after MarkStopped are listed, each with how long after the stop it came, up to
  // kMaxLateCalls.
  if (stopped_ && lateCalls_.size() < kMaxLateCalls) {
    lateCalls_.push_back({entry, thread, std::string(subject), now - stoppedAt_});
  }
  // Allowed requests keep their URL once, in first-seen order, up to 1000; the linear search keeps
  // that order.
  if (allowed && entry == host::HostEntry::kSendRequest && requestedUrls_.size() < 1000 &&
      std::find(requestedUrls_.begin(), requestedUrls_.end(), subject) == requestedUrls_.end()) {
    requestedUrls_.emplace_back(subject);
  }
  // A wrong-thread call is reported only when a report is set, and only once per entry; the
  // insert's result is the once-only guard.
  if (!allowed && threadsReport_ != nullptr &&
      reportedEntries_.insert(static_cast<int>(entry)).second) {
    threadsReport_->WriteFinding(
        {threadsRule_,
         std::string(host::HostEntryName(entry)) + " [host-thread] was called from thread " +
             std::to_string(thread) + ", not from the host's thread " +
             std::to_string(hostThread_) + "; the host did not carry it out",
         {{"entry", host::HostEntryName(entry)},
          {"thread", std::to_string(thread)},
          {"host thread", std::to_string(hostThread_)},
          {"subject", std::string(subject.substr(0, 200))}}});
  }
  // False tells the host not to carry out the call, which the finding states.
  return allowed;
}

void CallRecorder::CallbackReturned(std::string_view kind, std::string_view name,
                                    Clock::duration took) {
  std::lock_guard<std::mutex> guard(lock_);
  const auto key = std::make_pair(std::string(kind), std::string(name));
  auto it = callbacks_.find(key);
  if (it == callbacks_.end()) {
    // At kMaxCallbacks distinct callbacks, new ones are dropped, while those already held still
    // update.
    if (callbacks_.size() >= kMaxCallbacks) return;
    it = callbacks_.emplace(key, HeldCallback{key.first, key.second}).first;
  }
  HeldCallback& held = it->second;
  held.longest = std::max(held.longest, took);
  ++held.runs;
  // overBound counts only runs strictly longer than the bound.
  if (took > bound_) ++held.overBound;
}

void CallRecorder::MarkStopped() {
  std::lock_guard<std::mutex> guard(lock_);
  stopped_ = true;
  // CheckSession::StopPlugin calls this after the plug-in's stop returns, so calls made while
  // stopping are not late.
  stoppedAt_ = Clock::now();
}

std::vector<CallRecorder::CallKind> CallRecorder::Kinds() const {
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<CallKind> kinds;
  for (const auto& entry : kinds_) kinds.push_back(entry.second);
  return kinds;
}

std::vector<CallRecorder::LateCall> CallRecorder::LateCalls() const {
  std::lock_guard<std::mutex> guard(lock_);
  return lateCalls_;
}

std::vector<CallRecorder::HeldCallback> CallRecorder::Callbacks() const {
  std::vector<HeldCallback> held;
  {
    std::lock_guard<std::mutex> guard(lock_);
    for (const auto& entry : callbacks_) held.push_back(entry.second);
  }
  // The callbacks are copied under the lock and sorted outside it, longest first; stable_sort
  // keeps map order (kind, then name) among ties.
  std::stable_sort(held.begin(), held.end(), [](const HeldCallback& a, const HeldCallback& b) {
    return a.longest > b.longest;
  });
  return held;
}

std::vector<std::string> CallRecorder::RequestedUrls() const {
  std::lock_guard<std::mutex> guard(lock_);
  return requestedUrls_;
}

// ---------------------------------------------------------------- StepWatch

StepWatch::StepWatch(ReportWriter& report, std::string rule)
    : report_(report), rule_(std::move(rule)), thread_([this] { Run(); }) {}

// quit_ is set under the lock, so Run cannot miss it between its check and its wait.
StepWatch::~StepWatch() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    quit_ = true;
  }
  changed_.notify_one();
  thread_.join();
}

// The report names the step before it runs, so a hang can be traced to it; each Begin re-arms with
// a fresh deadline.
void StepWatch::Begin(const std::string& step, Clock::duration limit) {
  const std::string text = context_ + step;
  report_.Step(text);
  {
    std::lock_guard<std::mutex> guard(lock_);
    armed_ = true;
    step_ = text;
    limit_ = limit;
    deadline_ = Clock::now() + limit;
  }
  changed_.notify_one();
}

void StepWatch::End() {
  std::lock_guard<std::mutex> guard(lock_);
  // End only disarms. Run wakes at the old deadline, finds armed_ false and goes back to waiting.
  armed_ = false;
}

void StepWatch::Run() {
  std::unique_lock<std::mutex> lock(lock_);
  for (;;) {
    if (quit_) return;
    if (!armed_) {
      changed_.wait(lock);
      continue;
    }
    // The deadline is copied so that a wake-up can tell whether a later Begin replaced it. A
    // timeout counts only while the same step is still armed: after End and a new Begin, the loop
    // simply waits on the new deadline.
    const Clock::time_point deadline = deadline_;
    if (changed_.wait_until(lock, deadline) == std::cv_status::timeout && armed_ &&
        deadline_ == deadline) {
      report_.WriteFinding(
          {rule_,
           step_ + " did not return within " + DurationText(limit_) + "; the check ended there",
           {{"step", step_}, {"waited", DurationText(limit_)}}});
      report_.Done();
      std::fflush(nullptr);
      // _Exit ends at once, without destructors or atexit handlers, so the stuck step cannot hold
      // up the exit; output was flushed just above.
      std::_Exit(kStepWatchExitStatus);
    }
  }
}

// ---------------------------------------------------------------- CheckSession

namespace {

std::vector<std::string> ListResources(const std::string& folder) {
  std::vector<std::string> uris;
  // An empty folder name lists nothing, as a store without a folder has no files.
  if (folder.empty()) return uris;
  std::error_code ec;
  const std::filesystem::path root(folder);
  // An iteration error ends the walk quietly, keeping the URIs found so far.
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    std::filesystem::path relative = it->path().lexically_relative(root);
    // Names match the store's lookup: a/b.json becomes /a/b, while other files keep their
    // extension.
    if (relative.extension() == ".json") relative.replace_extension();
    uris.push_back("/" + relative.generic_string());
  }
  // Sorting makes ApplyResources play the resources in a fixed order.
  std::sort(uris.begin(), uris.end());
  return uris;
}

}  // namespace

CheckSession::CheckSession(const CheckOptions& options, ReportWriter& report)
    : options_(options),
      report_(report),
      bounds_(BoundsFor(options.strictness)),
      watch_(report, options.check + ".hang"),
      recorder_(bounds_.callback),
      store_(PathFromUtf8(options.resources)),
      host_(store_,
            [](int level, std::string_view text) {
              // The plug-in's log, for the evidence of a crash: the child's output.
              std::printf("log %d: %.*s\n", level, static_cast<int>(text.size()), text.data());
              std::fflush(stdout);
            }),
      resourceUris_(ListResources(options.resources)) {
  // From here the host hands each entry call and callback time to the recorder; the destructor
  // detaches it again.
  host_.SetWatch(&recorder_);
}

CheckSession::~CheckSession() { host_.SetWatch(nullptr); }

bool CheckSession::Load() {
  // Every phase is wrapped in Begin and End, so a hang anywhere becomes a finding instead of a
  // stalled check.
  watch_.Begin("loading the library", HangLimit(bounds_.start));
  std::string error;
  const bool loaded = host_.Load(options_.plugin, &error);
  watch_.End();
  if (!loaded) {
    report_.WriteFinding({Rule("load"),
                          "the library could not be loaded as a host loads it: " + error,
                          {{"entry", MAU_PLUGIN_EXPORT_NAME}}});
  }
  return loaded;
}

bool CheckSession::Start(Clock::duration* took) {
  watch_.Begin("StartPlugin", HangLimit(bounds_.start));
  const Clock::time_point begin = Clock::now();
  const bool started = host_.Start();
  const Clock::duration elapsed = Clock::now() - begin;
  watch_.End();
  if (took != nullptr) *took = elapsed;
  if (!started) {
    report_.WriteFinding({Rule("start"),
                          "StartPlugin answered 0: the plug-in did not start under the host (if it "
                          "needs the host's resources, give them with --resources)",
                          {{"entry", "StartPlugin"}, {"took", DurationText(elapsed)}}});
  }
  return started;
}

void CheckSession::StartWithResources() {
  // EndCheck never returns, so a failed load or start ends the whole check here; when only the
  // start failed, the plug-in is stopped first.
  if (!Load()) EndCheck(report_);
  if (!Start()) {
    StopPlugin();
    EndCheck(report_);
  }
  ApplyResources();
  // A short run of the loop lets timers and work posted by the resource events take place.
  RunFor(std::chrono::milliseconds(100));
}

void CheckSession::ApplyResources() {
  for (const std::string& uri : resourceUris_) {
    const std::optional<std::string> json = store_.Get(uri);
    // A URI listed at construction that can no longer be read is skipped.
    if (!json) continue;
    host::SessionStep step;
    step.uri = uri;
    step.dataJson = *json;
    watch_.Begin("the event of resource " + uri, HangLimit(bounds_.callback));
    host_.Apply(step);
    watch_.End();
  }
}

void CheckSession::RunFor(Clock::duration duration) {
  // The limit covers the requested run plus the hang margin of one callback.
  watch_.Begin("the host's loop (timers and posted work)", duration + HangLimit(bounds_.callback));
  host_.RunUntil(Clock::now() + duration);
  watch_.End();
}

Clock::duration CheckSession::StopPlugin() {
  watch_.Begin("StopPlugin", HangLimit(bounds_.stop));
  const Clock::time_point begin = Clock::now();
  host_.StopPlugin();
  const Clock::duration took = Clock::now() - begin;
  // The stop mark comes only after the plug-in's stop has returned.
  recorder_.MarkStopped();
  watch_.End();
  return took;
}

void CheckSession::Unload() {
  watch_.Begin("unloading the library", HangLimit(bounds_.stop));
  host_.Unload();
  watch_.End();
}

void EndCheck(ReportWriter& report) {
  report.Done();
  std::fflush(nullptr);
  // Status 0 even after a failed load or start; the findings are in the report.
  std::_Exit(0);
}

}  // namespace mau::validate
