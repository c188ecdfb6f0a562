/*
 * Calls one function a plug-in exposes, as a host would, and reports the outcome.
 * CallExposedFunction finds the function by name in the export table, fills a zeroed
 * HostCallRequest from the call and runs the handler against a zeroed HostCallResponse. It then
 * copies the status, the error or result JSON, the headers and any streamed body into an
 * ExposedCallAnswer. Only after that are the stream and the response handed back through their
 * release functions. ReadResponseStream drains the stream in 4 KiB chunks under size and stall
 * limits, and ExposedCallAnswerToJson turns an answer into one JSON object.
 */
#include "exposed_call.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstring>
#include <thread>

#include "host_value_json.h"

namespace mau::host {

namespace {

// 64 << 20 is 67,108,864 bytes. It is checked before each append, so the body never grows past it.
constexpr size_t kMaxStreamedBody = size_t{64} << 20;
// A stream that keeps promising more without delivering any is given up after this many
// empty reads in a row.
constexpr int kMaxEmptyReads = 1000;

// A linear scan that returns the first entry whose name matches exactly; entries with a null name
// are skipped, and with duplicate names the first one wins.
const PluginFunctionEntry* FindFunction(const PluginExports* exports, const std::string& name) {
  if (exports == nullptr || exports->functions == nullptr) return nullptr;
  const uint32_t count = exports->functionCount;
  for (uint32_t i = 0; i < count; ++i) {
    const char* entryName = exports->functions[i].name;
    if (entryName != nullptr && name == entryName) return &exports->functions[i];
  }
  return nullptr;
}

}  // namespace

// Each read offers the chunk size in length and gets back the bytes delivered plus a more flag; a
// zero return is a failure. On failure, whatever was already appended stays in body, and the
// caller discards it.
bool ReadResponseStream(const HostCallResponse& response, std::string* body, std::string* error) {
  HostStreamReadFn read = response.streamRead;
  void* stream = response.stream;
  char chunk[4096];
  int emptyReads = 0;
  for (;;) {
    uint32_t length = sizeof chunk;
    uint8_t more = 0;
    if (read(stream, chunk, &length, &more) == 0) {
      *error = "the response's stream failed after " + std::to_string(body->size()) + " bytes";
      return false;
    }
    // Without this check, append would copy beyond the end of chunk.
    if (length > sizeof chunk) {
      *error = "the response's stream delivered more than it was asked for";
      return false;
    }
    // Nothing of an oversized chunk is appended: a body at 64 MiB minus 100 bytes with a 4096-byte
    // chunk fails as it stands.
    if (body->size() + length > kMaxStreamedBody) {
      *error =
          "the response's stream is longer than " + std::to_string(kMaxStreamedBody >> 20) + " MiB";
      return false;
    }
    body->append(chunk, length);
    // The last chunk is appended before more is checked, so a final read can both carry data and
    // end the stream.
    if (more == 0) return true;
    // An empty read that still promises more yields the thread and reads again.
    if (length != 0) {
      emptyReads = 0;
    } else if (++emptyReads > kMaxEmptyReads) {
      *error = "the response's stream promises more but delivers nothing";
      return false;
    } else {
      std::this_thread::yield();
    }
  }
}

// Matches exactly and is case-sensitive: "get" and "" both give MAU_METHOD_CUSTOM.
uint32_t MethodCode(const std::string& method) {
  static constexpr std::pair<const char*, uint32_t> kMethods[] = {
      {"DELETE", MAU_METHOD_DELETE},   {"GET", MAU_METHOD_GET},     {"HEAD", MAU_METHOD_HEAD},
      {"OPTIONS", MAU_METHOD_OPTIONS}, {"PATCH", MAU_METHOD_PATCH}, {"POST", MAU_METHOD_POST},
      {"PUT", MAU_METHOD_PUT}};
  for (const auto& [name, code] : kMethods) {
    if (method == name) return code;
  }
  return MAU_METHOD_CUSTOM;
}

ExposedCallAnswer CallExposedFunction(const PluginExports* exports, const ExposedCall& call) {
  ExposedCallAnswer answer;
  answer.function = call.function;
  const PluginFunctionEntry* entry = FindFunction(exports, call.function);
  // Without a function or a handler, called stays false and failed keeps its default of true.
  if (entry == nullptr) {
    answer.error = "the plug-in exposes no function named " + call.function;
    return answer;
  }
  HostFunctionHandler handler = entry->handler;
  if (handler == nullptr) {
    answer.error = "the plug-in's function " + call.function + " has no handler";
    return answer;
  }
  std::string url = call.url;
  // With no URL given, a template "/items/{id}" is used as is; a null or empty template falls back
  // to the function name, such as "GetItem".
  if (url.empty()) {
    const char* urlTemplate = entry->urlTemplate;
    url = urlTemplate != nullptr && *urlTemplate != '\0' ? urlTemplate : call.function;
  }

  HostCallRequest request;
  // Fields not set below reach the handler as zero or null.
  std::memset(&request, 0, sizeof request);
  request.method = MethodCode(call.method);
  // customMethod, url and body point into call and the local url, both of which outlive the
  // handler call.
  request.customMethod = request.method == MAU_METHOD_CUSTOM ? call.method.c_str() : "";
  request.url = url.c_str();
  request.userData = entry->userData;
  request.contentType = call.body ? "application/json" : "";
  request.body = call.body ? call.body->data() : nullptr;
  request.bodyLength = call.body ? static_cast<uint32_t>(call.body->size()) : 0;
  request.requestId = 1;

  HostCallResponse response;
  // Zeroing makes every field the handler leaves alone read as absent: no stream, no headers, no
  // release function.
  std::memset(&response, 0, sizeof response);
  handler(&response, &request);
  answer.called = true;

  // The status and status text are copied whether or not the response carries an error.
  answer.status = response.status;
  if (response.statusText != nullptr) answer.statusText = response.statusText;
  const bool hasError = response.hasError != 0;
  if (hasError) {
    // A failure is one whatever its text says, an empty one included.
    const char* text = response.errorText;
    answer.error = text != nullptr && *text != '\0' ? text : "(no error text)";
  } else {
    std::string error;
    if (!HostValueToJson(response.result, &answer.resultJson, &error)) {
      answer.error = "the result cannot be shown: " + error;
    }
  }
  const HostHeader* headers = response.headers;
  // Headers with a null name are skipped and a null value becomes "". With duplicate names, the
  // later one overwrites the earlier in the map.
  for (uint32_t i = 0; headers != nullptr && i < response.headerCount; ++i) {
    if (headers[i].name != nullptr) {
      answer.headers[headers[i].name] = headers[i].value != nullptr ? headers[i].value : "";
    }
  }
  // The stream is read even after an error, but its failure is recorded only when no earlier error
  // exists, so the handler's own text wins. streamRelease runs whether or not the read succeeded.
  if (response.streamRead != nullptr) {
    std::string body;
    std::string error;
    if (ReadResponseStream(response, &body, &error)) {
      answer.body = std::move(body);
    } else if (answer.error.empty()) {
      answer.error = error;
    }
    if (response.streamRelease != nullptr) response.streamRelease(response.stream);
  }
  // The response is released last: its strings were already copied into the answer.
  if (response.release != nullptr) response.release(&response);
  // Derived once at the end, so a handler error, an unshowable result and a stream failure all
  // mark the call failed.
  answer.failed = !answer.error.empty();
  return answer;
}

// "status" appears only when the handler ran, and "error" replaces "result" when the call failed.
// resultJson is inserted raw, without re-parsing, so on success it must already be valid JSON.
// Headers come out in the map's sorted name order.
std::string ExposedCallAnswerToJson(const ExposedCallAnswer& answer) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  const auto text = [&writer](const std::string& value) {
    writer.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
  };
  writer.StartObject();
  writer.Key("function");
  text(answer.function);
  if (answer.called) {
    writer.Key("status");
    writer.Uint(answer.status);
  }
  if (!answer.statusText.empty()) {
    writer.Key("statusText");
    text(answer.statusText);
  }
  if (answer.failed) {
    writer.Key("error");
    text(answer.error);
  } else {
    writer.Key("result");
    writer.RawValue(answer.resultJson.data(), answer.resultJson.size(), rapidjson::kObjectType);
  }
  if (!answer.headers.empty()) {
    writer.Key("headers");
    writer.StartObject();
    for (const auto& [name, value] : answer.headers) {
      text(name);
      text(value);
    }
    writer.EndObject();
  }
  if (answer.body) {
    writer.Key("body");
    text(*answer.body);
  }
  writer.EndObject();
  return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace mau::host
