// An impostor for the peer-identity tests: a listener on discord-ipc-N that runs as
// another user than the test program, where a local user could put one before Discord
// starts. It takes every connection and counts what each sends until it hangs up.
//
//   if (const std::string why = ForeignListener::Unavailable(); !why.empty()) GTEST_SKIP() << why;
//   ForeignListener impostor;
//   std::string error;
//   ASSERT_TRUE(impostor.Start(directory, 0, &error)) << error;
//   ... the client searches ...
//   EXPECT_EQ(impostor.bytes(), 0);
//
// POSIX: a child process that binds the socket and then, as user and group "nobody"
// (65534), listens on it: the peer credentials a client sees are those of the listening
// process. Only root can start one. Windows: not available (a server of another user
// needs a second account, and under wine every process runs as one user); the Windows
// tests give the pipe another user through PipeCallTable instead.
//
// Threads: one thread at a time; the counts may be read from any thread.
#pragma once

#include <memory>
#include <string>

namespace mau::discord::test {

class ForeignListener {
 public:
  // The user the listener runs as.
  static constexpr unsigned kUid = 65534;

  ForeignListener();
  ~ForeignListener();  // ends the listener and removes its socket
  ForeignListener(const ForeignListener&) = delete;
  ForeignListener& operator=(const ForeignListener&) = delete;

  // Empty when a listener of another user can run here; otherwise why not, for a skip.
  static std::string Unavailable();

  // Starts listening on discord-ipc-<index> in `directory` and returns once the listener
  // takes connections. False with a message in `error` on failure.
  [[nodiscard]] bool Start(const std::string& directory, int index, std::string* error);

  // Connections taken, connections that have ended, and the bytes received on all of them.
  int connections() const;
  int hang_ups() const;
  long bytes() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace mau::discord::test
