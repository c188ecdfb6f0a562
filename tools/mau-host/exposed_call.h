// Calling a function that a plug-in exposes, the way a host does: the plug-in's exports
// name the function, the host fills a HostCallRequest (method, URL, an optional JSON body)
// and hands it with a response record to the function's handler, reads the answer (and a
// streamed body to its end) and gives the record back through its release function.
//
//   ExposedCall call{.function = "GetItem", .url = "/items/2"};
//   ExposedCallAnswer answer = CallExposedFunction(host.Exports(), call);
//   std::puts(ExposedCallAnswerToJson(answer).c_str());
//   // {"function":"GetItem","status":200,"result":{"id":2,"name":"Lantern","price":40}}
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "mau/plugin_abi.h"

namespace mau::host {

struct ExposedCall {
  std::string function = {};
  std::string method = "GET";  // GET, POST, ... or any other name (a custom method)
  std::string url = {};        // empty: the function's URL template, or else its name
  std::optional<std::string> body = std::nullopt;  // sent as application/json
};

struct ExposedCallAnswer {
  std::string function;
  bool called = false;  // the function was found and its handler ran
  bool failed = true;   // not called, or the response carries an error
  uint32_t status = 0;
  std::string statusText;
  std::string error;       // the response's error text, or why the call was not made
  std::string resultJson;  // the result value as JSON
  std::map<std::string, std::string> headers;
  std::optional<std::string> body;  // a streamed body, read to its end
};

// The method code of a method name (case-sensitive, as HTTP spells them); MAU_METHOD_CUSTOM
// for any other name.
uint32_t MethodCode(const std::string& method);

// Calls the exposed function call.function of exports (null: the plug-in exposes nothing).
// A streamed body is read to its end, at most 64 MiB. Never throws; every failure is in the
// answer.
ExposedCallAnswer CallExposedFunction(const PluginExports* exports, const ExposedCall& call);

// Reads the response's streamed body to its end, at most 64 MiB, giving up on a stream that
// keeps promising more without delivering any. False, with the reason in error, when it
// fails. Does not release the stream.
bool ReadResponseStream(const HostCallResponse& response, std::string* body, std::string* error);

// One line of JSON: {"function", "status", "statusText", "error" or "result", "headers",
// "body"}, the members that have something to say.
std::string ExposedCallAnswerToJson(const ExposedCallAnswer& answer);

}  // namespace mau::host
