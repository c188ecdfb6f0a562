/*
 * Keeps the process-wide logging state in one LogCore, built in hook-allocated memory when first
 * needed and published through the atomic g_core. Log and LogV check a message against the core's
 * mute flag, minimum level and suppressed categories, format it once into a stack buffer, then
 * hand the record to each registered target that accepts it, under the core's recursive lock.
 * LogInit and LogShutdown count users and create or destroy the core under g_lifecycle, and
 * UnloadCore removes whatever core is left when the library unloads. Category tags live in a fixed
 * 64-slot table outside the core, and FormatLogLine expands the #-tokens of a pattern into one
 * newline-terminated line. GetLogInterface exposes all of this as one table of function pointers.
 */
#include "log/log_core.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "platform/alloc_hooks.h"
#include "platform/clock.h"
#include "platform/mutex.h"
#include "platform/process_info.h"
#include "platform/recursive_lock.h"

namespace mau {

namespace {

// ---------------------------------------------------------------- categories

constexpr int kCategorySlots = 64;

struct CategoryTable {
  char tags[kCategorySlots][4];
  constexpr CategoryTable() : tags{} {
    const char* predefined[] = {"DBG", "GEN", "XTR", "PRF", "MEM", "DSK", "NET", "TST"};
    for (int i = 0; i < kCategorySlots; ++i) {
      const char* tag = i < 8 ? predefined[i] : "???";
      for (int c = 0; c < 4; ++c) tags[i][c] = tag[c];
    }
  }
};

// constinit builds the table at compile time, so RegisterCategory works even from static
// constructors that run before this file's. g_lastCategory holds the highest slot in use, 7 for
// TST.
constinit CategoryTable g_categories;
constinit std::atomic<int> g_lastCategory{7};

// ---------------------------------------------------------------- the core

class LogCore {
 public:
  // Reserving eight slots avoids reallocating for the first few targets. All three built-in
  // targets get their settings here, but Start registers only stdErr and debugger; stdOut is
  // reached through StdOutTarget.
  LogCore() {
    targets.reserve(8);
    stdErr.ApplySettings(LogTargetSettings{kLogWarn, kLogDbg, kLogGen, "#E(#T): #L| #M"});
    stdOut.ApplySettings(LogTargetSettings{kLogWarn, kLogGen, kLogDbg, "#M"});
    debugger.ApplySettings(LogTargetSettings{kLogWarn, kLogDbg, 0, "#E(#T): #L| #M"});
  }

  // Runs once the core is published, so that registration finds it.
  void Start() {
    {
      std::lock_guard<RecursiveLock> guard(lock);
      // executableName points into executablePath, so it stays "<unknown>" when the path cannot be
      // read.
      if (ReadExecutablePath(executablePath, sizeof executablePath)) {
        executableName = FileNamePart(executablePath);
      }
    }
    stdErr.Register();
    debugger.Register();
  }

  // Unregisters every registered target, from the last to the first.
  void UnregisterAll() {
    std::lock_guard<RecursiveLock> guard(lock);
    // Each pass either unregisters the last entry through its own callback, which shrinks the
    // list, or pops an entry that is no longer registered, so the loop ends only when the list is
    // empty.
    while (!targets.empty()) {
      LogTargetInterface* target = targets.back();
      if (target->callbacks.isRegistered(target)) {
        target->callbacks.unregisterTarget(target);  // removes every occurrence
      } else {
        targets.pop_back();
      }
    }
  }

  RecursiveLock lock;
  std::vector<LogTargetInterface*> targets;
  std::atomic<bool> muted{false};
  bool reserved = false;
  std::atomic<LogLevel> minLevel{kLogWarn};
  std::atomic<uint64_t> suppressedCategories{kLogXtr};
  char executablePath[1024] = {};
  const char* executableName = "<unknown>";
  StdErrLogTarget stdErr;
  StdOutLogTarget stdOut;
  DebuggerConsoleLogTarget debugger;
};

// Creation and destruction are serialised by g_lifecycle; LogV reads g_core without it.
constinit std::atomic<LogCore*> g_core{nullptr};
Mutex g_lifecycle;
int g_users = 0;

LogCore* CreateCoreLocked() {
  LogCore* core = g_core.load();
  if (core != nullptr) return core;
  // The core lives in memory from HookAllocate, built with placement new. If that allocation
  // fails, nullptr comes back and every caller of EnsureCore does nothing, so log calls are
  // dropped.
  void* memory = HookAllocate(sizeof(LogCore));
  if (memory == nullptr) return nullptr;
  core = new (memory) LogCore();
  g_core.store(core);
  core->Start();
  return core;
}

// Acquire pairs with the store in CreateCoreLocked, so a reader that sees the pointer also sees
// the constructed core.
LogCore* Core() { return g_core.load(std::memory_order_acquire); }

// The core, created when missing: for operations that change it.
LogCore* EnsureCore() {
  // The unlocked check keeps the common case, a core that exists, off g_lifecycle.
  // CreateCoreLocked checks again under the lock, so two racing callers make one core.
  if (LogCore* core = Core()) return core;
  std::lock_guard<Mutex> guard(g_lifecycle);
  return CreateCoreLocked();
}

void DestroyCoreLocked() {
  LogCore* core = g_core.load();
  if (core == nullptr) return;
  // Targets are unregistered while g_core still points at the core. Only then is the pointer
  // cleared, the core destroyed in place and its memory given back through HookRelease, pairing
  // with CreateCoreLocked.
  core->UnregisterAll();
  g_core.store(nullptr);
  core->~LogCore();
  HookRelease(core);
}

// The core also goes away when the library is unloaded.
struct UnloadCore {
  // Runs with the library's static destructors. A core that still exists is destroyed then,
  // whatever count LogInit and LogShutdown left.
  ~UnloadCore() {
    std::lock_guard<Mutex> guard(g_lifecycle);
    DestroyCoreLocked();
  }
} g_unloadCore;

// A record is rejected when it is below the target's level, when it hits a suppressed category, or
// when the target lists accepted categories and it hits none. A record with no category bits
// passes every category test, and an accepted mask of 0 means all. For example, bit 64 against
// accepted 1 is rejected.
bool Accepts(LogTargetInterface* target, const LogRecord& record) {
  if (record.level < target->callbacks.getLevel(target)) return false;
  if (record.categories == 0) return true;
  if ((record.categories & target->callbacks.getSuppressedCategories(target)) != 0) return false;
  const uint64_t accepted = target->callbacks.getAcceptedCategories(target);
  return accepted == 0 || (record.categories & accepted) != 0;
}

// ---------------------------------------------------------------- line formatting

struct HighResolutionOrigin {
  int64_t frequency = ReadPerformanceFrequency();
  int64_t start = ReadPerformanceCounter();
};

// The origin is fixed on the first call, so #H counts from the first line that used it. A
// frequency of 0 gives 0.0 rather than a division by zero.
double SecondsSinceFirstUse() {
  static const HighResolutionOrigin origin;
  const int64_t elapsed = ReadPerformanceCounter() - origin.start;
  return origin.frequency > 0 ? static_cast<double>(elapsed) / static_cast<double>(origin.frequency)
                              : 0.0;
}

// Appends text to [out, end), returning the new position.
char* Put(char* out, char* end, const char* text) {
  while (out < end && *text != '\0') *out++ = *text++;
  return out;
}

char* PutFormatted(char* out, char* end, const char* format, ...) MAU_PRINTF_FORMAT(3, 4);
char* PutFormatted(char* out, char* end, const char* format, ...) {
  // The text is formatted into a 128-byte scratch buffer first, so longer results are cut to 127
  // chars before being copied up to end. A failing or empty format leaves out unchanged.
  char scratch[128];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(scratch, sizeof scratch, format, args);
  va_end(args);
  if (n <= 0) return out;
  return Put(out, end, scratch);
}

}  // namespace

// ---------------------------------------------------------------- logging

void LogV(LogLevel level, uint32_t categoriesLow, uint32_t categoriesHigh, const char* format,
          va_list args) {
  LogCore* core = EnsureCore();
  if (core == nullptr) return;
  // The two 32-bit halves form one 64-bit mask: low 0x40 with high 1 sets bits 6 and 32.
  const uint64_t categories = categoriesLow | (uint64_t{categoriesHigh} << 32);
  // These checks read the atomics without the core lock, and a message that fails them is returned
  // before any formatting.
  if (core->muted.load(std::memory_order_relaxed) ||
      level < core->minLevel.load(std::memory_order_relaxed) ||
      (categories & core->suppressedCategories.load(std::memory_order_relaxed)) != 0) {
    return;
  }

  char message[kLogMessageCapacity];
  // A message longer than kLogMessageCapacity - 1 chars is cut by vsnprintf. A null format logs an
  // empty message, and a formatting error also leaves it empty.
  if (std::vsnprintf(message, sizeof message, format != nullptr ? format : "", args) < 0) {
    message[0] = '\0';
  }
  LogRecord record;
  record.time = ReadLocalTime();
  record.level = level;
  record.categories = categories;
  record.message = message;

  // The lock is recursive, so a target's write may log again or add and remove targets on the same
  // thread without deadlocking.
  std::lock_guard<RecursiveLock> guard(core->lock);
  // A target may unregister itself while writing; walk by index.
  for (size_t i = 0; i < core->targets.size(); ++i) {
    LogTargetInterface* target = core->targets[i];
    if (Accepts(target, record)) target->callbacks.write(target, &record);
  }
}

void Log(LogLevel level, uint32_t categoriesLow, uint32_t categoriesHigh, const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogV(level, categoriesLow, categoriesHigh, format, args);
  va_end(args);
}

void LogInit() {
  std::lock_guard<Mutex> guard(g_lifecycle);
  // Only the first user creates the core; later calls only count. A core that already exists, made
  // by an earlier log call, is kept as it is.
  if (++g_users == 1) CreateCoreLocked();
}

void LogShutdown() {
  std::lock_guard<Mutex> guard(g_lifecycle);
  // With no users left this does nothing, so extra shutdowns cannot push the count below zero. A
  // core made by EnsureCore while the count was 0 is destroyed here only once a later LogInit
  // raised the count and this call brings it back to 0.
  if (g_users > 0 && --g_users == 0) DestroyCoreLocked();
}

bool LogCoreExists() { return Core() != nullptr; }

void EnsureLogCore() { EnsureCore(); }

// ---------------------------------------------------------------- settings

void SetLogMinLevel(LogLevel level) {
  if (LogCore* core = EnsureCore()) {
    std::lock_guard<RecursiveLock> guard(core->lock);
    core->minLevel.store(level);
  }
}

LogLevel GetLogMinLevel() {
  LogCore* core = Core();
  // Without a core, the value a new core would start with is reported: kLogWarn here, and kLogXtr
  // for the suppressed categories.
  return core != nullptr ? core->minLevel.load() : kLogWarn;
}

void SetLogSuppressedCategories(uint64_t mask) {
  if (LogCore* core = EnsureCore()) {
    std::lock_guard<RecursiveLock> guard(core->lock);
    core->suppressedCategories.store(mask);
  }
}

uint64_t GetLogSuppressedCategories() {
  LogCore* core = Core();
  return core != nullptr ? core->suppressedCategories.load() : kLogXtr;
}

void MuteLog() {
  // MuteLog creates the core so the mute holds for later logging. UnmuteLog only uses Core(): with
  // no core nothing is muted, and a new core starts unmuted.
  if (LogCore* core = EnsureCore()) core->muted.store(true);
}

void UnmuteLog() {
  if (LogCore* core = Core()) core->muted.store(false);
}

namespace {
void SetReserved(bool value) {
  if (LogCore* core = Core()) {
    std::lock_guard<RecursiveLock> guard(core->lock);
    core->reserved = value;
  }
}
}  // namespace

void AddLogTarget(LogTargetInterface* target) {
  if (target == nullptr) return;
  if (LogCore* core = EnsureCore()) {
    std::lock_guard<RecursiveLock> guard(core->lock);
    // There is no duplicate check: a target added twice receives each record twice until
    // RemoveLogTarget erases every copy.
    core->targets.push_back(target);
  }
}

void RemoveLogTarget(LogTargetInterface* target) {
  if (LogCore* core = Core()) {
    std::lock_guard<RecursiveLock> guard(core->lock);
    auto& list = core->targets;
    list.erase(std::remove(list.begin(), list.end(), target), list.end());
  }
}

LogTargetInterface* FindLogTarget(const char* typeName) {
  LogCore* core = Core();
  if (core == nullptr || typeName == nullptr) return nullptr;
  std::lock_guard<RecursiveLock> guard(core->lock);
  // Only targets whose callback still reports them registered can match, by exact type name; the
  // first one in list order is returned.
  for (LogTargetInterface* target : core->targets) {
    if (target->callbacks.isRegistered(target) &&
        std::strcmp(target->callbacks.typeName(target), typeName) == 0) {
      return target;
    }
  }
  return nullptr;
}

LogTargetInterface* StdOutTarget() {
  LogCore* core = Core();
  // The built-in targets are returned whether or not they are registered, and Start never
  // registers stdOut.
  return core != nullptr ? core->stdOut.Interface() : nullptr;
}

LogTargetInterface* StdErrTarget() {
  LogCore* core = Core();
  return core != nullptr ? core->stdErr.Interface() : nullptr;
}

LogTargetInterface* DebuggerTarget() {
  LogCore* core = Core();
  return core != nullptr ? core->debugger.Interface() : nullptr;
}

// ---------------------------------------------------------------- categories

uint64_t RegisterCategory(const char* tag) {
  if (tag == nullptr) return 0;
  char key[4] = {};
  // Only the first three characters count, so "NETWORK" and "NET" both give bit 6, value 64.
  for (int c = 0; c < 3 && tag[c] != '\0'; ++c) key[c] = tag[c];
  const int last = g_lastCategory.load();
  for (int i = 0; i <= last; ++i) {
    if (std::strncmp(g_categories.tags[i], key, 3) == 0) return uint64_t{1} << i;
  }
  // A full table has no bit left to give: the mask would be empty anyway.
  int slot = g_lastCategory.load();
  // The compare-exchange claims the next slot even when other threads register at once. With slot
  // 7 in use, the first new tag gets slot 8 and returns 256. Slot 63 is the last, so 56 tags can
  // join the eight predefined ones.
  do {
    if (slot >= kCategorySlots - 1) return 0;
  } while (!g_lastCategory.compare_exchange_weak(slot, slot + 1));
  ++slot;
  std::memcpy(g_categories.tags[slot], key, 4);
  return uint64_t{1} << slot;
}

const char* FormatCategories(char* buffer, size_t size, uint64_t mask) {
  if (buffer == nullptr || size == 0) return buffer;
  char* out = buffer;
  // end keeps the last byte for the NUL. A mask of 3 gives "DBG;GEN", and a result that is cut
  // stops mid-tag rather than overrunning the buffer.
  char* const end = buffer + size - 1;
  bool first = true;
  for (int i = 0; i < kCategorySlots && out < end; ++i) {
    if ((mask & (uint64_t{1} << i)) == 0) continue;
    if (!first) out = Put(out, end, ";");
    out = Put(out, end, g_categories.tags[i]);
    first = false;
  }
  *out = '\0';
  return buffer;
}

// ---------------------------------------------------------------- line formatting

size_t FormatLogLine(char* buffer, size_t size, const char* pattern, const LogRecord& record) {
  if (buffer == nullptr || size == 0) return 0;
  // At size 3 there is room for one char of text plus the newline and the NUL.
  if (size < 3) {
    // No room for text and its newline.
    buffer[0] = '\0';
    return 0;
  }
  char* out = buffer;
  char* const end = buffer + size - 2;  // the newline and the NUL are held back
  const char* p = pattern != nullptr ? pattern : "";
  while (*p != '\0' && out < end) {
    if (*p != '#') {
      *out++ = *p++;
      continue;
    }
    const char token = p[1];
    if (token == '\0') break;  // a lone '#' at the end is dropped
    p += 2;
    // Every token writes no further than end. An unknown token writes its own character, so "##"
    // gives "#".
    switch (token) {
      case 'D': {
        char time[64];
        out = Put(out, end, FormatLogTime(time, sizeof time, record.time));
        break;
      }
      case 'E':
        out = Put(out, end, LogExecutableName());
        break;
      case 'G': {
        // 64 three-letter tags and 63 separators take 255 chars, which fits in these 257.
        char categories[kCategorySlots * 4 + 1];
        out = Put(out, end, FormatCategories(categories, sizeof categories, record.categories));
        break;
      }
      case 'H': {
        const double seconds = SecondsSinceFirstUse();
        const long long whole = static_cast<long long>(seconds);
        // For example, 3.25 seconds gives whole 3 and millis 250, written "000003.250"; the
        // fraction is cut, not rounded.
        const int millis = static_cast<int>((seconds - static_cast<double>(whole)) * 1000.0);
        out = PutFormatted(out, end, "%06d.%03d", static_cast<int>(whole), millis);
        break;
      }
      case 'L':
        out = Put(out, end, LogLevelName(record.level));
        break;
      case 'M':
        out = Put(out, end, record.message != nullptr ? record.message : "");
        break;
      case 'T':
        out = PutFormatted(out, end, "%p", CurrentThreadTag());
        break;
      default:
        *out++ = token;
        break;
    }
  }
  // Because end held back two bytes, the newline always fits. A line that already ends in a
  // newline gets no second one, and an empty result becomes a lone newline. The returned length
  // counts the newline but not the NUL.
  if (out == buffer || out[-1] != '\n') *out++ = '\n';
  *out = '\0';
  return static_cast<size_t>(out - buffer);
}

const char* LogLevelName(LogLevel level) {
  static const char* const kNames[] = {"  OKAY", "  WARN", " ERROR", "ALWAYS"};
  // Levels 0 to 3 give names padded to six characters; any other level gives an empty string.
  return level >= 0 && level <= 3 ? kNames[level] : "";
}

const char* LogExecutableName() {
  LogCore* core = Core();
  return core != nullptr ? core->executableName : "<unknown>";
}

const char* FormatLogTime(char* buffer, size_t size, const LocalTime& t) {
  if (buffer != nullptr && size > 0) {
    std::snprintf(buffer, size, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", t.year, t.month, t.day,
                  t.hour, t.minute, t.second, t.millisecond);
  }
  return buffer;
}

// Works like FormatLogTime but uses dashes in place of colons and drops the milliseconds, a form
// that can be part of a file name.
const char* FormatLogFileTime(char* buffer, size_t size, const LocalTime& t) {
  if (buffer != nullptr && size > 0) {
    std::snprintf(buffer, size, "%04d-%02d-%02dT%02d-%02d-%02d", t.year, t.month, t.day, t.hour,
                  t.minute, t.second);
  }
  return buffer;
}

// ---------------------------------------------------------------- the interface table

const LogInterface* GetLogInterface() {
  // The entries must stay in LogInterface's field order. The lambdas adapt pointer arguments: a
  // null record gives 0, a null time leaves the buffer untouched, and the two halves of the
  // suppressed mask are joined as LogV joins them.
  static const LogInterface table = {
      [] { return int32_t{1}; },
      LogInit,
      LogShutdown,
      SetLogMinLevel,
      GetLogMinLevel,
      [](uint32_t low, uint32_t high) { SetLogSuppressedCategories(low | (uint64_t{high} << 32)); },
      GetLogSuppressedCategories,
      MuteLog,
      UnmuteLog,
      [] { SetReserved(true); },
      [] { SetReserved(false); },
      AddLogTarget,
      RemoveLogTarget,
      FindLogTarget,
      StdOutTarget,
      StdErrTarget,
      DebuggerTarget,
      RegisterCategory,
      FormatCategories,
      [](char* buffer, size_t size, const char* pattern, const LogRecord* record) {
        return record != nullptr ? FormatLogLine(buffer, size, pattern, *record) : size_t{0};
      },
      LogLevelName,
      LogExecutableName,
      [](LocalTime* time) {
        if (time != nullptr) *time = ReadLocalTime();
      },
      [](char* buffer, size_t size, const LocalTime* time) {
        return time != nullptr ? FormatLogTime(buffer, size, *time) : buffer;
      },
      [](char* buffer, size_t size, const LocalTime* time) {
        return time != nullptr ? FormatLogFileTime(buffer, size, *time) : buffer;
      },
      LogV,
  };
  return &table;
}

}  // namespace mau
