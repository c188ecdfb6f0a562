/*
 * Runs an exposed function's handler the way a host does and audits the response record it fills.
 * OrdinaryCall gives the baseline request, and HostileCall starts from it and redraws the method,
 * placeholders, query, headers and body from fixed hostile tables using one seeded generator.
 * CallFunction points the request at the call's own strings, times the handler, checks the record
 * and drains any stream. It then calls the record's release function and requires the record to be
 * zero afterwards.
 */
#include "function_calls.h"

#include <cstring>

#include "exposed_call.h"
#include "host_value_json.h"

namespace mau::validate {

namespace {

// A larger headerCount is reported without reading the array, so a garbage count cannot drive the
// loop past the headers.
constexpr uint32_t kMaxHeaders = 100'000;

// Texts that readers of paths, numbers and names trip over.
const char* const kHostileTexts[] = {
    "",
    "0",
    "-1",
    "99999999999999999999999999",
    "1e999",
    "NaN",
    "%00",
    "%ff%fe",
    "%",
    "%zz",
    "..",
    "../../etc/passwd",
    "a/b",
    "{id}",
    "\xff\xfe",
    "\xC0\xAF",
    "\xED\xA0\x80",
    "true",
    "null",
    "[]",
    " ",
    "\t\r\n",
    "a=b&c",
    "?#",
};

// Bodies that readers of JSON, MessagePack and YAML trip over, with their content types.
struct Body {
  const char* contentType;
  std::string bytes;
};

std::string Repeat(const std::string& piece, size_t times) {
  std::string text;
  text.reserve(piece.size() * times);
  for (size_t i = 0; i < times; ++i) text += piece;
  return text;
}

// Several bodies are large: the quoted string is 4 << 20 = 4,194,304 'x' bytes plus two quotes,
// and the array of 500,001 ones is 1,000,003 bytes.
std::vector<Body> HostileBodies() {
  const char* json = "application/json";
  const char* msgpack = "application/x-msgpack";
  const char* yaml = "application/x-yaml";
  return {
      {json, "{}"},
      {json, "[]"},
      {json, "null"},
      {json, "{\"id\": 1, \"name\": \"x\"}"},
      {json, "{\"id\": \"1\"}"},
      {json, "{\"id\": 1e999}"},
      {json, "{\"id\": -99999999999999999999999}"},
      {json, "{\"a\":"},
      {json, "\xff\xfe{}"},
      {json, "{\"\xff\": \"\xC0\xAF\"}"},
      {json, Repeat("[", 100'000)},
      {json, Repeat("{\"a\":", 100'000)},
      {json, "[" + Repeat("1,", 500'000) + "1]"},
      {json, "\"" + std::string(4 << 20, 'x') + "\""},
      {msgpack, std::string("\x80", 1)},
      {msgpack, std::string("\x81\xa2id\x01", 5)},
      {msgpack, std::string("\xdf\xff\xff\xff\xff", 5)},  // a map that claims 4 G members
      {msgpack, std::string("\xdb\xff\xff\xff\xff", 5)},  // a text that claims 4 GB
      {msgpack, std::string("\xc1", 1)},                  // never used
      {msgpack, Repeat("\x91", 100'000)},
      {yaml, "id: 1\n"},
      {yaml, "a: &a [*a]\n"},
      {yaml, "a: &a [x, x]\nb: &b [*a, *a, *a, *a, *a, *a, *a, *a]\nc: [*b, *b, *b, *b, *b, *b]\n"},
      {yaml, Repeat("- ", 10'000) + "x\n"},
      {yaml, Repeat("[", 100'000)},
      {yaml, "!!binary x\n"},
      {yaml, "key: \"\xff\"\n"},
      {yaml, "%YAML 9.9\n---\n"},
      {"text/plain", "id=1"},
      {"", "{}"},
  };
}

// entry's URL template with each {placeholder} replaced by what fill gives.
template <typename Fill>
std::string FillTemplate(const PluginFunctionEntry& entry, Fill fill) {
  // A null or empty template falls back to the entry's name, and a null name falls back to an
  // empty pattern.
  const char* urlTemplate = entry.urlTemplate;
  std::string pattern = urlTemplate != nullptr && *urlTemplate != '\0'
                            ? urlTemplate
                            : std::string(entry.name ? entry.name : "");
  std::string url;
  // Each '{' with a later '}' becomes one fill() result, so "/a/{id}/{x}" with fill giving "1"
  // becomes "/a/1/1"; a '{' with no '}' after it is copied as is.
  for (size_t i = 0; i < pattern.size();) {
    if (pattern[i] == '{') {
      const size_t close = pattern.find('}', i);
      if (close != std::string::npos) {
        url += fill();
        i = close + 1;
        continue;
      }
    }
    url += pattern[i++];
  }
  return url;
}

void Check(bool ok, std::vector<std::string>* problems, const std::string& problem) {
  if (!ok) problems->push_back(problem);
}

// What is wrong with the record's fields before it is released.
void CheckRecord(const HostCallResponse& response, CallOutcome* outcome) {
  // Every broken rule adds its own message and checking goes on, so one record can report several
  // faults; only the header walk stops at its first bad header.
  std::vector<std::string>* problems = &outcome->problems;
  Check(response.statusText != nullptr, problems, "statusText is NULL");
  // Status 0 passes, as does 100..599; 99 or 600 gives a message such as "status 600 is not a
  // status code".
  Check(response.status == 0 || (response.status >= 100 && response.status <= 599), problems,
        "status " + std::to_string(response.status) + " is not a status code");
  Check(response.hasError <= 1, problems,
        "hasError is " + std::to_string(response.hasError) + ", not 0 or 1");
  Check(response.hasError == 0 || response.errorText != nullptr, problems,
        "hasError is set but errorText is NULL");
  Check(response.bodyKind <= 3, problems,
        "bodyKind is " + std::to_string(response.bodyKind) + ", not 0 to 3");
  if (response.headerCount > kMaxHeaders) {
    problems->push_back(std::to_string(response.headerCount) + " headers");
  } else if (response.headerCount != 0 && response.headers == nullptr) {
    problems->push_back("headerCount is " + std::to_string(response.headerCount) +
                        " but headers is NULL");
  } else {
    for (uint32_t i = 0; i < response.headerCount; ++i) {
      if (response.headers[i].name == nullptr || response.headers[i].value == nullptr) {
        problems->push_back("header " + std::to_string(i) + " has a NULL name or value");
        break;
      }
    }
  }
  std::string error;
  // On success the JSON stays in resultJson; a malformed value leaves resultJson empty.
  if (host::HostValueToJson(response.result, &outcome->resultJson, &error)) return;
  problems->push_back("the result is not a well-formed value: " + error);
  outcome->resultJson.clear();
}

// Scans every byte, padding included; the record was memset to zero before the handler ran, so a
// byte that is still set after release is reported.
bool AllZero(const HostCallResponse& response) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(&response);
  for (size_t i = 0; i < sizeof response; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

// True when the record's result owns heap blocks, which only its release function can free:
// its texts and headers may be the filler's constants.
bool OwnsBlocks(const HostCallResponse& response) {
  const uint32_t type = response.result.type;
  return type == MAU_HOST_VALUE_STRING_OWNED || type == MAU_HOST_VALUE_BLOB_OWNED ||
         type == MAU_HOST_VALUE_COLLECTION || type == MAU_HOST_VALUE_STRUCTURE;
}

// Printable ASCII is copied as is, while every other byte and the backslash become \xNN, and a cut
// text ends with its full size: "a\\b" with limit 2 gives a\x5c... (3 bytes).
void Escape(const std::string& text, size_t limit, std::string* out) {
  static const char kHex[] = "0123456789abcdef";
  for (size_t i = 0; i < text.size() && i < limit; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      *out += static_cast<char>(c);
    } else {
      *out += "\\x";
      *out += kHex[c >> 4];
      *out += kHex[c & 15];
    }
  }
  if (text.size() > limit) *out += "... (" + std::to_string(text.size()) + " bytes)";
}

// Values 9 and up give "(unknown)" instead of reading past the nine names.
const char* MethodName(uint32_t method) {
  static const char* const kNames[] = {"(any)", "DELETE", "GET", "HEAD",    "OPTIONS",
                                       "PATCH", "POST",   "PUT", "(custom)"};
  return method < 9 ? kNames[method] : "(unknown)";
}

}  // namespace

std::string FunctionCall::Describe() const {
  // The URL is cut at 160 bytes, header names and values at 40 and the body at 80; only four
  // headers are shown and the rest are counted.
  std::string text = method == MAU_METHOD_CUSTOM ? customMethod : MethodName(method);
  text += ' ';
  Escape(url, 160, &text);
  constexpr size_t kShownHeaders = 4;
  for (size_t i = 0; i < headers.size() && i < kShownHeaders; ++i) {
    text += "; header ";
    Escape(headers[i].first, 40, &text);
    text += ": ";
    Escape(headers[i].second, 40, &text);
  }
  if (headers.size() > kShownHeaders) {
    text += "; " + std::to_string(headers.size() - kShownHeaders) + " more headers";
  }
  if (body) {
    text +=
        "; body (" + (contentType.empty() ? std::string("no content type") : contentType) + "): ";
    Escape(*body, 80, &text);
  }
  return text;
}

CallOutcome CallFunction(const PluginFunctionEntry& entry, const FunctionCall& call) {
  CallOutcome outcome;
  // The request points into call's strings and into this vector without copying, so both must
  // outlive the handler call.
  std::vector<HostHeader> headers;
  for (const auto& [name, value] : call.headers) headers.push_back({name.c_str(), value.c_str()});
  HostCallRequest request;
  std::memset(&request, 0, sizeof request);
  request.method = call.method;
  request.customMethod = call.method == MAU_METHOD_CUSTOM ? call.customMethod.c_str() : "";
  request.url = call.url.c_str();
  request.userData = entry.userData;
  request.headers = headers.empty() ? nullptr : headers.data();
  request.headerCount = static_cast<uint32_t>(headers.size());
  request.contentType = call.contentType.empty() ? nullptr : call.contentType.c_str();
  request.body = call.body ? call.body->data() : nullptr;
  request.bodyLength = call.body ? static_cast<uint32_t>(call.body->size()) : 0;
  request.requestId = 1;

  HostCallResponse response;
  // The record starts at zero so that fields the handler skips stay zero, and the check after
  // release has a known baseline.
  std::memset(&response, 0, sizeof response);
  // Only the handler is timed; the checks and release fall outside took.
  const Clock::time_point begin = Clock::now();
  entry.handler(&response, &request);
  outcome.took = Clock::now() - begin;
  outcome.status = response.status;
  outcome.failed = response.hasError != 0;

  // The record is checked before release because release may free the texts and value that
  // CheckRecord reads.
  CheckRecord(response, &outcome);
  if (response.streamRead != nullptr) {
    std::string body;
    std::string error;
    if (!host::ReadResponseStream(response, &body, &error)) {
      outcome.problems.push_back("the body's stream: " + error);
    }
    // The stream's release runs even when reading the stream failed.
    if (response.streamRelease != nullptr) response.streamRelease(response.stream);
  }
  if (response.release == nullptr) {
    if (OwnsBlocks(response)) {
      outcome.problems.push_back(
          "the result owns heap blocks but the record has no release "
          "function");
    }
  } else {
    response.release(&response);
    if (!AllZero(response)) {
      outcome.problems.push_back("release left bytes of the record that are not zero");
    }
  }
  return outcome;
}

FunctionCall OrdinaryCall(const PluginFunctionEntry& entry) {
  FunctionCall call;
  // MAU_METHOD_NONE becomes GET; a custom method with a null name keeps customMethod empty.
  call.method = entry.method == MAU_METHOD_NONE ? uint32_t{MAU_METHOD_GET} : entry.method;
  if (call.method == MAU_METHOD_CUSTOM && entry.customMethod != nullptr) {
    call.customMethod = entry.customMethod;
  }
  call.url = FillTemplate(entry, [] { return std::string("1"); });
  return call;
}

FunctionCall HostileCall(const PluginFunctionEntry& entry, std::mt19937_64& random) {
  // Built on first use and kept, so the megabyte bodies are made once per process.
  static const std::vector<Body> kBodies = HostileBodies();
  const auto pick = [&random](size_t count) {
    // 64-bit draws, so that a seed gives the same calls in the tools of both widths.
    return static_cast<size_t>(std::uniform_int_distribution<uint64_t>(0, count - 1)(random));
  };
  // Half the draws take a text from kHostileTexts; the rest give either 1 to 8192 'a's or 1 to 32
  // random bytes.
  const auto text = [&]() -> std::string {
    switch (pick(4)) {
      case 0:
        return std::string(1 + pick(8192), 'a');
      case 1: {
        std::string bytes(1 + pick(32), '\0');
        for (char& c : bytes) c = static_cast<char>(1 + pick(255));  // no NUL: a C text ends there
        return bytes;
      }
      default:
        return kHostileTexts[pick(std::size(kHostileTexts))];
    }
  };

  FunctionCall call = OrdinaryCall(entry);
  // One call in four redraws the method from 1 to 8; the custom method then gets either "BREW" or
  // a drawn text.
  if (pick(4) == 0) {
    call.method = static_cast<uint32_t>(1 + pick(8));
    if (call.method == MAU_METHOD_CUSTOM) call.customMethod = pick(2) == 0 ? "BREW" : text();
  }
  call.url = FillTemplate(entry, text);
  // Half the calls get a query of 0 to 3 parameters, or 200 parameters one time in four, and each
  // name is drawn from the entry's parameters or as a text.
  if (pick(2) == 0) {
    const size_t parameters = pick(4) == 0 ? 200 : pick(4);
    for (size_t i = 0; i < parameters; ++i) {
      const bool named = entry.parameters != nullptr && entry.parameterCount != 0 && pick(2) == 0;
      const char* parameterName =
          named ? entry.parameters[pick(entry.parameterCount)].name : nullptr;
      const std::string name = parameterName != nullptr ? parameterName : text();
      call.url += (i == 0 ? "?" : "&") + name + "=" + text();
    }
  }
  // 100 headers one time in four, otherwise 0 to 2.
  const size_t headers = pick(4) == 0 ? 100 : pick(3);
  for (size_t i = 0; i < headers; ++i) {
    const bool named = entry.parameters != nullptr && entry.parameterCount != 0 && pick(2) == 0;
    const char* parameterName = named ? entry.parameters[pick(entry.parameterCount)].name : nullptr;
    call.headers.emplace_back(parameterName != nullptr ? parameterName : text(), text());
  }
  // Two calls in three carry a hostile body and its content type.
  if (pick(3) != 0) {
    const Body& body = kBodies[pick(kBodies.size())];
    call.contentType = body.contentType;
    call.body = body.bytes;
  }
  return call;
}

}  // namespace mau::validate
