/*
 * Builds the plug-in's one-shot and repeating timers on the host's single start-timer call.
 * ScheduleOnce records each callable under a fresh id and hands the host a pointer to that entry's
 * OwnerAndId. The static Fire later uses that pointer to find the owner, run the callable and
 * erase the entry. A repeating timer is a chain of one-shots in which each Tick runs the callback
 * and schedules the next tick. A restart raises the name's generation, so older ticks stop at the
 * generation check.
 */
#include "plugin/plugin_timers.h"

#include <chrono>
#include <exception>

#include "log/log_core.h"
#include "platform/format.h"

namespace mau {

PluginTimers::PluginTimers(StartHostTimer startHostTimer, const std::string& displayName)
    : startHostTimer_(std::move(startHostTimer)), displayName_(displayName) {}

int64_t PluginTimers::Now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

uint64_t PluginTimers::ScheduleOnce(const std::string& label, std::function<void()> callable,
                                    int64_t due) {
  // Converts the remaining nanoseconds to the host's seconds; a due time 1.5e9 ns from now gives a
  // delay of 1.5. A due time already past gives a negative delay, which is clamped to 0 so the
  // timer runs at once.
  double delay = static_cast<double>(due - Now()) * 1e-9;
  if (!(delay > 0)) delay = 0;
  OwnerAndId* key = nullptr;
  uint64_t id = 0;
  {
    std::lock_guard<Mutex> guard(timerLock_);
    // Ids start at 1 and only grow, so a stale key never matches a newer timer.
    id = nextTimerId_++;
    // Node-based: the entry, and the key the host holds, stay put until it is erased.
    OnceTimer& entry = onceTimers_[id];
    entry.key = OwnerAndId{this, id};
    entry.callable = std::move(callable);
    key = &entry.key;
  }
  // The host is called after the lock is released. The key points into the map node, which stays
  // at the same address across rehashes until Fire erases it.
  startHostTimer_(label.c_str(), Fire, key, delay);
  return id;
}

void MAU_ABI PluginTimers::Fire(void* userData) {
  const auto* key = static_cast<const OwnerAndId*>(userData);
  if (key == nullptr) return;
  PluginTimers* self = key->owner;
  const uint64_t id = key->id;
  std::function<void()>* callable = nullptr;
  {
    std::lock_guard<Mutex> guard(self->timerLock_);
    const auto it = self->onceTimers_.find(id);
    // An entry that is gone, for example one already fired and erased, is ignored.
    if (it == self->onceTimers_.end()) return;
    callable = &it->second.callable;
  }
  // Run without the lock, so that the callable may schedule further timers. Nothing may
  // unwind into the host.
  try {
    (*callable)();
  } catch (const std::exception& error) {
    Log(kLogError, static_cast<uint32_t>(kLogDbg | kLogNet), 0, "%s: A timer failed: %s",
        self->displayName_.c_str(), error.what());
  } catch (...) {
    Log(kLogError, static_cast<uint32_t>(kLogDbg | kLogNet), 0, "%s: A timer failed",
        self->displayName_.c_str());
  }
  std::lock_guard<Mutex> guard(self->timerLock_);
  // The entry is erased only after the callable returns, because callable points into it.
  self->onceTimers_.erase(id);
}

void PluginTimers::StartRepeatingTimer(const std::string& name, double interval,
                                       std::function<void()> callback) {
  RepeatingTimer& timer = repeatingTimers_[name];
  timer.name = name;
  timer.interval = interval;
  // An interval of 2.5 s gives nextDue = now + 2,500,000,000 ns.
  timer.nextDue = Now() + static_cast<int64_t>(interval * 1e9);
  // The tick captures this generation, so after a restart of the same name the old chain's ticks
  // no longer match.
  const uint64_t generation = ++timer.generation;
  timer.tick = [this, name, generation, callback = std::move(callback)] {
    Tick(name, generation, callback);
  };
  ScheduleOnce(FormatText("Timer: %1", name), timer.tick, timer.nextDue);
}

void PluginTimers::Tick(const std::string& name, uint64_t generation,
                        const std::function<void()>& callback) {
  auto it = repeatingTimers_.find(name);
  if (it == repeatingTimers_.end()) {
    Log(kLogWarn, static_cast<uint32_t>(kLogDbg | kLogNet), 0, "%s: Couldn't find timer named %s",
        displayName_.c_str(), name.c_str());
    return;
  }
  if (it->second.generation != generation) return;  // restarted: the newer chain goes on
  // nextDue is set before the callback runs, so the callback's own running time does not stretch
  // the period.
  it->second.nextDue = Now() + static_cast<int64_t>(it->second.interval * 1e9);
  callback();
  // The entry is looked up again because the callback may have cleared or restarted timers, which
  // can remove or replace the entry it referred to.
  it = repeatingTimers_.find(name);
  if (it != repeatingTimers_.end() && it->second.generation == generation) {
    ScheduleOnce(FormatText("Timer: %1", name), it->second.tick, it->second.nextDue);
  }
}

size_t PluginTimers::PendingOnceTimers() const {
  std::lock_guard<Mutex> guard(timerLock_);
  return onceTimers_.size();
}

// Returns 0 for an unknown name; a timer that has been started has a generation of at least 1.
uint64_t PluginTimers::Generation(const std::string& name) const {
  const auto it = repeatingTimers_.find(name);
  return it == repeatingTimers_.end() ? 0 : it->second.generation;
}

}  // namespace mau
