// The checks of a plug-in's life in a host: its export and handshake, start and stop, the
// threads it calls the host from, what a cycle leaves behind, and how long it holds the
// host's thread.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>

#include "checks.h"
#include "export_table.h"
#include "function_calls.h"
#include "plugin_library.h"
#include "process_footprint.h"

namespace mau::validate {

using namespace std::chrono_literals;

namespace {

std::string ApiText(uint32_t major, uint32_t minor, uint32_t patch) {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

std::string Kib(size_t bytes) { return std::to_string(bytes / 1024) + " KiB"; }

// Reads "19.0.0" into the three words.
bool ParseApi(const std::string& text, uint32_t* major, uint32_t* minor, uint32_t* patch) {
  unsigned a = 0, b = 0, c = 0;
  char end = 0;
  if (std::sscanf(text.c_str(), "%u.%u.%u%c", &a, &b, &c, &end) != 3) return false;
  *major = a, *minor = b, *patch = c;
  return true;
}

// Every field of the handshake that the export left unfilled or filled wrongly.
std::vector<std::string> HandshakeGaps(const HostApi& api) {
  std::vector<std::string> gaps;
  if (api.apiMajor != MAU_PLUGIN_API_MAJOR) {
    gaps.push_back("apiMajor is " + std::to_string(api.apiMajor) + ", not " +
                   std::to_string(MAU_PLUGIN_API_MAJOR));
  }
  if (api.callbacks == nullptr) {
    gaps.push_back("callbacks is NULL");
  } else {
    if (api.callbacks->StartPlugin == nullptr) gaps.push_back("callbacks->StartPlugin is NULL");
    if (api.callbacks->StopPlugin == nullptr) gaps.push_back("callbacks->StopPlugin is NULL");
    if (api.callbacks->GetMemoryStats == nullptr) {
      gaps.push_back("callbacks->GetMemoryStats is NULL");
    }
  }
  if (api.pluginName == nullptr || *api.pluginName == '\0') gaps.push_back("pluginName is empty");
  if (api.exports == nullptr) {
    gaps.push_back("exports is NULL");
  } else {
    const PluginExports& exports = *api.exports;
    if (exports.functionCount != 0 && exports.functions == nullptr) {
      gaps.push_back("exports->functions is NULL for " + std::to_string(exports.functionCount));
    }
    if (exports.typeCount != 0 && exports.types == nullptr) {
      gaps.push_back("exports->types is NULL for " + std::to_string(exports.typeCount));
    }
    for (uint32_t i = 0; exports.functions != nullptr && i < exports.functionCount; ++i) {
      const PluginFunctionEntry& entry = exports.functions[i];
      if (entry.name == nullptr || entry.handler == nullptr) {
        gaps.push_back("exported function " + std::to_string(i) + " has no name or no handler");
      }
    }
  }
  return gaps;
}

constexpr uint64_t kStatisticsSlack = 4 * 1024;

uint64_t InUse(const MemoryStats& stats) { return stats.bytesAllocated - stats.bytesFreed; }

// The count of the process's threads once it is at most limit, or after 100 ms: a thread
// that has just ended may take the system a moment to count out.
size_t WaitForThreadsAtMost(size_t limit) {
  size_t threads = host::CountThreads();
  for (int i = 0; i < 20 && threads > limit; ++i) {
    std::this_thread::sleep_for(5ms);
    threads = host::CountThreads();
  }
  return threads;
}

}  // namespace

// ---------------------------------------------------------------- export

void CheckExport(const CheckOptions& options, ReportWriter& report) {
  report.Step("reading the export table of " + options.plugin);
  ExportTable table;
  std::string error;
  if (!ReadExportTable(options.plugin, &table, &error)) {
    report.WriteFinding(
        {"export.names", "the library's export table cannot be read: " + error, {}});
  } else if (table.names != std::vector<std::string>{MAU_PLUGIN_EXPORT_NAME}) {
    std::string names;
    for (size_t i = 0; i < table.names.size() && i < 20; ++i) {
      names += (i != 0 ? ", " : "") + table.names[i];
    }
    if (table.names.size() > 20) names += ", ...";
    report.WriteFinding({"export.names",
                         "the library exports " + std::to_string(table.names.size()) +
                             " names; a plug-in exports exactly " MAU_PLUGIN_EXPORT_NAME,
                         {{"exports", names.empty() ? "(none)" : names},
                          {"format", table.format + " " + table.machine}}});
  } else {
    report.Note("exports exactly " MAU_PLUGIN_EXPORT_NAME " (" + table.format + " " +
                table.machine + ")");
  }

  // A library of the other width cannot be loaded here; say which tool can.
  const bool wide = sizeof(void*) == 8;
  const std::string ownFormats = wide ? " ELF64 PE32+ " : " ELF32 PE32 ";
  if (!table.format.empty() && ownFormats.find(" " + table.format + " ") == std::string::npos) {
    report.Unloadable("the library is " + table.format + " " + table.machine +
                      ", and this is the " + (wide ? "64" : "32") +
                      "-bit mau-validate: use the one of the library's width");
    EndCheck(report);
  }

  host::PluginLibrary library;
  report.Step("loading the library");
  if (!library.Load(options.plugin, &error)) {
    report.Unloadable(error);
    EndCheck(report);
  }
  HostApi api{MAU_PLUGIN_API_MAJOR,
              MAU_PLUGIN_API_MINOR,
              MAU_PLUGIN_API_PATCH,
              nullptr,
              nullptr,
              nullptr,
              nullptr};
  report.Step("the export, as a host at plug-in API " +
              ApiText(MAU_PLUGIN_API_MAJOR, MAU_PLUGIN_API_MINOR, MAU_PLUGIN_API_PATCH));
  library.Export()(&api);
  const std::vector<std::string> gaps = HandshakeGaps(api);
  for (const std::string& gap : gaps) {
    report.WriteFinding({"export.handshake",
                         "the handshake left HostApi incomplete: " + gap,
                         {{"entry", MAU_PLUGIN_EXPORT_NAME}}});
  }
  if (gaps.empty()) {
    report.Note("the handshake filled every field of HostApi (plug-in \"" +
                std::string(api.pluginName) + "\", API " +
                ApiText(api.apiMajor, api.apiMinor, api.apiPatch) + ")");
    report.Step("StopPlugin of a plug-in never started");
    api.callbacks->StopPlugin(api.pluginContext);
  }
  EndCheck(report);  // the library stays: after a broken handshake anything may run in it
}

void CheckRefusal(const CheckOptions& options, ReportWriter& report) {
  uint32_t major = 0, minor = 0, patch = 0;
  if (!ParseApi(options.refusedHost, &major, &minor, &patch)) {
    report.Note("no host version given");
    EndCheck(report);
  }
  host::PluginLibrary library;
  std::string error;
  if (!library.Load(options.plugin, &error)) {
    report.Unloadable(error);
    EndCheck(report);
  }
  HostApi api{major, minor, patch, nullptr, nullptr, nullptr, nullptr};
  report.Step("the export, as a host at plug-in API " + ApiText(major, minor, patch));
  library.Export()(&api);
  // Still here: the export returned to a host it must refuse.
  report.WriteFinding({"export.refusal",
                       "the export returned to a host at plug-in API " +
                           ApiText(major, minor, patch) +
                           " instead of ending the process after an assertion report",
                       {{"entry", MAU_PLUGIN_EXPORT_NAME},
                        {"host API", ApiText(major, minor, patch)},
                        {"filled", api.callbacks != nullptr ? "callbacks" : "nothing"}}});
  EndCheck(report);
}

// ---------------------------------------------------------------- start and stop

void CheckStartStop(const CheckOptions& options, ReportWriter& report) {
  CheckSession session(options, report);
  const Bounds& bounds = session.Limits();
  if (!session.Load()) EndCheck(report);
  const size_t threadsBefore = host::CountThreads();
  Clock::duration took{};
  const bool started = session.Start(&took);
  if (took > bounds.start) {
    report.WriteFinding(
        {session.Rule("start-bound"),
         "StartPlugin took " + DurationText(took) + "; the bound is " + DurationText(bounds.start),
         {{"entry", "StartPlugin"}, {"took", DurationText(took)}}});
  }
  if (started) {
    session.ApplyResources();
    session.RunFor(300ms);
  }
  const Clock::duration stopTook = session.StopPlugin();
  if (stopTook > bounds.stop) {
    report.WriteFinding({session.Rule("stop-bound"),
                         "StopPlugin took " + DurationText(stopTook) + "; the bound is " +
                             DurationText(bounds.stop),
                         {{"entry", "StopPlugin"}, {"took", DurationText(stopTook)}}});
  }
  const size_t threadsAfter = WaitForThreadsAtMost(threadsBefore);
  if (threadsAfter > threadsBefore) {
    report.WriteFinding(
        {session.Rule("threads"),
         std::to_string(threadsAfter - threadsBefore) +
             " thread(s) that the plug-in started still run after StopPlugin returned",
         {{"threads before StartPlugin", std::to_string(threadsBefore)},
          {"threads after StopPlugin", std::to_string(threadsAfter)}}});
  }
  session.Watch().Begin("lingering after StopPlugin for late calls", bounds.linger + 10s);
  std::this_thread::sleep_for(bounds.linger);
  session.Watch().End();
  // One finding per entry and thread, with the first of its late calls.
  const std::vector<CallRecorder::LateCall> lateCalls = session.Recorder().LateCalls();
  for (const CallRecorder::CallKind& kind : session.Recorder().Kinds()) {
    if (!kind.late) continue;
    const auto first = std::find_if(lateCalls.begin(), lateCalls.end(), [&](const auto& call) {
      return call.entry == kind.entry && call.thread == kind.thread;
    });
    const std::string after =
        first != lateCalls.end() ? DurationText(first->afterStop) + " after" : "after";
    report.WriteFinding({session.Rule("late-call"),
                         std::string(host::HostEntryName(kind.entry)) + " was called " + after +
                             " StopPlugin had returned",
                         {{"entry", host::HostEntryName(kind.entry)},
                          {"thread", std::to_string(kind.thread)},
                          {"calls", std::to_string(kind.count)},
                          {"first subject", kind.firstSubject.substr(0, 200)}}});
  }
  report.Note("StartPlugin " + DurationText(took) + ", StopPlugin " + DurationText(stopTook) +
              "; watched " + DurationText(bounds.linger) + " after the stop");
  EndCheck(report);
}

// ---------------------------------------------------------------- threads

bool RunOrdinarySession(CheckSession& session) {
  const Bounds& bounds = session.Limits();
  if (!session.Start()) {
    session.StopPlugin();
    return false;
  }
  const PluginExports* exports = session.Host().Exports();
  const Clock::time_point end = Clock::now() + bounds.session;
  while (Clock::now() < end) {
    session.ApplyResources();
    for (uint32_t i = 0; exports != nullptr && i < exports->functionCount; ++i) {
      const PluginFunctionEntry& entry = exports->functions[i];
      if (entry.handler == nullptr || entry.name == nullptr) continue;
      const FunctionCall call = OrdinaryCall(entry);
      session.Watch().Begin("calling " + std::string(entry.name) + ": " + call.Describe(),
                            HangLimit(bounds.callback));
      const CallOutcome outcome = CallFunction(entry, call);
      session.Watch().End();
      session.Recorder().FunctionReturned(entry.name, outcome.took);
    }
    session.RunFor(200ms);
  }
  session.StopPlugin();
  return true;
}

void CheckThreads(const CheckOptions& options, ReportWriter& report) {
  CheckSession session(options, report);
  if (!session.Load()) EndCheck(report);
  // Each [host-thread] entry called from another thread is reported the moment it happens.
  session.Recorder().ReportThreads(&report, session.Rule("host-thread"));
  if (!RunOrdinarySession(session)) EndCheck(report);
  uint64_t calls = 0;
  for (const CallRecorder::CallKind& kind : session.Recorder().Kinds()) calls += kind.count;
  report.Note(std::to_string(calls) + " calls of the host's table watched");
  EndCheck(report);
}

// ---------------------------------------------------------------- leaks

// AddressSanitizer keeps freed memory in quarantine, in mappings of its own that grow until
// the quarantine is full: there only threads are compared, and LeakSanitizer checks the
// heap when the process ends.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kFootprintIsMeaningful = false;
#else
constexpr bool kFootprintIsMeaningful = true;
#endif

void CheckLeaks(const CheckOptions& options, ReportWriter& report) {
  // What a host process has loaded anyway, so that its loads and unloads do not count.
  host::HoldHostLibraries();
  const Bounds bounds = BoundsFor(options.strictness);
  const size_t threadsBefore = host::CountThreads();
  std::vector<host::ProcessFootprint> footprints;
  std::vector<uint64_t> inUseAfterExport;
  footprints.reserve(static_cast<size_t>(bounds.cycles));
  inUseAfterExport.reserve(static_cast<size_t>(bounds.cycles));
  for (int cycle = 1; cycle <= bounds.cycles; ++cycle) {
    {
      CheckSession session(options, report);
      session.Watch().SetContext("cycle " + std::to_string(cycle) + ": ");
      if (!session.Load()) EndCheck(report);
      inUseAfterExport.push_back(InUse(session.Host().Stats()));
      if (!session.Start()) {
        session.StopPlugin();
        EndCheck(report);
      }
      session.ApplyResources();
      session.RunFor(20ms);
      session.StopPlugin();
      session.Unload();
    }
    // The session's own watch thread has ended too: count from the same start each time.
    WaitForThreadsAtMost(threadsBefore);
    footprints.push_back(host::ReadProcessFootprint());
  }

  const size_t base = static_cast<size_t>(bounds.warmUpCycles) - 1;
  const auto grew = [&](const char* what, auto field, size_t slack, auto show) {
    size_t worst = base;
    for (size_t i = base + 1; i < footprints.size(); ++i) {
      if (field(footprints[i]) > field(footprints[worst])) worst = i;
    }
    if (field(footprints[worst]) <= field(footprints[base]) + slack) return;
    report.WriteFinding({"leaks.footprint",
                         std::string(what) + " grew from " + show(field(footprints[base])) +
                             " after cycle " + std::to_string(base + 1) + " to " +
                             show(field(footprints[worst])) + " after cycle " +
                             std::to_string(worst + 1),
                         {{"cycle", std::to_string(worst + 1)},
                          {"cycles", std::to_string(footprints.size())},
                          {"allowed growth", show(slack)}}});
  };
  const auto count = [](size_t n) { return std::to_string(n); };
  // Slack for what is in flight when the figures are read; a cycle that keeps anything
  // goes past it within the cycles of strictness 2.
  grew(
      "threads", [](const host::ProcessFootprint& f) { return f.threads; }, 0, count);
  if (kFootprintIsMeaningful) {
    grew(
        "mappings", [](const host::ProcessFootprint& f) { return f.mappings; }, 2, count);
    grew(
        "mapped memory", [](const host::ProcessFootprint& f) { return f.mappedBytes; }, 512 * 1024,
        Kib);
    grew(
        "resident memory", [](const host::ProcessFootprint& f) { return f.residentBytes; },
        512 * 1024, Kib);
    grew(
        "heap blocks", [](const host::ProcessFootprint& f) { return f.heapBytes; }, 4 * 1024, Kib);
    grew(
        "handles", [](const host::ProcessFootprint& f) { return f.handles; }, 8, count);
    grew(
        "TLS indexes", [](const host::ProcessFootprint& f) { return f.lowestFreeTlsIndex; }, 0,
        count);
  } else {
    report.Note(
        "under AddressSanitizer only threads are compared; LeakSanitizer checks the "
        "heap at the end");
  }
  // What the plug-in's own statistics say right after each export. A library that is
  // really unloaded starts from the same figure each time, give or take what the export
  // formats (times, thread numbers); one that stays loaded shows each cycle's leak here.
  const uint64_t baseInUse = inUseAfterExport[base];
  for (size_t i = base + 1; i < inUseAfterExport.size(); ++i) {
    if (inUseAfterExport[i] <= baseInUse + kStatisticsSlack) continue;
    report.WriteFinding({"leaks.statistics",
                         "after the export of cycle " + std::to_string(i + 1) +
                             ", the plug-in's "
                             "memory statistics show " +
                             std::to_string(inUseAfterExport[i]) + " bytes in use, where cycle " +
                             std::to_string(base + 1) + " showed " + std::to_string(baseInUse),
                         {{"cycle", std::to_string(i + 1)},
                          {"allowed growth", std::to_string(kStatisticsSlack) + " bytes"}}});
    break;
  }
  const host::ProcessFootprint& last = footprints.back();
  report.Note(
      std::to_string(bounds.cycles) + " cycles; after the last: " + std::to_string(last.threads) +
      " thread(s), " + std::to_string(last.mappings) + " mappings, " + Kib(last.residentBytes) +
      " resident; " + std::to_string(inUseAfterExport.back()) + " bytes in use after the export");
  report.Done();
}

// ---------------------------------------------------------------- blocking

void CheckBlocking(const CheckOptions& options, ReportWriter& report) {
  CheckSession session(options, report);
  if (!session.Load()) EndCheck(report);
  if (!RunOrdinarySession(session)) EndCheck(report);
  const Bounds& bounds = session.Limits();
  const std::vector<CallRecorder::HeldCallback> callbacks = session.Recorder().Callbacks();
  uint64_t runs = 0;
  for (const CallRecorder::HeldCallback& held : callbacks) {
    runs += held.runs;
    if (held.overBound == 0) continue;
    const std::string callback = held.kind + " " + held.name;
    const std::string over = std::to_string(held.overBound) + " of " + std::to_string(held.runs);
    // One run alone past the bound may be the machine's doing (a busy core, a page fault);
    // a callback that does it again is the plug-in's.
    if (held.overBound < 2) {
      report.Note("the " + callback + " went past the bound once, " + DurationText(held.longest) +
                  " (" + over + " runs); once is not counted");
      continue;
    }
    report.WriteFinding({session.Rule("bound"),
                         "the " + callback + " held the host's thread " +
                             DurationText(held.longest) + "; the bound is " +
                             DurationText(bounds.callback),
                         {{"callback", callback},
                          {"longest", DurationText(held.longest)},
                          {"runs over the bound", over}}});
  }
  const std::string worst = callbacks.empty() ? "no callback ran"
                                              : "the longest: " + callbacks.front().kind + " " +
                                                    callbacks.front().name + ", " +
                                                    DurationText(callbacks.front().longest);
  report.Note(std::to_string(runs) + " callbacks in " + DurationText(bounds.session) + "; " +
              worst);
  EndCheck(report);
}

// ---------------------------------------------------------------- the list

const std::vector<CheckInfo>& Checks() {
  static const std::vector<CheckInfo> kChecks = {
      {"export", "exactly one export, a complete handshake, incompatible hosts refused"},
      {"start-stop", "StartPlugin and StopPlugin within bounds, no thread or call after the stop"},
      {"threads", "host-thread entries called from the host's thread only"},
      {"leaks", "load-start-stop-unload cycles leave nothing behind"},
      {"events", "hostile event payloads neither crash nor hang the plug-in"},
      {"functions", "Help and every exposed function answer hostile calls with sound records"},
      {"blocking", "no callback holds the host's thread past its bound"},
  };
  return kChecks;
}

void RunCheck(const std::string& name, const CheckOptions& options, ReportWriter& report) {
  if (name == "export")
    return options.refusedHost.empty() ? CheckExport(options, report)
                                       : CheckRefusal(options, report);
  if (name == "start-stop") return CheckStartStop(options, report);
  if (name == "threads") return CheckThreads(options, report);
  if (name == "leaks") return CheckLeaks(options, report);
  if (name == "events") return CheckEvents(options, report);
  if (name == "functions") return CheckFunctions(options, report);
  if (name == "blocking") return CheckBlocking(options, report);
}

}  // namespace mau::validate
