/*
 * Fills a registry with the SDK's own records and events, each tagged with kSdkTypeTag: the
 * plug-in manager state, resource events, LCDS messages and service-proxy messages. Each enum is
 * declared with its named values and each record with its named fields through the registry's
 * chained builders. The events come after their payload records, and each event names the record
 * type it carries.
 */
#include "plugin/plugin_records.h"

#include "routing/binding_help.h"
#include "binding/records/record_builder.h"
#include "binding/records/type_registry.h"

namespace mau {

void RegisterSdkTypes(BindingTypeRegistry& registry) {
  // The help's own types and event come first, as in every registry.
  RegisterBuiltinTypes(registry);
  // Each enum is registered before the record that holds it as a field: PluginManagerState before
  // the state field and PluginResourceEventType before eventType.
  registry.Enum<PluginManagerState>("PluginManagerState")
      .Tag(kSdkTypeTag)
      .Value("NotReady", PluginManagerState::NotReady)
      .Value("PluginsInitialized", PluginManagerState::PluginsInitialized);
  registry.Record<PluginManagerResource>("PluginManagerResource")
      .Tag(kSdkTypeTag)
      .Field("state", &PluginManagerResource::state);

  registry.Enum<PluginResourceEventType>("PluginResourceEventType")
      .Tag(kSdkTypeTag)
      .Value("Create", PluginResourceEventType::Create)
      .Value("Update", PluginResourceEventType::Update)
      .Value("Delete", PluginResourceEventType::Delete);
  registry.Record<PluginResourceEvent>("PluginResourceEvent")
      .Tag(kSdkTypeTag)
      .Field("uri", &PluginResourceEvent::uri)
      .Field("eventType", &PluginResourceEvent::eventType)
      .Field("data", &PluginResourceEvent::data);
  // The event names given here are the ones handlers are registered under, such as the three
  // service-proxy events that PluginCore hooks by name.
  registry.Event<PluginResourceEvent>("OnJsonApiEvent")
      .SetDescription("Fired when a resource is changed.")
      .AddTag(kSdkTypeTag);

  registry.Record<PluginLcdsEvent>("PluginLcdsEvent")
      .Tag(kSdkTypeTag)
      .Field("clientId", &PluginLcdsEvent::clientId)
      .Field("subtopic", &PluginLcdsEvent::subtopic)
      .Field("typeName", &PluginLcdsEvent::typeName)
      .Field("body", &PluginLcdsEvent::body);
  // PluginLcdsResponse is registered as a record only; none of the events below carries it.
  registry.Record<PluginLcdsResponse>("PluginLcdsResponse")
      .Tag(kSdkTypeTag)
      .Field("typeName", &PluginLcdsResponse::typeName)
      .Field("body", &PluginLcdsResponse::body);
  registry.Record<PluginServiceProxyResponse>("PluginServiceProxyResponse")
      .Tag(kSdkTypeTag)
      .Field("uuid", &PluginServiceProxyResponse::uuid)
      .Field("serviceName", &PluginServiceProxyResponse::serviceName)
      .Field("methodName", &PluginServiceProxyResponse::methodName)
      .Field("payload", &PluginServiceProxyResponse::payload)
      .Field("status", &PluginServiceProxyResponse::status)
      .Field("error", &PluginServiceProxyResponse::error);

  // The three service-proxy events share one payload record. PluginCore tells them apart by event
  // name, storing uuid answers by uuid and method answers by "service.method".
  registry.Event<PluginLcdsEvent>("OnLcdsEvent")
      .SetDescription("Fired when a message is received over the LCDS connection.")
      .AddTag(kSdkTypeTag);
  registry.Event<PluginServiceProxyResponse>("OnServiceProxyUuidEvent")
      .SetDescription("Fired when a uuid-based service proxy message is received.")
      .AddTag(kSdkTypeTag);
  registry.Event<PluginServiceProxyResponse>("OnServiceProxyMethodEvent")
      .SetDescription("Fired when a method-based service proxy message is received.")
      .AddTag(kSdkTypeTag);
  registry.Event<PluginServiceProxyResponse>("OnServiceProxyAsyncEvent")
      .SetDescription("Fired when an async service proxy message is received.")
      .AddTag(kSdkTypeTag);
}

}  // namespace mau
