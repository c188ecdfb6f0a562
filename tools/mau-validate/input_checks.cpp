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

// Help, called as a host calls it, answers with a value that names every exposed function.
void CheckHelp(const PluginFunctionEntry& help, const CallOutcome& answer,
               const PluginExports& exports, CheckSession& session) {
  if (answer.failed || answer.resultJson.empty() || answer.resultJson == "null") {
    session.Report().WriteFinding(
        {session.Rule("help"),
         "Help, called with no arguments, answered with no description (status " +
             std::to_string(answer.status) + (answer.failed ? ", an error" : "") + ")",
         {{"function", help.name}, {"input", OrdinaryCall(help).Describe()}}});
    return;
  }
  for (uint32_t k = 0; k < exports.functionCount; ++k) {
    const char* name = exports.functions[k].name;
    if (name == nullptr ||
        answer.resultJson.find('"' + std::string(name) + '"') != std::string::npos) {
      continue;
    }
    session.Report().WriteFinding(
        {session.Rule("help"),
         "Help does not describe the exposed function " + std::string(name),
         {{"function", name}}});
  }
}

}  // namespace

void CheckEvents(const CheckOptions& options, ReportWriter& report) {
  CheckSession session(options, report);
  session.StartWithResources();
  const Bounds& bounds = session.Limits();
  const std::vector<std::string> events = session.Host().SubscribedEvents();
  size_t delivered = 0;
  Clock::duration longest{};
  std::string longestInput = "none";
  for (const std::string& eventName : events) {
    for (const HostilePayload& payload :
         HostilePayloads(UrisOfEvent(eventName, session), options.strictness)) {
      const std::string input = "event " + eventName + ": " + payload.description;
      session.Watch().Begin(input, HangLimit(bounds.hostile));
      ValueArena arena;
      const HostValue value = payload.make(arena);
      const Clock::time_point begin = Clock::now();
      const bool subscribed = session.Host().Deliver(eventName, value);
      const Clock::duration took = Clock::now() - begin;
      session.Watch().End();
      if (!subscribed) break;  // the plug-in let go of it
      ++delivered;
      if (took > longest) longest = took, longestInput = input;
      if (took > bounds.hostile) {
        report.WriteFinding(
            {session.Rule("bound"),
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
    report.WriteFinding({session.Rule("stop"),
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
  EndCheck(report);
}

void CheckFunctions(const CheckOptions& options, ReportWriter& report) {
  CheckSession session(options, report);
  session.StartWithResources();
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
    session.Watch().Begin("calling " + name + ": " + input.Describe(), HangLimit(bounds.hostile));
    CallOutcome outcome = CallFunction(entry, input);
    session.Watch().End();
    ++calls;
    if (!outcome.problems.empty() && (*findings)++ < 3) {
      std::string problems;
      for (const std::string& problem : outcome.problems) {
        problems += (problems.empty() ? "" : "; ") + problem;
      }
      report.WriteFinding({session.Rule("response"),
                           name + " answered with a malformed record: " + problems,
                           {{"function", name}, {"input", input.Describe()}}});
    }
    if (outcome.took > bounds.hostile && (*findings)++ < 3) {
      report.WriteFinding({session.Rule("bound"),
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
    if (std::string(entry.name) == "Help") {
      CheckHelp(entry, ordinary, *exports, session);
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
