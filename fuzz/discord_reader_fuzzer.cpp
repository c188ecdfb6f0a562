// Fuzzes the Discord client with whatever Discord might send it. The input's bytes go, cut
// into pieces at arbitrary points, over a real channel (a Unix socket, a named pipe) into
// the client: its connection's frame assembly (headers and payloads in pieces, pings and
// pongs, CLOSE, unknown opcodes, lengths up to 4 GiB, frames left incomplete past their
// timeout) and its handling of each message (READY or anything else while it waits for
// READY, ERROR replies, other replies, events with and without a nonce, join, spectate and
// join requests), and the handlers get what it reports. The client runs without its I/O
// thread: the fuzzer runs each pass itself, so an input always takes the same course.
//
// Whatever arrives:
//   - nothing crashes; every text handed to a handler ends within the client's buffer for
//     it; READY and a disconnection are each reported at most once (there is one
//     connection), and no more join requests at a time than there are slots;
//   - every frame the client sends is one it may send: the handshake first, then
//     SET_ACTIVITY and SUBSCRIBE commands and pongs, each pong carrying the payload of the
//     next ping it was sent;
//   - the client's heap stays within kHeapBound while it runs, and is back where it was
//     once it has stopped.
//
// Input: one byte of switches, then the bytes Discord sends. Switches 0 send them in one
// piece. Otherwise the low three bits set the longest piece (2 to 256 bytes), bit 3 leaves
// out the join, spectate and join-request handlers (so nothing is subscribed to), bit 4
// lets the connection's clock move past its timeouts between pieces, and all eight seed
// the lengths of the pieces and what happens between two: the clock moves, a new presence
// goes out, the handlers are called. The clock moves past every timeout at the end.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "discord/presence_rate_limit.h"
#include "discord/rpc_client.h"
#include "discord/rpc_client_test_seam.h"
#include "discord/rpc_connection.h"
#include "discord/rpc_messages.h"
#include "discord_side.h"
#include "log/log_core.h"
#include "platform/alloc_hooks.h"

namespace {

using mau::discord::DiscordPresence;
using mau::discord::JoinRequestUser;
using mau::discord::kFrameHeaderSize;
using mau::discord::kFramePayloadCapacity;
using mau::discord::RpcClient;
using mau::discord::RpcConnection;
using mau::discord::RpcEventHandlers;
using mau::discord::RpcMessage;
using mau::discord::StringMember;
namespace test_seam = mau::discord::test_seam;

constexpr char kApplicationId[] = "104857600000000042";
constexpr int64_t kTicksPerSecond = 10000000;
// The client's buffers for what it reports (its mailboxes and join-request slots).
constexpr size_t kMessageCapacity = 256;
constexpr size_t kIdCapacity = 32;
constexpr size_t kUsernameCapacity = 344;
constexpr size_t kDiscriminatorCapacity = 8;
constexpr size_t kAvatarCapacity = 128;
constexpr int kJoinRequestSlots = 8;
// The connection's buffers (about 230 KiB) and the values of the largest message it
// parses, which take at most a few times its 64 KiB payload.
constexpr uint64_t kHeapBound = 2 * 1024 * 1024;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "discord-reader: %s\n", what);
  std::abort();
}

void Check(bool condition, const char* what) {
  if (!condition) Fail(what);
}

uint64_t HeapInUse() {
  const mau::MemoryCounters counters = mau::ReadMemoryCounters();
  return counters.bytesAllocated - counters.bytesReleased;
}

// The clock of the back-off and the rate limit stands still, so that a lost connection
// is not tried again within one input; the clock of the connection's timeouts moves when
// the fuzzer says.
int64_t StillNow() { return 1000 * kTicksPerSecond; }
int64_t timeout_now = 0;
int64_t TimeoutNow() { return timeout_now; }
double NoDraw() { return 0.0; }

// What the handlers saw during one input.
struct Reports {
  int ready = 0;
  int disconnected = 0;
  int join_requests = 0;  // in the current DispatchCallbacks
} reports;

void CheckText(const char* text, size_t capacity, const char* what) {
  if (text == nullptr || std::memchr(text, '\0', capacity) == nullptr) Fail(what);
}

void OnReady() { Check(++reports.ready == 1, "READY reported twice for one connection"); }
void OnDisconnected(int32_t, const char* message) {
  CheckText(message, kMessageCapacity, "disconnection message beyond its buffer");
  Check(++reports.disconnected == 1, "one connection reported lost twice");
}
void OnError(int32_t, const char* message) {
  CheckText(message, kMessageCapacity, "error message beyond its buffer");
}
void OnJoin(const char* secret) { CheckText(secret, kMessageCapacity, "join secret beyond its buffer"); }
void OnSpectate(const char* secret) {
  CheckText(secret, kMessageCapacity, "spectate secret beyond its buffer");
}
void OnJoinRequest(const JoinRequestUser* user) {
  Check(user != nullptr, "join request without a user");
  CheckText(user->id, kIdCapacity, "user id beyond its buffer");
  CheckText(user->username, kUsernameCapacity, "username beyond its buffer");
  CheckText(user->discriminator, kDiscriminatorCapacity, "discriminator beyond its buffer");
  CheckText(user->avatar, kAvatarCapacity, "avatar beyond its buffer");
  Check(++reports.join_requests <= kJoinRequestSlots, "more join requests than slots");
}

void Dispatch() {
  reports.join_requests = 0;
  RpcClient::DispatchCallbacks();
}

// The payloads of the pings among the frames Discord sends, in order, up to the first
// frame that ends the connection (CLOSE, an opcode or length the client refuses, a frame
// cut short): the client reads nothing after it.
void FindPings(std::string_view stream, std::vector<std::string_view>& pings) {
  while (stream.size() >= kFrameHeaderSize) {
    uint32_t header[2];
    std::memcpy(header, stream.data(), sizeof header);
    const uint32_t opcode = header[0];
    const uint32_t length = header[1];
    if (opcode < mau::discord::OP_FRAME || opcode > mau::discord::OP_PONG ||
        opcode == mau::discord::OP_CLOSE || length >= kFramePayloadCapacity ||
        length > stream.size() - kFrameHeaderSize) {
      return;
    }
    if (opcode == mau::discord::OP_PING) pings.push_back(stream.substr(kFrameHeaderSize, length));
    stream.remove_prefix(kFrameHeaderSize + length);
  }
}

// Reassembles the frames the client sends and checks each one.
class ClientFrames {
 public:
  void Start(const std::vector<std::string_view>* pings) {
    pings_ = pings;
    pongs_ = 0;
    frames_ = 0;
    have_ = 0;
  }

  void Take(const char* bytes, size_t count) {
    for (;;) {
      if (have_ >= kFrameHeaderSize) {
        Check(Header(1) <= kFramePayloadCapacity, "the client sent a frame too long");
        if (have_ == kFrameHeaderSize + Header(1)) {
          CheckFrame(Header(0), Header(1));
          have_ = 0;
          continue;
        }
      }
      if (count == 0) return;
      const size_t frame_size = kFrameHeaderSize + (have_ < kFrameHeaderSize ? 0 : Header(1));
      const size_t take = frame_size - have_ < count ? frame_size - have_ : count;
      std::memcpy(raw_ + have_, bytes, take);
      have_ += take;
      bytes += take;
      count -= take;
    }
  }

 private:
  uint32_t Header(int word) const {
    uint32_t value;
    std::memcpy(&value, raw_ + 4 * word, sizeof value);
    return value;
  }

  void CheckFrame(uint32_t opcode, uint32_t length) {
    const bool first = frames_++ == 0;
    Check(first == (opcode == mau::discord::OP_HANDSHAKE),
          "the client's first frame is not its handshake, or it sent another");
    char* const payload = raw_ + kFrameHeaderSize;
    switch (opcode) {
      case mau::discord::OP_HANDSHAKE:
        Check(Parse(payload, length) &&
                  StringMember(message_.root(), "client_id") == kApplicationId,
              "a handshake without the application id");
        break;
      case mau::discord::OP_FRAME: {
        const bool parsed = Parse(payload, length);
        const auto cmd = StringMember(message_.root(), "cmd");
        Check(parsed && (cmd == "SET_ACTIVITY" || cmd == "SUBSCRIBE"),
              "the client sent a frame that is no command of its own");
        break;
      }
      case mau::discord::OP_PONG:
        Check(pongs_ < pings_->size() && (*pings_)[pongs_] == std::string_view(payload, length),
              "a pong that does not answer the next ping");
        ++pongs_;
        break;
      default:
        Fail("the client sent an opcode it never sends");
    }
  }

  // Parses a payload in place; false when it is not a JSON object with members.
  bool Parse(char* payload, uint32_t length) {
    payload[length] = '\0';
    mau::discord::ParseMessage(payload, message_);
    return message_.root().IsObject() && message_.root().MemberCount() != 0;
  }

  const std::vector<std::string_view>* pings_ = nullptr;
  size_t pongs_ = 0;
  size_t frames_ = 0;
  size_t have_ = 0;
  char raw_[mau::discord::kFrameSize + 1];  // a frame and a NUL after its payload
  RpcMessage message_;
};

// The pieces the stream is cut into and what happens after each, drawn from the switches.
class Cuts {
 public:
  explicit Cuts(uint8_t switches)
      : whole_(switches == 0),
        timeouts_((switches & 16) != 0),
        longest_(size_t{2} << (switches & 7)),
        state_(switches * 2654435761u | 1) {}

  // The length of the next piece, at most `left`.
  size_t Next(size_t left) {
    if (whole_) return left;
    // xorshift32
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    const size_t piece = 1 + state_ % longest_;
    return piece < left ? piece : left;
  }

  // After the piece that Next gave last.
  bool TimeOut() const { return timeouts_ && (state_ >> 16) % 16 == 0; }
  bool NewPresence() const { return !whole_ && (state_ >> 20) % 8 == 0; }
  bool Report() const { return !whole_ && (state_ >> 24) % 4 == 0; }

 private:
  bool whole_;
  bool timeouts_;
  size_t longest_;
  uint32_t state_;
};

struct Fixture {
  mau::fuzz::DiscordSide discord;
  ClientFrames frames;
  char received[16 * 1024];
  uint64_t heap_before = 0;

  Fixture() {
    mau::EnsureLogCore();  // created now, so that its heap is not counted as the client's
    mau::MuteLog();
    if (!discord.Listen()) std::exit(1);
    test_seam::ClientHooks hooks;
    hooks.now = &StillNow;
    hooks.timeout_now = &TimeoutNow;
    hooks.draw = &NoDraw;
    hooks.passes_by_caller = true;
    test_seam::SetClientHooks(hooks);
  }

  // Everything the client has sent so far goes to the checks.
  void Collect() {
    long n;
    while ((n = discord.Receive(received, sizeof received)) > 0) {
      frames.Take(received, static_cast<size_t>(n));
    }
  }

  void Pass(int32_t wait_ms = 0) {
    test_seam::RunPass(wait_ms);
    Collect();
    Check(HeapInUse() - heap_before <= kHeapBound, "the client's heap grew past its bound");
  }

  // Sends `piece`, letting the client read as it arrives; false once the client has gone.
  bool Feed(std::string_view piece) {
    for (int idle = 0; !piece.empty();) {
      const long n = discord.Send(piece.data(), piece.size());
      if (n < 0) return false;
      piece.remove_prefix(static_cast<size_t>(n));
      // A channel that takes nothing waits for the client to read: give it a moment.
      Pass(n == 0 ? 1 : 0);
      if (n == 0) Check(++idle < 10000, "the client stopped reading");
    }
    Pass();
    Pass();
    return true;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fixture fixture;  // destroyed at exit, which removes its listener
  if (size == 0) return 0;
  const uint8_t switches = data[0];
  const std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);
  std::vector<std::string_view> pings;
  pings.reserve(stream.size() / kFrameHeaderSize + 1);
  FindPings(stream, pings);
  fixture.frames.Start(&pings);
  reports = Reports();
  timeout_now = 1000 * kTicksPerSecond;

  DiscordPresence presence;
  presence.state = "In a match";
  presence.details = "Gloamwood Crossing (Ranked)";
  presence.large_image = "champ_moonwarden";
  test_seam::ResetClient();
  // Every presence goes at once: holding them back is the rate limit's business, not
  // the reader's.
  Check(RpcClient::SetPresenceRateLimit({mau::discord::kMaxSendsPerWindow, 0, 0}),
        "rate limit refused");
  RpcEventHandlers handlers;
  handlers.on_ready = &OnReady;
  handlers.on_disconnected = &OnDisconnected;
  handlers.on_error = &OnError;
  if ((switches & 8) == 0) {
    handlers.on_join_game = &OnJoin;
    handlers.on_spectate_game = &OnSpectate;
    handlers.on_join_request = &OnJoinRequest;
  }

  fixture.heap_before = HeapInUse();
  RpcClient::Start(kApplicationId, &handlers, false, nullptr);
  RpcClient::SetPresence(presence);
  fixture.Pass();
  Check(test_seam::ConnectionState() == RpcConnection::State::HandshakeSent,
        "the client did not connect to the fuzzer's Discord");
  Check(fixture.discord.Accept(), "the fuzzer's Discord has no client to take");

  Cuts cuts(switches);
  bool resets = false;
  for (size_t at = 0; at < stream.size();) {
    const size_t piece = cuts.Next(stream.size() - at);
    if (!fixture.Feed(stream.substr(at, piece))) break;
    at += piece;
    if (cuts.TimeOut()) {
      timeout_now += 6 * kTicksPerSecond;  // past READY's and an incomplete frame's timeouts
      fixture.Pass();
    }
    if (cuts.NewPresence()) {
      if ((resets = !resets)) {
        RpcClient::ResetPresence();
      } else {
        RpcClient::SetPresence(presence);
      }
      fixture.Pass();
    }
    if (cuts.Report()) Dispatch();
  }
  // What is still waiting (a pass reads a bounded number of frames), then every timeout.
  for (size_t n = 0; n < stream.size() / 256 + 2; ++n) fixture.Pass();
  timeout_now += 11 * kTicksPerSecond;
  fixture.Pass();
  Dispatch();
  RpcClient::Stop();
  fixture.Collect();
  fixture.discord.Hangup();
  Check(HeapInUse() == fixture.heap_before, "the client kept heap after Stop");
  return 0;
}
