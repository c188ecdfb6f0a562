// The socket transport's search for Discord and its POSIX-only behaviour. Only POSIX
// code belongs in this file.
#include "discord/posix/ipc_socket_posix.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "discord/ipc_connection.h"
#include "discord/rpc_connection.h"
#include "foreign_listener.h"
#include "ipc_server.h"
#include "ipc_test_support.h"

namespace mau::discord {
namespace {

using std::chrono::seconds;

// Records the path of every connect the transport makes; `refuse_with` (when not 0)
// is returned as the error of every connect.
struct ConnectRecorder {
  // Connect targets in call order, emptied by each new recorder. The replacement below captures
  // nothing, so it reaches this state only through these static members.
  static inline std::vector<std::string> paths;
  static inline int refuse_with = 0;
  static inline SocketCalls saved;

  ConnectRecorder() {
    paths.clear();
    refuse_with = 0;
    // Saved before the connect entry is replaced, so forwarding reaches the previous connect
    // rather than the replacement itself.
    saved = SocketCallTable();
    SocketCallTable().connect = [](int fd, const sockaddr* address, socklen_t length) {
      // The address is recorded before any refusal, so refused names appear in the paths as well.
      paths.push_back(reinterpret_cast<const sockaddr_un*>(address)->sun_path);
      if (refuse_with != 0) {
        errno = refuse_with;
        return -1;
      }
      return saved.connect(fd, address, length);
    };
  }
  // Restoring the whole table makes a recorder built inside a loop body last one case. Two
  // recorders alive at once would share the same static state.
  ~ConnectRecorder() { SocketCallTable() = saved; }
};

constexpr uid_t kOwnUid = 1000;

// What a peer's credentials say.
struct PeerAnswer {
  // The defaults describe a peer of this same user with full-size credentials, which is the answer
  // every later peer gets.
  uid_t uid = kOwnUid;
  int error = 0;                     // getsockopt fails with it, when not 0
  // Any value other than sizeof(ucred) makes the credentials look cut short; 4 yields the
  // four-byte log line in the peer test.
  socklen_t length = sizeof(ucred);  // the size getsockopt reports
};

// Replaces the peer check's calls: this process runs as uid kOwnUid; the first peer asked
// about after NextOpen answers as `first` says, every later one as this user.
struct PeerCredentials {
  using Answer = PeerAnswer;
  static inline Answer first;
  static inline int asked = 0;
  static inline SocketCalls saved;

  PeerCredentials() {
    // Starts from a zero count and the default answer, so an answer left by an earlier test cannot
    // reach this one.
    NextOpen({});
    saved = SocketCallTable();
    // Pins this process's user to kOwnUid, so the transport's comparison does not depend on who
    // runs the tests.
    SocketCallTable().geteuid = [] { return kOwnUid; };
    SocketCallTable().getsockopt = [](int fd, int level, int name, void* value, socklen_t* length) {
      // The real call runs first, so real failures pass through unchanged. Only a successful
      // SO_PEERCRED read on SOL_SOCKET is rewritten.
      const int result = saved.getsockopt(fd, level, name, value, length);
      if (result != 0 || level != SOL_SOCKET || name != SO_PEERCRED) return result;
      // Only rewritten reads are counted. The first after NextOpen gets `first` and every later
      // one the default, so `first` {1001} refuses name 0 and lets name 1 pass.
      const Answer answer = ++asked == 1 ? first : Answer{};
      if (answer.error != 0) {
        errno = answer.error;
        return -1;
      }
      // Only uid is overwritten; the other fields stay as the real call filled them.
      static_cast<ucred*>(value)->uid = answer.uid;
      *length = answer.length;
      return 0;
    };
  }
  ~PeerCredentials() { SocketCallTable() = saved; }

  // Called after construction to choose the answer for the next Open; it also restarts the count.
  static void NextOpen(Answer answer) {
    first = answer;
    asked = 0;
  }
};

TEST(IpcSocketTest, DirectoryIsTheFirstExistingOfTheUsualVariables) {
  mau::test::TempDir a;
  mau::test::TempDir b;
  // A path inside a real directory that was never created: the variable is set but names nothing
  // usable.
  const std::string missing = a.str() + "/missing";
  const struct {
    const char* name;
    std::optional<std::string> xdg, tmpdir, tmp, temp;
    std::string expected;
  } cases[] = {
      {"runtime directory first", a.str(), b.str(), std::nullopt, std::nullopt, a.str()},
      {"missing directory skipped", missing, std::nullopt, b.str(), std::nullopt, b.str()},
      {"empty value skipped", std::string(), std::nullopt, std::nullopt, b.str(), b.str()},
      {"none set", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "/tmp"},
  };
  // Each case sets or unsets all four variables, so no value from an earlier case can decide a
  // later one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    mau::test::ScopedEnv xdg("XDG_RUNTIME_DIR", c.xdg);
    mau::test::ScopedEnv tmpdir("TMPDIR", c.tmpdir);
    mau::test::ScopedEnv tmp("TMP", c.tmp);
    mau::test::ScopedEnv temp("TEMP", c.temp);
    EXPECT_EQ(DiscordSocketDirectory(), c.expected);
  }
}

TEST(IpcSocketTest, PathsArePlainThenFlatpakThenSnap) {
  // The base already ends in a slash, and the names follow it directly without a second one.
  const std::vector<std::string> paths = DiscordSocketPaths("/run/user/1000/");
  // Ten digits in each of three places: the plain directory, the Flatpak app directory and
  // snap.discord, in that order.
  ASSERT_EQ(paths.size(), 30u);
  EXPECT_EQ(paths[0], "/run/user/1000/discord-ipc-0");
  EXPECT_EQ(paths[9], "/run/user/1000/discord-ipc-9");
  EXPECT_EQ(paths[10], "/run/user/1000/app/com.discordapp.Discord/discord-ipc-0");
  EXPECT_EQ(paths[29], "/run/user/1000/snap.discord/discord-ipc-9");

  // Names that do not fit a socket address are left out.
  EXPECT_EQ(DiscordSocketPaths("/" + std::string(90, 'd')).size(), 10u);
  // With a 91-character base, the plain names are 105 characters, the Snap names 118 and the
  // Flatpak names 132, so only the plain ten fit. With a 121-character base even the plain names,
  // at 135, do not.
  EXPECT_THAT(DiscordSocketPaths("/" + std::string(120, 'd')), ::testing::IsEmpty());
}

TEST(IpcSocketTest, MissingAndRefusedNamesMoveOnToTheNext) {
  test::PrivateIpcDirectory ipc;
  // A stale socket file on digit 0: bound once, nobody listens there.
  {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, (ipc.path() + "/discord-ipc-0").c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Closing the socket leaves the bound file behind, so connecting to name 0 finds a socket file
    // with no listener and is refused.
    close(fd);
  }
  fake_discord::IpcServer server;
  std::string error;
  ASSERT_TRUE(server.Listen(ipc.path(), 3, &error)) << error;

  // Made after the server listens, so only the connects of Open are recorded. Name 0 refuses,
  // names 1 and 2 have no file, and name 3 answers.
  ConnectRecorder recorder;
  IpcConnection connection;
  ASSERT_EQ(connection.Open(0), 3);
  EXPECT_THAT(ConnectRecorder::paths,
              ::testing::ElementsAre(ipc.path() + "/discord-ipc-0", ipc.path() + "/discord-ipc-1",
                                     ipc.path() + "/discord-ipc-2", ipc.path() + "/discord-ipc-3"));
  // The connection Open reported really reached the server on name 3.
  EXPECT_TRUE(server.Accept(seconds(5)));
}

TEST(IpcSocketTest, SearchStartsAtTheGivenNameAndWrapsAround) {
  test::PrivateIpcDirectory ipc;
  fake_discord::IpcServer two;
  fake_discord::IpcServer five;
  std::string error;
  ASSERT_TRUE(two.Listen(ipc.path(), 2, &error)) << error;
  ASSERT_TRUE(five.Listen(ipc.path(), 5, &error)) << error;
  ASSERT_EQ(IpcConnection::NameCount(), 30);
  // With 30 names the start wraps modulo 30. From 6 the search tries 6 to 29 and then 0, 1 and 2,
  // which is 27 names; from 28 it tries 28, 29, 0, 1, 2; 33 starts at 3 and reaches 5 on the third
  // try.
  const struct {
    int first;
    int connected;
    size_t tried;
  } cases[] = {{0, 2, 3}, {2, 2, 1}, {3, 5, 3}, {6, 2, 27}, {28, 2, 5}, {33, 5, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    // A new recorder per case empties the paths, so each count covers that case's Open alone.
    ConnectRecorder recorder;
    IpcConnection connection;
    EXPECT_EQ(connection.Open(c.first), c.connected);
    EXPECT_EQ(ConnectRecorder::paths.size(), c.tried);
  }
}

TEST(IpcSocketTest, ListenerThatTakesNoConnectionNowIsPassedOver) {
  test::PrivateIpcDirectory ipc;
  // A listener on digit 0 that never accepts, its backlog filled up.
  const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, (ipc.path() + "/discord-ipc-0").c_str());
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 0), 0);
  std::vector<int> waiting;
  // Fills the backlog with non-blocking connects until one fails with EAGAIN; the bound of 100
  // ends the test if it never fills.
  for (;;) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ASSERT_EQ(errno, EAGAIN);
      close(fd);
      break;
    }
    waiting.push_back(fd);
    ASSERT_LT(waiting.size(), 100u);
  }
  fake_discord::IpcServer server;
  std::string error;
  ASSERT_TRUE(server.Listen(ipc.path(), 1, &error)) << error;

  IpcConnection connection;
  // Name 0 exists and listens but cannot take a connection now, and Open must settle on name 1
  // instead of waiting there.
  EXPECT_EQ(connection.Open(0), 1);
  // Closed only after Open, so name 0 stays full throughout.
  for (const int fd : waiting) close(fd);
  close(listener);
}

TEST(IpcSocketTest, FindsAFlatpakDiscord) {
  test::PrivateIpcDirectory ipc;
  const std::string flatpak = ipc.path() + "/app/com.discordapp.Discord";
  // mkdir makes no parents, so app is created before the Flatpak directory inside it.
  ASSERT_EQ(mkdir((ipc.path() + "/app").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(flatpak.c_str(), 0700), 0);
  fake_discord::IpcServer server;
  std::string error;
  // Name 0 in the Flatpak directory is index 10 of the search list.
  ASSERT_TRUE(server.Listen(flatpak, 0, &error)) << error;

  ConnectRecorder recorder;
  IpcConnection connection;
  ASSERT_EQ(connection.Open(0), 10);
  // Ten plain names with no socket, then Flatpak name 0.
  EXPECT_EQ(ConnectRecorder::paths.size(), 11u);
  EXPECT_TRUE(server.Accept(seconds(5)));
}

// A socket this user may not connect to (another user's, made with the usual umask) is
// passed over, for this user's Discord may listen on a later name; other errors end the
// search.
TEST(IpcSocketTest, ConnectErrorsThatPassOverANameAndThoseThatEndTheSearch) {
  test::PrivateIpcDirectory ipc;
  // EACCES and EPERM let the search go on through all 30 names, while EINTR stops it at the first.
  const struct {
    int error;
    size_t tried;
  } cases[] = {
      {EACCES, static_cast<size_t>(IpcConnection::NameCount())},
      {EPERM, static_cast<size_t>(IpcConnection::NameCount())},
      {EINTR, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::strerror(c.error));
    ConnectRecorder recorder;
    ConnectRecorder::refuse_with = c.error;
    IpcConnection connection;
    // Every connect is refused, so Open fails in every case, and only the number of names tried
    // tells the errors apart.
    EXPECT_EQ(connection.Open(0), -1);
    EXPECT_FALSE(connection.IsOpen());
    EXPECT_EQ(ConnectRecorder::paths.size(), c.tried);
  }
}

TEST(IpcSocketTest, PeerMustBeThisUserBeforeAnythingIsWritten) {
  const struct {
    const char* name;
    PeerCredentials::Answer peer;
    int connected;
    const char* logged;  // after "discord-ipc-0 at <path>"; null: nothing
  } cases[] = {
      {"this user's peer", {}, 0, nullptr},
      {"another user's peer is passed over",
       {1001},
       1,
       " is served by another user (uid 1001); skipped"},
      {"credentials that cannot be read",
       {kOwnUid, ENOPROTOOPT},
       1,
       ": the user serving it cannot be read (Protocol not available); skipped"},
      {"credentials of another size",
       {kOwnUid, 0, 4},
       1,
       ": the user serving it cannot be read (4 bytes of credentials); skipped"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh directory per case, with servers on names 0 and 1, so passing over name 0 always
    // leaves a working name 1.
    test::PrivateIpcDirectory ipc;
    fake_discord::IpcServer zero;
    fake_discord::IpcServer one;
    std::string error;
    ASSERT_TRUE(zero.Listen(ipc.path(), 0, &error)) << error;
    ASSERT_TRUE(one.Listen(ipc.path(), 1, &error)) << error;
    PeerCredentials credentials;
    // Set after the constructor reset the answer. It governs the peer check of name 0, the first
    // name tried.
    PeerCredentials::NextOpen(c.peer);
    test::CapturedLog log;

    IpcConnection connection;
    EXPECT_EQ(connection.Open(0), c.connected);
    // This user's peer: Open stays on name 0 and nothing is logged.
    if (c.logged == nullptr) {
      EXPECT_THAT(log.messages(), ::testing::IsEmpty());
    } else {
      const std::string zero_path = ipc.path() + "/discord-ipc-0";
      EXPECT_THAT(log.messages(),
                  ::testing::ElementsAre("discord-ipc-0 at " + zero_path + c.logged));
      // The refused connection was made, and closed without a byte.
      ASSERT_TRUE(zero.Accept(seconds(5)));
      // Reading Closed rather than a byte shows the client left name 0 without writing anything.
      char byte;
      EXPECT_EQ(zero.Read(&byte, 1, seconds(5)), fake_discord::IoResult::Closed);
    }
  }
}

TEST(IpcSocketTest, RefusalIsLoggedOncePerNameAndReason) {
  test::PrivateIpcDirectory ipc;
  fake_discord::IpcServer server;
  std::string error;
  ASSERT_TRUE(server.Listen(ipc.path(), 0, &error)) << error;
  PeerCredentials credentials;
  test::CapturedLog log;
  const std::string refused =
      "discord-ipc-0 at " + ipc.path() + "/discord-ipc-0 is served by another user (uid ";
  const struct {
    const char* name;
    uid_t peer;
    const char* logged;  // the uid in the new line; null: no new line
  } steps[] = {
      {"another user", 1001, "1001"},
      {"the same user again, a few seconds later", 1001, nullptr},
      {"a third user", 1002, "1002"},
      {"this user: connected", kOwnUid, nullptr},
      {"the second user back after this user served the name", 1001, "1001"},
  };
  IpcConnection connection;  // one for all steps, as the client keeps it
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    // Each step is judged only on the lines it produced itself.
    log.Clear();
    PeerCredentials::NextOpen({step.peer});
    // Only name 0 listens, so a refused peer leaves Open with -1.
    EXPECT_EQ(connection.Open(0), step.peer == kOwnUid ? 0 : -1);
    connection.Close();
    // Each Open connected to name 0 once, and accepting here confirms it before the next step
    // connects again.
    ASSERT_TRUE(server.Accept(seconds(5)));
    // A repeat for the same name and uid is silent. A different uid logs again, and so does the
    // same uid once this user has served the name in between.
    if (step.logged == nullptr) {
      EXPECT_THAT(log.messages(), ::testing::IsEmpty());
    } else {
      EXPECT_THAT(log.messages(), ::testing::ElementsAre(refused + step.logged + "); skipped"));
    }
  }
}

// A real listener of another user where Discord's socket would be, as any local user can
// put one in a shared /tmp: it is connected to, found out and left without the handshake.
TEST(IpcSocketTest, ListenerOfAnotherUserGetsNoHandshake) {
  // Unavailable gives a reason when no listener of another user can be started here, and the test
  // is skipped with that reason.
  if (const std::string why = test::ForeignListener::Unavailable(); !why.empty()) {
    GTEST_SKIP() << why;
  }
  test::PrivateIpcDirectory ipc;
  test::ForeignListener impostor;
  std::string error;
  ASSERT_TRUE(impostor.Start(ipc.path(), 0, &error)) << error;
  test::CapturedLog log;

  // Each of the two Opens below tries name 0 first, so the impostor is connected to twice.
  RpcConnection connection("901274638105567233");
  connection.Open();
  EXPECT_EQ(connection.state(), RpcConnection::State::Closed) << "only the impostor listens";
  fake_discord::IpcServer discord;
  ASSERT_TRUE(discord.Listen(ipc.path(), 1, &error)) << error;
  connection.Open();
  EXPECT_EQ(connection.state(), RpcConnection::State::HandshakeSent);
  ASSERT_TRUE(discord.Accept(seconds(5)));
  char header[8];
  EXPECT_EQ(discord.Read(header, sizeof header, seconds(5)), fake_discord::IoResult::Ok);
  // The first header byte is the low byte of the opcode, 0 for the handshake.
  EXPECT_EQ(header[0], 0) << "the handshake went to discord-ipc-1";

  // Both of the impostor's connections are ended by the client without a byte. The log holds one
  // line because the second refusal repeats the same name and uid.
  EXPECT_TRUE(test::WaitUntil([&] { return impostor.hang_ups() == 2; }))
      << impostor.hang_ups() << " of " << impostor.connections() << " connections ended";
  EXPECT_EQ(impostor.connections(), 2);
  EXPECT_EQ(impostor.bytes(), 0);
  EXPECT_THAT(log.messages(),
              ::testing::ElementsAre("discord-ipc-0 at " + ipc.path() +
                                     "/discord-ipc-0 is served by another user (uid " +
                                     std::to_string(test::ForeignListener::kUid) + "); skipped"));
}

TEST(IpcSocketTest, WritingToAVanishedPeerFailsWithoutASignal) {
  test::PrivateIpcDirectory ipc;
  fake_discord::IpcServer server;
  std::string error;
  ASSERT_TRUE(server.Listen(ipc.path(), 0, &error)) << error;
  IpcConnection connection;
  ASSERT_EQ(connection.Open(0), 0);
  ASSERT_TRUE(server.Accept(seconds(5)));
  server.Stop();

  // Without MSG_NOSIGNAL, SIGPIPE would end this test program here.
  const std::string bytes(64 * 1024, 'x');
  EXPECT_EQ(connection.Send(bytes.data(), bytes.size()), -1);
  char header[8];
  // Once the peer is gone both calls report -1, and the connection ends up closed.
  EXPECT_EQ(connection.Receive(header, sizeof header), -1);
  EXPECT_FALSE(connection.IsOpen());
}

TEST(IpcSocketTest, ReceiveTakesWhatHasArrivedAndSeesAPeerThatHungUp) {
  test::PrivateIpcDirectory ipc;
  fake_discord::IpcServer server;
  std::string error;
  ASSERT_TRUE(server.Listen(ipc.path(), 0, &error)) << error;
  IpcConnection connection;
  ASSERT_EQ(connection.Open(0), 0);
  ASSERT_TRUE(server.Accept(seconds(5)));
  char header[8];
  // Receive does not wait: with nothing sent yet it returns 0, not -1.
  EXPECT_EQ(connection.Receive(header, sizeof header), 0) << "nothing waiting";
  ASSERT_TRUE(server.Write("\x01\x00\x00", 3));
  // Returns the 3 bytes that arrived, though 8 were asked for.
  EXPECT_EQ(connection.Receive(header, sizeof header), 3);
  EXPECT_EQ(connection.Receive(header, sizeof header), 0);
  EXPECT_TRUE(connection.IsOpen()) << "the rest may still come";

  // The rest never comes: the peer is gone.
  server.CloseClient();
  // A peer that hung up gives -1 and a closed connection, unlike a peer that has merely sent
  // nothing yet, which gives 0.
  EXPECT_EQ(connection.Receive(header, sizeof header), -1);
  EXPECT_FALSE(connection.IsOpen());
}

}  // namespace
}  // namespace mau::discord
