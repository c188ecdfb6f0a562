/*
 * Checks how the plug-in turns JSON API resource URIs into host event names, how star patterns
 * match URIs, and how resource observers share one host subscription per event name. The fixture
 * starts a plug-in against a TestHost, and each handler made by Recorder appends one string per
 * delivered event to seen, so a test compares both the order and the content of deliveries. Events
 * enter through the host: PublishResource wraps uri, eventType and data into a host value and
 * calls the stored subscription callback, which the plug-in routes to its handlers. Removals and
 * OnShutdown are checked through the host's unsubscribed list and subscriptions map.
 */
#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "binding/records/host_value.h"
#include "plugin/plugin_core.h"
#include "plugin_fixture.h"

namespace mau {
namespace {

using test::StartedPlugin;
using test::TestHost;

// Empty segments from leading, doubled or trailing slashes are skipped. Past the third segment the
// rest is dropped, except in the mau-platform-config row, which keeps all five segments. A star is
// kept as a literal segment. Example: /mau-game-data/assets/v1/champion-summary.json keeps
// mau-game-data, assets and v1 and drops the file name.
TEST(EventNameForUri, KeepsThreeSegmentsOrFiveBelowPlatformConfig) {
  const struct {
    const char* uri;
    const char* name;
  } cases[] = {
      {"/mau-chat/v1/me", "OnJsonApiEvent_mau-chat_v1_me"},
      {"mau-chat/v1/me", "OnJsonApiEvent_mau-chat_v1_me"},
      {"/mau-chat/v1/me/extra", "OnJsonApiEvent_mau-chat_v1_me"},
      {"//mau-chat//v1/me/", "OnJsonApiEvent_mau-chat_v1_me"},
      {"/mau-platform-config/v1/namespaces/DiscordRP/IsEnabled",
       "OnJsonApiEvent_mau-platform-config_v1_namespaces_DiscordRP_IsEnabled"},
      {"/mau-game-data/assets/v1/champion-summary.json", "OnJsonApiEvent_mau-game-data_assets_v1"},
      {"/mau-chat", "OnJsonApiEvent_mau-chat"},
      {"", "OnJsonApiEvent"},
      {"/mau-chat/v1/*", "OnJsonApiEvent_mau-chat_v1_*"},
  };
  // Streaming the URI names the failing row when an expectation fails.
  for (const auto& c : cases) EXPECT_EQ(EventNameForUri(c.uri), c.name) << c.uri;
}

TEST(WildcardMatch, AStarStandsForTheRestOfOneSegment) {
  const struct {
    const char* pattern;
    const char* uri;
    bool match;
  } cases[] = {
      {"/a/*/c", "/a/b/c", true}, {"/a/*", "/a/bc", true},    {"/a/*", "/a/b/c", false},
      {"/a/*", "/a/", false},     {"/a/*x", "/a/bx", false},  {"/a/b", "/a/b", true},
      {"/a/b", "/a/B", false},    {"/a/*/*", "/a/b/c", true}, {"*", "abc", true},
      {"/a/b", "/a/bc", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WildcardMatch(c.pattern, c.uri), c.match) << c.pattern << " vs " << c.uri;
  }
}

// Builds the data member of a resource event; Recorder reads its availability text back.
BindingValue Chat(const char* availability) {
  BindingValue value;
  value.MemberForWriting("availability") = availability;
  return value;
}

// Each test gets a fresh host and a plug-in started on it. SetUp aborts the test if starting
// failed, so no expectation runs against an unstarted plug-in.
class ResourceEventsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(plugin.started); }

  // Records "handler:uri:type:availability" for each event a handler receives.
  PluginCore::ResourceHandler Recorder(const char* handler) {
    // The event type is recorded as its integer. In these tests Create reads as 0, Update as 1 and
    // Delete as 2, and the value fetched at observation time arrives as 0.
    return [this, handler](const PluginResourceEvent& event) {
      seen.push_back(std::string(handler) + ":" + event.uri + ":" +
                     std::to_string(static_cast<int>(event.eventType)) + ":" +
                     std::string(event.data.Member("availability").AsString()));
    };
  }

  // By the three-segment rule, /mau-chat/v1/me and every URI below it share this one event name.
  static constexpr const char* kChatEvent = "OnJsonApiEvent_mau-chat_v1_me";
  TestHost host;
  // Declared after host, so the plug-in is built on a running host and destroyed while that host
  // still exists.
  StartedPlugin<> plugin{host};
  std::vector<std::string> seen;
};

TEST_F(ResourceEventsTest, AnExactUriDeliversItsCurrentValueAtOnceAPatternDoesNot) {
  // Because this URI has an answer, observing it exactly triggers a fetch whose result becomes the
  // first event.
  host.answers["/mau-chat/v1/me"].value = Chat("chat");
  plugin->ObserveResource("/mau-chat/v1/me", Recorder("exact"));
  plugin->ObserveResource("/mau-chat/v1/me/*", Recorder("pattern"));
  plugin->ObserveResource("/mau-lobby/v2/lobby", Recorder("absent"));  // 404: no event
  EXPECT_EQ(seen, (std::vector<std::string>{"exact:/mau-chat/v1/me:0:chat"}));
  // The two requests are the chat URI and the lobby URI, which TestHost answers with 404 because
  // it has no answer for it.
  EXPECT_EQ(host.requests.size(), 2u) << "a pattern fetches nothing";
  EXPECT_TRUE(host.subscriptions.count("OnJsonApiEvent_mau-lobby_v2_lobby"))
      << "a failed fetch keeps the subscription";
  // Every response the plug-in received, the failed one included, went back through
  // ReleaseResponse.
  EXPECT_EQ(host.responsesReleased, host.responsesFilled);
}

TEST_F(ResourceEventsTest, UrisOfOneEventShareOneSubscriptionAndHandlersSortEventsByUri) {
  plugin->ObserveResource("/mau-chat/v1/me", Recorder("exact"));
  plugin->ObserveResource("/mau-chat/v1/me/*", Recorder("pattern"));
  plugin->ObserveResource("/mau-chat/v1/me/extra", Recorder("extra"));
  // Starting the plug-in already made three subscribe calls. Any further call beyond one would
  // mean a second subscription for the shared chat event.
  const int resourceSubscriptions = host.subscribeCalls - 3;  // the service-proxy events
  EXPECT_EQ(resourceSubscriptions, 1);
  ASSERT_TRUE(host.subscriptions.count(kChatEvent));
  // Resource events are subscribed with flag 0 and with the host handle taken from the context.
  EXPECT_EQ(host.subscriptions[kChatEvent].flag, 0);
  EXPECT_EQ(host.subscriptions[kChatEvent].hostHandle, TestHost::kHostHandle);
  // The single host subscription carries three observers.
  EXPECT_EQ(plugin->EventSubscriptionCount(kChatEvent), 3u);

  // A URI without a leading slash still reaches the exact handler, and the handler sees it
  // unchanged.
  ASSERT_TRUE(host.PublishResource(kChatEvent, "mau-chat/v1/me", "Update", Chat("away")));
  ASSERT_TRUE(host.PublishResource(kChatEvent, "/mau-chat/v1/me/extra", "Delete", Chat("dnd")));
  // Only the pattern matches /mau-chat/v1/me/other.
  ASSERT_TRUE(host.PublishResource(kChatEvent, "/mau-chat/v1/me/other", "Create", Chat("mobile")));
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "exact:mau-chat/v1/me:1:away",  // no leading slash, event passed unchanged
                      "extra:/mau-chat/v1/me/extra:2:dnd",  // the exact handler runs first
                      "pattern:/mau-chat/v1/me/extra:2:dnd",
                      "pattern:/mau-chat/v1/me/other:0:mobile",
                  }));
}

// The host is asked to unsubscribe from an event only when the last URI using that event is
// removed.
TEST_F(ResourceEventsTest, TheLastRemovalUnsubscribes) {
  plugin->ObserveResource("/mau-chat/v1/me/*", Recorder("pattern"));
  plugin->AddEventSubscription("/mau-chat/v1/me");
  plugin->RemoveEventSubscription("/mau-chat/v1/me");
  // The pattern still holds the chat event, so the host has not been asked to unsubscribe yet.
  EXPECT_TRUE(host.unsubscribed.empty());
  plugin->RemoveEventSubscription("/mau-chat/v1/me/*");
  EXPECT_EQ(host.unsubscribed, (std::vector<std::string>{kChatEvent}));
  // After the last removal the plug-in also drops its handler entry for the event.
  EXPECT_FALSE(plugin->HasEventHandler(kChatEvent));

  plugin->RemoveEventSubscription("/mau-lobby/v2/lobby");  // unmatched: nothing happens
  EXPECT_EQ(host.unsubscribed.size(), 1u);
}

// Feeds the chat subscription payloads that are not resource events, and messages whose names
// match nothing. None of them may reach the pattern handler.
TEST_F(ResourceEventsTest, EventsThatDoNotConvertOrHaveNoHandlerAreDropped) {
  plugin->ObserveResource("/mau-chat/v1/me/*", Recorder("pattern"));
  // Keeps the raw callback so messages can be sent without the host's name lookup, including a
  // null message.
  const HostEventCallback callback = host.subscriptions[kChatEvent].callback;

  // Carries a type code the plug-in cannot convert, with a zero payload.
  HostValue unknownType{};
  unknownType.type = 99;
  HostValue text{};
  text.type = MAU_HOST_VALUE_STRING_BORROWED;
  text.payload.string.text = "not an event";
  // A well-formed object whose eventType text is not one of the event types.
  BindingValue badType;
  badType.MemberForWriting("uri") = "/mau-chat/v1/me/x";
  badType.MemberForWriting("eventType") = "Renamed";
  HostValue wrongEnum{};
  ASSERT_TRUE(BindingToHostValue(badType, wrongEnum, nullptr));
  for (const HostValue* payload : {&unknownType, &text, &wrongEnum}) {
    EXPECT_TRUE(host.Publish(kChatEvent, *payload));
  }
  // Frees what BindingToHostValue built, after the last publish that uses it.
  ClearHostValue(wrongEnum);

  // The message is zero-initialized so its payload is empty. userData is the plug-in, as the host
  // would pass it.
  HostEventMessage message{};
  message.eventName = "OnJsonApiEvent_unknown";
  message.userData = plugin.plugin;
  callback(&message);
  // A null event name, and then a null message, must both be ignored.
  message.eventName = nullptr;
  callback(&message);
  callback(nullptr);
  EXPECT_TRUE(seen.empty());
}

// The handler registers 50 patterns while the plug-in is dispatching, so dispatch has to cope with
// its handler tables growing underneath it.
TEST_F(ResourceEventsTest, AHandlerMayObserveMoreAndTheBaseShutdownUnsubscribesAll) {
  plugin->ObserveResource("/mau-chat/v1/*", [this](const PluginResourceEvent&) {
    for (int i = 0; i < 50; ++i) {  // enough to rehash the handler tables
      plugin->ObserveResource("/mau-chat/v1/x" + std::to_string(i) + "/*", Recorder("late"));
    }
  });
  ASSERT_TRUE(host.PublishResource("OnJsonApiEvent_mau-chat_v1_*", "/mau-chat/v1/me", "Update",
                                   Chat("away")));
  // The star handler records nothing, and /mau-chat/v1/me matches none of the late patterns.
  EXPECT_TRUE(seen.empty());

  // The base OnShutdown unsubscribes every event, including the three service-proxy ones, and
  // leaves the host with no subscription.
  plugin->OnShutdown();
  std::vector<std::string> expected{"OnServiceProxyUuidEvent", "OnServiceProxyMethodEvent",
                                    "OnServiceProxyAsyncEvent"};
  for (int i = 0; i < 50; ++i)
    expected.push_back("OnJsonApiEvent_mau-chat_v1_x" + std::to_string(i));
  expected.push_back("OnJsonApiEvent_mau-chat_v1_*");
  // Both lists are sorted because the order of unsubscription is not part of what the test checks.
  std::sort(expected.begin(), expected.end());
  std::vector<std::string> unsubscribed = host.unsubscribed;
  std::sort(unsubscribed.begin(), unsubscribed.end());
  EXPECT_EQ(unsubscribed, expected);
  EXPECT_TRUE(host.subscriptions.empty());
}

}  // namespace
}  // namespace mau
