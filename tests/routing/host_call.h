// Calls an exposed function the way a host does: a HostCallRequest built from plain texts
// and values, the entry's handler, and the answer read back from the HostCallResponse
// before its release function runs.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "binding/value/binding_result.h"
#include "binding/value/binding_value.h"
#include "binding/records/host_value.h"
#include "mau/plugin_abi.h"

namespace mau::test {

// Defaults give a GET with request id 7 and no body; hasBody, not body.empty(), decides whether
// the request gets a body pointer at all.
struct HostCall {
  uint32_t method = MAU_METHOD_GET;
  std::string url = {};
  std::vector<std::pair<std::string, std::string>> headers = {};
  // Typed arguments: a name (nullptr: positional) and a value built with BindingToHostValue.
  std::vector<std::pair<const char*, BindingValue>> arguments = {};
  std::string contentType = {};
  std::string body = {};
  bool hasBody = false;
  std::string customMethod = {};
  uint32_t requestId = 7;
};

struct HostAnswer {
  bool hasError = false;
  std::string error;
  uint32_t status = 0;
  std::string statusText;
  BindingValue value;
  std::map<std::string, std::string> headers;
  uint8_t bodyFlag = 0;
  uint32_t bodyKind = 0;
  std::string streamed;  // the whole stream, read in chunks of 5 bytes
  bool hadStream = false;
  bool zeroAfterRelease = false;
};

// The request's pointers borrow from call and from the local header and argument vectors, so these
// must stay alive until the handler returns. The answer copies every text out before release runs.
inline HostAnswer CallExposed(const PluginFunctionEntry& entry, const HostCall& call) {
  std::vector<HostHeader> headers;
  for (const auto& [name, value] : call.headers) headers.push_back({name.c_str(), value.c_str()});
  std::vector<HostTypedArgument> arguments(call.arguments.size());
  for (size_t i = 0; i < call.arguments.size(); ++i) {
    arguments[i].name = call.arguments[i].first;
    // If an argument cannot be converted, a default HostAnswer is returned and the handler is
    // never called.
    if (!BindingToHostValue(call.arguments[i].second, arguments[i].value, nullptr)) return {};
  }
  HostCallRequest request{};
  request.method = call.method;
  request.url = call.url.c_str();
  // Empty lists are sent as a null pointer with a count of 0, not as the data() of an empty
  // vector.
  request.arguments = arguments.empty() ? nullptr : arguments.data();
  request.argumentCount = static_cast<uint32_t>(arguments.size());
  request.userData = entry.userData;
  request.headers = headers.empty() ? nullptr : headers.data();
  request.headerCount = static_cast<uint32_t>(headers.size());
  request.contentType = call.contentType.c_str();
  // With hasBody false the body is null with length 0 even if body holds text. With hasBody true
  // and an empty body, the pointer is non-null and the length is 0.
  request.body = call.hasBody ? call.body.data() : nullptr;
  request.bodyLength = call.hasBody ? static_cast<uint32_t>(call.body.size()) : 0;
  request.requestId = call.requestId;
  request.customMethod = call.customMethod.c_str();

  HostCallResponse response{};
  entry.handler(&response, &request);
  // The handler only reads the arguments during the call, so their host values can be cleared as
  // soon as it returns.
  for (HostTypedArgument& argument : arguments) ClearHostValue(argument.value);

  HostAnswer answer;
  answer.hasError = response.hasError != 0;
  if (answer.hasError && response.errorText != nullptr) answer.error = response.errorText;
  answer.status = response.status;
  if (response.statusText != nullptr) answer.statusText = response.statusText;
  BindingResult converted;
  // If the result cannot be converted, answer.value stays default.
  if (HostValueToBinding(converted, response.result, "<result>")) answer.value = converted.value();
  for (uint32_t i = 0; i < response.headerCount; ++i) {
    // A header name that repeats keeps the value of its later entry.
    answer.headers[response.headers[i].name] = response.headers[i].value;
  }
  answer.bodyFlag = response.bodyFlag;
  answer.bodyKind = response.bodyKind;
  if (response.streamRead != nullptr) {
    answer.hadStream = true;
    uint8_t more = 1;
    // Reads at most 5 bytes per call. A 12-byte stream arrives as 5, 5 and 2 bytes, with more set
    // to 0 on the last read. A zero return from streamRead ends the loop early.
    while (more != 0) {
      char chunk[5];
      uint32_t length = sizeof chunk;
      if (response.streamRead(response.stream, chunk, &length, &more) == 0) break;
      answer.streamed.append(chunk, length);
    }
    // The stream is released before the record's own release runs, while response.stream still
    // holds the handle.
    if (response.streamRelease != nullptr) response.streamRelease(response.stream);
  }
  if (response.release != nullptr) response.release(&response);
  const auto* bytes = reinterpret_cast<const unsigned char*>(&response);
  answer.zeroAfterRelease = true;
  // True only if every byte of the record, padding included, is zero after release. With no
  // release function, the record keeps whatever the handler wrote.
  for (size_t i = 0; i < sizeof response; ++i) answer.zeroAfterRelease &= bytes[i] == 0;
  return answer;
}

}  // namespace mau::test
