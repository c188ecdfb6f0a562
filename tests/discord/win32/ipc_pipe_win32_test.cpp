// The named-pipe transport's search for Discord. Only Win32 code belongs in this file.
#include "discord/win32/ipc_pipe_win32.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

#include "discord/ipc_connection.h"
#include "ipc_server.h"
#include "ipc_test_support.h"

namespace mau::discord {
namespace {

using ::testing::ElementsAre;

// Builds the full pipe path the transport opens for one digit. For example, PipeName(3) gives
// \\?\pipe\discord-ipc-3. It has to match the transport's names character for character, because
// the tests compare whole vectors of names.
std::wstring PipeName(int digit) { return L"\\\\?\\pipe\\discord-ipc-" + std::to_wstring(digit); }

// Records the names the transport opens and waits for, and can make them busy or fail.
struct PipeRecorder {
  // These members are static because the hooks are plain WINAPI function pointers with no object
  // to carry state. Each test reads and sets them directly by class name.
  static inline std::vector<std::wstring> opened;
  static inline std::vector<std::pair<std::wstring, DWORD>> waited;
  static inline int busy_times = 0;   // how many opens report ERROR_PIPE_BUSY first
  static inline DWORD fail_with = 0;  // an error every open reports, when not 0
  static inline bool wait_succeeds = true;
  static inline PipeCalls saved;

  // Clears what a previous test left behind. It saves the table before installing its hooks, so
  // CreateFile can fall through to the call that was there before, and the destructor can put that
  // call back.
  PipeRecorder() {
    opened.clear();
    waited.clear();
    busy_times = 0;
    fail_with = 0;
    wait_succeeds = true;
    saved = PipeCallTable();
    PipeCallTable().create_file = &CreateFile;
    PipeCallTable().wait_named_pipe = &WaitNamedPipe;
  }
  // Restores the whole saved table. That also undoes any entry a test set by hand, such as
  // read_file in FailedReadClosesThePipe.
  ~PipeRecorder() { PipeCallTable() = saved; }

  // Every attempt is recorded before anything else happens. busy_times is checked before
  // fail_with. For example, with busy_times 2 the first two opens report ERROR_PIPE_BUSY and the
  // third reaches the real call.
  static HANDLE WINAPI CreateFile(LPCWSTR name, DWORD access, DWORD share,
                                  LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                                  HANDLE model) {
    opened.emplace_back(name);
    if (busy_times > 0) {
      --busy_times;
      SetLastError(ERROR_PIPE_BUSY);
      return INVALID_HANDLE_VALUE;
    }
    if (fail_with != 0) {
      SetLastError(fail_with);
      return INVALID_HANDLE_VALUE;
    }
    return saved.create_file(name, access, share, security, disposition, flags, model);
  }

  // Returns at once instead of waiting. On failure it sets ERROR_SEM_TIMEOUT as the last error.
  static BOOL WINAPI WaitNamedPipe(LPCWSTR name, DWORD timeout) {
    waited.emplace_back(name, timeout);
    if (!wait_succeeds) SetLastError(ERROR_SEM_TIMEOUT);
    return wait_succeeds ? TRUE : FALSE;
  }
};

// The pipe servers of these tests run in this process, as this user. ServerChecks makes the
// first check of a server after NextOpen go otherwise: a pipe of another owner, a server of
// another user, or one of the check's calls failing; later checks use the real calls.
enum class Failing { None, ServerProcessId, OpenProcess, OwnToken, ServerToken, TokenUser };

// Who the pipe's owner is, as GetSecurityInfo answers.
enum class Owner { Unreadable, Real, ThisUser, OtherUser, Administrators };

struct ServerCheckScript {
  bool other_user = false;  // the server's token names S-1-5-21-1-2-3-1001
  Failing failing = Failing::None;
  DWORD error = 0;                  // of the failing call
  Owner owner = Owner::Unreadable;  // the server process decides
};

// Writes S-1-5-21-1-2-3-1001, another user's SID, to `sid` (room for five parts).
void WriteOtherUserSid(PSID sid) {
  // InitializeSid sets five sub-authorities and the loop then fills them. The caller's buffer
  // needs at least GetSidLengthRequired(5) bytes.
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  const DWORD parts[] = {21, 1, 2, 3, 1001};
  InitializeSid(sid, &nt, 5);
  for (BYTE i = 0; i < 5; ++i) *GetSidSubAuthority(sid, i) = parts[i];
}

// A check is counted each time this process's own token is opened. Only check 1 after NextOpen
// follows the script, so any retry or later search within the same NextOpen sees the real answers.
struct ServerChecks {
  static inline ServerCheckScript script;
  static inline int checks = 0;
  static inline HANDLE server_token = nullptr;
  static inline PipeCalls saved;

  // The table saved here is copied after the fixture's PipeRecorder installed its hooks. Calls
  // that reach the real functions still pass through the recorder.
  ServerChecks() {
    NextOpen({});
    saved = PipeCallTable();
    PipeCallTable().get_security_info = &GetSecurityInfo;
    PipeCallTable().get_named_pipe_server_process_id = &ServerProcessId;
    PipeCallTable().open_process = &OpenProcess;
    PipeCallTable().open_process_token = &OpenProcessToken;
    PipeCallTable().get_token_information = &GetTokenInformation;
  }
  ~ServerChecks() { PipeCallTable() = saved; }

  // Setting checks back to 0 makes the next search's first check the scripted one again.
  static void NextOpen(const ServerCheckScript& next) {
    script = next;
    checks = 0;
  }
  // Whether the scripted call fails now: in the first check only.
  static bool Fails(Failing call) {
    // Sets the scripted error as the last error, so the transport's message reports that error
    // code.
    if (checks != 1 || script.failing != call) return false;
    SetLastError(script.error);
    return true;
  }

  // The owner as scripted, in a block the caller frees with LocalFree, as the real call's.
  static DWORD WINAPI GetSecurityInfo(HANDLE pipe, SE_OBJECT_TYPE type, SECURITY_INFORMATION what,
                                      PSID* owner, PSID* group, PACL* dacl, PACL* sacl,
                                      PSECURITY_DESCRIPTOR* descriptor) {
    // Outside check 1, or with Owner::Real, the real answer is used. Inside check 1 the scripted
    // owner is returned.
    if (checks != 1 || script.owner == Owner::Real) {
      return saved.get_security_info(pipe, type, what, owner, group, dacl, sacl, descriptor);
    }
    if (script.owner == Owner::Unreadable) return ERROR_ACCESS_DENIED;
    // The block is zero-filled by LPTR and handed back as both the owner and the descriptor. The
    // caller's single LocalFree of the descriptor therefore frees the SID as well.
    const PSID sid = LocalAlloc(LPTR, SECURITY_MAX_SID_SIZE);
    DWORD size = SECURITY_MAX_SID_SIZE;
    if (script.owner == Owner::OtherUser) {
      WriteOtherUserSid(sid);
    } else if (script.owner == Owner::Administrators) {
      // size is the room in sid going in, and the SID's length coming out.
      CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, sid, &size);
    } else {
      // Reads this user's SID through the saved calls, not the hooks, so this lookup neither bumps
      // checks nor clears server_token.
      HANDLE token = nullptr;
      alignas(TOKEN_USER) BYTE user[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
      DWORD needed = 0;
      saved.open_process_token(GetCurrentProcess(), TOKEN_QUERY, &token);
      saved.get_token_information(token, TokenUser, user, sizeof user, &needed);
      CloseHandle(token);
      CopySid(SECURITY_MAX_SID_SIZE, sid, reinterpret_cast<TOKEN_USER*>(user)->User.Sid);
    }
    *owner = sid;
    *descriptor = sid;
    return ERROR_SUCCESS;
  }
  static BOOL WINAPI ServerProcessId(HANDLE pipe, PULONG process_id) {
    return Fails(Failing::ServerProcessId)
               ? FALSE
               : saved.get_named_pipe_server_process_id(pipe, process_id);
  }
  static HANDLE WINAPI OpenProcess(DWORD access, BOOL inherit, DWORD process_id) {
    return Fails(Failing::OpenProcess) ? nullptr : saved.open_process(access, inherit, process_id);
  }
  // Each check starts with this process's own user.
  static BOOL WINAPI OpenProcessToken(HANDLE process, DWORD access, PHANDLE token) {
    const bool own = process == GetCurrentProcess();
    if (own) {
      ++checks;
      server_token = nullptr;  // a handle value of an earlier check may come back for another
    }
    if (Fails(own ? Failing::OwnToken : Failing::ServerToken)) return FALSE;
    const BOOL opened = saved.open_process_token(process, access, token);
    // Remembers the server's token handle so GetTokenInformation can tell it apart from this
    // process's own token.
    if (opened && !own) server_token = *token;
    return opened;
  }
  static BOOL WINAPI GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS kind, LPVOID buffer,
                                         DWORD length, PDWORD needed) {
    // The real call runs first, so the buffer holds a valid TOKEN_USER before the SID is replaced.
    const bool server = token == server_token;
    if (server && Fails(Failing::TokenUser)) return FALSE;
    if (!saved.get_token_information(token, kind, buffer, length, needed)) return FALSE;
    if (server && checks == 1 && script.other_user && kind == TokenUser) {
      // S-1-5-21-1-2-3-1001 after the TOKEN_USER, which points to it.
      const PSID sid = static_cast<BYTE*>(buffer) + sizeof(TOKEN_USER);
      // The replacement SID sits right after the TOKEN_USER in the caller's buffer, so the buffer
      // must hold both.
      if (length < sizeof(TOKEN_USER) + GetSidLengthRequired(5)) return FALSE;
      WriteOtherUserSid(sid);
      // The TOKEN_USER is repointed at the written SID. The caller then reads S-1-5-21-1-2-3-1001
      // as the server's user.
      static_cast<TOKEN_USER*>(buffer)->User.Sid = sid;
    }
    return TRUE;
  }
};

// Simulates the server hanging up mid-read.
BOOL WINAPI FailingRead(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED) {
  SetLastError(ERROR_BROKEN_PIPE);
  return FALSE;
}

// Each instance of a server's pipe takes one client; Accept makes the next instance.
class IpcPipeTest : public ::testing::Test {
 protected:
  // The empty first argument and the index pick the pipe name discord-ipc-<index> on which the
  // server listens.
  void Listen(fake_discord::IpcServer& server, int index) {
    std::string error;
    ASSERT_TRUE(server.Listen("", index, &error)) << error;
  }
  void Listen(int index) { Listen(server_, index); }

  // Members are destroyed in reverse order. connection_ closes first, then recorder_ restores the
  // call table, and server_ goes last.
  fake_discord::IpcServer server_;
  PipeRecorder recorder_;
  IpcConnection connection_;
};

// Digits 0 to 2 have no server, so each open fails and the search moves on until digit 3 answers.
TEST_F(IpcPipeTest, MissingNamesMoveOnToTheNextDigit) {
  Listen(3);
  ASSERT_EQ(connection_.Open(0), 3);
  EXPECT_THAT(PipeRecorder::opened,
              ElementsAre(PipeName(0), PipeName(1), PipeName(2), PipeName(3)));
  EXPECT_TRUE(server_.Accept(std::chrono::seconds(5)));
}

// With no server at all, each of the ten names 0 to 9 is tried once, and the connection stays
// closed.
TEST_F(IpcPipeTest, NoPipeAtAllFailsAfterTenNames) {
  EXPECT_EQ(connection_.Open(0), -1);
  EXPECT_FALSE(connection_.IsOpen());
  EXPECT_EQ(PipeRecorder::opened.size(), 10u);
}

TEST_F(IpcPipeTest, SearchStartsAtTheGivenNameAndWrapsAround) {
  fake_discord::IpcServer five;
  Listen(2);
  Listen(five, 5);
  const struct {
    int first;
    int connected;
    size_t tried;
  } cases[] = {{0, 2, 3}, {3, 5, 3}, {6, 2, 7}, {12, 2, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    PipeRecorder::opened.clear();
    IpcConnection connection;
    EXPECT_EQ(connection.Open(c.first), c.connected);
    EXPECT_EQ(PipeRecorder::opened.size(), c.tried);
    // Taking the client makes the server's next instance wait for the next one.
    EXPECT_TRUE((c.connected == 2 ? server_ : five).Accept(std::chrono::seconds(5)));
  }
}

TEST_F(IpcPipeTest, BusyNameIsWaitedForBrieflyOnce) {
  fake_discord::IpcServer one;
  Listen(0);
  Listen(one, 1);
  const struct {
    const char* name;
    int busy_times;
    bool wait_succeeds;
    std::vector<std::wstring> opened;
    int connected;
  } cases[] = {
      {"busy, then free", 1, true, {PipeName(0), PipeName(0)}, 0},
      {"busy after the wait: the next name", 2, true, {PipeName(0), PipeName(0), PipeName(1)}, 1},
      {"the wait fails: the next name", 1, false, {PipeName(0), PipeName(1)}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PipeRecorder::opened.clear();
    PipeRecorder::waited.clear();
    PipeRecorder::busy_times = c.busy_times;
    PipeRecorder::wait_succeeds = c.wait_succeeds;
    IpcConnection connection;
    EXPECT_EQ(connection.Open(0), c.connected);
    EXPECT_EQ(PipeRecorder::opened, c.opened);
    EXPECT_THAT(PipeRecorder::waited, ElementsAre(std::make_pair(PipeName(0), kBusyPipeWaitMs)));
    EXPECT_TRUE((c.connected == 0 ? server_ : one).Accept(std::chrono::seconds(5)));
  }
}

// Another user's pipe lets others read at most: it is passed over, for this user's Discord
// may listen on a later name; other errors end the search.
TEST_F(IpcPipeTest, OpenErrorsThatPassOverANameAndThoseThatEndTheSearch) {
  const struct {
    DWORD error;
    size_t tried;
  } cases[] = {{ERROR_ACCESS_DENIED, 10}, {ERROR_INVALID_NAME, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    PipeRecorder::opened.clear();
    PipeRecorder::fail_with = c.error;
    IpcConnection connection;
    EXPECT_EQ(connection.Open(0), -1);
    EXPECT_EQ(PipeRecorder::opened.size(), c.tried);
    EXPECT_FALSE(connection.IsOpen());
  }
}

TEST_F(IpcPipeTest, ServerMustRunAsThisUserWhereThatCanBeChecked) {
  const std::string process = std::to_string(GetCurrentProcessId());
  const std::string unchecked =
      ": the user of its server (process " + process + ") cannot be checked";
  const struct {
    const char* name;
    ServerCheckScript script;
    int connected;
    std::string logged;  // after "discord-ipc-0 at \\?\pipe\discord-ipc-0"; empty: nothing
  } cases[] = {
      {"this user's server", {}, 0, ""},
      {"the pipe's owner as the system reports it", {false, Failing::None, 0, Owner::Real}, 0, ""},
      {"a pipe this user owns: its server's process is not needed",
       {false, Failing::OpenProcess, ERROR_ACCESS_DENIED, Owner::ThisUser},
       0,
       ""},
      {"a pipe another user owns is passed over, whoever its server",
       {false, Failing::None, 0, Owner::OtherUser},
       1,
       " is owned by another user (SID S-1-5-21-1-2-3-1001); skipped"},
      {"a pipe of the administrators: its server's user decides",
       {true, Failing::None, 0, Owner::Administrators},
       1,
       " is served by another user (SID S-1-5-21-1-2-3-1001, process " + process + "); skipped"},
      {"another user's server is passed over",
       {true},
       1,
       " is served by another user (SID S-1-5-21-1-2-3-1001, process " + process + "); skipped"},
      {"no server process id",
       {false, Failing::ServerProcessId, ERROR_NOT_SUPPORTED},
       0,
       ": the user of its server cannot be checked (GetNamedPipeServerProcessId failed with "
       "error 50); connecting anyway"},
      {"no access to the server process",
       {false, Failing::OpenProcess, ERROR_ACCESS_DENIED},
       0,
       unchecked + " (OpenProcess failed with error 5); connecting anyway"},
      {"no access to its token",
       {false, Failing::ServerToken, ERROR_ACCESS_DENIED},
       0,
       unchecked + " (OpenProcessToken failed with error 5); connecting anyway"},
      {"its token's user unreadable",
       {false, Failing::TokenUser, ERROR_INSUFFICIENT_BUFFER},
       0,
       unchecked + " (GetTokenInformation failed with error 122); connecting anyway"},
      {"this process's own user unreadable",
       {false, Failing::OwnToken, ERROR_ACCESS_DENIED},
       0,
       unchecked +
           ": this process's own user cannot be read (OpenProcessToken failed with error 5); "
           "connecting anyway"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh servers on digits 0 and 1 for each case keep accepted clients from one case out of the
    // next.
    fake_discord::IpcServer zero;
    fake_discord::IpcServer one;
    Listen(zero, 0);
    Listen(one, 1);
    // Declared after the fixture's recorder, so its saved table includes the recorder's hooks. Its
    // destructor at the end of each iteration restores them.
    ServerChecks checks;
    test::CapturedLog log;
    IpcConnection connection;  // one for both searches, as the client keeps it
    for (const char* search : {"first search", "the same again: said once"}) {
      SCOPED_TRACE(search);
      // Each search re-arms the script, so the same failure happens twice. The log must still hold
      // one message, which shows that the connection reports a given refusal only once.
      ServerChecks::NextOpen(c.script);
      EXPECT_EQ(connection.Open(0), c.connected);
      if (c.connected == 1) {
        // A refused pipe was still opened and then closed. Server zero's instance lost its client,
        // and no new client arrives within the five seconds.
        EXPECT_FALSE(zero.Accept(std::chrono::seconds(5))) << "the refused client came and went";
      }
      EXPECT_TRUE((c.connected == 0 ? zero : one).Accept(std::chrono::seconds(5)));
      // Closing lets the second search open a pipe again with the same connection object.
      connection.Close();
    }
    if (c.logged.empty()) {
      EXPECT_THAT(log.messages(), ::testing::IsEmpty());
    } else {
      EXPECT_THAT(log.messages(),
                  ElementsAre("discord-ipc-0 at \\\\?\\pipe\\discord-ipc-0" + c.logged));
    }
  }
}

TEST_F(IpcPipeTest, FailedReadClosesThePipe) {
  Listen(0);
  ASSERT_EQ(connection_.Open(0), 0);
  ASSERT_TRUE(server_.Accept(std::chrono::seconds(5)));
  char header[8];
  // With nothing sent yet, Receive gives 0 and the pipe stays open. Only a failed read closes it.
  EXPECT_EQ(connection_.Receive(header, sizeof header), 0);
  EXPECT_TRUE(connection_.IsOpen()) << "nothing waiting is no failure";
  connection_.Close();

  ASSERT_EQ(connection_.Open(0), 0);
  ASSERT_TRUE(server_.Accept(std::chrono::seconds(5)));
  // The hook is installed after Open, so the search itself uses the real read. The fixture's
  // recorder restores the table at the end of the test.
  PipeCallTable().read_file = &FailingRead;
  EXPECT_EQ(connection_.Receive(header, sizeof header), -1);
  EXPECT_FALSE(connection_.IsOpen());
}

}  // namespace
}  // namespace mau::discord
