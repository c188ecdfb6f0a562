/*
 * Builds host requests from a method, URL and optional typed arguments, hands them to the
 * requester's SendRequest, and turns the filled HostCallResponse into a RequestResult.
 * RequestValue and RequestWithArguments both go through SendRawRequest. The value comes from one
 * of two places: a streamed body, read in chunks and parsed as JSON, or the response's host value.
 * ResponseRelease and ReleaseHostResponse make each response's release function run on every path,
 * exceptions included.
 */
#include "plugin/host_requests.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "binding/records/host_value.h"
#include "binding/readers/json_reader.h"
#include "platform/format.h"

namespace mau {

namespace {

// Each streamRead call is offered this many stack bytes; a read that fills fewer while more is
// announced makes the loop yield to the host.
constexpr uint32_t kStreamChunkSize = 4096;
// The body length is only a capacity hint from the host; a larger hint is not trusted
// with a reservation up front (the text still grows to whatever the stream delivers).
constexpr uint32_t kMaxReservedBody = 64u * 1024u * 1024u;

// Releases the response when the request is done with it, whichever way it ends.
class ResponseRelease {
 public:
  explicit ResponseRelease(HostCallResponse& response) : response_(response) {}
  ~ResponseRelease() { ReleaseHostResponse(response_); }
  ResponseRelease(const ResponseRelease&) = delete;
  ResponseRelease& operator=(const ResponseRelease&) = delete;

 private:
  HostCallResponse& response_;
};

}  // namespace

// The three values fill {method}, {url} and {error} in that order. details is cleared first, so a
// reused error keeps no stale fields. A nonzero code, such as the response status, is added as
// errorCode_int; 0 leaves it out.
void FillRequestError(RequestError& error, const char* messageTemplate, RequestMethod method,
                      std::string_view url, std::string_view cause, int32_t code) {
  const TemplateValue values[] = {TemplateValue(RequestMethodName(method)), TemplateValue(url),
                                  TemplateValue(cause)};
  std::string positional;
  error.details.clear();
  CompileMessageTemplate(messageTemplate, values, 3, positional, error.details);
  error.message = FormatMessageTemplate(positional, values, 3);
  error.code = code;
  if (code != 0) error.details["errorCode_int"] = TemplateValue(code);
}

void ReleaseHostResponse(HostCallResponse& response) noexcept {
  // A record without a release function, a zeroed one included, is left alone; the pointer is read
  // into a local before release gets the record.
  HostResponseReleaseFn release = response.release;
  if (release == nullptr) return;
  release(&response);
  // The host zeroes a released record; make sure a second release cannot happen even if
  // it did not.
  std::memset(&response, 0, sizeof(response));
}

RequestResult<NoValue> SendRawRequest(HostRequester& requester, RequestMethod method,
                                      std::string_view url,
                                      std::span<const HostTypedArgument> arguments,
                                      HostCallResponse& response) {
  // The view need not end in a NUL, so a NUL-terminated copy is kept alive through the synchronous
  // SendRequest that reads request.url.
  const std::string urlText(url);
  HostCallRequest request;
  std::memset(&request, 0, sizeof(request));
  request.method = static_cast<uint32_t>(RequestMethodFromCode(static_cast<uint32_t>(method)));
  request.url = urlText.c_str();
  if (!arguments.empty()) {
    request.arguments = arguments.data();
    request.argumentCount = static_cast<uint32_t>(arguments.size());
  }
  request.requestId = requester.HostHandle();

  requester.SendRequest(&response, &request);

  RequestResult<NoValue> result;
  // Only a non-null errorText marks failure, with the status as the error code; the response stays
  // for the caller to release.
  if (response.errorText != nullptr) {
    result.failed = true;
    FillRequestError(result.error, kErrorResponseTemplate, RequestMethodFromCode(request.method),
                     url, response.errorText, static_cast<int32_t>(response.status));
  }
  return result;
}

void ReadResponseStream(HostRequester& requester, HostCallResponse& response,
                        BindingResult& result) {
  std::string text;
  bool readFailed = false;
  try {
    // Example: a bodyLength hint of 100 MiB reserves only 64 MiB, while 10 KiB reserves 10 KiB;
    // the hint never limits what is appended.
    text.reserve(std::min(static_cast<uint32_t>(response.bodyLength), kMaxReservedBody));
    char chunk[kStreamChunkSize];
    for (;;) {
      uint32_t length = kStreamChunkSize;
      uint8_t more = 1;
      // length goes in as the chunk's capacity and comes back as the bytes written. A zero return
      // ends reading as failed, and the text read so far is never parsed.
      if (response.streamRead(response.stream, chunk, &length, &more) == 0) {
        readFailed = true;
        break;
      }
      length = std::min(length, kStreamChunkSize);  // never trust a length past the chunk
      text.append(chunk, length);
      if (more == 0) break;
      // A short chunk with more announced means the host has not produced the rest yet, so it is
      // let progress before the next read.
      if (length < kStreamChunkSize) requester.WaitYield();
    }
  } catch (...) {
    // An exception from the loop, such as an allocation failure in the string, still releases the
    // stream once before it is rethrown.
    if (response.streamRelease != nullptr) response.streamRelease(response.stream);
    throw;
  }
  if (response.streamRelease != nullptr) response.streamRelease(response.stream);
  if (readFailed) {
    result.Fail("Stream read error");
    return;
  }
  ParseJsonInPlace(result, text);
}

RequestResult<BindingValue> RequestValue(HostRequester& requester, RequestMethod method,
                                         std::string_view url) {
  HostCallResponse response;
  std::memset(&response, 0, sizeof(response));
  // The guard is declared before the request, so the response is released on every return of this
  // function.
  ResponseRelease release(response);

  RequestResult<BindingValue> result;
  RequestResult<NoValue> sent = SendRawRequest(requester, method, url, {}, response);
  if (sent.failed) {
    result.failed = true;
    result.error = std::move(sent.error);
    return result;
  }
  BindingResult value;
  // A response with a streamRead function carries its body as a stream; otherwise the value is its
  // result host value, converted under the name <result>.
  if (response.streamRead != nullptr) {
    ReadResponseStream(requester, response, value);
    if (!value.ok()) {
      result.failed = true;
      FillRequestError(result.error, kStreamReadTemplate, method, url, value.ErrorText(), 0);
      return result;
    }
  } else if (!HostValueToBinding(value, response.result, "<result>")) {
    result.failed = true;
    FillRequestError(result.error, kConvertResponseTemplate, method, url, value.ErrorText(), 0);
    return result;
  }
  result.value = std::move(value.value());
  return result;
}

RequestResult<NoValue> RequestWithArguments(HostRequester& requester, RequestMethod method,
                                            std::string_view url,
                                            const RequestArguments& arguments) {
  // The structure orders its members by name; the arguments travel in that order.
  BindingValue structure;
  structure.EnsureStructure();
  for (const auto& [name, value] : arguments) structure.MemberForWriting(name) = value;

  std::vector<HostTypedArgument> entries;
  entries.reserve(structure.size());
  // Converted host values are cleared on every path: a later conversion failure, an exception
  // while sending, or a normal return.
  auto clearEntries = [&entries] {
    for (HostTypedArgument& entry : entries) ClearHostValue(entry.value);
  };
  RequestResult<NoValue> result;
  for (const auto& member : structure.Members()) {
    HostTypedArgument entry;
    std::memset(&entry, 0, sizeof(entry));
    entry.name = member.name.data();
    if (!BindingToHostValue(member.value, entry.value, &requester.Registry())) {
      clearEntries();
      result.failed = true;
      FillRequestError(
          result.error, kParametersNotSentTemplate, method, url,
          FormatText("Couldn't convert argument '%1' into a host value.", std::string(member.name)),
          400);
      return result;
    }
    entries.push_back(entry);
  }

  HostCallResponse response;
  std::memset(&response, 0, sizeof(response));
  try {
    // The guard lives inside the try, so the response is released before the catch clears the
    // entries and rethrows.
    ResponseRelease release(response);
    result = SendRawRequest(requester, method, url, entries, response);
  } catch (...) {
    clearEntries();
    throw;
  }
  clearEntries();
  return result;
}

}  // namespace mau
