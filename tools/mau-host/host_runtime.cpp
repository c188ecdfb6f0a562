/*
 * Runs a loaded plug-in against a resource store. The plug-in calls into the host's table, whose
 * entries answer GET requests from the store, record subscriptions and timers, and pass log lines
 * to the output sink. Apply changes the store, and Publish turns each change into an event for the
 * matching subscription. RunUntil drains posted work and runs due timers on the calling thread.
 * Every table entry first asks Entered, so a watch can refuse it, and every call into a plug-in
 * callback goes through CallBack, so the watch can time it. Load must succeed before Start, and
 * StopPlugin drops subscriptions and timers because their pointers belong to the plug-in.
 */
#include "host_runtime.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>
#include <vector>

#include "host_value_json.h"

namespace mau::host {

namespace {

constexpr uint32_t kHostHandle = 0x4D415548;  // "HUAM": any value the host recognises
// Bodies longer than this (64 KiB) are handed out as a stream of raw text instead of as a parsed
// value.
constexpr size_t kStreamThreshold = 64 * 1024;
constexpr uint32_t kStreamChunk = 4096;
constexpr const char* kTelemetryPrefix = "/telemetry/v1/events/";

// A streamed response body: the resource's text, handed out in chunks.
struct BodyStream {
  std::string text;
  size_t position = 0;
};

// Hands out the smallest of *length, kStreamChunk and what is left: a 70000-byte body read through
// an 8192-byte buffer takes 17 calls of 4096 bytes and then one of 368, and that last call sets
// *more to 0.
uint8_t MAU_ABI ReadStream(void* stream, void* buffer, uint32_t* length, uint8_t* more) {
  auto* body = static_cast<BodyStream*>(stream);
  if (body == nullptr || buffer == nullptr || length == nullptr || more == nullptr) return 0;
  size_t n = std::min<size_t>({*length, kStreamChunk, body->text.size() - body->position});
  std::memcpy(buffer, body->text.data() + body->position, n);
  body->position += n;
  *length = static_cast<uint32_t>(n);
  *more = body->position < body->text.size() ? 1 : 0;
  return 1;
}

void MAU_ABI ReleaseStream(void* stream) { delete static_cast<BodyStream*>(stream); }

char* CopyText(const std::string& text) {
  auto* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy == nullptr) std::abort();
  std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

// Releases what the host put into a response; the stream has its own release.
void MAU_ABI ReleaseResponse(HostCallResponse* response) {
  if (response == nullptr) return;
  FreeHostValue(&response->result);
  std::free(const_cast<char*>(response->errorText));
  std::memset(response, 0, sizeof *response);
}

void Fail(HostCallResponse* response, uint32_t status, const std::string& text) {
  response->errorText = CopyText(text);
  response->hasError = 1;
  response->status = status;
}

}  // namespace

const char* HostEntryName(HostEntry entry) {
  static constexpr const char* kNames[] = {
      "SendRequest", "HostOperation1", "HostOperation2", "SubscribeEvent", "UnsubscribeEvent",
      "StartTimer",  "YieldToHost",    "BeginWait",      "EndWait",        "WriteLog"};
  // The entry indexes the array directly, so the names must stay in HostEntry's order and a new
  // entry needs its name at the same position.
  return kNames[static_cast<size_t>(entry)];
}

bool HostEntryIsAnyThread(HostEntry entry) { return entry == HostEntry::kWriteLog; }

bool ToClockDuration(double seconds, Clock::duration* out) {
  if (!(seconds >= 0 && seconds <= kMaxScheduleSeconds)) return false;
  *out = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  return true;
}

HostRuntime::HostRuntime(ResourceStore& store, OutputSink output)
    : store_(store), output_(std::move(output)) {
  context_.api = table_.api();
  context_.hostHandle = kHostHandle;
}

HostRuntime::~HostRuntime() { Stop(); }

bool HostRuntime::Load(const std::string& path, std::string* error) {
  if (!library_.Load(path, error)) return false;
  // The export receives the host's version and null pointers and fills in what it provides;
  // callbacks still null afterwards means it provided nothing usable.
  api_ = HostApi{MAU_PLUGIN_API_MAJOR,
                 MAU_PLUGIN_API_MINOR,
                 MAU_PLUGIN_API_PATCH,
                 nullptr,
                 nullptr,
                 nullptr,
                 nullptr};
  library_.Export()(&api_);
  if (api_.callbacks == nullptr) {
    if (error != nullptr) *error = "the plug-in's export filled no entry points";
    library_.Unload();
    return false;
  }
  return true;
}

bool HostRuntime::Start() {
  if (!Loaded()) return false;
  started_ = api_.callbacks->StartPlugin(api_.pluginContext, &context_) != 0;
  return started_;
}

void HostRuntime::StopPlugin() {
  if (Loaded()) {
    api_.callbacks->StopPlugin(api_.pluginContext);
    // Clearing api_ makes Loaded() false, so the Unload that follows, a second Stop or the
    // destructor does not call StopPlugin again.
    api_ = HostApi{};
  }
  // The plug-in's pointers are gone: forget its subscriptions and timers.
  subscriptions_.clear();
  timers_.clear();
  started_ = false;
}

void HostRuntime::Unload() {
  StopPlugin();
  library_.Unload();
}

MemoryStats HostRuntime::Stats() const {
  MemoryStats stats{};
  if (Loaded()) api_.callbacks->GetMemoryStats(api_.pluginContext, &stats);
  return stats;
}

std::string HostRuntime::EventNameForUri(const std::string& uri) {
  std::vector<std::string> parts{"OnJsonApiEvent"};
  std::stringstream pieces(uri);
  std::string piece;
  while (std::getline(pieces, piece, '/')) {
    if (!piece.empty()) parts.push_back(piece);
  }
  // parts[0] is the prefix, so 4 keeps three segments and 6 keeps five: "/store/v1/items/42" gives
  // "OnJsonApiEvent_store_v1_items", and "/mau-platform-config/v1/a/b/c/d" gives
  // "OnJsonApiEvent_mau-platform-config_v1_a_b_c"; shorter URIs keep all their segments.
  const size_t keep = parts.size() >= 2 && parts[1] == "mau-platform-config" ? 6 : 4;
  std::string name;
  for (size_t i = 0; i < parts.size() && i < keep; ++i) {
    if (i != 0) name += '_';
    name += parts[i];
  }
  return name;
}

void HostRuntime::Apply(const SessionStep& step) {
  // Asked before the change, so the event says Create only for a resource the store did not hold
  // before.
  const bool existed = store_.Exists(step.uri);
  if (step.remove) {
    store_.Delete(step.uri);
    Publish(step.uri, "Delete", "null");
  } else {
    store_.Set(step.uri, step.dataJson);
    Publish(step.uri, existed ? "Update" : "Create", step.dataJson);
  }
}

void HostRuntime::Publish(const std::string& uri, const char* eventType,
                          const std::string& dataJson) {
  const std::string name = EventNameForUri(uri);
  const auto it = subscriptions_.find(name);
  if (it == subscriptions_.end()) return;
  HostValue data;
  std::string error;
  if (!JsonToHostValue(dataJson, &data, &error)) {
    Notice("cannot publish " + uri + ": " + error);
    return;
  }
  HostEventMessage message{};
  message.eventName = name.c_str();
  // The structure takes over data's allocations, so freeing the payload afterwards releases data
  // as well.
  message.payload = MakeHostStructure(
      {{"uri", MakeHostString(uri)}, {"eventType", MakeHostString(eventType)}, {"data", data}});
  message.userData = it->second.userData;
  // Copied before the call because the callback may subscribe or unsubscribe, which can invalidate
  // it.
  const Subscription subscription = it->second;
  CallBack("event", name, [&] { subscription.callback(&message); });
  FreeHostValue(&message.payload);
}

bool HostRuntime::Deliver(const std::string& eventName, const HostValue& payload) {
  const auto it = subscriptions_.find(eventName);
  if (it == subscriptions_.end()) return false;
  HostEventMessage message{};
  message.eventName = eventName.c_str();
  message.payload = payload;
  message.userData = it->second.userData;
  const Subscription subscription = it->second;
  CallBack("event", eventName, [&] { subscription.callback(&message); });
  return true;
}

std::vector<std::string> HostRuntime::SubscribedEvents() const {
  std::vector<std::string> names;
  for (const auto& entry : subscriptions_) names.push_back(entry.first);
  return names;
}

void HostRuntime::Post(std::function<void()> work) {
  {
    std::lock_guard<std::mutex> guard(inboxLock_);
    inbox_.push_back(std::move(work));
  }
  inboxSignal_.notify_one();
}

void HostRuntime::RunPosted() {
  for (;;) {
    std::function<void()> work;
    {
      std::lock_guard<std::mutex> guard(inboxLock_);
      // Takes one item at a time and runs it outside the lock, so work may Post more; that new
      // work also runs before this call returns.
      if (inbox_.empty()) return;
      work = std::move(inbox_.front());
      inbox_.pop_front();
    }
    work();
  }
}

bool HostRuntime::RunOneDueTimer(Clock::time_point dueBy) {
  // Timers are ordered by due time and then by start sequence, so begin() is the earliest one and
  // ties run in the order they were started.
  if (timers_.empty() || timers_.begin()->first.first > dueBy) return false;
  // Copied and erased before the call, so the callback can start timers, even one with the same
  // name, without touching this entry.
  const Timer timer = timers_.begin()->second;
  timers_.erase(timers_.begin());
  CallBack("timer", timer.name, [&] { timer.callback(timer.userData); });
  return true;
}

void HostRuntime::RunUntil(Clock::time_point deadline, const std::function<bool()>& stop) {
  for (;;) {
    RunPosted();
    // The timers that were due when this pass began, and not those they start: a timer that
    // starts itself again sooner than it runs would keep the loop here for ever.
    const Clock::time_point passBegan = Clock::now();
    while (RunOneDueTimer(passBegan)) RunPosted();
    if (Clock::now() >= deadline || (stop && stop())) return;
    // Sleep until the next timer or the deadline, whichever comes first, or until work is
    // posted. Whatever changes what stop() says posts too (see the header), so no tick.
    Clock::time_point wake = deadline;
    if (!timers_.empty()) wake = std::min(wake, timers_.begin()->first.first);
    std::unique_lock<std::mutex> lock(inboxLock_);
    const auto posted = [this] { return !inbox_.empty(); };
    if (wake == Clock::time_point::max()) {
      // Nothing is due, ever: a wait until max() would overflow where the library turns
      // it into a time of the system clock (mingw-w64's, for one).
      inboxSignal_.wait(lock, posted);
    } else {
      // The predicate sends a spurious wake-up with an empty inbox back to waiting; any other
      // wake-up runs the loop's pass again.
      inboxSignal_.wait_until(lock, wake, posted);
    }
  }
}

void HostRuntime::Notice(const std::string& text) {
  std::lock_guard<std::mutex> guard(outputLock_);
  if (output_) output_(-1, text);
}

// ---------------------------------------------------------------- the host's table

void HostRuntime::SendRequest(HostCallResponse* response, const HostCallRequest* request) {
  // The watch sees the URL before any check, and when it refuses, the response is left as the
  // plug-in gave it.
  if (!Entered(HostEntry::kSendRequest,
               request != nullptr && request->url != nullptr ? request->url : std::string_view{}))
    return;
  if (response == nullptr || request == nullptr) return;
  Answer(response, *request);
}

void HostRuntime::Answer(HostCallResponse* response, const HostCallRequest& request) {
  // Every outcome starts from a zeroed record with release set, so the plug-in can release
  // whatever it gets back.
  std::memset(response, 0, sizeof *response);
  response->release = ReleaseResponse;
  const std::string url = request.url != nullptr ? request.url : "";
  // rfind from position 0 tests for the prefix only: a POST to "/telemetry/v1/events/start" is
  // logged as event "start" and answered 200 with no body.
  if (request.method == MAU_METHOD_POST && url.rfind(kTelemetryPrefix, 0) == 0) {
    Notice("telemetry event " + url.substr(std::strlen(kTelemetryPrefix)) + " with " +
           std::to_string(request.argumentCount) + " argument(s)");
    response->status = 200;
    return;
  }
  if (request.method != MAU_METHOD_GET) {
    Fail(response, 405, "Method not supported by this host: " + url);
    return;
  }
  std::optional<std::string> body = store_.Get(url);
  if (!body) {
    Fail(response, 404, "Resource not found: " + url);
    return;
  }
  response->status = 200;
  if (body->size() > kStreamThreshold) {
    // The text moves into the stream, which only streamRelease frees, not release; result stays
    // empty, and bodyLength gives the full size up front.
    auto* stream = new BodyStream{std::move(*body), 0};
    response->bodyLength = stream->text.size();
    response->stream = stream;
    response->streamRead = ReadStream;
    response->streamRelease = ReleaseStream;
    return;
  }
  std::string error;
  // A valid JSON resource up to the threshold arrives parsed in result; invalid JSON gives 500,
  // with result left empty by JsonToHostValue.
  if (!JsonToHostValue(*body, &response->result, &error)) {
    Fail(response, 500, "Invalid JSON in resource " + url + ": " + error);
  }
}

void HostRuntime::SubscribeEvent(const char* name, uint32_t, HostEventCallback callback,
                                 void* userData, int32_t) {
  if (!Entered(HostEntry::kSubscribeEvent, name != nullptr ? name : std::string_view{})) return;
  if (name == nullptr || callback == nullptr) return;
  // There is one subscription per name, so subscribing again replaces the callback and userData;
  // the handle and flag are not used.
  subscriptions_[name] = Subscription{callback, userData};
}

void HostRuntime::UnsubscribeEvent(const char* name, uint32_t) {
  if (!Entered(HostEntry::kUnsubscribeEvent, name != nullptr ? name : std::string_view{})) return;
  if (name != nullptr) subscriptions_.erase(name);
}

void HostRuntime::StartTimer(const char* name, HostTimerCallback callback, void* userData,
                             double delay, int32_t) {
  if (!Entered(HostEntry::kStartTimer, name != nullptr ? name : std::string_view{})) return;
  if (callback == nullptr) return;
  // A delay beyond what the host schedules is due never; one below 0 (or NaN) at once.
  Clock::duration wait{};
  Clock::time_point due = Clock::time_point::max();
  // Covers 0, negative delays and NaN, since NaN > 0 is false; such a timer is due at once.
  if (!(delay > 0)) {
    due = Clock::now();
  } else if (ToClockDuration(delay, &wait)) {
    due = Clock::now() + wait;
  }
  // The sequence number makes each key unique, so timers due at the same instant keep their start
  // order; a null name is stored as "".
  timers_.emplace(std::make_pair(due, timerSequence_++),
                  Timer{name != nullptr ? name : "", callback, userData});
}

void HostRuntime::HostOperation1(uint32_t, uint32_t) { (void)Entered(HostEntry::kHostOperation1); }

void HostRuntime::HostOperation2(uint32_t) { (void)Entered(HostEntry::kHostOperation2); }

void HostRuntime::YieldToHost() {
  if (!Entered(HostEntry::kYieldToHost)) return;
  std::this_thread::yield();
}

void HostRuntime::BeginWait(const char* label, int32_t) {
  if (!Entered(HostEntry::kBeginWait, label != nullptr ? label : std::string_view{})) return;
  ++waitDepth_;
}

void HostRuntime::EndWait() {
  if (!Entered(HostEntry::kEndWait)) return;
  --waitDepth_;
}

void HostRuntime::WriteLog(int32_t level, const char* message) {
  std::string_view text = message != nullptr ? message : "";
  if (!Entered(HostEntry::kWriteLog, text)) return;
  // Only one trailing newline is removed: "done\n" becomes "done", and "a\n\n" becomes "a\n".
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  // The lock is needed because WriteLog is the one entry allowed from the plug-in's own thread,
  // and Notice writes to the same sink.
  std::lock_guard<std::mutex> guard(outputLock_);
  if (output_) output_(level, text);
}

}  // namespace mau::host
