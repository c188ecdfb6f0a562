// Discord's end of the client's channel, for the Discord reader's fuzzer: a listener on
// discord-ipc-0, the first name the client tries (POSIX: in a private directory that
// becomes $XDG_RUNTIME_DIR; Windows: the named pipe itself), and the one client it has
// taken. Each platform file implements it. Nothing blocks, so the fuzzer drives both ends
// from its one thread.
//
//   DiscordSide discord;
//   if (!discord.Listen()) ...          // once
//   ... the client connects ...
//   if (!discord.Accept()) ...
//   long n = discord.Send(bytes, length);
//   n = discord.Receive(buffer, sizeof buffer);
//   discord.Hangup();
//
// Threads: one thread at a time.
#pragma once

#include <cstddef>
#include <memory>

namespace mau::fuzz {

class DiscordSide {
 public:
  DiscordSide();
  ~DiscordSide();  // stops listening and removes what Listen made
  DiscordSide(const DiscordSide&) = delete;
  DiscordSide& operator=(const DiscordSide&) = delete;

  // Starts listening; false, with the reason on standard error, when it cannot.
  [[nodiscard]] bool Listen();

  // Takes the client that has connected (hanging up on any earlier one); false when none
  // has.
  [[nodiscard]] bool Accept();

  // Hands the client as many of `length` bytes as the channel takes now: the count (0:
  // none now), or -1 when the client has gone.
  [[nodiscard]] long Send(const char* bytes, size_t length);

  // What the client has sent, at most `capacity` bytes: the count, 0 when nothing waits,
  // -1 when the client has gone (or none was taken).
  [[nodiscard]] long Receive(char* buffer, size_t capacity);

  // Hangs up on the client.
  void Hangup();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace mau::fuzz
