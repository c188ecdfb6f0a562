/*
 * Drives the plugin's host requests against TestHost, which answers each URL from its answers map
 * and records the requests, the calls, and how many responses and streams it filled and released.
 * Each test starts a plugin, registers a Skin record in its registry, sets up answers, then issues
 * RequestValue, RequestRecord, RequestWithArguments or a telemetry PostEvent. It checks the
 * result, the error text and details, the method code and arguments sent, and that every filled
 * response was released.
 */
#include "plugin/host_requests.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "binding/records/record_builder.h"
#include "plugin/telemetry_sink.h"
#include "plugin_fixture.h"

namespace mau {
namespace {

using test::StartedPlugin;
using test::TestHost;

struct Skin {
  int32_t id = 0;
  std::string name;
};

class HostRequestsTest : public ::testing::Test {
 protected:
  // Skin is registered under the name Skin with both fields, so that RequestRecord can convert
  // host values into a Skin or a vector of them.
  void SetUp() override {
    ASSERT_TRUE(plugin.started);
    plugin->Registry().Record<Skin>("Skin").Field("id", &Skin::id).Field("name", &Skin::name);
  }
  // Every response the host filled was released exactly once.
  void ExpectAllReleased() {
    EXPECT_EQ(host.responsesReleased, host.responsesFilled) << "a host response was not released";
  }

  TestHost host;
  StartedPlugin<> plugin{host};
};

// Builds the host-side value a Skin converts from: an object with members id and name.
BindingValue SkinValue(int32_t id, const char* name) {
  BindingValue value;
  value.MemberForWriting("id") = id;
  value.MemberForWriting("name") = name;
  return value;
}

TEST_F(HostRequestsTest, AValueComesBackAndTheRequestCarriesMethodUrlAndHandle) {
  host.answers["/mau-chat/v1/me"].value = SkinValue(7, "Ember");
  RequestResult<BindingValue> result = plugin->RequestValue(RequestMethod::Get, "/mau-chat/v1/me");
  ASSERT_TRUE(result.ok()) << result.error.message;
  EXPECT_EQ(result.value, SkinValue(7, "Ember"));
  ASSERT_EQ(host.requests.size(), 1u);
  // Get goes out as method code 2; later checks show 8 for Custom and 6 for the telemetry POST.
  EXPECT_EQ(host.requests[0].method, 2u);
  EXPECT_EQ(host.requests[0].url, "/mau-chat/v1/me");
  EXPECT_EQ(host.requests[0].requestId, TestHost::kHostHandle);
  EXPECT_TRUE(host.requests[0].arguments.empty());
  ExpectAllReleased();
}

TEST_F(HostRequestsTest, FailuresNameMethodUrlAndCauseAndReleaseTheResponse) {
  host.answers["/gone"].error = "Resource not found";
  host.answers["/gone"].status = 404;
  host.answers["/odd"].rawType = 77;  // a type code the conversion does not know
  auto& broken = host.answers["/stream/broken"];
  broken.streamed = true;
  broken.chunks = {"{\"a\":"};
  broken.streamFails = true;
  auto& invalid = host.answers["/stream/invalid"];
  invalid.streamed = true;
  invalid.chunks = {"{\"a\":}"};

  struct Case {
    RequestMethod method;
    const char* url;
    int32_t code;
    const char* message;
  };
  // A Custom method, or one cast from 42, prints no verb, leaving two spaces in the message; only
  // errors with a nonzero code also carry errorCode_int in their details.
  const Case cases[] = {
      {RequestMethod::Get, "/gone", 404, "Error response for GET /gone: Resource not found"},
      {RequestMethod::Custom, "/gone", 404, "Error response for  /gone: Resource not found"},
      {static_cast<RequestMethod>(42), "/gone", 404,
       "Error response for  /gone: Resource not found"},
      {RequestMethod::Put, "/odd", 0,
       "Error converting response for PUT /odd: Couldn't assign value to '<result>' of type "
       "object because the input is of an incompatible type ''."},
      {RequestMethod::Get, "/stream/broken", 0,
       "Error reading streamed response for GET /stream/broken: Stream read error"},
      {RequestMethod::Get, "/stream/invalid", 0,
       "Error reading streamed response for GET /stream/invalid: Error: Invalid value. at offset "
       "5."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const RequestResult<BindingValue> result = plugin->RequestValue(c.method, c.url);
    EXPECT_TRUE(result.failed);
    EXPECT_TRUE(result.value.is_empty());
    EXPECT_EQ(result.error.code, c.code);
    EXPECT_EQ(result.error.message, c.message);
    EXPECT_EQ(result.error.details.at("url"), TemplateValue(c.url));
    EXPECT_EQ(result.error.details.count("errorCode_int"), c.code != 0 ? 1u : 0u);
    ExpectAllReleased();
  }
  // requests[1] is the Custom case and requests[2] the one cast from 42, since the cases run in
  // order and each sends one request.
  EXPECT_EQ(host.requests[1].method, 8u) << "a custom method code is sent as it is";
  EXPECT_EQ(host.requests[2].method, 0u) << "a code outside 1..8 is sent as 0";
  EXPECT_EQ(host.streamsReleased, 2) << "a failed stream is still released";
}

TEST_F(HostRequestsTest, AStreamedBodyYieldsOnlyAfterAShortChunkWithMoreToCome) {
  const std::string body = "[\"" + std::string(8000, 'x') + "\"]";  // 8004 bytes
  auto& whole = host.answers["/whole"];
  whole.streamed = true;
  // /whole arrives as a full 4096-byte chunk and then the rest, with the exact length as hint;
  // /trickle starts with a 100-byte chunk, shorter than 4096, while more is still to come.
  whole.chunks = {body.substr(0, 4096), body.substr(4096)};
  whole.bodyLength = body.size();
  auto& trickle = host.answers["/trickle"];
  trickle.streamed = true;
  trickle.chunks = {body.substr(0, 100), body.substr(100, 4096), body.substr(4196)};
  trickle.bodyLength = 0xFFFFFFFFFFull;  // a capacity hint far too large to reserve

  for (const char* url : {"/whole", "/trickle"}) {
    SCOPED_TRACE(url);
    host.calls.clear();
    const RequestResult<BindingValue> result = plugin->RequestValue(RequestMethod::Get, url);
    ASSERT_TRUE(result.ok()) << result.error.message;
    EXPECT_EQ(result.value.Element(0).AsString().size(), 8000u);
  }
  // Only the calls of /trickle remain, since the list is cleared per URL: read the 100 bytes, wait
  // once while yielding to the host, then the two remaining reads.
  EXPECT_EQ(host.calls, (std::vector<std::string>{"read", "BeginWait:Wait: yield:0", "YieldToHost",
                                                  "EndWait", "read", "read"}))
      << "only the short first chunk of /trickle is followed by a yield";
  EXPECT_EQ(host.streamsReleased, 2);
  ExpectAllReleased();
}

TEST_F(HostRequestsTest, RecordsConvertThroughTheRegistry) {
  BindingValue list;
  list.EnsureCollection();
  list.AppendElement() = SkinValue(1, "Ember");
  list.AppendElement();  // an empty element leaves a default record
  list.AppendElement() = SkinValue(3, "Frost");
  host.answers["/skins"].value = list;
  host.answers["/one"].value = SkinValue(2, "Dune");

  const RequestResult<std::vector<Skin>> skins =
      plugin->RequestRecord<std::vector<Skin>>(RequestMethod::Get, "/skins");
  ASSERT_TRUE(skins.ok()) << skins.error.message;
  ASSERT_EQ(skins.value.size(), 3u);
  EXPECT_EQ(skins.value[0].name, "Ember");
  EXPECT_EQ(skins.value[1].id, 0);
  EXPECT_EQ(skins.value[2].id, 3);

  // A single object asked for as a vector fails conversion, and the failed result holds an empty
  // vector rather than a partial one.
  const RequestResult<std::vector<Skin>> notAList =
      plugin->RequestRecord<std::vector<Skin>>(RequestMethod::Get, "/one");
  EXPECT_TRUE(notAList.failed);
  EXPECT_TRUE(notAList.value.empty());
  EXPECT_EQ(notAList.error.message,
            "Error converting response for GET /one: Couldn't assign value to '<result>' of type "
            "vector because the input not a collection.");

  const RequestResult<Skin> one = plugin->RequestRecord<Skin>(RequestMethod::Get, "/one");
  ASSERT_TRUE(one.ok()) << one.error.message;
  EXPECT_EQ(one.value.name, "Dune");

  // No answer is set for /none, so the host replies 404 and the record result carries that code.
  const RequestResult<Skin> missing = plugin->RequestRecord<Skin>(RequestMethod::Get, "/none");
  EXPECT_EQ(missing.error.code, 404);
  ExpectAllReleased();
}

TEST_F(HostRequestsTest, ArgumentsTravelAsTypedArgumentsInNameOrder) {
  // An empty answer makes the telemetry URL known, so the post succeeds without a body.
  host.answers["/telemetry/v1/events/login"] = {};
  const RequestArguments arguments{{"zone", BindingValue("euw")}, {"attempt", BindingValue(2)}};
  std::future<RequestResult<NoValue>> posted = plugin->Telemetry()->PostEvent("login", arguments);
  // The future is already ready with zero wait: PostEvent completes against this host before
  // returning.
  ASSERT_EQ(posted.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_TRUE(posted.get().ok());
  ASSERT_EQ(host.requests.size(), 1u);
  const TestHost::Request& sent = host.requests[0];
  EXPECT_EQ(sent.method, 6u);
  EXPECT_EQ(sent.url, "/telemetry/v1/events/login");
  ASSERT_EQ(sent.arguments.size(), 2u);
  // The arguments were given as zone then attempt; they arrive sorted by name, attempt first.
  EXPECT_EQ(sent.arguments[0].first, "attempt");
  EXPECT_EQ(sent.arguments[0].second.AsSigned(), 2);
  EXPECT_EQ(sent.arguments[1].first, "zone");
  EXPECT_EQ(sent.arguments[1].second.AsString(), "euw");

  const RequestResult<NoValue> refused =
      plugin->RequestWithArguments(RequestMethod::Post, "/unknown", arguments);
  EXPECT_EQ(refused.error.code, 404);
  ExpectAllReleased();
}

TEST_F(HostRequestsTest, ArgumentsThatDoNotConvertSendNothing) {
  BindingValue deep;
  BindingValue* node = &deep;
  // Appends kMaxHostValueNesting + 1 nested elements, a depth the conversion refuses, so the tree
  // argument cannot become a host value.
  for (size_t i = 0; i <= kMaxHostValueNesting; ++i) node = &node->AppendElement();
  const RequestArguments arguments{{"fine", BindingValue(1)}, {"tree", deep}};
  std::future<RequestResult<NoValue>> posted = plugin->Telemetry()->PostEvent("crash", arguments);
  const RequestResult<NoValue> result = posted.get();
  EXPECT_TRUE(result.failed);
  EXPECT_EQ(result.error.code, 400);
  EXPECT_EQ(result.error.message,
            "Request not sent: Error converting parameters for POST /telemetry/v1/events/crash: "
            "Couldn't convert argument 'tree' into a host value.");
  // The convertible fine argument is not sent either: one failed argument stops the whole request
  // with code 400 before the host is called.
  EXPECT_TRUE(host.requests.empty());
}

}  // namespace
}  // namespace mau
