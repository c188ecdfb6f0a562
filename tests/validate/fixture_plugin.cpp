// A small plug-in on the SDK, built once per rule of the host's contract with exactly that
// rule broken (MAU_FIXTURE_BREAKS names the check that must catch it). Without the macro it
// keeps every rule: it observes a resource, runs a timer and exposes a function.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "binding/records/record_builder.h"
#include "log/log_core.h"
#include "plugin/plugin_base.h"
#include "plugin/plugin_entry.h"
#include "routing/function_table.h"

namespace {

struct Note {
  std::string text;
};

#if defined(MAU_FIXTURE_BREAKS_FUNCTIONS)
// Answers as the SDK's handler does, then drops the status text, which a plug-in never
// leaves NULL.
HostFunctionHandler g_answer = nullptr;
void MAU_ABI AnswerWithoutStatusText(HostCallResponse* response, const HostCallRequest* request) {
  g_answer(response, request);
  response->statusText = nullptr;
}
#endif

#if defined(MAU_FIXTURE_BREAKS_EVENTS)
// Takes the payload to be the structure it usually is: an empty one is read through NULL.
void MAU_ABI TrustingEventHandler(const HostEventMessage* message) {
  volatile char first = message->payload.payload.structure.entries[0].name[0];
  (void)first;
}
#endif

#if defined(MAU_FIXTURE_BREAKS_LEAKS)
// One block per load that nothing frees, touched so that it counts as resident.
void* volatile g_kept = nullptr;
#endif

class Fixture : public mau::PluginBase {
 public:
  void RegisterTypes() override {
    Registry().Record<Note>("FixtureNote").Field("text", &Note::text);
    functions_ = std::make_unique<mau::FunctionTable>(Registry(), this);
    functions_->Expose("GetNote", &Fixture::GetNote, this,
                       {.urlTemplate = "/notes/{id}",
                        .method = mau::RequestMethod::Get,
                        .parameters = {{.name = "id", .location = mau::ParameterLocation::Path}}});
    functions_->ExposeHelp();
    for (PluginFunctionEntry entry : functions_->BuildEntries()) {
#if defined(MAU_FIXTURE_BREAKS_FUNCTIONS)
      if (std::strcmp(entry.name, "GetNote") == 0) {
        g_answer = entry.handler;
        entry.handler = AnswerWithoutStatusText;
      }
#endif
      ExportTables().AddFunction(entry);
    }
  }

  bool OnInitialize() override {
    ObserveResource("/fixture/v1/note", [this](const mau::PluginResourceEvent&) { ++notes_; });
    StartRepeatingTimer("Tick", 0.05, [this] {
      ++ticks_;
#if defined(MAU_FIXTURE_BREAKS_BLOCKING)
      std::this_thread::sleep_for(std::chrono::milliseconds(150));  // on the host's thread
#endif
    });
    HostContext* host = Host();
#if defined(MAU_FIXTURE_BREAKS_START_STOP)
    // A thread that logs through the host and that nothing ever stops.
    std::thread([api = host->api] {
      for (;;) {
        api->WriteLog(api, 0, "fixture: still here");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }).detach();
#endif
#if defined(MAU_FIXTURE_BREAKS_THREADS)
    // A subscription made from a thread of the plug-in's own.
    std::thread([this, host] {
      SubscribeEvent(
          "OnJsonApiEvent_fixture_v2", host->hostHandle, [](const HostEventMessage*) {}, nullptr,
          0);
    }).join();
#endif
#if defined(MAU_FIXTURE_BREAKS_EVENTS)
    SubscribeEvent("OnJsonApiEvent_fixture_v2", host->hostHandle, TrustingEventHandler, nullptr, 0);
#endif
#if defined(MAU_FIXTURE_BREAKS_LEAKS)
    g_kept = std::malloc(size_t{1} << 20);
    if (g_kept != nullptr) std::memset(g_kept, 1, size_t{1} << 20);
#endif
    (void)host;
    return true;
  }

 private:
  Note GetNote(mau::CallResult&, int32_t id) { return Note{"note " + std::to_string(id)}; }

  int notes_ = 0;
  int ticks_ = 0;
  std::unique_ptr<mau::FunctionTable> functions_;
};

}  // namespace

MAU_DEFINE_PLUGIN_EXPORT(Fixture, "validate-fixture");

#if defined(MAU_FIXTURE_BREAKS_EXPORT)
// A second export, which a host never asks for.
MAU_EXTERN_C MAU_EXPORT int MAU_ABI mau_fixture_extra(void) { return 1; }
#endif
