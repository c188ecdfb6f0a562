// The checks of what a plug-in is given: hostile payloads for every event it subscribes
// to, and seeded ordinary and hostile calls of every function it exposes.
#include <algorithm>
#include <random>

#include "checks.h"
#include "function_calls.h"
#include "hostile_values.h"

namespace mau::validate {

using namespace std::chrono_literals;

namespace {

// The URIs whose resource events arrive as eventName: those of the resources and of the
// plug-in's own requests, and the one the name itself spells ("OnJsonApiEvent_a_b" -> "/a/b").
std::vector<std::string> UrisOfEvent(const std::string& eventName, CheckSession& session) {
  std::vector<std::string> uris;
  const auto add = [&](std::string uri) {
    uri = uri.substr(0, uri.find('?'));
    if (host::HostRuntime::EventNameForUri(uri) == eventName &&
        std::find(uris.begin(), uris.end(), uri) == uris.end()) {
      uris.push_back(std::move(uri));
    }
  };
  for (const std::string& uri : session.ResourceUris()) add(uri);
  for (const std::string& uri : session.Recorder().RequestedUrls()) add(uri);
  constexpr std::string_view kPrefix = "OnJsonApiEvent_";
  if (eventName.compare(0, kPrefix.size(), kPrefix) == 0) {
    std::string uri = "/" + eventName.substr(kPrefix.size());
    std::replace(uri.begin(), uri.end(), '_', '/');
    add(uri);
  }
  return uris;
}

}  // namespace

void CheckEvents(const CheckOptions& options, ReportWriter& report) {
  CheckSession session(options, report);
  if (!session.Load()) return;
  session.Start("events.start");
  session.ApplyResources();
  session.RunFor(100ms);
  const Bounds& bounds = session.Limits();
  const std::vector<std::string> events = session.Host().SubscribedEvents();
  size_t delivered = 0;
  Clock::duration longest{};
  std::string longestInput = "none";
  for (const std::string& eventName : events) {
    for (const HostilePayload& payload :
         HostilePayloads(UrisOfEvent(eventName, session), options.strictness)) {
      const std::string input = "event " + eventName + ": " + payload.description;
      ValueArena arena;
      const HostValue value = payload.make(arena);
      session.Watch().Begin(input, HangLimit(bounds.hostile), "events.hang");
      const Clock::time_point begin = Clock::now();
      const bool subscribed = session.Host().Deliver(eventName, value);
      const Clock::duration took = Clock::now() - begin;
      session.Watch().End();
      if (!subscribed) break;  // the plug-in let go of it
      ++delivered;
      if (took > longest) longest = took, longestInput = input;
      if (took > bounds.hostile) {
        report.Finding(
            {"events.bound",
             "the host's thread was back " + DurationText(took) + " after " + input +
                 "; the bound is " + DurationText(bounds.hostile),
             {{"event", eventName}, {"input", payload.description}, {"took", DurationText(took)}}});
      }
      // What the event handed on to the host's loop runs before the next one.
      session.RunFor(1ms);
    }
  }
  const Clock::duration stopTook = session.StopPlugin();
  if (stopTook > bounds.stop) {
    report.Finding({"events.stop",
                    "StopPlugin took " + DurationText(stopTook) + " after the hostile events",
                    {{"entry", "StopPlugin"}, {"took", DurationText(stopTook)}}});
  }
  if (events.empty()) {
    report.Note("the plug-in subscribes to no event");
  } else {
    report.Note(std::to_string(delivered) + " hostile payloads to " +
                std::to_string(events.size()) + " event(s); the longest took " +
                DurationText(longest) + " (" + longestInput + ")");
  }
  report.Done();
}

void CheckFunctions(const CheckOptions& options, ReportWriter& report) {
  CheckSession session(options, report);
  if (!session.Load()) return;
  session.Start("functions.start");
  session.ApplyResources();
  session.RunFor(100ms);
  const Bounds& bounds = session.Limits();
  const PluginExports* exports = session.Host().Exports();
  const uint32_t count =
      exports != nullptr && exports->functions != nullptr ? exports->functionCount : 0;
  std::mt19937_64 random(options.seed);
  size_t calls = 0;

  // One call: timed, watched, its record checked. At most three findings per function.
  const auto call = [&](const PluginFunctionEntry& entry, const FunctionCall& input,
                        int* findings) -> CallOutcome {
    const std::string name = entry.name != nullptr ? entry.name : "?";
    session.Watch().Begin("calling " + name + ": " + input.Describe(), HangLimit(bounds.hostile),
                          "functions.hang");
    CallOutcome outcome = CallFunction(entry, input);
    session.Watch().End();
    ++calls;
    if (!outcome.problems.empty() && (*findings)++ < 3) {
      std::string problems;
      for (const std::string& problem : outcome.problems) {
        problems += (problems.empty() ? "" : "; ") + problem;
      }
      report.Finding({"functions.response",
                      name + " answered with a malformed record: " + problems,
                      {{"function", name}, {"input", input.Describe()}}});
    }
    if (outcome.took > bounds.hostile && (*findings)++ < 3) {
      report.Finding({"functions.bound",
                      name + " held the host's thread " + DurationText(outcome.took) +
                          "; the bound is " + DurationText(bounds.hostile),
                      {{"function", name},
                       {"input", input.Describe()},
                       {"took", DurationText(outcome.took)}}});
    }
    return outcome;
  };

  for (uint32_t i = 0; i < count; ++i) {
    const PluginFunctionEntry& entry = exports->functions[i];
    if (entry.handler == nullptr || entry.name == nullptr) continue;
    int findings = 0;
    const CallOutcome ordinary = call(entry, OrdinaryCall(entry), &findings);
    if (std::string(entry.name) == "Help" && ordinary.problems.empty()) {
      // Help describes everything registered: each exposed function is named in it.
      for (uint32_t k = 0; k < count; ++k) {
        const char* name = exports->functions[k].name;
        if (name == nullptr ||
            ordinary.resultJson.find('"' + std::string(name) + '"') != std::string::npos) {
          continue;
        }
        report.Finding({"functions.help",
                        "Help does not describe the exposed function " + std::string(name),
                        {{"function", name}}});
      }
    }
    for (int n = 0; n < bounds.callsPerFunction; ++n)
      call(entry, HostileCall(entry, random), &findings);
    if (findings > 3) {
      report.Note(std::string(entry.name) + ": " + std::to_string(findings - 3) +
                  " more findings not shown");
    }
  }
  const bool hasHelp =
      std::any_of(exports != nullptr ? exports->functions : nullptr,
                  exports != nullptr ? exports->functions + count : nullptr,
                  [](const PluginFunctionEntry& entry) {
                    return entry.name != nullptr && std::string(entry.name) == "Help";
                  });
  session.StopPlugin();
  if (count == 0) {
    report.Note("the plug-in exposes no function");
  } else {
    report.Note(std::to_string(calls) + " calls of " + std::to_string(count) +
                " function(s), seed " + std::to_string(options.seed) +
                (hasHelp ? "" : "; the plug-in exposes no Help"));
  }
  report.Done();
}

}  // namespace mau::validate
