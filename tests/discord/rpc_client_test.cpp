/*
 * Runs the process-wide RpcClient end to end against a FakeDiscord that listens in a private IPC
 * directory, with the client's time, timeouts and random draws replaced through test_seam hooks.
 * The connection-step clock either leaps an hour per reading or stands where a test puts it, and
 * the timeout clock moves only when a test advances it. Handlers record their calls in
 * Events::log, which fills only when a test calls DispatchCallbacks, while LogLines collects the
 * client's log output. Hooks must be in place before Start: SetUp resets every global and the
 * client, and TearDown stops the client before the fake Discord and then removes the hooks.
 */
#include "discord/rpc_client.h"

#include <algorithm>
#include <atomic>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "discord/reconnect_backoff.h"
#include "discord/rpc_client_test_seam.h"
#include "fake_discord_core.h"
#include "ipc_server.h"
#include "ipc_test_support.h"
#include "log/log_core.h"
#include "os_faults.h"
#include "support/test_support.h"

namespace mau::discord {
namespace {

using fake_discord::FakeDiscord;
using fake_discord::FakeDiscordOptions;
using fake_discord::ReceivedActivity;
using fake_discord::ReceivedFrame;
using std::chrono::milliseconds;
using std::chrono::seconds;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr char kApplicationId[] = "901274638105567233";
// The hooks' clocks count ticks, 10,000 per millisecond, and all deadlines below are compared in
// ticks.
constexpr int64_t kTicksPerMs = 10000;

// The client's clock: either it jumps an hour at every reading (every connection step is
// due at once), or it stands still where the test puts it.
std::atomic<int64_t> clock_now{0};
std::atomic<bool> clock_runs{true};
int64_t TestNow() {
  // fetch_add returns the old value, so a running clock reads t, then t+1 h, then t+2 h, and any
  // delay under an hour is over by the next reading.
  return clock_runs ? clock_now.fetch_add(3600 * 1000 * kTicksPerMs) : clock_now.load();
}

// The clock of the connection's timeouts: it stands where the test puts it.
std::atomic<int64_t> timeout_clock{0};
int64_t TimeoutNow() { return timeout_clock.load(); }

// The backoff's draws: a list, whose last entry repeats.
std::vector<double> draws = {0.0};
std::atomic<size_t> draw_index{0};
// draw_index keeps counting while min holds the index on the last entry, so {0.0, 0.5, 0.9999999}
// yields 0.9999999 from the third draw on.
double TestDraw() { return draws[std::min(draw_index++, draws.size() - 1)]; }

// Every handler, logging what it was called with.
struct Events {
  // Static because the handlers are plain functions with no object to reach; SetUp clears it.
  static inline std::vector<std::string> log;

  static void Ready() { log.push_back("ready"); }
  static void Disconnected(int32_t code, const char* message) {
    log.push_back("disconnected " + std::to_string(code) + " " + message);
  }
  static void Error(int32_t code, const char* message) {
    log.push_back("error " + std::to_string(code) + " " + message);
  }
  static void Join(const char* secret) { log.push_back(std::string("join ") + secret); }
  static void Spectate(const char* secret) { log.push_back(std::string("spectate ") + secret); }
  // Fields are joined with slashes, so missing ones show as empty: a user with no discriminator or
  // avatar gives request 7/ana//.
  static void JoinRequest(const JoinRequestUser* user) {
    log.push_back(std::string("request ") + user->id + "/" + user->username + "/" +
                  user->discriminator + "/" + user->avatar);
  }
  static RpcEventHandlers All() {
    return {&Ready, &Disconnected, &Error, &Join, &Spectate, &JoinRequest};
  }
};

// The client's log lines ("level|message", without the newline) while it lives, from
// whichever thread logs.
class LogLines : public LogTarget {
 public:
  LogLines() {
    RouteWritesToWrite();
    // Lines come out as level, a bar, then the message, which is the form the tests match, such as
    // ALWAYS|Discord: ...
    Configure(LogTargetSettings{kLogOkay, 0, 0, "#L|#M"});
  }
  ~LogLines() override { Unregister(); }

  // Can be called from the client's thread, hence the mutex. One trailing newline is dropped so
  // lines compare without it.
  bool Write(const LogRecord& record) override {
    char line[kLogMessageCapacity];
    const size_t length = Render(line, sizeof line, record);
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.emplace_back(line, length > 0 && line[length - 1] == '\n' ? length - 1 : length);
    return true;
  }

  // The lines that start with `prefix`.
  std::vector<std::string> Starting(const std::string& prefix) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> found;
    for (const std::string& line : lines_) {
      // rfind from position 0 tests for a prefix, and an empty prefix matches every line.
      if (line.rfind(prefix, 0) == 0) found.push_back(line);
    }
    return found;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

DiscordPresence WithState(const char* state) {
  DiscordPresence presence;
  presence.state = state;
  return presence;
}

// The command name and "evt" of a command frame.
std::string Describe(const ReceivedFrame& frame) {
  // ParseMessage gets a writable buffer, so the payload is copied first.
  std::string text = frame.payload;
  auto message = std::make_unique<RpcMessage>();
  ParseMessage(text.data(), *message);
  // A frame without a string cmd is described as ?, and evt is added only when it is a string.
  std::string out(StringMember(message->root(), "cmd").value_or("?"));
  if (auto evt = StringMember(message->root(), "evt")) out += " " + std::string(*evt);
  return out;
}

class RpcClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both clocks start at 1,000,000 ms. clock_now is moved by tests that stop it, and
    // timeout_clock only by tests of timeouts.
    clock_now = 1000000 * kTicksPerMs;
    clock_runs = true;
    timeout_clock = 1000000 * kTicksPerMs;
    draws = {0.0};
    draw_index = 0;
    Events::log.clear();
    // A 5 ms pass interval; SetHooks also resets the client so the hooks apply from its next
    // Start.
    SetHooks(5);
  }

  void TearDown() override {
    // The client stops first, then the fake Discord, and only then are the hooks removed.
    RpcClient::Stop();
    if (discord_) discord_->Stop();
    test_seam::SetClientHooks({});
    test_seam::ResetClient();
  }

  void SetHooks(int32_t pass_interval_ms) {
    test_seam::ClientHooks hooks;
    hooks.now = &TestNow;
    hooks.timeout_now = &TimeoutNow;
    hooks.draw = &TestDraw;
    hooks.pass_interval_ms = pass_interval_ms;
    test_seam::SetClientHooks(hooks);
    test_seam::ResetClient();
  }

  void StartDiscord(FakeDiscordOptions options = {}) {
    // The fake listens in the private directory where the client searches.
    options.directory = ipc_.path();
    discord_ = std::make_unique<FakeDiscord>(std::move(options));
    std::string error;
    ASSERT_TRUE(discord_->Start(&error)) << error;
  }

  // Starts the client and waits until it is Ready.
  void Connect(const RpcEventHandlers& handlers = {}) {
    RpcClient::Start(kApplicationId, &handlers, false, nullptr);
    // The connection is made on the client's thread, hence the wait for Ready.
    ASSERT_TRUE(WaitForState(RpcConnection::State::Ready));
  }

  // Connects with every handler and waits until the three subscriptions have reached
  // Discord, so that a dropped connection is found by a read, not by a failing write.
  void ConnectSubscribed() {
    Connect(Events::All());
    // Four frames: the handshake and three SUBSCRIBE commands.
    ASSERT_EQ(NextFrames(4).size(), 4u);
  }

  // Waits until attempt number `attempt` has been made and its deadline stored (the
  // attempt counts before its deadline is stored), and reads the back-off then.
  static bool WaitForAttempt(int32_t attempt, test_seam::BackoffView& view) {
    return test::WaitUntil([&] {
      view = test_seam::ReadBackoff();
      // The clock stands at the previous deadline, so a deadline beyond it must be the one this
      // attempt stored.
      return view.attempts == attempt && view.next_attempt > clock_now;
    });
  }

  static bool WaitForState(RpcConnection::State state) {
    return test::WaitUntil([&] { return test_seam::ConnectionState() == state; });
  }

  ReceivedActivity NextActivity() {
    std::optional<ReceivedActivity> activity = discord_->WaitForActivity(seconds(10));
    EXPECT_TRUE(activity.has_value()) << "no SET_ACTIVITY arrived";
    // A missing activity is recorded as a failure and an empty one is returned, so the test still
    // runs its other checks.
    return activity.value_or(ReceivedActivity{});
  }

  // Descriptions of the next `count` frames received.
  std::vector<std::string> NextFrames(size_t count) {
    std::vector<std::string> frames;
    while (frames.size() < count) {
      std::optional<ReceivedFrame> frame = discord_->WaitForFrame(seconds(10));
      if (!frame) break;
      // Opcode 0 is the handshake, and other frames are described by cmd and evt. The loop ends
      // early after 10 s without a frame.
      frames.push_back(frame->opcode == 0 ? "handshake" : Describe(*frame));
    }
    return frames;
  }

  // Descriptions of the frames received until the next SET_ACTIVITY (included).
  std::vector<std::string> FramesThroughNextActivity() {
    std::vector<std::string> frames;
    while (std::optional<ReceivedFrame> frame = discord_->WaitForFrame(seconds(10))) {
      frames.push_back(frame->opcode == 0 ? "handshake" : Describe(*frame));
      if (frames.back() == "SET_ACTIVITY") break;
    }
    return frames;
  }

  test::PrivateIpcDirectory ipc_;
  // Declared after ipc_, so the fake is destroyed before the directory it listens in.
  std::unique_ptr<FakeDiscord> discord_;
};

TEST(ReconnectBackoffTest, DelayGrowsByARandomFactorUpToTheCap) {
  const struct {
    double u;
    std::vector<int64_t> delays;
  } cases[] = {
      {0.0, {500, 500, 500}},
      {0.9999999, {1499}},
      {0.5, {1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000}},
      {0.75, {1250, 3125, 7812, 19530, 48825, 60000}},
  };
  // Each Advance multiplies the delay, starting at 500, by 1 + 2u and truncates, capped at 60000.
  // With u 0.75 that gives 1250, 3125, 7812, 19530, 48825 and then the cap; u 0.5 doubles; u 0
  // keeps 500; u 0.9999999 gives 1499.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.u);
    ReconnectBackoff backoff(1);
    std::vector<int64_t> delays;
    for (size_t i = 0; i < c.delays.size(); ++i) delays.push_back(backoff.Advance(c.u));
    EXPECT_EQ(delays, c.delays);
    EXPECT_EQ(backoff.attempts(), static_cast<int32_t>(c.delays.size()));
    // Reset puts the delay back to 500 and the attempt count to 0.
    backoff.Reset();
    EXPECT_EQ(backoff.current(), 500);
    EXPECT_EQ(backoff.attempts(), 0);
  }

  // A seeded back-off draws from [0, 1), the range the factor above is built on.
  ReconnectBackoff backoff(42);
  for (int i = 0; i < 10000; ++i) {
    const double u = backoff.Draw();
    ASSERT_GE(u, 0.0);
    ASSERT_LT(u, 1.0);
  }
}

TEST_F(RpcClientTest, WithoutDiscordAttemptsWaitForTheBackoffAndReportNothing) {
  // The clock stands still, so an attempt happens only when the test moves the clock to its
  // deadline.
  clock_runs = false;
  // Draws of 0, then 0.5, then 0.9999999 for good give delays of 500, 1000, 2999 and 8996, each
  // truncated, and then growth up to the cap.
  draws = {0.0, 0.5, 0.9999999};
  SetHooks(5);
  RpcEventHandlers handlers = Events::All();
  RpcClient::Start(kApplicationId, &handlers, false, nullptr);

  std::vector<int64_t> delays;
  for (int32_t attempt = 1; attempt <= 12; ++attempt) {
    test_seam::BackoffView view{};
    ASSERT_TRUE(WaitForAttempt(attempt, view)) << "attempt " << attempt;
    // The deadline counts current_ms from the standing clock at the moment of the attempt.
    EXPECT_EQ(view.next_attempt, clock_now + view.current_ms * kTicksPerMs);
    delays.push_back(view.current_ms);

    // One tick short of the deadline, a few 5 ms passes must not start the next attempt.
    clock_now = view.next_attempt - 1;
    std::this_thread::sleep_for(milliseconds(20));  // a few passes
    EXPECT_EQ(test_seam::ReadBackoff().attempts, attempt) << "attempted before the delay ran out";
    clock_now = view.next_attempt;
  }
  EXPECT_THAT(std::vector<int64_t>(delays.begin(), delays.begin() + 4),
              ElementsAre(500, 1000, 2999, 8996));
  EXPECT_EQ(delays.back(), 60000);
  EXPECT_TRUE(std::all_of(delays.begin(), delays.end(), [](int64_t d) { return d <= 60000; }));

  RpcClient::DispatchCallbacks();
  // Attempts that never connected report neither a disconnection nor an error.
  EXPECT_THAT(Events::log, IsEmpty());
}

TEST_F(RpcClientTest, EveryFrameAndPresenceIsHandledWithoutWaitingForAPass) {
  // The thread may wait an hour between passes: only the channel and wake-ups make it move.
  SetHooks(3600 * 1000);
  StartDiscord();
  // Static so that the capture-free callback below can name it.
  static const DiscordPresence first = WithState("first");
  static const DiscordPresence second = WithState("second");
  // Write 1 is the handshake, write 2 the first presence; while that write is under
  // way, the second presence comes in.
  test::ScopedWriteFaults faults(0, [](int call) {
    // The second presence is set from inside the first one's write, and must still go out next
    // without waiting for a pass.
    if (call == 2) RpcClient::SetPresence(second);
  });
  RpcClient::Start(kApplicationId, nullptr, false, nullptr);
  ASSERT_TRUE(discord_->WaitForReady(1, seconds(10)));
  EXPECT_TRUE(WaitForState(RpcConnection::State::Ready)) << "READY is read as it arrives";

  RpcClient::SetPresence(first);
  EXPECT_EQ(NextActivity().state, "first");
  EXPECT_EQ(NextActivity().state, "second");
}

TEST_F(RpcClientTest, OnlyTheLatestPendingPresenceIsSent) {
  StartDiscord();
  RpcClient::SetPresence(WithState("old"));     // nonce 1
  RpcClient::SetPresence(WithState("latest"));  // nonce 2
  Connect();
  ReceivedActivity activity = NextActivity();
  EXPECT_EQ(activity.state, "latest");
  // The sent presence keeps the nonce it was given when set.
  EXPECT_EQ(activity.nonce, "2");

  RpcClient::Stop();
  RpcClient::SetPresence(WithState("set"));
  // A reset made while stopped replaces the pending presence, so the new connection sends a
  // cleared activity.
  RpcClient::ResetPresence();
  Connect();
  activity = NextActivity();
  EXPECT_TRUE(activity.cleared);
  EXPECT_EQ(activity.connection, 2);

  RpcClient::SetPresence(WithState("next"));
  EXPECT_EQ(NextActivity().state, "next") << "nothing else was sent in between";
}

TEST_F(RpcClientTest, PresenceIsSentAgainWhenDiscordComesBack) {
  StartDiscord();
  Connect();
  RpcClient::SetPresence(WithState("In game"));
  const ReceivedActivity before = NextActivity();
  ASSERT_EQ(before.connection, 1);

  ASSERT_TRUE(discord_->DropConnection());
  const ReceivedActivity after = NextActivity();
  EXPECT_EQ(after.connection, 2);
  // The presence is sent again byte for byte, nonce included.
  EXPECT_EQ(after.payload, before.payload);
}

TEST_F(RpcClientTest, ANewerPresenceIsSentInsteadOfTheOldOne) {
  StartDiscord();
  Connect();
  RpcClient::SetPresence(WithState("In game"));
  NextActivity();

  // With the clock standing, the next attempt's deadline never comes, so the client stays
  // disconnected while the presence is reset.
  clock_runs = false;  // hold the reconnection
  ASSERT_TRUE(discord_->DropConnection());
  // The reset comes only after the client has seen the drop.
  ASSERT_TRUE(test::WaitUntil([] { return test_seam::ReadMailboxes().disconnected; }));
  RpcClient::ResetPresence();
  clock_runs = true;

  const ReceivedActivity activity = NextActivity();
  EXPECT_EQ(activity.connection, 2);
  // The cleared activity goes out instead of the older In game.
  EXPECT_TRUE(activity.cleared);
  RpcClient::SetPresence(WithState("next"));
  EXPECT_EQ(NextActivity().state, "next");
}

TEST_F(RpcClientTest, PresenceWhoseWriteFailedIsSentAfterReconnecting) {
  StartDiscord();
  RpcEventHandlers handlers = Events::All();
  handlers.on_join_game = nullptr;  // no subscriptions: the presence is the next write
  handlers.on_spectate_game = nullptr;
  handlers.on_join_request = nullptr;
  Connect(handlers);
  test::ScopedWriteFaults faults(1);
  RpcClient::SetPresence(WithState("In game"));

  const ReceivedActivity activity = NextActivity();
  EXPECT_EQ(activity.connection, 2);
  EXPECT_EQ(activity.state, "In game");
  RpcClient::DispatchCallbacks();
  // The failed write ends the connection with code 0 and no message. A single ready, delivered
  // after the disconnection, stands for both connections.
  EXPECT_THAT(Events::log, ElementsAre("disconnected 0 ", "ready"));
}

TEST_F(RpcClientTest, ReadySubscribesToTheEventsThatHaveHandlers) {
  StartDiscord();
  Connect(Events::All());
  EXPECT_THAT(NextFrames(4),
              ElementsAre("handshake", "SUBSCRIBE ACTIVITY_JOIN", "SUBSCRIBE ACTIVITY_SPECTATE",
                          "SUBSCRIBE ACTIVITY_JOIN_REQUEST"));
}

TEST_F(RpcClientTest, ReadyWithoutEventHandlersSubscribesToNothing) {
  StartDiscord();
  RpcEventHandlers handlers{};
  handlers.on_ready = &Events::Ready;
  Connect(handlers);
  RpcClient::SetPresence(WithState("x"));
  EXPECT_THAT(FramesThroughNextActivity(), ElementsAre("handshake", "SET_ACTIVITY"));
  RpcClient::SetPresence(WithState("y"));
  EXPECT_THAT(FramesThroughNextActivity(), ElementsAre("SET_ACTIVITY"));
}

TEST_F(RpcClientTest, CommandQueueHoldsEightCommands) {
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(test_seam::Subscribe("ACTIVITY_JOIN")) << i;
  EXPECT_FALSE(test_seam::Subscribe("ACTIVITY_SPECTATE")) << "a ninth command is dropped";
  StartDiscord();
  Connect();
  // With no handlers, these eight commands are the only ones after the handshake.
  std::vector<std::string> expected(9, "SUBSCRIBE ACTIVITY_JOIN");
  expected[0] = "handshake";
  EXPECT_EQ(NextFrames(9), expected);
}

TEST_F(RpcClientTest, DisconnectionBeforeTheNewConnectionComesBeforeReady) {
  StartDiscord();
  ConnectSubscribed();
  RpcClient::DispatchCallbacks();
  ASSERT_THAT(Events::log, ElementsAre("ready"));
  // A successful connection leaves the back-off at its start: 500 ms and no attempts.
  EXPECT_EQ(test_seam::ReadBackoff().current_ms, 500);
  EXPECT_EQ(test_seam::ReadBackoff().attempts, 0);

  draws = {0.5};
  draw_index = 0;
  ASSERT_TRUE(discord_->DropConnection());
  ASSERT_TRUE(test::WaitUntil([] {
    const test_seam::MailboxView m = test_seam::ReadMailboxes();
    return m.disconnected && m.connected;
  }));
  ASSERT_TRUE(WaitForState(RpcConnection::State::Ready));
  Events::log.clear();
  RpcClient::DispatchCallbacks();
  // The disconnection is delivered before the ready of the connection that replaced it.
  EXPECT_THAT(Events::log, ElementsAre("disconnected 1 Pipe closed", "ready"));
}

TEST_F(RpcClientTest, DisconnectionThatLastsComesAfterEverythingElse) {
  StartDiscord();
  ConnectSubscribed();
  // With no reconnection, the disconnection is the last thing to happen.
  clock_runs = false;  // no reconnection
  draws = {0.5};
  draw_index = 0;
  for (
      const char* event : {
          R"({"cmd":"SET_ACTIVITY","data":{"code":4000,"message":"bad"},"evt":"ERROR","nonce":"5"})",
          R"({"cmd":"DISPATCH","data":{"secret":"join-secret"},"evt":"ACTIVITY_JOIN"})",
          R"({"cmd":"DISPATCH","data":{"secret":"watch-secret"},"evt":"ACTIVITY_SPECTATE"})",
          R"({"cmd":"DISPATCH","data":{"user":{"id":"7","username":"ana"}},"evt":"ACTIVITY_JOIN_REQUEST"})",
      }) {
    ASSERT_TRUE(discord_->SendFrame(1, event));
  }
  // The join request is the last frame sent, so once it is in its mailbox, every frame before it
  // has been read.
  ASSERT_TRUE(test::WaitUntil([] { return test_seam::ReadMailboxes().join_requests == 1; }));
  ASSERT_TRUE(discord_->DropConnection());
  ASSERT_TRUE(test::WaitUntil([] {
    const test_seam::BackoffView view = test_seam::ReadBackoff();
    return view.attempts == 1 && view.current_ms == 1000;
  })) << "the disconnection advances the backoff to 1000 ms";

  Events::log.clear();
  RpcClient::DispatchCallbacks();
  // Everything waiting is delivered in a fixed order. The ready from before the drop comes first,
  // and the disconnection comes last because no new connection followed it.
  EXPECT_THAT(Events::log,
              ElementsAre("ready", "error 4000 bad", "join join-secret", "spectate watch-secret",
                          "request 7/ana//", "disconnected 1 Pipe closed"));
  Events::log.clear();
  RpcClient::DispatchCallbacks();
  EXPECT_THAT(Events::log, IsEmpty()) << "each mailbox is delivered once";
}

TEST_F(RpcClientTest, RepliesAndEventsTheClientReads) {
  StartDiscord();
  Connect(Events::All());
  RpcClient::DispatchCallbacks();
  Events::log.clear();
  const std::string long_text(300, 'x');
  for (const std::string& event : {
           // Only an ERROR reply counts; code and message default to 0 and empty.
           std::string(R"({"cmd":"SET_ACTIVITY","data":{"code":1},"evt":null,"nonce":"1"})"),
           std::string(R"({"cmd":"SET_ACTIVITY","data":{},"evt":"ERROR","nonce":"2"})"),
           // An event without nonce; ERROR without nonce is no reply and is ignored.
           std::string(R"({"cmd":"DISPATCH","data":{"code":5},"evt":"ERROR"})"),
           std::string(R"({"cmd":"DISPATCH","data":{},"evt":"ACTIVITY_JOIN"})"),
           std::string(R"({"cmd":"DISPATCH","evt":"UNKNOWN_EVENT"})"),
           // The latest secret wins; texts are cut to 255 bytes.
           std::string(R"({"cmd":"DISPATCH","data":{"secret":"old"},"evt":"ACTIVITY_SPECTATE"})"),
           R"({"cmd":"DISPATCH","data":{"secret":")" + long_text +
               R"("},"evt":"ACTIVITY_SPECTATE"})",
       }) {
    ASSERT_TRUE(discord_->SendFrame(1, event));
  }
  // A frame with only evt and data serves as a marker; once its join is in, the frames sent before
  // it have been read.
  ASSERT_TRUE(discord_->SendFrame(1, R"({"evt":"ACTIVITY_JOIN","data":{"secret":"marker"}})"));
  ASSERT_TRUE(test::WaitUntil([] { return test_seam::ReadMailboxes().join; }));
  RpcClient::DispatchCallbacks();
  // The reply whose evt is null delivers nothing, and the spectate secret is the later one, cut to
  // 255 characters.
  EXPECT_THAT(Events::log,
              ElementsAre("error 0 ", "join marker", "spectate " + std::string(255, 'x')));
}

TEST_F(RpcClientTest, JoinRequestsWaitInEightSlots) {
  StartDiscord();
  Connect(Events::All());
  RpcClient::DispatchCallbacks();
  Events::log.clear();
  auto request = [](const std::string& user) {
    return R"({"cmd":"DISPATCH","data":{"user":)" + user + R"(},"evt":"ACTIVITY_JOIN_REQUEST"})";
  };
  ASSERT_TRUE(discord_->SendFrame(1, request(R"({"id":"0","avatar":"a"})")));  // no username
  ASSERT_TRUE(discord_->SendFrame(
      1, request(R"({"id":")" + std::string(40, '9') +
                 R"(","username":"first","discriminator":"123456789","avatar":"av"})")));
  for (int i = 2; i <= 9; ++i) {
    ASSERT_TRUE(
        discord_->SendFrame(1, request(R"({"id":")" + std::to_string(i) + R"(","username":"u)" +
                                       std::to_string(i) + R"("})")));
  }
  ASSERT_TRUE(discord_->SendFrame(1, R"({"evt":"ACTIVITY_JOIN","data":{"secret":"marker"}})"));
  ASSERT_TRUE(test::WaitUntil([] { return test_seam::ReadMailboxes().join; }));
  // Nine full requests arrive but only eight slots hold them, so user 9's request is dropped. The
  // request without a username takes no slot.
  EXPECT_EQ(test_seam::ReadMailboxes().join_requests, 8);

  RpcClient::DispatchCallbacks();
  // The join comes before the requests. The 40-digit id is cut to 31 characters and the
  // discriminator to 7.
  std::vector<std::string> expected = {"join marker",
                                       "request " + std::string(31, '9') + "/first/1234567/av"};
  for (int i = 2; i <= 8; ++i) {
    expected.push_back("request " + std::to_string(i) + "/u" + std::to_string(i) + "//");
  }
  EXPECT_EQ(Events::log, expected);

  // The slots are free again.
  Events::log.clear();
  ASSERT_TRUE(discord_->SendFrame(1, request(R"({"id":"10","username":"u10"})")));
  // Dispatch emptied the slots, so a new request is held again.
  ASSERT_TRUE(test::WaitUntil([] { return test_seam::ReadMailboxes().join_requests == 1; }));
  RpcClient::DispatchCallbacks();
  EXPECT_THAT(Events::log, ElementsAre("request 10/u10//"));
}

TEST_F(RpcClientTest, SecondStartOnlyReplacesTheHandlers) {
  StartDiscord();
  Connect();
  RpcEventHandlers handlers = Events::All();
  // Another Start while connected keeps connection 1 and only swaps the handlers.
  RpcClient::Start(kApplicationId, &handlers, false, nullptr);
  RpcClient::SetPresence(WithState("x"));
  EXPECT_EQ(NextActivity().connection, 1);
  EXPECT_EQ(discord_->connection_count(), 1);
  RpcClient::DispatchCallbacks();
  EXPECT_THAT(Events::log, ElementsAre("ready")) << "the new handlers get what waits";
}

TEST_F(RpcClientTest, StopEndsTheConnectionAndKeepsThePendingPresence) {
  StartDiscord();
  RpcEventHandlers handlers = Events::All();
  Connect(handlers);
  RpcClient::Stop();
  // Stop has closed the connection by the time it returns.
  EXPECT_EQ(test_seam::ConnectionState(), RpcConnection::State::Closed);
  RpcClient::DispatchCallbacks();
  EXPECT_THAT(Events::log, IsEmpty()) << "handlers are gone with Stop";

  RpcClient::SetPresence(WithState("after stop"));
  Connect(handlers);
  const ReceivedActivity activity = NextActivity();
  // The presence set while stopped waited, and goes out on the new connection.
  EXPECT_EQ(activity.connection, 2);
  EXPECT_EQ(activity.state, "after stop");
}

TEST_F(RpcClientTest, BudgetHoldsTheLatestPresenceAndConvergenceSendsItOnceMore) {
  // Time moves only where the test sets it. The default limit allows 5 presences per 20 s and a
  // re-send after 15 s.
  clock_runs = false;
  StartDiscord();
  Connect();
  const int64_t t0 = clock_now;
  auto at = [&](int64_t ms) { clock_now = t0 + ms * kTicksPerMs; };
  // The client records a send after writing it: the clock moves only once it has.
  int sends = 0;
  auto Next = [&] {
    ReceivedActivity activity = NextActivity();
    ++sends;
    EXPECT_TRUE(test::WaitUntil([&] { return test_seam::PresenceSends() >= sends; }));
    return activity;
  };
  // 100 ms without a SET_ACTIVITY counts as nothing sent.
  auto nothing_for_a_while = [&] { return !discord_->WaitForActivity(milliseconds(100)); };
  // `sent` goes once more exactly `ms` after t0, not a tick before.
  auto expect_resend_at = [&](int64_t ms, const ReceivedActivity& sent) {
    // One tick before the deadline, nothing may go.
    clock_now = t0 + ms * kTicksPerMs - 1;
    EXPECT_TRUE(nothing_for_a_while()) << "sent again before " << ms << " ms";
    at(ms);
    EXPECT_EQ(Next().payload, sent.payload) << "not sent again at " << ms << " ms";
  };

  // Five in a burst go at once; a reset counts as a presence.
  RpcClient::ResetPresence();
  EXPECT_TRUE(Next().cleared);
  for (const char* state : {"one", "two", "three", "four"}) {
    RpcClient::SetPresence(WithState(state));
    EXPECT_EQ(Next().state, state);
  }
  // The budget is spent: the next one waits, and a newer one replaces it.
  RpcClient::SetPresence(WithState("five"));
  RpcClient::SetPresence(WithState("six"));
  EXPECT_TRUE(nothing_for_a_while());
  at(15000);  // no convergence re-send of "four" while a newer presence waits
  EXPECT_TRUE(nothing_for_a_while());
  at(20499);  // the window, and a margin for the time the first took to arrive
  EXPECT_TRUE(nothing_for_a_while());
  // The hold ends 20 s after the burst plus the 500 ms margin, at 20500.
  at(20500);
  const ReceivedActivity latest = Next();
  EXPECT_EQ(latest.state, "six");

  // It went at the edge of the window: once more 15 s later, and only once.
  expect_resend_at(35500, latest);
  // By 100000 ms the single re-send is done and nothing is pending.
  at(100000);
  EXPECT_TRUE(nothing_for_a_while());

  // After a quiet spell the next goes at once; one close behind it is sent once more.
  RpcClient::SetPresence(WithState("seven"));
  EXPECT_EQ(Next().state, "seven");
  // At 101000 only seven falls within the last 20 s, so eight goes at once and is sent again 15 s
  // later, at 116000.
  at(101000);
  RpcClient::SetPresence(WithState("eight"));
  const ReceivedActivity eight = Next();
  EXPECT_EQ(eight.state, "eight");
  expect_resend_at(116000, eight);
  // All of this happened on one connection: holding a presence never drops it.
  EXPECT_EQ(discord_->connection_count(), 1);
}

TEST_F(RpcClientTest, AHoldIsLoggedOnceWithWhenThePresenceGoesOut) {
  clock_runs = false;
  StartDiscord();
  // Two presences per 10 s with no convergence re-send, set before Connect starts the client.
  ASSERT_TRUE(RpcClient::SetPresenceRateLimit({2, 10000, 0}));
  Connect();
  LogLines log;
  const int64_t t0 = clock_now;
  auto at = [&](int64_t ms) { clock_now = t0 + ms * kTicksPerMs; };
  // The client records a send after writing it: the clock moves only once it has.
  int sends = 0;
  auto sent = [&](const char* state) {
    EXPECT_EQ(NextActivity().state, state);
    EXPECT_TRUE(test::WaitUntil([&] { return test_seam::PresenceSends() > sends; }));
    ++sends;
  };
  auto send = [&](const char* state) {
    RpcClient::SetPresence(WithState(state));
    sent(state);
  };
  // The hold notices are the client's ALWAYS-level lines.
  auto holds = [&] { return log.Starting("ALWAYS|Discord: "); };
  auto hold_lines = [&](size_t count) {
    test::WaitUntil([&] { return holds().size() >= count; });
    return holds();
  };
  const std::string first_hold =
      "ALWAYS|Discord: 2 updates in the last 10 s; the latest presence goes out in 11 s";

  send("one");
  send("two");
  RpcClient::SetPresence(WithState("three"));
  // one and two used the budget, so three waits the 10 s window plus the 500 ms margin, 10.5 s,
  // shown as 11 s.
  EXPECT_THAT(hold_lines(1), ElementsAre(first_hold)) << "the window and its margin, 10.5 s";
  RpcClient::SetPresence(WithState("four"));
  EXPECT_FALSE(discord_->WaitForActivity(milliseconds(100)));
  at(10500);
  // four replaced three while it was held, and goes out at 10500.
  sent("four");
  EXPECT_THAT(holds(), ElementsAre(first_hold)) << "one line per hold, not per change";

  // The next hold is said again; under ten seconds, to a tenth.
  at(12300);
  // At 12300 only four, sent at 10500, lies within the last 10 s, so five goes. six then waits
  // until 10500 + 10000 + 500 = 21000, which is 8.7 s away.
  send("five");
  RpcClient::SetPresence(WithState("six"));
  EXPECT_THAT(hold_lines(2),
              ElementsAre(first_hold, "ALWAYS|Discord: 2 updates in the last 10 s; the latest "
                                      "presence goes out in 8.7 s"));
}

TEST_F(RpcClientTest, RateLimitComesFromTheCallerOrTheEnvironment) {
  // The default: 5 per 20 s, re-sent after 15 s.
  const PresenceRateLimit discord;
  auto rate = [](const std::string& value) {
    return "  WARN|Discord: ignoring MAU_DISCORD_RATE_LIMIT=\"" + value +
           "\": it takes N/SECONDS, N from 1 to 64 and SECONDS from 0 to 3600 with at most "
           "three decimals; the default 5/20 applies";
  };
  auto resend = [](const std::string& value) {
    return "  WARN|Discord: ignoring MAU_DISCORD_RESEND_AFTER=\"" + value +
           "\": it takes SECONDS from 0 to 3600 with at most three decimals; the default 15 "
           "applies";
  };
  // 2/1.5 means 2 per 1500 ms, and a re-send value of 0.5 means 500 ms. 64/0.001 gives a 1 ms
  // window, and an empty value counts as unset.
  const struct {
    const char* rate;
    const char* resend;
    PresenceRateLimit expected;
    std::vector<std::string> warnings;
  } cases[] = {
      {nullptr, nullptr, discord, {}},
      {"2/1.5", "0.5", {2, 1500, 500}, {}},
      {"64/0.001", nullptr, {64, 1, 15000}, {}},
      {"1/3600", "3600", {1, 3600000, 3600000}, {}},
      {nullptr, "0", {5, 20000, 0}, {}},
      {"", "", discord, {}},  // empty is not set
      // Not valid, or out of range: one warning each, and the default.
      {"abc", nullptr, discord, {rate("abc")}},
      {"1000/1", "x", discord, {rate("1000/1"), resend("x")}},
      {"0/1", "-1", discord, {rate("0/1"), resend("-1")}},
      {"65/1", "3600.001", discord, {rate("65/1"), resend("3600.001")}},
      {"5/20.0001", "1e3", discord, {rate("5/20.0001"), resend("1e3")}},
      {"5 per 20 s", "15 s", discord, {rate("5 per 20 s"), resend("15 s")}},
      // Each variable stands alone.
      {"5/3601", "0.25", {5, 20000, 250}, {rate("5/3601")}},
      {"3/1", "3601", {3, 1000, 15000}, {resend("3601")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.rate ? c.rate : "-") + " " + (c.resend ? c.resend : "-"));
    // The limit is read at Start, so each case begins from a fresh client.
    test_seam::ResetClient();
    mau::test::ScopedEnv rate_env("MAU_DISCORD_RATE_LIMIT",
                                  c.rate ? std::optional<std::string>(c.rate) : std::nullopt);
    mau::test::ScopedEnv resend_env("MAU_DISCORD_RESEND_AFTER",
                                    c.resend ? std::optional<std::string>(c.resend) : std::nullopt);
    LogLines log;
    RpcClient::Start(kApplicationId, nullptr, false, nullptr);
    RpcClient::Stop();
    const PresenceRateLimit limit = RpcClient::presence_rate_limit();
    EXPECT_EQ(limit.sends, c.expected.sends);
    EXPECT_EQ(limit.window_ms, c.expected.window_ms);
    EXPECT_EQ(limit.resend_after_ms, c.expected.resend_after_ms);
    // An empty prefix takes every line: a valid setting logs nothing, and an invalid one logs
    // exactly its warning.
    EXPECT_EQ(log.Starting(""), c.warnings);
  }

  // The caller's limit wins over the environment; one out of range changes nothing.
  test_seam::ResetClient();
  EXPECT_TRUE(RpcClient::SetPresenceRateLimit({3, 1000, 0}));
  // 0 sends is out of range, so this is refused and the 3 per 1000 ms set just before stays.
  EXPECT_FALSE(RpcClient::SetPresenceRateLimit({0, 1000, 0}));
  mau::test::ScopedEnv rate_env("MAU_DISCORD_RATE_LIMIT", "2/2");
  RpcClient::Start(kApplicationId, nullptr, false, nullptr);
  RpcClient::Stop();
  EXPECT_EQ(RpcClient::presence_rate_limit().sends, 3);
  EXPECT_EQ(RpcClient::presence_rate_limit().window_ms, 1000);
}

TEST_F(RpcClientTest, FramesInPiecesAreAssembled) {
  FakeDiscordOptions options;
  options.split_frames = true;
  options.ping_every = 2;
  StartDiscord(options);
  ConnectSubscribed();
  for (const char* state : {"one", "two", "three"}) {
    RpcClient::SetPresence(WithState(state));
    EXPECT_EQ(NextActivity().state, state);
  }
  ASSERT_TRUE(discord_->SendFrame(1, R"({"evt":"ACTIVITY_JOIN","data":{"secret":"marker"}})"));
  ASSERT_TRUE(test::WaitUntil([] { return test_seam::ReadMailboxes().join; }));
  RpcClient::DispatchCallbacks();
  // The client joined the pieces itself: one connection and no disconnection.
  EXPECT_THAT(Events::log, ElementsAre("ready", "join marker")) << "no disconnection";
  EXPECT_EQ(discord_->connection_count(), 1);
}

// On name 0, a listener that takes one handshake, sends only the first five bytes of a
// frame and then nothing, holding the connection open.
class FiveBytesThenSilence {
 public:
  explicit FiveBytesThenSilence(const std::string& directory) {
    std::string error;
    EXPECT_TRUE(server_.Listen(directory, 0, &error)) << error;
    thread_ = std::thread([this] {
      // Accept is polled in 20 ms steps so that the destructor's done_ can end the wait.
      while (!done_ && !server_.Accept(milliseconds(20))) {
      }
      unsigned char header[8];
      std::string payload;
      if (done_ || server_.Read(header, 8, seconds(5)) != fake_discord::IoResult::Ok) return;
      // Header bytes 4 and 5 are the low two bytes of the little-endian payload length, which is
      // enough for payloads under 64 KiB.
      payload.resize(header[4] | header[5] << 8);
      if (server_.Read(payload.data(), payload.size(), seconds(5)) != fake_discord::IoResult::Ok)
        return;
      const std::string ready = test::Frame(OP_FRAME, R"({"cmd":"DISPATCH","evt":"READY"})");
      // Sends five of READY's eight header bytes and no payload, then holds the connection open
      // without another byte until destroyed.
      if (server_.Write(ready.data(), 5)) handshaken_ = true;
      while (!done_) std::this_thread::sleep_for(milliseconds(10));
    });
  }
  ~FiveBytesThenSilence() {
    done_ = true;
    thread_.join();
  }
  bool handshaken() const { return handshaken_; }

 private:
  fake_discord::IpcServer server_;
  std::atomic<bool> done_{false};
  std::atomic<bool> handshaken_{false};
  std::thread thread_;
};

TEST_F(RpcClientTest, ASilentDiscordDoesNotHideAWorkingOne) {
  // Each pass runs the whole scenario, calling SetUp and TearDown itself so that the second pass
  // starts from the same state.
  for (const bool five_bytes : {false, true}) {
    SCOPED_TRACE(five_bytes ? "five bytes of a header, then silence" : "no answer at all");
    SetUp();
    // Name 0 takes the handshake and never completes READY; name 1 works.
    FakeDiscordOptions silent_options;
    silent_options.directory = ipc_.path();
    silent_options.silent = true;
    std::unique_ptr<FakeDiscord> silent;
    std::unique_ptr<FiveBytesThenSilence> partial;
    if (five_bytes) {
      partial = std::make_unique<FiveBytesThenSilence>(ipc_.path());
    } else {
      silent = std::make_unique<FakeDiscord>(silent_options);
      std::string error;
      ASSERT_TRUE(silent->Start(&error)) << error;
    }
    FakeDiscordOptions options;
    options.pipe_index = 1;
    StartDiscord(options);

    RpcEventHandlers handlers = Events::All();
    RpcClient::Start(kApplicationId, &handlers, false, nullptr);
    ASSERT_TRUE(test::WaitUntil([&] {
      // A zero timeout checks for the handshake without blocking the wait loop.
      return five_bytes ? partial->handshaken() : silent->WaitForFrame(milliseconds(0)).has_value();
    })) << "the handshake reached name 0";
    // The clock moves only once the client has timed its handshake and taken in what came.
    ASSERT_TRUE(WaitForState(RpcConnection::State::HandshakeSent));
    if (five_bytes) {
      // The client must hold the five bytes as a partial frame before the timeout is forced.
      ASSERT_TRUE(test::WaitUntil([] { return test_seam::PartialFrameBytes() == 5; }));
    }

    // Advancing only the timeout clock by the READY timeout ends the handshake on name 0, and the
    // client goes on to name 1.
    timeout_clock += RpcConnection::kReadyTimeoutMs * kTicksPerMs;
    ASSERT_TRUE(WaitForState(RpcConnection::State::Ready));
    RpcClient::SetPresence(WithState("found"));
    EXPECT_EQ(NextActivity().state, "found");
    RpcClient::DispatchCallbacks();
    EXPECT_THAT(Events::log, ElementsAre(five_bytes ? "disconnected 2 Partial data in frame"
                                                    : "disconnected 3 Handshake timed out",
                                         "ready"));

    // Lost and found again without another timeout: the working name comes first now.
    ASSERT_TRUE(discord_->DropConnection());
    EXPECT_TRUE(discord_->WaitForReady(2, seconds(10)));
    TearDown();
    Events::log.clear();
  }
}

TEST_F(RpcClientTest, AStalledDiscordHoldsNeitherStopNorTheConnection) {
  FakeDiscordOptions options;
  options.stall_after = 1;  // answers the handshake, then reads nothing more
  // The second connection stalls the same way.
  options.faults_on_every_connection = true;
  StartDiscord(options);
  ASSERT_TRUE(RpcClient::SetPresenceRateLimit({5, 0, 0}));  // no budget: fill the channel
  RpcEventHandlers handlers{};
  handlers.on_disconnected = &Events::Disconnected;
  // Presences until the channel takes no more and output stays in the client: how many
  // that takes depends on the platform's socket or pipe buffer.
  auto stuck = [] {
    // Stuck means output is still pending 100 ms after it was first seen.
    if (test_seam::OutputPending() == 0) return false;
    std::this_thread::sleep_for(milliseconds(100));
    return test_seam::OutputPending() != 0;
  };
  auto fill = [&] {
    for (int n = 0; n < 20000; ++n) {
      RpcClient::SetPresence(WithState(("presence " + std::to_string(n)).c_str()));
      std::this_thread::sleep_for(milliseconds(1));
      // Checked every 50 presences; 20000 presences with a 1 ms pause each bound the fill.
      if (n % 50 == 49 && stuck()) return;
    }
    FAIL() << "the channel never filled";
  };

  Connect(handlers);
  fill();
  const auto begin = std::chrono::steady_clock::now();
  RpcClient::Stop();
  const auto stop_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
  // The stop time is recorded as a test property.
  RecordProperty("stop_ms_with_stalled_peer", std::to_string(stop_ms));
  EXPECT_LT(stop_ms, 1000.0) << "Stop waited for the stalled peer";
  ASSERT_TRUE(discord_->DropConnection());  // it would not notice, reading nothing

  // Output that the peer does not take for the write timeout ends the connection.
  Connect(handlers);
  fill();
  EXPECT_EQ(test_seam::ConnectionState(), RpcConnection::State::Ready);
  // While output waits, advancing the timeout clock by the write timeout ends the connection with
  // code 3.
  timeout_clock += RpcConnection::kWriteTimeoutMs * kTicksPerMs;
  ASSERT_TRUE(test::WaitUntil([] { return test_seam::ReadMailboxes().disconnected; }));
  RpcClient::DispatchCallbacks();
  EXPECT_THAT(Events::log, ElementsAre("disconnected 3 Write timed out"));
}

TEST_F(RpcClientTest, AttemptsComeQuicklyForTenSecondsAfterALostConnection) {
  clock_runs = false;
  draws = {0.9999999};  // the back-off grows as fast as it can
  StartDiscord();
  Connect();
  const int64_t lost_at = clock_now;
  discord_->Stop();
  // The loss is counted from lost_at, where the clock stands.
  ASSERT_TRUE(WaitForState(RpcConnection::State::Closed));

  std::vector<int64_t> delays;
  for (int32_t attempt = 1; attempt <= 12; ++attempt) {
    test_seam::BackoffView view{};
    ASSERT_TRUE(WaitForAttempt(attempt, view)) << "attempt " << attempt;
    // Each delay is measured from the clock, which stands at the previous deadline.
    delays.push_back((view.next_attempt - clock_now) / kTicksPerMs);
    clock_now = view.next_attempt;
  }
  // Every second while Discord has been away for less than ten seconds, then the
  // back-off's own delay, which has grown meanwhile.
  EXPECT_EQ(clock_now - lost_at, (10 * 1000 + 60000 + 60000) * kTicksPerMs);
  // Attempt 1 is made at lost_at, and attempts 2 to 11 follow 1000 ms apart, the last at 10000 ms.
  // From there the grown back-off's 60000 applies twice, for 10000 + 60000 + 60000.
  EXPECT_THAT(delays, ElementsAre(1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 60000,
                                  60000));
}

}  // namespace
}  // namespace mau::discord
