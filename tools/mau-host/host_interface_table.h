// The host's function table (HostInterface) for a host written in C++: each entry a
// trampoline that finds the host object behind the table and calls its member function of
// the same name, with the entry's arguments after the table. mau-host's runtime and the
// plug-in tests' host fill their tables with it.
//
//   class MyHost {
//    public:
//     MyHost() { context_.api = table_.api(); }
//
//    private:
//     friend class mau::host::HostInterfaceTable<MyHost>;
//     // One member per entry, named as the entry, taking the entry's other arguments:
//     void SendRequest(HostCallResponse* response, const HostCallRequest* request);
//     void HostOperation1(uint32_t first, uint32_t second) {}
//     ...
//     void WriteLog(int32_t level, const char* message);
//
//     mau::host::HostInterfaceTable<MyHost> table_{this};
//     HostContext context_{};
//   };
//
// The plug-in keeps the HostInterface pointer from StartPlugin until StopPlugin: the table
// must live that long, at the address it was made at (it cannot be copied), and its host
// with it. The trampolines run on whatever thread the plug-in calls from; the host's
// members keep the contracts of their entries (plugin_abi.h).
#pragma once

#include <cstdint>
#include <type_traits>

#include "mau/plugin_abi.h"

namespace mau::host {

template <typename Host>
class HostInterfaceTable {
 public:
  explicit HostInterfaceTable(Host* host) : host_(host) {
    // The plug-in hands back the address of api_, which is the table's own (see Of).
    static_assert(std::is_standard_layout_v<HostInterfaceTable>);
  }
  HostInterfaceTable(const HostInterfaceTable&) = delete;
  HostInterfaceTable& operator=(const HostInterfaceTable&) = delete;

  // The table to give the plug-in in HostContext::api.
  HostInterface* api() { return &api_; }

 private:
  static Host& Of(HostInterface* api) { return *reinterpret_cast<HostInterfaceTable*>(api)->host_; }

  static void MAU_ABI SendRequest(HostInterface* api, HostCallResponse* response,
                                  const HostCallRequest* request) {
    Of(api).SendRequest(response, request);
  }
  static void MAU_ABI HostOperation1(HostInterface* api, uint32_t first, uint32_t second) {
    Of(api).HostOperation1(first, second);
  }
  static void MAU_ABI HostOperation2(HostInterface* api, uint32_t value) {
    Of(api).HostOperation2(value);
  }
  static void MAU_ABI SubscribeEvent(HostInterface* api, const char* eventName, uint32_t hostHandle,
                                     HostEventCallback callback, void* userData, int32_t flag) {
    Of(api).SubscribeEvent(eventName, hostHandle, callback, userData, flag);
  }
  static void MAU_ABI UnsubscribeEvent(HostInterface* api, const char* eventName,
                                       uint32_t hostHandle) {
    Of(api).UnsubscribeEvent(eventName, hostHandle);
  }
  static void MAU_ABI StartTimer(HostInterface* api, const char* name, HostTimerCallback callback,
                                 void* userData, double delaySeconds, int32_t reserved) {
    Of(api).StartTimer(name, callback, userData, delaySeconds, reserved);
  }
  static void MAU_ABI YieldToHost(HostInterface* api) { Of(api).YieldToHost(); }
  static void MAU_ABI BeginWait(HostInterface* api, const char* label, int32_t reserved) {
    Of(api).BeginWait(label, reserved);
  }
  static void MAU_ABI EndWait(HostInterface* api) { Of(api).EndWait(); }
  static void MAU_ABI WriteLog(HostInterface* api, int32_t level, const char* message) {
    Of(api).WriteLog(level, message);
  }

  HostInterface api_{SendRequest, HostOperation1, HostOperation2, SubscribeEvent, UnsubscribeEvent,
                     StartTimer,  YieldToHost,    BeginWait,      EndWait,        WriteLog};
  Host* host_;
};

}  // namespace mau::host
