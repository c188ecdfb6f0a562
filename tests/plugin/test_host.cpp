/*
 * Implements the host functions that HostInterfaceTable forwards to, plus the helpers tests use to
 * drive a plug-in. SendRequest records each request and fills the response from answers by URL: a
 * 404 when the URL is absent, otherwise an error text, a chunk stream, a bare type code or a
 * converted BindingValue. Each filled response gets ReleaseResponse, which counts the release on
 * the active host and frees the stream and the result. Subscriptions, timers, waits and logs are
 * only recorded. Publish and FireTimer call back into the plug-in with the stored callback and
 * userData.
 */
#include "test_host.h"

#include <cstring>
#include <stdexcept>

#include "binding/records/host_value.h"

namespace mau::test {

namespace {
// Set by the most recently constructed host. ReleaseResponse receives only the response, so it
// finds the host to count on through this pointer.
TestHost* activeHost = nullptr;
}  // namespace

TestHost::TestHost() {
  // The context hands the plug-in the table's function pointers and kHostHandle.
  context_.api = table_.api();
  context_.hostHandle = kHostHandle;
  activeHost = this;
}

TestHost::~TestHost() {
  // Clears the pointer only if no newer host has taken it over.
  if (activeHost == this) activeHost = nullptr;
}

void TestHost::SendRequest(HostCallResponse* response, const HostCallRequest* request) {
  Request seen;
  seen.method = request->method;
  seen.url = request->url != nullptr ? request->url : "";
  seen.requestId = request->requestId;
  // Arguments are converted back to binding values so tests can inspect them. A failed conversion
  // throws.
  if (recordArguments) {
    for (uint32_t i = 0; i < request->argumentCount; ++i) {
      const HostTypedArgument& argument = request->arguments[i];
      BindingResult value;
      if (!HostValueToBinding(value, argument.value, "argument")) throw std::logic_error("arg");
      seen.arguments.emplace_back(argument.name != nullptr ? argument.name : "",
                                  std::move(value.value()));
    }
  }
  // The request is recorded before it is answered, so failed requests are recorded too.
  requests.push_back(std::move(seen));

  // Counted for every response, failing ones included, so tests can compare the total with
  // responsesReleased.
  ++responsesFilled;
  response->release = ReleaseResponse;
  // Looks up the URL copied into the record, which is empty when the request carried none.
  const auto it = answers.find(requests.back().url);
  if (it == answers.end()) {
    response->errorText = "Not found";
    response->hasError = 1;
    response->status = 404;
    return;
  }
  const Answer& answer = it->second;
  response->status = answer.status;
  // The answer's status is reported even when the answer is an error.
  if (answer.error != nullptr) {
    response->errorText = answer.error;
    response->hasError = 1;
    return;
  }
  if (answer.streamed) {
    response->streamRead = StreamRead;
    response->streamRelease = StreamRelease;
    // The stream points at the answer's chunk vector, so that answer must stay unchanged while the
    // plug-in reads. ReleaseResponse deletes the Stream.
    response->stream = new Stream{this, &answer.chunks, 0, answer.streamFails};
    response->bodyLength = answer.bodyLength;
    return;
  }
  // Only the type code is set; no value is built for it.
  if (answer.rawType != 0) {
    response->result.type = answer.rawType;
    return;
  }
  if (!BindingToHostValue(answer.value, response->result, nullptr)) {
    throw std::logic_error("the test host could not build its answer");
  }
}

void MAU_ABI TestHost::ReleaseResponse(HostCallResponse* response) {
  if (activeHost != nullptr) ++activeHost->responsesReleased;
  // The Stream object is deleted here, not in StreamRelease.
  if (response->stream != nullptr) delete static_cast<Stream*>(response->stream);
  ClearHostValue(response->result);
  // Zeroing leaves no stream pointer behind for a second release to delete.
  std::memset(response, 0, sizeof(*response));
}

uint8_t MAU_ABI TestHost::StreamRead(void* stream, void* buffer, uint32_t* length, uint8_t* more) {
  auto* state = static_cast<Stream*>(stream);
  state->host->calls.push_back("read");
  // Past the last chunk, the read returns length 0 with more cleared, and reports failure when
  // streamFails is set.
  if (state->next >= state->chunks->size()) {
    *length = 0;
    *more = 0;
    return state->fails ? 0 : 1;
  }
  const std::string& chunk = (*state->chunks)[state->next++];
  // Copies at most the caller's length, and the rest of a longer chunk is not kept. Example: a
  // 10-byte chunk read with length 4 returns 4 bytes, and the next read starts at the next chunk.
  const uint32_t n = chunk.size() < *length ? static_cast<uint32_t>(chunk.size()) : *length;
  std::memcpy(buffer, chunk.data(), n);
  *length = n;
  *more = state->next < state->chunks->size() || state->fails ? 1 : 0;
  return 1;
}

void MAU_ABI TestHost::StreamRelease(void* stream) {
  auto* state = static_cast<Stream*>(stream);
  ++state->host->streamsReleased;  // the stream object itself goes with the response
}

void TestHost::SubscribeEvent(const char* name, uint32_t handle, HostEventCallback callback,
                              void* userData, int32_t flag) {
  ++subscribeCalls;
  // A later subscription under the same name replaces the earlier one, while subscribeCalls still
  // counts both.
  subscriptions[name] = Subscription{name, handle, callback, userData, flag};
}

void TestHost::UnsubscribeEvent(const char* name, uint32_t handle) {
  (void)handle;
  unsubscribed.emplace_back(name);
  // The handle is ignored, and any name is recorded, even one that was never subscribed.
  subscriptions.erase(name);
}

void TestHost::StartTimer(const char* name, HostTimerCallback callback, void* userData,
                          double delay, int32_t reserved) {
  // Timers never fire by themselves; a test fires one with FireTimer and its index in timers.
  timers.push_back(Timer{name, callback, userData, delay, reserved});
}

void TestHost::YieldToHost() { calls.push_back("YieldToHost"); }

void TestHost::BeginWait(const char* label, int32_t reserved) {
  calls.push_back(std::string("BeginWait:") + label + ":" + std::to_string(reserved));
}

void TestHost::EndWait() { calls.push_back("EndWait"); }

void TestHost::WriteLog(int32_t level, const char* message) { logs.emplace_back(level, message); }

bool TestHost::Publish(const std::string& eventName, const HostValue& payload) {
  const auto it = subscriptions.find(eventName);
  if (it == subscriptions.end()) return false;
  HostEventMessage message;
  // Zeroed first so that every field not set below is empty.
  std::memset(&message, 0, sizeof(message));
  message.eventName = eventName.c_str();
  message.payload = payload;
  message.userData = it->second.userData;
  // The callback runs synchronously, so the plug-in has handled the event by the time Publish
  // returns.
  it->second.callback(&message);
  return true;
}

bool TestHost::PublishResource(const std::string& eventName, const std::string& uri,
                               const char* eventType, const BindingValue& data) {
  BindingValue event;
  event.MemberForWriting("uri") = uri;
  event.MemberForWriting("eventType") = eventType;
  event.MemberForWriting("data") = data;
  HostValue payload{};
  // Returns false both when the conversion fails and when no subscription has the name.
  if (!BindingToHostValue(event, payload, nullptr)) return false;
  const bool delivered = Publish(eventName, payload);
  ClearHostValue(payload);
  return delivered;
}

void TestHost::FireTimer(size_t index) {
  // Works on a copy because the callback may start a timer and grow the vector; at throws for a
  // bad index.
  const Timer timer = timers.at(index);
  timer.callback(timer.userData);
}

}  // namespace mau::test
