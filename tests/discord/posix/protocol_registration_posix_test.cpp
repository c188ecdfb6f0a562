// URL-protocol registration through XDG desktop entries. Only POSIX code belongs in this
// file.
#include "discord/posix/protocol_registration_posix.h"

#include <sys/stat.h>

#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>

#include "discord/protocol_registration.h"
#include "discord/rpc_client.h"
#include "discord/rpc_client_test_seam.h"
#include "ipc_test_support.h"
#include "platform/process_info.h"
#include "support/test_support.h"

namespace mau::discord {
namespace {

using ::testing::HasSubstr;

// Builds the whole desktop entry expected for `id`. `exec` goes in as given, so callers pass an
// Exec value already quoted and escaped.
std::string Entry(const std::string& exec, const std::string& id = "123") {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=URL:Run game " +
         id +
         " protocol\n"
         "NoDisplay=true\n"
         "Exec=" +
         exec +
         "\n"
         "MimeType=x-scheme-handler/discord-" +
         id + ";\n";
}

class ProtocolRegistrationTest : public ::testing::Test {
 protected:
  // Reads the entry from applications under the temporary data home. The tests expect an empty
  // string where no entry may be written.
  std::string EntryFile(const std::string& id = "123") const {
    return mau::test::ReadFile(data_home_.path() / "applications" / ("discord-" + id + ".desktop"));
  }

  // Puts a stand-in xdg-mime on the PATH that writes its arguments into a file.
  void InstallXdgMime() {
    // The script writes its arguments as one line into bin_/args, and the mode lets the PATH
    // lookup run it.
    const auto script = bin_.path() / "xdg-mime";
    std::ofstream(script) << "#!/bin/sh\necho \"$@\" > \"" << (bin_.path() / "args").string()
                          << "\"\n";
    chmod(script.c_str(), 0755);
  }
  std::string XdgMimeArguments() const { return mau::test::ReadFile(bin_.path() / "args"); }

  mau::test::TempDir data_home_;
  mau::test::TempDir bin_;
  // Declared after the directories they name, so they are set after those exist and restored
  // before those are removed.
  mau::test::ScopedEnv data_home_env_{"XDG_DATA_HOME", data_home_.str()};
  mau::test::ScopedEnv path_env_{"PATH", bin_.str()};  // no real xdg-mime runs
};

TEST_F(ProtocolRegistrationTest, EntryLaunchesTheRunningProgram) {
  char path[4096];
  // The entry's Exec must be this test program's own path, quoted as DesktopExecArgument quotes
  // it.
  ASSERT_TRUE(ReadExecutablePath(path, sizeof path));
  RegisterUrlProtocol("123", nullptr);
  EXPECT_EQ(EntryFile(), Entry(DesktopExecArgument(path)));
  RegisterUrlProtocol("123", "");
  EXPECT_EQ(EntryFile(), Entry(DesktopExecArgument(path))) << "an empty command is no command";
  RegisterUrlProtocol("123", "   ");
  EXPECT_EQ(EntryFile(), Entry(DesktopExecArgument(path))) << "nor is one of spaces";
}

// Each argument of the command reaches the program as given: a desktop entry reader takes
// "\\" as one backslash, and then a quoted "\\" as one again, and "%%" as "%".
TEST_F(ProtocolRegistrationTest, EntryLaunchesTheGivenCommand) {
  const struct {
    const char* command;
    const char* exec;
  } cases[] = {
      {"/opt/mau/game --from-discord", "/opt/mau/game --from-discord"},
      {"C:\\game\\run.exe", R"("C:\\\\game\\\\run.exe")"},
      {"/opt/game --arg=100%u", "/opt/game --arg=100%%u"},
      {R"("/home/me/My Games/run" --name "" $HOME)",
       R"("/home/me/My Games/run" --name "" "\\$HOME")"},
      {"  game   --twice  ", "game --twice"},
  };
  // Each expected Exec is the command's arguments, each passed through DesktopExecArgument and
  // joined by single spaces. The spaces around and between words are dropped, the name with a
  // space keeps its quotes, and the empty argument stays as "".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    RegisterUrlProtocol("901274638105567233", c.command);
    EXPECT_EQ(EntryFile("901274638105567233"), Entry(c.exec, "901274638105567233"));
  }
}

TEST_F(ProtocolRegistrationTest, SteamGameLaunchesThroughSteam) {
  RegisterSteamGame("123", "42");
  EXPECT_EQ(EntryFile(), Entry("xdg-open steam://rungameid/42"));
}

TEST_F(ProtocolRegistrationTest, XdgMimeMakesTheEntryTheDefaultHandler) {
  InstallXdgMime();
  RegisterUrlProtocol("123", "game");
  // The trailing newline comes from echo, not from the arguments.
  EXPECT_EQ(XdgMimeArguments(), "default discord-123.desktop x-scheme-handler/discord-123\n");
}

TEST_F(ProtocolRegistrationTest, DataHomeDefaultsToTheHomeDirectory) {
  // With XDG_DATA_HOME unset, the entry goes to .local/share under HOME, here the same temporary
  // directory.
  mau::test::ScopedEnv no_data_home("XDG_DATA_HOME", std::nullopt);
  mau::test::ScopedEnv home("HOME", data_home_.str());
  RegisterUrlProtocol("123", "game");
  EXPECT_EQ(
      mau::test::ReadFile(data_home_.path() / ".local/share/applications/discord-123.desktop"),
      Entry("game"));
}

TEST_F(ProtocolRegistrationTest, FailuresPrintOneLine) {
  const std::string file = (data_home_.path() / "file").string();
  std::ofstream(file) << "not a directory";
  // A regular file as data home makes creating the applications directory fail. Ids with a slash,
  // empty ids and 32-character ids are refused, and so is a command spanning two lines.
  const struct {
    const char* name;
    const char* id;
    const char* command;
    const char* data_home;
    const char* line;
  } cases[] = {
      {"data home is a file", "123", "game", file.c_str(), "Error creating key\n"},
      {"id with a slash", "../123", "game", nullptr, "Error converting application id\n"},
      {"empty id", "", "game", nullptr, "Error converting application id\n"},
      {"id too long", "12345678901234567890123456789012", "game", nullptr,
       "Error converting application id\n"},
      {"command over two lines", "123", "game\nrm -rf", nullptr, "Error writing command\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A null data_home keeps the fixture's directory, which is where EntryFile looks.
    mau::test::ScopedEnv data_home("XDG_DATA_HOME",
                                   c.data_home ? std::string(c.data_home) : data_home_.str());
    ::testing::internal::CaptureStderr();
    RegisterUrlProtocol(c.id, c.command);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line);
    EXPECT_EQ(EntryFile(), "");
  }
}

TEST_F(ProtocolRegistrationTest, ClientStartRegistersWhenAsked) {
  test::PrivateIpcDirectory ipc;  // no Discord to find
  // The fourth argument is a Steam id; when registration is asked for, an empty one falls back to
  // the running program.
  RpcClient::Start("123", nullptr, false, nullptr);
  RpcClient::Stop();
  EXPECT_EQ(EntryFile(), "") << "not asked";
  RpcClient::Start("123", nullptr, true, "42");
  RpcClient::Stop();
  EXPECT_EQ(EntryFile(), Entry("xdg-open steam://rungameid/42"));
  RpcClient::Start("123", nullptr, true, "");
  RpcClient::Stop();
  EXPECT_THAT(EntryFile(), HasSubstr("Exec=/")) << "no Steam id: the running program";
  // This fixture has no TearDown of its own, so the client is reset here.
  test_seam::ResetClient();
}

TEST(DesktopExecArgumentTest, QuotesAndEscapes) {
  const struct {
    const char* argument;
    const char* expected;
  } cases[] = {
      {"/usr/bin/game", "/usr/bin/game"},
      {"/home/me/My Games/run", "\"/home/me/My Games/run\""},
      {"/opt/100%/game", "/opt/100%%/game"},
      {"/opt/$HOME/\"x\"", "\"/opt/\\\\$HOME/\\\\\"x\\\\\"\""},
      {"/opt/a\\b", "\"/opt/a\\\\\\\\b\""},
      {"", "\"\""},
  };
  for (const auto& c : cases) EXPECT_EQ(DesktopExecArgument(c.argument), c.expected) << c.argument;
}

}  // namespace
}  // namespace mau::discord
