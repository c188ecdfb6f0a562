// Service-proxy messages: answers to requests a plug-in sent to a back-end service through
// the host are stored by key until a pending request of that key takes them; asynchronous
// notifications go to the handler registered for their "service.method" key.
#include "log/log_core.h"
#include "platform/format.h"
#include "plugin/plugin_core.h"

namespace mau {

namespace {

// Builds the key shared by method answers, async handlers and requests: the service and method
// joined by a dot, so serviceName "store" and methodName "get" give "store.get".
std::string MethodKey(const PluginServiceProxyResponse& response) {
  return FormatText("%1.%2", response.serviceName, response.methodName);
}

}  // namespace

// Hooks the three service-proxy events to member handlers. Each lambda captures this, so this
// PluginCore must outlive the registrations. Uuid and method answers are stored for pending
// requests, while async messages are dispatched at once.
void PluginCore::InstallServiceProxyHandlers() {
  RegisterEventHandler("OnServiceProxyUuidEvent",
                       std::make_shared<TypedEventHandler<PluginServiceProxyResponse>>(
                           [this](const PluginServiceProxyResponse& response) {
                             OnServiceProxyUuidMessage(response);
                           }),
                       OnHostServiceProxyEvent, 1);
  RegisterEventHandler("OnServiceProxyMethodEvent",
                       std::make_shared<TypedEventHandler<PluginServiceProxyResponse>>(
                           [this](const PluginServiceProxyResponse& response) {
                             OnServiceProxyMethodMessage(response);
                           }),
                       OnHostServiceProxyEvent, 1);
  RegisterEventHandler("OnServiceProxyAsyncEvent",
                       std::make_shared<TypedEventHandler<PluginServiceProxyResponse>>(
                           [this](const PluginServiceProxyResponse& response) {
                             OnServiceProxyAsyncMessage(response);
                           }),
                       OnHostServiceProxyEvent, 1);
}

// A later answer for the same key overwrites one that has not yet been taken. The lock is released
// before FulfilPendingRequests, which takes it again itself.
void PluginCore::StoreServiceProxyResponse(const std::string& key,
                                           const PluginServiceProxyResponse& response) {
  {
    std::lock_guard<Mutex> guard(serviceProxyLock_);
    received_responses[key] = response;
  }
  FulfilPendingRequests();
}

// Uuid answers are keyed by the uuid alone, unlike method answers.
void PluginCore::OnServiceProxyUuidMessage(const PluginServiceProxyResponse& response) {
  StoreServiceProxyResponse(response.uuid, response);
}

void PluginCore::OnServiceProxyMethodMessage(const PluginServiceProxyResponse& response) {
  StoreServiceProxyResponse(MethodKey(response), response);
}

// Unlike uuid and method answers, async messages are never stored: with no handler for the key,
// they are logged and dropped.
void PluginCore::OnServiceProxyAsyncMessage(const PluginServiceProxyResponse& response) {
  const std::string key = MethodKey(response);
  std::lock_guard<Mutex> guard(serviceProxyLock_);
  const auto it = async_handlers.find(key);
  if (it == async_handlers.end()) {
    Log(kLogError, static_cast<uint32_t>(kLogDbg), 0,
        "%s: Could not find registered handler for async service proxy event %s",
        displayName_.c_str(), key.c_str());
    return;
  }
  it->second(response);
}

// Delivers at most one match and then returns, because erasing from received_responses invalidates
// stored and the loop cannot go on. Every insertion into either map calls this, and one insertion
// can create at most one matching key, so one match per call is enough.
void PluginCore::FulfilPendingRequests() {
  std::lock_guard<Mutex> guard(serviceProxyLock_);
  for (auto stored = received_responses.begin(); stored != received_responses.end(); ++stored) {
    const auto pending = pending_requests.find(stored->first);
    if (pending == pending_requests.end()) continue;
    pending->second(stored->second);
    Log(kLogAlways, static_cast<uint32_t>(kLogDbg), 0, "%s: Fulfilled service proxy request: %s",
        displayName_.c_str(), stored->first.c_str());
    pending_requests.erase(pending);
    received_responses.erase(stored);
    return;
  }
}

// A request for a key that already has a stored answer is fulfilled at once. A second request for
// the same key, made before an answer arrives, replaces the first handler.
void PluginCore::AddPendingServiceProxyRequest(const std::string& key,
                                               ServiceProxyHandler handler) {
  {
    std::lock_guard<Mutex> guard(serviceProxyLock_);
    pending_requests[key] = std::move(handler);
  }
  FulfilPendingRequests();
}

// Replaces any handler already set for the key; messages for it arrive through
// OnServiceProxyAsyncMessage.
void PluginCore::SetAsyncServiceProxyHandler(const std::string& key, ServiceProxyHandler handler) {
  std::lock_guard<Mutex> guard(serviceProxyLock_);
  async_handlers[key] = std::move(handler);
}

// Counts only answers that no pending request has taken yet.
size_t PluginCore::StoredServiceProxyResponses() const {
  std::lock_guard<Mutex> guard(serviceProxyLock_);
  return received_responses.size();
}

}  // namespace mau
