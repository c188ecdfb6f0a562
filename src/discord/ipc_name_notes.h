// What the search for Discord says about the names it passes over or connects to with a
// doubt (a listener of another user, a server whose user cannot be checked), said once: a
// client that searches again every few seconds logs a name's line again only when the
// line changes.
//
//   IpcNameNotes notes;
//   notes.Say(0, line);  // logged: "discord-ipc-0 at ... is served by another user ..."
//   notes.Say(0, line);  // nothing: said already
//   notes.Forget(0);     // name 0 served this user after all: its next line is new
//
// Threads: used by one thread at a time (the IpcConnection's); holds no locks. Logging
// itself may be called from any thread.
#pragma once

#include <cstdint>

#include "log/log_core.h"

namespace mau::discord {

class IpcNameNotes {
 public:
  // More than every platform's name count (POSIX: ten names in three places).
  static constexpr int kCapacity = 32;

  // Logs `message` as a warning unless it is what was said last for name `index`. Names
  // outside [0, kCapacity) are always said.
  void Say(int index, const char* message) {
    const uint64_t hash = Hash(message);
    if (index >= 0 && index < kCapacity) {
      if (last_[index] == hash) return;
      last_[index] = hash;
    }
    Log(kLogWarn, static_cast<uint32_t>(kLogDbg | kLogNet), 0, "%s", message);
  }

  // Name `index` is served as it should be: what was said of it no longer holds.
  void Forget(int index) {
    if (index >= 0 && index < kCapacity) last_[index] = 0;
  }

 private:
  // FNV-1a, never 0 (0 marks a name with nothing said).
  static uint64_t Hash(const char* text) {
    uint64_t hash = 14695981039346656037ull;
    for (const char* p = text; *p != '\0'; ++p) {
      hash = (hash ^ static_cast<unsigned char>(*p)) * 1099511628211ull;
    }
    return hash != 0 ? hash : 1;
  }

  uint64_t last_[kCapacity] = {};
};

}  // namespace mau::discord
