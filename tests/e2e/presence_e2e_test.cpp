// The built plug-in library in the reference host, against the Discord stand-in over a
// real socket (POSIX) or named pipe (Windows): the presence Discord receives for each
// chat presence the host publishes.
#include <rapidjson/document.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "../discord/foreign_listener.h"
#include "../discord/ipc_test_support.h"
#include "fake_discord_core.h"
#include "host_runtime.h"
#include "resource_store.h"
#include "session_script.h"
#include "support/test_support.h"

namespace mau {
namespace {

using fake_discord::FakeDiscord;
using fake_discord::ReceivedActivity;
using namespace std::chrono_literals;

// Every Publish in these tests goes to this chat presence URI.
constexpr const char* kChat = "/mau-chat/v1/me";
// The presence switch. The steps below show that deleting it, or giving a value that is not a
// boolean, counts as on.
constexpr const char* kEnabled = "/mau-platform-config/v1/namespaces/DiscordRP/IsEnabled";

// Set by the build as a macro; the fixture copies its resources and resources-ja folders.
std::filesystem::path ExamplesDir() { return MAU_EXAMPLES_DIR; }

// A chat presence value as the host publishes it.
std::string Chat(const char* status, const char* queue = "", const char* champion = "",
                 const char* map = "", const char* stamp = "0", const char* game = "") {
  // The arguments are pasted in without escaping, so they must hold no quote or backslash. The
  // defaults give empty fields and a stamp of "0".
  return std::string(R"({"name": "Wandering Lantern", "availability": "dnd", "mau": {)") +
         R"("gameStatus": ")" + status + R"(", "gameQueueType": ")" + queue + R"(", "gameId": ")" +
         game + R"(", "championId": ")" + champion + R"(", "mapId": ")" + map +
         R"(", "timeStamp": ")" + stamp + R"("}})";
}

class PresenceEndToEnd : public ::testing::Test {
 protected:
  PresenceEndToEnd() {
    // Runs after every member, store_ and host_ included, has been built, but before any test
    // body. The plug-in is loaded later, in StartHost, on the resources copied here.
    std::filesystem::copy(ExamplesDir() / "resources", resources_.path(),
                          std::filesystem::copy_options::recursive);
  }
  // The destructor body runs before any member is destroyed, so the host loop ends while discord_
  // and log_ still exist.
  ~PresenceEndToEnd() override { host_.Stop(); }

  // Replaces a resource file before the host starts.
  void WriteResource(const std::string& uri, const std::string& json) {
    // substr(1) drops the leading slash: "/mau-chat/v1/me" becomes <temp>/mau-chat/v1/me.json.
    // trunc replaces the copied file.
    std::ofstream(resources_.path() / (uri.substr(1) + ".json"), std::ios::trunc) << json;
  }
  void RemoveResource(const std::string& uri) {
    std::filesystem::remove(resources_.path() / (uri.substr(1) + ".json"));
  }

  // Starts the stand-in, or starts it again after Stop: a Discord that restarts. Options,
  // when given, replace those of the stand-in that has not started yet.
  void StartDiscord(std::optional<fake_discord::FakeDiscordOptions> options = std::nullopt) {
    if (options) {
      options->directory = ipc_.path();
      discord_ = std::make_unique<FakeDiscord>(*options);
    }
    std::string error;
    // ASSERT_TRUE ends only this helper; callers go on even if the start failed.
    ASSERT_TRUE(discord_->Start(&error)) << error;
  }
  bool StartHost() {
    std::string error;
    // A load failure is recorded as a test failure and reported as false, so callers can ASSERT on
    // it.
    if (!host_.Load(MAU_PLUGIN_PATH, &error)) {
      ADD_FAILURE() << error;
      return false;
    }
    const bool started = host_.Start();
    // Gives start-up 50 ms of the host loop before returning, whether or not Start succeeded.
    Pump(50ms);
    return started;
  }

  // Runs the host's loop (timers, the plug-in's Discord callbacks) for a while.
  void Pump(std::chrono::milliseconds duration) { host_.RunUntil(host::Clock::now() + duration); }

  void Publish(const std::string& uri, const std::string& json) {
    // A step names a URI and carries either a JSON body or the remove flag; Apply hands it to the
    // host at once.
    host::SessionStep step;
    step.uri = uri;
    step.dataJson = json;
    host_.Apply(step);
  }
  void Delete(const std::string& uri) {
    host::SessionStep step;
    step.uri = uri;
    // remove turns the step into a deletion of the resource, with no body.
    step.remove = true;
    host_.Apply(step);
  }

  // The next SET_ACTIVITY Discord receives, keeping the host's loop running meanwhile.
  std::optional<ReceivedActivity> NextActivity(std::chrono::milliseconds timeout = 10s) {
    // Non-blocking checks alternate with 10 ms of host loop, because the plug-in's callbacks run
    // only inside Pump. A blocking wait would stall the very sender being waited for.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (auto activity = discord_->WaitForActivity(0ms)) return activity;
      Pump(10ms);
    }
    // One last check after the deadline catches an activity produced by the final pump.
    return discord_->WaitForActivity(0ms);
  }
  // True when no SET_ACTIVITY arrives within the time.
  bool NoActivityFor(std::chrono::milliseconds duration) {
    // There is one check after the whole pump, so any activity sent at any point in the wait makes
    // this false.
    Pump(duration);
    return !discord_->WaitForActivity(0ms).has_value();
  }

  bool Logged(std::string_view text) {
    // The host's log callback appends under the same lock.
    std::lock_guard lock(logLock_);
    for (const std::string& line : log_) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  // Declared first, so its path is ready when discord_'s initializer reads it.
  discord::test::PrivateIpcDirectory ipc_;
  // The plug-in sends each presence at once: these tests follow every change. The rate
  // limit has its own test.
  test::ScopedEnv noRateLimit_{"MAU_DISCORD_RATE_LIMIT", "5/0"};
  // Like noRateLimit_, this is set before host_ is built and stays set for the whole test.
  test::ScopedEnv noResend_{"MAU_DISCORD_RESEND_AFTER", "0"};
  test::TempDir resources_;
  std::unique_ptr<FakeDiscord> discord_ = std::make_unique<FakeDiscord>([&] {
    fake_discord::FakeDiscordOptions options;
    options.directory = ipc_.path();
    return options;
  }());
  host::ResourceStore store_{resources_.path()};
  std::mutex logLock_;
  std::vector<std::string> log_;
  // The level argument is ignored; each line is kept for Logged.
  host::HostRuntime host_{store_, [this](int, std::string_view text) {
                            std::lock_guard lock(logLock_);
                            log_.emplace_back(text);
                          }};
};

// What Discord shows for one activity; "cleared" when the presence was removed.
std::string Card(const ReceivedActivity& a) {
  // A removed presence shows as "cleared" with no fields.
  if (a.cleared) return "cleared";
  std::string card = "state=" + a.state + " | details=" + a.details +
                     " | start=" + std::to_string(a.start) + " | image=" + a.large_image +
                     " | text=" + a.large_text;
  // A non-empty error joins the string, so an expected card without it fails when Discord replied
  // with an error.
  if (!a.error.empty()) card += " | ERROR " + a.error;
  return card;
}

TEST_F(PresenceEndToEnd, PresenceFollowsTheChatPresence) {
  StartDiscord();
  ASSERT_TRUE(StartHost());
  auto first = NextActivity();
  ASSERT_TRUE(first) << "the start-up sends a reset while out of game";
  EXPECT_EQ(Card(*first), "cleared");

  struct Step {
    const char* name;
    std::string uri;
    std::optional<std::string> json;  // nullopt: delete the resource
    std::optional<std::string> card;  // nullopt: nothing is sent
  };
  // The steps run in order, each starting from the state the previous one left. Stamps are
  // milliseconds cut to seconds: "1765339200999" gives start=1765339200, and "5000" gives start=5.
  const Step steps[] = {
      {"in queue: start time, queue and map", kChat,
       Chat("inQueue", "RANKED_SOLO_5x5", "", "11", "1765339200999"),
       "state=Looking for a match | details=Gloamwood Crossing (Ranked) | start=1765339200 | "
       "image=logo | text="},
      {"the same state again sends nothing", kChat,
       Chat("inQueue", "RANKED_SOLO_5x5", "", "11", "1765339200999"), std::nullopt},
      {"champion select: no start time, champion shown", kChat,
       Chat("championSelect", "RANKED_SOLO_5x5", "3", "11", "1765339260000"),
       "state=Choosing a champion | details=Gloamwood Crossing (Ranked) | start=0 | "
       "image=champ_moonwarden | text=Moon Warden"},
      {"a champion swapped in champion select is shown", kChat,
       Chat("championSelect", "RANKED_SOLO_5x5", "4", "11", "1765339260000"),
       "state=Choosing a champion | details=Gloamwood Crossing (Ranked) | start=0 | "
       "image=champ_quillon | text=Quillon"},
      {"in game with the new champion", kChat,
       Chat("inGame", "RANKED_SOLO_5x5", "4", "11", "1765339335000", "4711"),
       "state=In a match | details=Gloamwood Crossing (Ranked) | start=1765339335 | "
       "image=champ_quillon | text=Quillon"},
      {"unknown champion falls back to the logo; queue alone", kChat,
       Chat("inGame", "NONE", "9999", "", "1765339400000"),
       "state=In a match | details=Custom Game | start=1765339400 | image=logo | text="},
      {"unknown status and map: lines left out", kChat,
       Chat("tutorial", "XCUSTOM", "", "77", "1765339400000"),
       "state= | details= | start=0 | image=logo | text="},
      {"hosting_ statuses are hosting", kChat,
       Chat("hosting_practice_tool", "CUSTOM", "", "21", "1765341000000"),
       "state=Hosting a lobby | details=Saltmarsh Ruins (Custom Game) | start=0 | image=logo | "
       "text="},
      {"a deleted chat presence changes nothing", kChat, std::nullopt, std::nullopt},
      {"switching presence off clears at once", kEnabled, "false", "cleared"},
      {"chat changes while off stay cleared", kChat, Chat("inGame", "ARAM_5x5", "", "12", "5000"),
       "cleared"},
      {"deleting the switch turns presence back on at once", kEnabled, std::nullopt,
       "state=In a match | details=Frostspire Bridge (All Random Arena) | start=5 | image=logo | "
       "text="},
      {"a switch value that is not a boolean means on: no change, nothing sent", kEnabled,
       "\"yes\"", std::nullopt},
      {"out of game clears", kChat, Chat("outOfGame"), "cleared"},
  };
  for (const Step& step : steps) {
    // SCOPED_TRACE names the step in every failure inside this iteration.
    SCOPED_TRACE(step.name);
    if (step.json) {
      Publish(step.uri, *step.json);
    } else {
      Delete(step.uri);
    }
    // A step with a card waits for the next activity; a step without one requires 300 ms of
    // silence.
    if (step.card) {
      auto activity = NextActivity();
      ASSERT_TRUE(activity) << "no SET_ACTIVITY";
      EXPECT_EQ(Card(*activity), *step.card);
      // No sent activity carries an instance flag, an end time or a small image.
      EXPECT_FALSE(activity->instance);
      EXPECT_EQ(activity->end, 0);
      EXPECT_EQ(activity->small_image, "");
    } else {
      EXPECT_TRUE(NoActivityFor(300ms));
    }
  }
  // on_ready comes with the first one-second callback tick after READY, which may still
  // be ahead when the steps are done.
  EXPECT_TRUE(discord::test::WaitUntil(
      [&] {
        Pump(10ms);
        return Logged("Discord RPC ready.");
      },
      5s));
  EXPECT_TRUE(Logged("Discord: setting state to \"In a match\""));
}

TEST_F(PresenceEndToEnd, DiscordStartingLateGetsTheWaitingPresence) {
  // Written before the host starts, so the plug-in has an in-game presence from start-up and no
  // Discord to send it to.
  WriteResource(kChat, Chat("inGame", "NORMAL_DRAFT", "2", "30", "1765339335000"));
  ASSERT_TRUE(StartHost());
  // 300 ms of host loop with no listener.
  Pump(300ms);
  StartDiscord();
  // A longer wait than the default, because the plug-in must find the new listener on its own.
  auto activity = NextActivity(15s);
  ASSERT_TRUE(activity);
  EXPECT_EQ(Card(*activity),
            "state=In a match | details=The Ember Vault (Normal) | start=1765339335 | "
            "image=champ_brannoc | text=Brannoc");
}

TEST_F(PresenceEndToEnd, DiscordRestartingMidGameGetsThePresenceBackAtOnce) {
  StartDiscord();
  ASSERT_TRUE(StartHost());
  ASSERT_TRUE(NextActivity());  // the start-up reset
  Publish(kChat, Chat("inGame", "BOT_5x5", "1", "11", "1765339335000"));
  auto before = NextActivity();
  ASSERT_TRUE(before);
  EXPECT_EQ(before->connection, 1);

  // Discord goes away for a few seconds and comes back: the latest presence is sent again.
  discord_->Stop();
  // The host loop keeps running while Discord is gone.
  Pump(3s);
  StartDiscord();
  const auto listening = std::chrono::steady_clock::now();
  auto restored = NextActivity();
  const double restoreMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - listening)
          .count();
  // Kept as a test-report property and printed for the log.
  RecordProperty("restoreMsAfterRestart", std::to_string(restoreMs));
  std::printf("presence back %.0f ms after Discord listened again\n", restoreMs);
  ASSERT_TRUE(restored);
  EXPECT_EQ(restored->connection, 2);
  // The payload is byte for byte the one sent before the restart: the latest presence is resent as
  // it was.
  EXPECT_EQ(restored->payload, before->payload);

  Publish(kChat, Chat("inGame", "BOT_5x5", "1", "11", "1765339999000"));
  auto after = NextActivity();
  ASSERT_TRUE(after);
  EXPECT_EQ(after->connection, 2);
  EXPECT_EQ(Card(*after),
            "state=In a match | details=Gloamwood Crossing (Versus Bots) | start=1765339999 | "
            "image=champ_orla | text=Orla the Tidecaller");
  EXPECT_TRUE(Logged("Discord RPC: disconnected ("));
}

// A listener of another user on discord-ipc-0, as any local user can put one in a shared
// /tmp before Discord starts: it gets not one byte, and the presence goes to the Discord on
// discord-ipc-1.
TEST_F(PresenceEndToEnd, ImpostorOfAnotherUserGetsNothing) {
  // A non-empty reason means a listener of another user cannot be set up here; the test is skipped
  // with that reason.
  if (const std::string why = discord::test::ForeignListener::Unavailable(); !why.empty()) {
    GTEST_SKIP() << why;
  }
  discord::test::ForeignListener impostor;
  std::string error;
  // The impostor listens on index 0 in the same private directory.
  ASSERT_TRUE(impostor.Start(ipc_.path(), 0, &error)) << error;
  fake_discord::FakeDiscordOptions options;
  options.pipe_index = 1;
  StartDiscord(options);
  ASSERT_TRUE(StartHost());
  auto first = NextActivity();
  ASSERT_TRUE(first);
  EXPECT_EQ(Card(*first), "cleared");
  Publish(kChat, Chat("inGame", "NORMAL_DRAFT", "2", "30", "1765339335000"));
  auto activity = NextActivity();
  ASSERT_TRUE(activity);
  EXPECT_EQ(Card(*activity),
            "state=In a match | details=The Ember Vault (Normal) | start=1765339335 | "
            "image=champ_brannoc | text=Brannoc");

  EXPECT_GE(impostor.connections(), 1) << "the client did try discord-ipc-0";
  EXPECT_TRUE(
      discord::test::WaitUntil([&] { return impostor.hang_ups() == impostor.connections(); }));
  EXPECT_EQ(impostor.bytes(), 0);
  EXPECT_TRUE(Logged("discord-ipc-0 at " + ipc_.path() +
                     "/discord-ipc-0 is served by another user (uid " +
                     std::to_string(discord::test::ForeignListener::kUid) + "); skipped"));
}

TEST_F(PresenceEndToEnd, BurstOfChangesEndsOnTheLatestStateUnderDiscordsRateLimit) {
  // Discord's limit, in a short window: 3 activities a second, the plug-in keeping to it.
  fake_discord::FakeDiscordOptions options;
  options.rate_limit_count = 3;
  options.rate_limit_window = 1000ms;
  StartDiscord(options);
  // Set after the fixture's overrides and before StartHost, so the plug-in starts with these
  // values; both are undone when the test ends.
  test::ScopedEnv rate("MAU_DISCORD_RATE_LIMIT", "3/1");
  test::ScopedEnv resend("MAU_DISCORD_RESEND_AFTER", "0.75");
  ASSERT_TRUE(StartHost());

  const char* statuses[] = {"inQueue", "championSelect", "inGame"};
  std::string last;
  for (int i = 0; i < 12; ++i) {
    // Each change is a minute later: i = 11 gives 1765339200000 + 660000 = 1765339860000, and last
    // drops the three millisecond digits, leaving 1765339860.
    const std::string stamp = std::to_string(1765339200000LL + i * 60000LL);
    last = stamp.substr(0, stamp.size() - 3);
    Publish(kChat, Chat(statuses[i % 3], "ARAM_5x5", "", "12", stamp.c_str()));
    // Only 5 ms between changes, so the twelve come within about 60 ms.
    Pump(5ms);
  }
  // Chat status inGame (the last one, 11 % 3 == 2) shows its start time.
  const std::string expected =
      "state=In a match | details=Frostspire Bridge (All Random Arena) | "
      "start=" +
      last + " | image=logo | text=";
  // Three seconds leaves room for any state still held back to be sent.
  Pump(3s);
  std::vector<ReceivedActivity> activities;
  while (auto activity = discord_->WaitForActivity(0ms)) activities.push_back(*activity);
  int ignored = 0;
  std::optional<ReceivedActivity> shown;
  // What Discord shows is the last activity it accepted; refused ones and ones with an error are
  // skipped.
  for (const ReceivedActivity& activity : activities) {
    if (activity.rate_limited) {
      ++ignored;
    } else if (activity.error.empty()) {
      shown = activity;
    }
  }
  // The 13 counts the twelve publishes plus the start-up reset.
  std::printf("%zu activities sent for 13 changes, %d ignored for the rate limit\n",
              activities.size(), ignored);
  ASSERT_TRUE(shown);
  EXPECT_EQ(Card(*shown), expected);
  // Fewer than 13 means some in-between states were never sent.
  EXPECT_LT(activities.size(), 13u) << "the burst is not sent change by change";
}

TEST_F(PresenceEndToEnd, NoLocalizedStringsMeansNoStart) {
  // With the strings resource gone, StartHost must fail.
  RemoveResource("/mau-game-data/assets/v1/discord_strings");
  StartDiscord();
  EXPECT_FALSE(StartHost());
  EXPECT_TRUE(Logged("Could not get localized strings from game data!"));
  EXPECT_TRUE(NoActivityFor(500ms));
  // A count of 0 means the plug-in never connected.
  EXPECT_EQ(discord_->connection_count(), 0) << "the Discord client never starts";
}

TEST_F(PresenceEndToEnd, LongLocalizedTextsAreCutAtWholeCharacters) {
  // Overwrites the copied example files with those from resources-ja.
  std::filesystem::copy(
      ExamplesDir() / "resources-ja", resources_.path(),
      std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
  // 50 three-byte characters: 150 bytes, cut to 42 characters (126 bytes), not 128 bytes.
  std::string tower;
  for (int i = 0; i < 50; ++i) tower += "\xE5\xA1\x94";  // 塔
  WriteResource("/mau-game-data/assets/v1/discord_strings",
                R"({"Disc_Pres_State_inGame": ")" + tower + R"(", "Disc_Pres_Map_11": ")" + tower +
                    R"(", "Disc_Pres_QueueType_RANKED": "ランク戦"})");
  StartDiscord();
  ASSERT_TRUE(StartHost());
  // The start-up reset.
  ASSERT_TRUE(NextActivity());
  Publish(kChat, Chat("inGame", "RANKED", "", "11", "1000"));
  auto activity = NextActivity();
  ASSERT_TRUE(activity);
  EXPECT_EQ(activity->error, "") << "Discord accepts the texts";
  // Byte 126 ends the 42nd character; a 43rd would end at byte 129, past 128.
  EXPECT_EQ(activity->state, tower.substr(0, 126));
  // The map text (126 bytes) and " (" fill the 128 bytes of the details line.
  EXPECT_EQ(activity->details, tower.substr(0, 126) + " (");
}

// Game data that real clients do produce (texts of one character or thousands, bytes that
// are not UTF-8, time stamps that are no time) still gives cards Discord accepts.
TEST_F(PresenceEndToEnd, EveryCardIsOneDiscordAccepts) {
  const std::string tower = "\xE5\xA1\x94";  // one CJK character
  // The championSelect text ends in a byte that is not UTF-8, and the inQueue text is 300 ASCII
  // characters.
  WriteResource("/mau-game-data/assets/v1/discord_strings",
                R"({"Disc_Pres_State_inGame": ")" + tower +
                    "\", \"Disc_Pres_State_championSelect\": \"Choosing\xFF\","
                    R"( "Disc_Pres_State_inQueue": ")" +
                    std::string(300, 'q') +
                    R"(", "Disc_Pres_Map_11": "Gloamwood Crossing",)"
                    R"( "Disc_Pres_QueueType_RANKED": "Ranked"})");
  // Five champions: names of 1, 200 and 20,000 characters, one name with a byte that is not UTF-8,
  // and one used for the swap. Per the cards below, "Quill" gives champ_quill, while the
  // 20,000-character alias gives logo.
  WriteResource("/mau-game-data/assets/v1/champion-summary",
                R"([{"id": 1, "name": "Q", "alias": "Quill"},)"
                R"( {"id": 2, "name": ")" +
                    std::string(200, 'N') +
                    R"(", "alias": "Longname"},)"
                    R"( {"id": 3, "name": ")" +
                    std::string(20000, 'x') + R"(", "alias": ")" + std::string(20000, 'a') +
                    "\"}, {\"id\": 4, \"name\": \"Bad\xFF"
                    "Name\", \"alias\": \"Bad\"},"
                    R"( {"id": 5, "name": "Swapped In", "alias": "SwappedIn"}])");
  StartDiscord();
  ASSERT_TRUE(StartHost());
  ASSERT_TRUE(NextActivity());  // the start-up reset

  // The expected cards add zwsp after one-character texts and show fffd where a byte is not UTF-8.
  const std::string zwsp = "\xE2\x80\x8B";
  const std::string fffd = "\xEF\xBF\xBD";
  const std::string details = "Gloamwood Crossing (Ranked)";
  const struct {
    const char* name;
    std::string chat;
    std::string card;
  } steps[] = {
      {"one-character state and champion name",
       Chat("inGame", "RANKED", "1", "11", "1765339200999"),
       "state=" + tower + zwsp + " | details=" + details +
           " | start=1765339200 | image=champ_quill | text=Q" + zwsp},
      {"a name of 200 characters; a negative time stamp",
       Chat("inGame", "RANKED", "2", "11", "-5000"),
       "state=" + tower + zwsp + " | details=" + details +
           " | start=0 | image=champ_longname | text=" + std::string(128, 'N')},
      {"name and alias of 20,000 characters; a 23-digit time stamp",
       Chat("inGame", "RANKED", "3", "11", "12345678901234567890123"),
       "state=" + tower + zwsp + " | details=" + details +
           " | start=0 | image=logo | text=" + std::string(128, 'x')},
      {"a byte that is not UTF-8 in the strings and in a name",
       Chat("championSelect", "RANKED", "4", "11", "0"),
       "state=Choosing" + fffd + " | details=" + details +
           " | start=0 | image=champ_bad | text=Bad" + fffd + "Name"},
      {"a champion swap", Chat("championSelect", "RANKED", "5", "11", "0"),
       "state=Choosing" + fffd + " | details=" + details +
           " | start=0 | image=champ_swappedin | text=Swapped In"},
      {"a localized state of 300 characters", Chat("inQueue", "RANKED", "", "11", "5000"),
       "state=" + std::string(128, 'q') + " | details=" + details +
           " | start=5 | image=logo | text="},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    Publish(kChat, step.chat);
    auto activity = NextActivity();
    ASSERT_TRUE(activity) << "no SET_ACTIVITY";
    EXPECT_EQ(Card(*activity), step.card);
  }
  EXPECT_FALSE(Logged("Discord RPC: error")) << "no ERROR reply reached the plug-in";
  EXPECT_EQ(discord_->error_reply_count(), 0);
  int commands = 0;
  // Walks every frame received; only opcode 1 frames are counted as commands.
  while (auto frame = discord_->WaitForFrame(0ms)) {
    if (frame->opcode != 1) continue;
    ++commands;
    rapidjson::Document document;
    // kParseValidateEncodingFlag makes the parse fail on any byte sequence that is not UTF-8.
    document.Parse<rapidjson::kParseValidateEncodingFlag>(frame->payload.c_str(),
                                                          frame->payload.size());
    EXPECT_FALSE(document.HasParseError()) << "not JSON in UTF-8: " << frame->payload;
  }
  // Six steps plus the start-up reset.
  EXPECT_EQ(commands, 7);
}

TEST_F(PresenceEndToEnd, TenThousandChangesLeaveMemoryWhereItWas) {
  StartDiscord();
  ASSERT_TRUE(StartHost());
  const char* statuses[] = {"inQueue", "championSelect", "inGame", "hosting_practice_tool"};
  const char* queues[] = {"RANKED_SOLO_5x5", "NORMAL_DRAFT", "ARAM_5x5", "BOT_INTRO", "NONE"};
  const char* maps[] = {"11", "12", "21", "30"};
  int sequence = 0;
  // sequence keeps counting across calls, so the long run goes on where the short one stopped.
  // Champion ids run from 1 to 17, and each list is cycled by index.
  auto play = [&](int count) {
    for (int i = 0; i < count; ++i, ++sequence) {
      const std::string champion = std::to_string(sequence % 17 + 1);
      const std::string stamp = std::to_string(1765339200000LL + sequence * 1000LL);
      Publish(kChat, Chat(statuses[sequence % 4], queues[sequence % 5], champion.c_str(),
                          maps[sequence % 4], stamp.c_str()));
      // Every 100th change (i = 0, 100, 200, ...) runs the host loop for 1 ms. The 500 ms pump
      // after the loop lets the last changes finish.
      if (i % 100 == 0) Pump(1ms);
    }
    Pump(500ms);
  };
  // Bytes still held: allocated minus freed.
  auto inUse = [](const MemoryStats& s) { return s.bytesAllocated - s.bytesFreed; };

  // The 20 changes come first, so the baseline already includes what the first presences allocate.
  play(20);
  const MemoryStats afterShort = host_.Stats();
  play(10000);
  const MemoryStats afterLong = host_.Stats();
  RecordProperty("bytesInUseAfterShort", std::to_string(inUse(afterShort)));
  RecordProperty("bytesInUseAfterLong", std::to_string(inUse(afterLong)));
  RecordProperty("peakBytesInUse", std::to_string(afterLong.peakBytesInUse));
  std::printf("bytes in use after 20 changes %llu, after 10,020 %llu; peak %llu\n",
              static_cast<unsigned long long>(inUse(afterShort)),
              static_cast<unsigned long long>(inUse(afterLong)),
              static_cast<unsigned long long>(afterLong.peakBytesInUse));
  // Bytes in use do not grow over 10,000 more changes.
  EXPECT_LE(inUse(afterLong), inUse(afterShort));
  // 1u << 20 is 1,048,576 bytes.
  EXPECT_LT(afterLong.peakBytesInUse, 1u << 20);
  // More than 10,000 new allocations show the changes were really handled.
  EXPECT_GT(afterLong.allocations, afterShort.allocations + 10000) << "the changes were handled";
}

}  // namespace
}  // namespace mau
