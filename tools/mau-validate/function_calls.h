// Calling an exposed function the way a host does, and checking the response record that
// comes back: its status, texts, headers, result value, streamed body and release function.
// Also the seeded inputs of the functions check: paths, queries, headers and bodies
// (JSON, MessagePack, YAML), from ordinary to hostile.
//
//   FunctionCall call = OrdinaryCall(entry);
//   CallOutcome outcome = CallFunction(entry, call);
//   for (const std::string& problem : outcome.problems) ...  // empty: well-formed
#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "check_session.h"
#include "mau/plugin_abi.h"

namespace mau::validate {

struct FunctionCall {
  uint32_t method = MAU_METHOD_GET;
  std::string customMethod;  // method 8
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string contentType;          // empty: none
  std::optional<std::string> body;  // nullopt: no body

  // What was sent, for a finding's evidence: method, URL, headers and the body's start,
  // each byte that is not printable ASCII written as \xNN.
  std::string Describe() const;
};

struct CallOutcome {
  std::vector<std::string> problems;  // what is wrong with the response record
  std::string resultJson;             // the result value as JSON, when it is well-formed
  uint32_t status = 0;
  bool failed = false;  // hasError was set
  Clock::duration took{};
};

// Calls entry's handler with call and checks the record it fills, then releases it.
CallOutcome CallFunction(const PluginFunctionEntry& entry, const FunctionCall& call);

// A call of entry as a host makes it: its method, its URL template with "1" for each
// placeholder, no body.
FunctionCall OrdinaryCall(const PluginFunctionEntry& entry);

// A seeded call of entry, from slightly odd to hostile: placeholders, query parameters,
// headers and bodies drawn from the inputs that break readers.
FunctionCall HostileCall(const PluginFunctionEntry& entry, std::mt19937_64& random);

}  // namespace mau::validate
