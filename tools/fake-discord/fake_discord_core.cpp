/*
 * Emulates the Discord desktop RPC server over a local socket or pipe. A background thread accepts
 * one client at a time, reads frames made of an 8-byte little-endian header (opcode, length) and a
 * payload, answers handshakes, commands, pings and closes, and injects the configured faults. Each
 * received frame and each SET_ACTIVITY goes to the observer callbacks and into bounded deques
 * guarded by one mutex, from which the Wait methods take them through a condition variable.
 * Commands are parsed with ParseShallowJson, checked for UTF-8 and for Discord's activity limits,
 * and refused with ERROR replies built by rapidjson writers. Stop joins the thread before the
 * server is stopped.
 */
#include "fake_discord_core.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

#include "ipc_server.h"
#include "shallow_json.h"

namespace mau::fake_discord {

namespace {

using std::chrono::milliseconds;

// Opcodes carried in the first four header bytes; Answer switches on them.
constexpr uint32_t kOpHandshake = 0;
constexpr uint32_t kOpFrame = 1;
constexpr uint32_t kOpClose = 2;
constexpr uint32_t kOpPing = 3;
constexpr uint32_t kOpPong = 4;

// A header announcing more than this ends the connection before any payload byte is read or
// allocated.
constexpr size_t kMaxPayload = 64 * 1024;
// Discord's limits on an activity: its texts, its image keys, its times (in seconds, from
// the epoch to the end of the year 9999).
constexpr size_t kMinTextCharacters = 2;
constexpr size_t kMaxTextCharacters = 128;
constexpr size_t kMaxImageKeyCharacters = 256;
constexpr int64_t kLatestUnixTime = 253402300799;
constexpr size_t kMaxKept = 10000;  // received frames and activities kept for the waiters
// How long Serve waits for input before it looks at the outbox, the drop request and the stop flag
// again, so SendFrame and DropConnection are served within about this delay.
constexpr milliseconds kPollInterval{10};
// A header or payload not fully read within this ends the connection as a hang-up or an incomplete
// frame.
constexpr milliseconds kFrameTimeout{2000};
// The gap between the pieces of a frame when split_frames is set.
constexpr milliseconds kSplitPause{20};

// RPC error codes of Discord's documentation.
constexpr int kInvalidPayload = 4000;
constexpr int kInvalidCommand = 4002;
constexpr int kInvalidEvent = 4004;
// Close codes.
constexpr int kCloseInvalidClientId = 4000;
constexpr int kCloseInvalidVersion = 4004;
constexpr int kCloseUnsupported = 1003;

}  // namespace

// Walks the text one sequence at a time and counts each sequence as one code point. Lead bytes
// 0x80 to 0xC1 and 0xF5 and above are refused outright, so two-byte overlong forms never reach the
// value check. Example: "é" as C3 A9 has lead 0xC3, so extra is 1 and value is 0x03; then (0x03 <<
// 6) | 0x29 gives 0xE9, and count is 1.
std::optional<size_t> Utf8Length(std::string_view text) {
  size_t count = 0;
  // count grows in the loop's step, so an ASCII byte that takes the `continue` still counts as one
  // character.
  for (size_t i = 0; i < text.size(); ++count) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    size_t extra;
    uint32_t value;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      extra = 1;
      value = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      extra = 2;
      value = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      extra = 3;
      value = lead & 0x07u;
    } else {
      return std::nullopt;
    }
    for (size_t k = 1; k <= extra; ++k) {
      // A text that ends inside a sequence, or a continuation byte not of the form 10xxxxxx, makes
      // the whole text invalid.
      if (i + k >= text.size() || (byte(i + k) & 0xC0) != 0x80) return std::nullopt;
      value = (value << 6) | (byte(i + k) & 0x3Fu);
    }
    // Refuses three-byte forms below U+0800 (overlong; E0 80 80 decodes to 0), four-byte forms
    // below U+10000 or above U+10FFFF, and surrogates U+D800 to U+DFFF.
    if ((extra == 2 && value < 0x800) || (extra == 3 && (value < 0x10000 || value > 0x10FFFF)) ||
        (value >= 0xD800 && value <= 0xDFFF)) {
      return std::nullopt;
    }
    i += extra + 1;
  }
  return count;
}

namespace {

// Uses the stored length, so a string with an embedded NUL byte is taken whole instead of being
// cut at that byte.
std::string_view Text(const rapidjson::Value& value) {
  return {value.GetString(), value.GetStringLength()};
}

// Returns null instead of asserting when `object` is not an object, so lookups can be chained on
// values of any JSON type.
const rapidjson::Value* Member(const rapidjson::Value& object, const char* name) {
  if (!object.IsObject()) return nullptr;
  const auto found = object.FindMember(name);
  return found != object.MemberEnd() ? &found->value : nullptr;
}

// An absent or non-string member yields `fallback`, so an empty string and a missing member read
// the same.
std::string StringOr(const rapidjson::Value& object, const char* name, std::string fallback = {}) {
  const rapidjson::Value* value = Member(object, name);
  return value != nullptr && value->IsString() ? std::string(Text(*value)) : fallback;
}

// Doubles such as 1.5 and integers outside the int64 range yield the fallback.
int64_t IntegerOr(const rapidjson::Value& object, const char* name, int64_t fallback = 0) {
  const rapidjson::Value* value = Member(object, name);
  return value != nullptr && value->IsInt64() ? value->GetInt64() : fallback;
}

// Every string below `value`, member names included, must be valid UTF-8; the first that
// is not is named by its path below the command's "args", as Discord names fields
// ("activity.state"); texts beside "args" are named as they are ("nonce").
std::string CheckUtf8(const rapidjson::Value& value, const std::string& path) {
  if (value.IsString()) {
    return Utf8Length(Text(value)) ? std::string() : "\"" + path + "\" is not valid UTF-8";
  }
  if (value.IsObject()) {
    for (auto m = value.MemberBegin(); m != value.MemberEnd(); ++m) {
      const std::string_view name = Text(m->name);
      if (!Utf8Length(name)) {
        return path.empty() ? "A member name is not valid UTF-8"
                            : "A member name of \"" + path + "\" is not valid UTF-8";
      }
      // Only the top-level "args" restarts the path, so args.activity.state is reported as
      // "activity.state". An array element adds its index, as in "x[2]". Numbers, booleans and
      // null pass.
      const bool below_args = path.empty() && name == "args";
      std::string error =
          CheckUtf8(m->value, below_args ? std::string()
                                         : (path.empty() ? "" : path + ".") + std::string(name));
      if (!error.empty()) return error;
    }
  }
  if (value.IsArray()) {
    for (rapidjson::SizeType i = 0; i < value.Size(); ++i) {
      std::string error = CheckUtf8(value[i], path + "[" + std::to_string(i) + "]");
      if (!error.empty()) return error;
    }
  }
  return {};
}

// Why Discord would refuse an activity (valid UTF-8 already) for its texts, image keys or
// times; empty when it would not.
std::string CheckLimits(const rapidjson::Value& body) {
  const rapidjson::Value* assets = Member(body, "assets");
  const rapidjson::Value* timestamps = Member(body, "timestamps");
  // One row per text field: where to look, the name in the message, and the inclusive character
  // bounds. A row whose object is a missing "assets" is skipped.
  const struct {
    const rapidjson::Value* object;
    const char* name;
    const char* path;
    size_t min;
    size_t max;
  } texts[] = {
      {&body, "state", "activity.state", kMinTextCharacters, kMaxTextCharacters},
      {&body, "details", "activity.details", kMinTextCharacters, kMaxTextCharacters},
      {assets, "large_image", "activity.assets.large_image", 1, kMaxImageKeyCharacters},
      {assets, "large_text", "activity.assets.large_text", kMinTextCharacters, kMaxTextCharacters},
      {assets, "small_image", "activity.assets.small_image", 1, kMaxImageKeyCharacters},
      {assets, "small_text", "activity.assets.small_text", kMinTextCharacters, kMaxTextCharacters},
  };
  const std::string quote = "\"";
  for (const auto& text : texts) {
    const rapidjson::Value* value =
        text.object != nullptr ? Member(*text.object, text.name) : nullptr;
    // An absent or null field is not checked; only a present value must be a string within its
    // bounds.
    if (value == nullptr || value->IsNull()) continue;
    if (!value->IsString()) return quote + text.path + "\" must be a string";
    // Counts code points, not bytes. Example: "state":"x" has length 1, below 2, and yields
    // "\"activity.state\" must be at least 2 characters". Image keys have a minimum of 1, so an
    // empty key is refused.
    const size_t length = Utf8Length(Text(*value)).value_or(0);
    if (length < text.min) {
      return quote + text.path + "\" must be at least " + std::to_string(text.min) + " characters";
    }
    if (length > text.max) {
      return quote + text.path + "\" must be at most " + std::to_string(text.max) + " characters";
    }
  }
  for (const char* name : {"start", "end"}) {
    const rapidjson::Value* time = timestamps != nullptr ? Member(*timestamps, name) : nullptr;
    if (time == nullptr || time->IsNull()) continue;
    // Only an integer from 1 to kLatestUnixTime passes; 0, negatives and doubles such as 1.7e9 are
    // refused.
    if (!time->IsInt64() || time->GetInt64() < 1 || time->GetInt64() > kLatestUnixTime) {
      return quote + "activity.timestamps." + name +
             "\" must be a Unix time in seconds between 1970 and 9999";
    }
  }
  return {};
}

// Reads a SET_ACTIVITY command whose texts are valid UTF-8; `error` says why Discord would
// refuse it.
ReceivedActivity ReadActivity(const rapidjson::Value& command) {
  // Checks run in a fixed order and the first failure returns at once: "args" must be an object,
  // "pid" an integer, then "activity" is examined. The nonce is read first, so even a refusal
  // carries it.
  ReceivedActivity activity;
  activity.nonce = StringOr(command, "nonce");
  const rapidjson::Value* args = Member(command, "args");
  if (args == nullptr || !args->IsObject()) {
    activity.error = "\"args\" must be an object";
    return activity;
  }
  const rapidjson::Value* pid = Member(*args, "pid");
  if (pid == nullptr || !pid->IsInt64()) {
    activity.error = "\"pid\" must be an integer";
    return activity;
  }
  activity.pid = pid->GetInt64();
  const rapidjson::Value* body = Member(*args, "activity");
  // An absent or null "activity" clears the presence and skips the limit checks.
  if (body == nullptr || body->IsNull()) {
    activity.cleared = true;
    return activity;
  }
  if (!body->IsObject()) {
    activity.error = "\"activity\" must be an object";
    return activity;
  }
  activity.error = CheckLimits(*body);
  if (!activity.error.empty()) return activity;

  activity.state = StringOr(*body, "state");
  activity.details = StringOr(*body, "details");
  // Only a literal JSON true sets instance; "true" or 1 do not.
  activity.instance = Member(*body, "instance") != nullptr && Member(*body, "instance")->IsTrue();
  // A missing or non-object "timestamps" or "assets" leaves the fields at 0 or empty, because
  // Member returns null on non-objects.
  if (const rapidjson::Value* timestamps = Member(*body, "timestamps")) {
    activity.start = IntegerOr(*timestamps, "start");
    activity.end = IntegerOr(*timestamps, "end");
  }
  if (const rapidjson::Value* assets = Member(*body, "assets")) {
    activity.large_image = StringOr(*assets, "large_image");
    activity.large_text = StringOr(*assets, "large_text");
    activity.small_image = StringOr(*assets, "small_image");
    activity.small_text = StringOr(*assets, "small_text");
  }
  return activity;
}

using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

// An empty nonce is written as JSON null, so a missing nonce and an empty one look the same to the
// client.
void WriteNonce(JsonWriter& writer, const std::string& nonce) {
  writer.Key("nonce");
  if (nonce.empty()) {
    writer.Null();
  } else {
    writer.String(nonce.c_str(), static_cast<rapidjson::SizeType>(nonce.size()));
  }
}

// Builds {"cmd":…,"data":{"code":…,"message":…},"evt":"ERROR","nonce":…}, the shape of every
// refusal.
std::string ErrorReply(const std::string& cmd, const std::string& nonce, int code,
                       const std::string& message) {
  rapidjson::StringBuffer out;
  JsonWriter writer(out);
  writer.StartObject();
  writer.Key("cmd");
  writer.String(cmd.c_str(), static_cast<rapidjson::SizeType>(cmd.size()));
  writer.Key("data");
  writer.StartObject();
  writer.Key("code");
  writer.Int(code);
  writer.Key("message");
  writer.String(message.c_str(), static_cast<rapidjson::SizeType>(message.size()));
  writer.EndObject();
  writer.Key("evt");
  writer.String("ERROR");
  WriteNonce(writer, nonce);
  writer.EndObject();
  return out.GetString();
}

// The JSON payload of an OP_CLOSE frame: a close code and its message.
std::string CloseText(int code, const std::string& message) {
  rapidjson::StringBuffer out;
  JsonWriter writer(out);
  writer.StartObject();
  writer.Key("code");
  writer.Int(code);
  writer.Key("message");
  writer.String(message.c_str(), static_cast<rapidjson::SizeType>(message.size()));
  writer.EndObject();
  return out.GetString();
}

// The fixed READY dispatch written after every accepted handshake.
std::string ReadyEvent() {
  return R"({"cmd":"DISPATCH","data":{"v":1,"config":{"cdn_host":"cdn.discordapp.com",)"
         R"("api_endpoint":"//discord.com/api","environment":"production"},)"
         R"("user":{"id":"381947265013458944","username":"tabby_cat","discriminator":"0",)"
         R"("global_name":"Tabby","avatar":null,"bot":false,"flags":0,"premium_type":0}},)"
         R"("evt":"READY","nonce":null})";
}

}  // namespace

// Shared by the public methods, which run on caller threads, and by Run on the server thread. The
// fields from `mutex` down are read and written under it, and `changed` is notified after each
// change a waiter may need.
struct FakeDiscord::State {
  explicit State(FakeDiscordOptions o) : options(std::move(o)) {}

  FakeDiscordOptions options;
  IpcServer server;  // the stand-in's thread only, once started
  // The activity of the command being answered, kept for the waiters only once its frame
  // is: whoever has an activity finds its frame too. The stand-in's thread only.
  std::optional<ReceivedActivity> answered_activity;
  std::thread thread;
  // Polled by Run and Serve on each turn, so Stop's join returns after the current accept, poll or
  // pending read times out.
  std::atomic<bool> stopping{false};

  mutable std::mutex mutex;  // guards everything below
  std::condition_variable changed;
  std::deque<ReceivedFrame> frames;
  std::deque<ReceivedActivity> activities;
  // Frames queued by SendFrame for the server thread to write. Run clears it on each new
  // connection, so nothing queued for one client reaches the next.
  std::deque<std::pair<uint32_t, std::string>> outbox;
  // Numbers connections from 1; DropConnection and WaitForReady compare against it.
  int connections = 0;
  int error_replies = 0;
  int ready_connection = 0;  // the latest connection that completed the handshake
  int ended_connection = 0;  // the latest connection that ended
  bool connected = false;
  bool drop_requested = false;
  std::string endpoint;
  // When the activities of the present connection that count for the rate limit were
  // accepted (the stand-in's thread only).
  std::deque<std::chrono::steady_clock::time_point> accepted;

  void Run();
  void Serve(int connection);
  bool WriteFrame(uint32_t opcode, const std::string& payload);
  // Answers one frame, noting a refusal in it; false when the connection must end (with
  // `reason`).
  bool Answer(ReceivedFrame& frame, bool& handshaken, std::string& reason);
  std::string AnswerCommand(ReceivedFrame& frame);
  // The ERROR event refusing `frame`'s command, counted and noted in the frame.
  std::string Refuse(ReceivedFrame& frame, const std::string& nonce, int code,
                     const std::string& message);
  // Hands a received frame to the observer and the waiters.
  void Report(ReceivedFrame frame);
  // Whether an activity accepted now would exceed the rate limit; records it when not.
  bool OverRateLimit();

  // Drops the oldest item when kMaxKept are held, so memory stays bounded when nothing takes them,
  // and notifies after the lock is released.
  template <typename T>
  void Keep(std::deque<T>& queue, T item) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (queue.size() == kMaxKept) queue.pop_front();
      queue.push_back(std::move(item));
    }
    changed.notify_all();
  }

  // Removes what it returns, so each item goes to exactly one caller; nullopt when the queue stays
  // empty for `timeout`.
  template <typename T>
  std::optional<T> Take(std::deque<T>& queue, milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex);
    if (!changed.wait_for(lock, timeout, [&] { return !queue.empty(); })) return std::nullopt;
    T item = std::move(queue.front());
    queue.pop_front();
    return item;
  }
};

FakeDiscord::FakeDiscord(FakeDiscordOptions options)
    : state_(std::make_unique<State>(std::move(options))) {}

FakeDiscord::~FakeDiscord() { Stop(); }

// Calls Stop first, so a second Start restarts cleanly. The endpoint is stored under the mutex
// because endpoint() may read it from another thread.
bool FakeDiscord::Start(std::string* error) {
  Stop();
  std::string ignored;
  if (!state_->server.Listen(state_->options.directory, state_->options.pipe_index,
                             error != nullptr ? error : &ignored)) {
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->endpoint = state_->server.endpoint();
  }
  // Reset before the thread starts; left true from an earlier Stop, Run would return at once.
  state_->stopping = false;
  // The thread holds a raw State pointer, which stays valid because the destructor joins the
  // thread through Stop.
  state_->thread = std::thread([state = state_.get()] { state->Run(); });
  return true;
}

// Joins before stopping the server, so the thread no longer uses the server when it is stopped.
// The queued frames and activities are kept.
void FakeDiscord::Stop() {
  state_->stopping = true;
  if (state_->thread.joinable()) state_->thread.join();
  state_->server.Stop();
}

std::optional<ReceivedFrame> FakeDiscord::WaitForFrame(milliseconds timeout) {
  return state_->Take(state_->frames, timeout);
}

std::optional<ReceivedActivity> FakeDiscord::WaitForActivity(milliseconds timeout) {
  return state_->Take(state_->activities, timeout);
}

// Uses >=, so a later connection also satisfies the wait. Example: waiting for 2 when connection 3
// is ready returns at once.
bool FakeDiscord::WaitForReady(int connection, milliseconds timeout) {
  std::unique_lock<std::mutex> lock(state_->mutex);
  return state_->changed.wait_for(lock, timeout,
                                  [&] { return state_->ready_connection >= connection; });
}

// Only queues the frame. The server thread writes it on its next turn, so true does not mean the
// bytes were delivered.
bool FakeDiscord::SendFrame(uint32_t opcode, const std::string& payload) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (!state_->connected) return false;
  state_->outbox.emplace_back(opcode, payload);
  return true;
}

bool FakeDiscord::DropConnection() {
  std::unique_lock<std::mutex> lock(state_->mutex);
  if (!state_->connected) return false;
  state_->drop_requested = true;
  // A client may be connected again before this thread looks: wait for the end of the
  // connection that was dropped.
  const int dropped = state_->connections;
  // False when that connection has not ended within five seconds.
  return state_->changed.wait_for(lock, std::chrono::seconds(5),
                                  [&] { return state_->ended_connection >= dropped; });
}

int FakeDiscord::connection_count() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->connections;
}

int FakeDiscord::error_reply_count() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->error_replies;
}

std::string FakeDiscord::endpoint() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->endpoint;
}

// Serves one client at a time: Serve blocks until that connection ends, and Accept is retried in
// 50 ms turns so that `stopping` is noticed.
void FakeDiscord::State::Run() {
  while (!stopping) {
    if (!server.Accept(milliseconds(50))) continue;
    int connection;
    {
      std::lock_guard<std::mutex> lock(mutex);
      connection = ++connections;
      connected = true;
      drop_requested = false;
      outbox.clear();
    }
    Serve(connection);
  }
}

void FakeDiscord::State::Serve(int connection) {
  // drop_after, close_after and stall_after apply only when this is true; ping_every applies to
  // every connection.
  const bool faults = options.faults_on_every_connection || connection == 1;
  bool handshaken = false;
  bool stalled = false;
  int frames_received = 0;
  int frames_for_ping = 0;
  std::string reason;
  // The rate limit is counted per connection, so each new client starts with no accepted
  // activities.
  accepted.clear();
  while (reason.empty()) {
    if (stopping) {
      reason = "fake-discord stopped";
      break;
    }
    // Frames queued by SendFrame go out first, also ahead of a requested drop.
    std::deque<std::pair<uint32_t, std::string>> pending;
    bool drop;
    {
      std::lock_guard<std::mutex> lock(mutex);
      pending.swap(outbox);
      drop = drop_requested;
    }
    for (const auto& [opcode, payload] : pending) {
      if (!WriteFrame(opcode, payload)) reason = "the client went away";
    }
    if (reason.empty() && drop) reason = "dropped on request";
    if (!reason.empty()) break;
    // A stalled connection reads nothing more but still sends queued frames and honours drop and
    // stop requests.
    if (stalled) {
      std::this_thread::sleep_for(kPollInterval);
      continue;
    }

    const IoResult readable = server.WaitReadable(kPollInterval);
    if (readable == IoResult::Timeout) continue;
    unsigned char header[8];
    // A closed peer or a short header ends the connection.
    if (readable == IoResult::Closed || server.Read(header, 8, kFrameTimeout) != IoResult::Ok) {
      reason = "the client hung up";
      break;
    }
    // Header fields are little-endian. Example: bytes 01 00 00 00 0A 00 00 00 give opcode 1 and
    // length 10. The top byte is widened to uint32_t first because shifting a promoted int by 24
    // could overflow.
    const uint32_t opcode =
        header[0] | header[1] << 8 | header[2] << 16 | uint32_t{header[3]} << 24;
    const uint32_t length =
        header[4] | header[5] << 8 | header[6] << 16 | uint32_t{header[7]} << 24;
    if (length > kMaxPayload) {
      reason = "a frame of " + std::to_string(length) + " bytes";
      break;
    }
    std::string payload(length, '\0');
    if (length != 0 && server.Read(payload.data(), length, kFrameTimeout) != IoResult::Ok) {
      reason = "an incomplete frame";
      break;
    }
    ++frames_received;
    ReceivedFrame frame;
    frame.connection = connection;
    frame.opcode = opcode;
    frame.payload = std::move(payload);
    // The frame is reported but not answered. Example: with drop_after 2, the handshake is
    // answered and the second frame is reported, then the connection ends.
    if (faults && options.drop_after > 0 && frames_received == options.drop_after) {
      Report(std::move(frame));
      reason = "dropped after " + std::to_string(frames_received) + " frames";
      break;
    }
    const bool answered = Answer(frame, handshaken, reason);
    // The frame is queued before its activity, which keeps the promise that a taken activity's
    // frame is already there to take.
    Report(std::move(frame));
    if (answered_activity) {
      Keep(activities, std::move(*answered_activity));
      answered_activity.reset();
    }
    if (!answered) break;
    // Applied after the frame has been answered, so the client sees the reply and then OP_CLOSE.
    if (faults && options.close_after > 0 && frames_received == options.close_after) {
      WriteFrame(kOpClose, CloseText(options.close_code, options.close_message));
      reason = "closed after " + std::to_string(frames_received) + " frames";
      break;
    }
    // Pongs do not advance the count, and the ping carries it. Example: with ping_every 3, the
    // third non-pong frame is followed by {"ping":3}.
    if (opcode != kOpPong && options.ping_every > 0 &&
        ++frames_for_ping % options.ping_every == 0) {
      WriteFrame(kOpPing, R"({"ping":)" + std::to_string(frames_for_ping) + "}");
    }
    // Once reached, the stall lasts until the connection ends.
    stalled = faults && options.stall_after > 0 && frames_received >= options.stall_after;
  }
  // The peer is closed before ended_connection is set, so DropConnection returns only after the
  // hang-up. The observer is called outside the lock.
  server.CloseClient();
  {
    std::lock_guard<std::mutex> lock(mutex);
    connected = false;
    drop_requested = false;
    ended_connection = connection;
  }
  changed.notify_all();
  if (options.observer.on_disconnected) options.observer.on_disconnected(connection, reason);
}

// The observer runs first, so by the time a waiter takes a frame, on_frame has already run for it.
void FakeDiscord::State::Report(ReceivedFrame frame) {
  if (options.observer.on_frame) options.observer.on_frame(frame);
  Keep(frames, std::move(frame));
}

// A second handshake is closed with the invalid-version code, the same as a version other than 1.
// In silent mode the handshake gets no reply and handshaken stays false, so a later OP_FRAME is
// closed with "Handshake expected".
bool FakeDiscord::State::Answer(ReceivedFrame& frame, bool& handshaken, std::string& reason) {
  const int connection = frame.connection;
  const std::string& payload = frame.payload;
  switch (frame.opcode) {
    case kOpHandshake: {
      if (options.silent) return true;
      rapidjson::Document handshake;
      const bool parsed = ParseShallowJson(payload, handshake) && handshake.IsObject();
      // A payload that does not parse gives -1, which fails the version check.
      const int64_t version = parsed ? IntegerOr(handshake, "v", -1) : -1;
      const std::string client_id = parsed ? StringOr(handshake, "client_id") : std::string();
      if (handshaken || version != 1) {
        WriteFrame(kOpClose, CloseText(kCloseInvalidVersion, "Invalid version"));
        reason = "a bad handshake";
        return false;
      }
      if (client_id.empty()) {
        WriteFrame(kOpClose, CloseText(kCloseInvalidClientId, "Invalid Client ID"));
        reason = "a handshake without a client id";
        return false;
      }
      handshaken = true;
      if (!WriteFrame(kOpFrame, ReadyEvent())) {
        reason = "the client went away";
        return false;
      }
      {
        std::lock_guard<std::mutex> lock(mutex);
        ready_connection = connection;
      }
      changed.notify_all();
      if (options.observer.on_ready) options.observer.on_ready(connection, client_id);
      return true;
    }
    case kOpFrame:
      if (!handshaken) {
        WriteFrame(kOpClose, CloseText(kCloseUnsupported, "Handshake expected"));
        reason = "a frame before the handshake";
        return false;
      }
      if (!WriteFrame(kOpFrame, AnswerCommand(frame))) {
        reason = "the client went away";
        return false;
      }
      return true;
    case kOpClose:
      reason = "the client closed the connection";
      return false;
    // A ping is answered with a pong that echoes its payload unchanged.
    case kOpPing:
      if (!WriteFrame(kOpPong, payload)) {
        reason = "the client went away";
        return false;
      }
      return true;
    case kOpPong:
      return true;
    default:
      WriteFrame(kOpClose, CloseText(kCloseUnsupported, "Unknown opcode"));
      reason = "opcode " + std::to_string(frame.opcode);
      return false;
  }
}

// Counts the refusal under the lock, because error_reply_count reads it from other threads, and
// records the code and message in the frame for the waiters.
std::string FakeDiscord::State::Refuse(ReceivedFrame& frame, const std::string& nonce, int code,
                                       const std::string& message) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    ++error_replies;
  }
  frame.error_code = code;
  frame.error = message;
  return ErrorReply(frame.command, nonce, code, message);
}

std::string FakeDiscord::State::AnswerCommand(ReceivedFrame& frame) {
  const std::string& payload = frame.payload;
  rapidjson::Document command;
  // An unparsable payload is refused with a null nonce and an empty command, since neither can be
  // read.
  if (!ParseShallowJson(payload, command) || !command.IsObject()) {
    return Refuse(frame, "", kInvalidPayload, "Payload is not a JSON object of sane depth");
  }
  // Computed once. A SET_ACTIVITY with bad UTF-8 is still recorded as an activity; any other
  // command is refused with this message further down.
  const std::string utf8_error = CheckUtf8(command, "");
  // What is echoed back stays valid UTF-8.
  frame.command = StringOr(command, "cmd");
  // A cmd or nonce that is not valid UTF-8 is cleared, so the reply echoes "" or null.
  if (!Utf8Length(frame.command)) frame.command.clear();
  const std::string& cmd = frame.command;
  std::string nonce = StringOr(command, "nonce");
  if (!Utf8Length(nonce)) nonce.clear();

  if (cmd == "SET_ACTIVITY") {
    ReceivedActivity activity;
    if (utf8_error.empty()) {
      activity = ReadActivity(command);
    } else {
      activity.nonce = nonce;
      if (const rapidjson::Value* args = Member(command, "args")) {
        activity.pid = IntegerOr(*args, "pid");
      }
      activity.error = utf8_error;
    }
    activity.connection = frame.connection;
    activity.payload = payload;
    // Applied only to otherwise valid activities, so a real violation keeps its own message.
    if (activity.error.empty() && options.error_on_set_activity) {
      activity.error = "Activity refused by fake-discord";
    }
    // Discord drops what is over its limit without a word: the reply is a success.
    if (activity.error.empty()) activity.rate_limited = frame.rate_limited = OverRateLimit();
    std::string reply;
    if (!activity.error.empty()) {
      reply = Refuse(frame, nonce, kInvalidPayload, activity.error);
    } else {
      rapidjson::StringBuffer out;
      JsonWriter writer(out);
      writer.StartObject();
      writer.Key("cmd");
      writer.String("SET_ACTIVITY");
      writer.Key("data");
      const rapidjson::Value* args = Member(command, "args");
      const rapidjson::Value* body = args != nullptr ? Member(*args, "activity") : nullptr;
      // The reply echoes the activity object, or null for a clearing command.
      if (body != nullptr && body->IsObject()) {
        body->Accept(writer);
      } else {
        writer.Null();
      }
      writer.Key("evt");
      writer.Null();
      WriteNonce(writer, nonce);
      writer.EndObject();
      reply = out.GetString();
    }
    if (options.observer.on_activity) options.observer.on_activity(activity);
    // Serve queues this activity after the frame has been reported.
    answered_activity = std::move(activity);
    return reply;
  }
  if (!utf8_error.empty()) return Refuse(frame, nonce, kInvalidPayload, utf8_error);
  if (cmd == "SUBSCRIBE") {
    const std::string evt = StringOr(command, "evt");
    // Only these three events can be subscribed; any other evt, including an empty one, gets 4004.
    if (evt != "ACTIVITY_JOIN" && evt != "ACTIVITY_SPECTATE" && evt != "ACTIVITY_JOIN_REQUEST") {
      return Refuse(frame, nonce, kInvalidEvent, "Invalid event: " + evt);
    }
    rapidjson::StringBuffer out;
    JsonWriter writer(out);
    writer.StartObject();
    writer.Key("cmd");
    writer.String("SUBSCRIBE");
    writer.Key("data");
    writer.StartObject();
    writer.Key("evt");
    writer.String(evt.c_str(), static_cast<rapidjson::SizeType>(evt.size()));
    writer.EndObject();
    writer.Key("evt");
    writer.Null();
    WriteNonce(writer, nonce);
    writer.EndObject();
    return out.GetString();
  }
  // Any other command, an empty cmd included, is refused with 4002.
  return Refuse(frame, nonce, kInvalidCommand, "Invalid command: " + cmd);
}

// Sliding window: times at least one window old are dropped, and only accepted activities are
// recorded, so ignored ones do not extend the limit. Example with count 2 and a 1000 ms window:
// accepted at 0 and 100, limited at 500; at 1001 the 0 entry is dropped and the activity is
// accepted. With a window of 0 every entry is dropped, so nothing is limited.
bool FakeDiscord::State::OverRateLimit() {
  if (options.rate_limit_count <= 0) return false;
  const auto now = std::chrono::steady_clock::now();
  while (!accepted.empty() && now - accepted.front() >= options.rate_limit_window) {
    accepted.pop_front();
  }
  if (accepted.size() >= static_cast<size_t>(options.rate_limit_count)) return true;
  accepted.push_back(now);
  return false;
}

// Writes the same little-endian header that Serve reads, followed by the payload.
bool FakeDiscord::State::WriteFrame(uint32_t opcode, const std::string& payload) {
  std::string frame(8, '\0');
  const uint32_t length = static_cast<uint32_t>(payload.size());
  for (int i = 0; i < 4; ++i) {
    frame[i] = static_cast<char>(opcode >> (8 * i));
    frame[4 + i] = static_cast<char>(length >> (8 * i));
  }
  frame += payload;
  if (!options.split_frames) return server.Write(frame.data(), frame.size());
  // A reader that expects whole frames sees first a header that is not all there, then a
  // payload that is not.
  size_t written = 0;
  // The piece ends are 5, 8 plus half the payload, and the whole frame. Example: a 10-byte payload
  // goes out as bytes 0–5, 5–13 and 13–18. With an empty payload the ends are 5, 8 and 8, and the
  // repeated end is skipped.
  for (const size_t end : {size_t{5}, 8 + payload.size() / 2, frame.size()}) {
    if (end <= written) continue;
    if (written != 0) std::this_thread::sleep_for(kSplitPause);
    if (!server.Write(frame.data() + written, end - written)) return false;
    written = end;
  }
  return true;
}

}  // namespace mau::fake_discord
