/*
 * Builds the texts a plug-in stores in host call responses through the allocation hooks, and
 * releases such responses. ResetHostCallResponse zeroes a record and installs
 * ReleaseHostCallResponse. That function later frees each owned text and the header array, then
 * zeroes the record again.
 */
#include "routing/host_call_records.h"

#include <cstring>
#include <new>

#include "binding/records/host_value.h"
#include "platform/alloc_hooks.h"

namespace mau {
namespace {

// Status texts pointing here are skipped by the release, so a response can carry an empty status
// without an allocation.
constexpr char kEmptyText[1] = "";

}  // namespace

const char* SharedEmptyHostText() noexcept { return kEmptyText; }

char* DuplicateHostText(std::string_view text) {
  auto* copy = static_cast<char*>(HookAllocate(text.size() + 1));
  if (copy == nullptr) throw std::bad_alloc();
  if (!text.empty()) std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  return copy;
}

void MAU_ABI ReleaseHostCallResponse(HostCallResponse* response) {
  if (response == nullptr) return;
  ClearHostValue(response->result);
  if (response->hasError != 0) HookRelease(const_cast<char*>(response->errorText));
  response->errorText = nullptr;
  response->hasError = 0;
  if (response->statusText != nullptr && response->statusText != kEmptyText) {
    HookRelease(const_cast<char*>(response->statusText));
  }
  if (response->headers != nullptr) {
    for (uint32_t i = 0; i < response->headerCount; ++i) {
      HookRelease(const_cast<char*>(response->headers[i].name));
      HookRelease(const_cast<char*>(response->headers[i].value));
    }
    HookRelease(const_cast<HostHeader*>(response->headers));
  }
  // Zeroing also clears the release member, so the record no longer names its release function.
  std::memset(static_cast<void*>(response), 0, sizeof(HostCallResponse));
}

void ResetHostCallResponse(HostCallResponse& response) {
  std::memset(static_cast<void*>(&response), 0, sizeof(HostCallResponse));
  response.release = &ReleaseHostCallResponse;
}

}  // namespace mau
