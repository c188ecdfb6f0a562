// The reference host's own parts: session lines, the resource store, event names, the
// conversions between JSON and host values, and calls of a plug-in's exposed functions.
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

#include "exposed_call.h"
#include "host_runtime.h"
#include "host_value_json.h"
#include "resource_store.h"
#include "session_script.h"
#include "support/test_support.h"

namespace mau::host {
namespace {

using namespace std::chrono_literals;

TEST(SessionScript, ParsesStepsAndReportsBadLines) {
  struct Case {
    const char* line;
    bool step;
    const char* error;  // empty: no error
    double at;
    const char* uri;
    bool remove;
    const char* data;
  };
  // The data column holds the data written back as compact JSON. A delete step and "data": null
  // both hold "null", and unknown keys such as "note" are ignored.
  const Case cases[] = {
      {R"({"at": 1.5, "uri": "/mau-chat/v1/me", "data": {"b": [1, 2]}})", true, "", 1.5,
       "/mau-chat/v1/me", false, R"({"b":[1,2]})"},
      {R"({"uri": "/x", "delete": true})", true, "", 0, "/x", true, "null"},
      {R"({"uri": "/x", "delete": false, "data": null, "note": "ignored"})", true, "", 0, "/x",
       false, "null"},
      {R"({"at": 0, "uri": "/x", "data": 1})", true, "", 0, "/x", false, "1"},
      {"   ", false, "", 0, "", false, ""},
      {"not json", false, "session line 7: not valid JSON (Invalid value. at offset 1)", 0, "",
       false, ""},
      {R"({"at": 1})", false, "session line 7: lacks \"uri\"", 0, "", false, ""},
      {R"({"uri": 5, "data": 1})", false, "session line 7: uri must be a string", 0, "", false, ""},
      {R"({"at": "x", "uri": "/x", "data": 1})", false,
       "session line 7: at must be a number of seconds, 0 or more", 0, "", false, ""},
      {R"({"at": -1, "uri": "/x", "data": 1})", false,
       "session line 7: at must be a number of seconds, 0 or more", 0, "", false, ""},
      {R"({"at": 1e400, "uri": "/x", "data": 1})", false,
       "session line 7: not valid JSON (Number too big to be stored in double. at offset 7)", 0, "",
       false, ""},
      {R"({"uri": "/x", "delete": "yes"})", false, "session line 7: delete must be true or false",
       0, "", false, ""},
      {R"({"uri": "/x"})", false, "session line 7: lacks \"data\" (or \"delete\": true)", 0, "",
       false, ""},
      {R"({"uri": "/x", "delete": true, "data": 1})", false,
       "session line 7: has both \"data\" and \"delete\": true", 0, "", false, ""},
      {"[1]", false, "session line 7: not a JSON object", 0, "", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const SessionLine parsed = ParseSessionLine(c.line, 7);
    EXPECT_EQ(parsed.error, c.error);
    ASSERT_EQ(parsed.step.has_value(), c.step);
    // A line that is only whitespace gives neither a step nor an error; lines that fail give an
    // error and no step.
    if (!c.step) continue;
    EXPECT_EQ(parsed.step->at, c.at);
    EXPECT_EQ(parsed.step->uri, c.uri);
    EXPECT_EQ(parsed.step->remove, c.remove);
    EXPECT_EQ(parsed.step->dataJson, c.data);
    EXPECT_EQ(parsed.step->line, 7);
  }
  const SessionLine first = ParseSessionLine("\xEF\xBB\xBF{\"uri\": \"/x\", \"data\": 1}", 1);
  EXPECT_EQ(first.error, "") << "a byte-order mark may start the first line";
  EXPECT_TRUE(first.step.has_value());
  // 1000 nested arrays inside data must be refused as nesting too deeply, not parsed.
  const std::string deep =
      R"({"uri":"/x","data":)" + std::string(1000, '[') + std::string(1000, ']') + "}";
  EXPECT_EQ(ParseSessionLine(deep, 1).error, "session line 1: nests too deeply");
}

TEST(ResourceStore, FilesOverlaidBySessionChanges) {
  test::TempDir dir;
  std::filesystem::create_directories(dir.path() / "a" / "b");
  std::ofstream(dir.path() / "a" / "b" / "c.json") << R"({"from":"json file"})";
  std::ofstream(dir.path() / "a" / "exact") << R"({"from":"exact file"})";
  std::ofstream(dir.path() / "a" / "exact.json") << R"({"from":"not this one"})";
  // outside.json sits beside the store's folder, so "/../outside" would reach it if ".." were
  // followed.
  std::ofstream(dir.path().parent_path() / "outside.json") << "{}";

  ResourceStore store(dir.path());
  EXPECT_EQ(store.Get("/a/b/c").value_or("missing"), R"({"from":"json file"})");
  // An exact file name wins over the same name with ".json" added, and "a/b/c?x=1" shows that the
  // leading '/' is optional and that the query is dropped.
  EXPECT_EQ(store.Get("/a/exact").value_or("missing"), R"({"from":"exact file"})");
  EXPECT_EQ(store.Get("a/b/c?x=1").value_or("missing"), R"({"from":"json file"})");
  EXPECT_FALSE(store.Get("/a/missing"));
  EXPECT_FALSE(store.Get("/../outside")) << "URIs never leave the folder";

  // Set overlays the file's content in the store; Delete then hides the file as well.
  store.Set("/a/b/c", "[1]");
  EXPECT_EQ(store.Get("/a/b/c").value_or("missing"), "[1]");
  store.Delete("/a/b/c");
  EXPECT_FALSE(store.Exists("/a/b/c")) << "a deleted file-backed resource is gone";
  store.Set("/new", "2");
  EXPECT_TRUE(store.Exists("/new"));
}

TEST(HostRuntime, EventNamesFollowTheUri) {
  // '/' becomes '_' after the prefix, and the empty segments of "//a//b" are dropped.
  EXPECT_EQ(HostRuntime::EventNameForUri("/mau-chat/v1/me"), "OnJsonApiEvent_mau-chat_v1_me");
  EXPECT_EQ(HostRuntime::EventNameForUri("/mau-platform-config/v1/namespaces/DiscordRP/IsEnabled"),
            "OnJsonApiEvent_mau-platform-config_v1_namespaces_DiscordRP_IsEnabled");
  // A URI that ends in a file name, here champion-summary.json, gives the event of its folder.
  EXPECT_EQ(HostRuntime::EventNameForUri("/mau-game-data/assets/v1/champion-summary.json"),
            "OnJsonApiEvent_mau-game-data_assets_v1");
  EXPECT_EQ(HostRuntime::EventNameForUri("//a//b"), "OnJsonApiEvent_a_b");
}

// The loop sleeps between what is due, with no tick: idle, it asks stop() once and sleeps
// to its deadline; work posted from another thread wakes it at once.
TEST(HostRuntime, SleepsUntilItsDeadlineOrPostedWork) {
  ResourceStore store(".");
  HostRuntime host(store, nullptr);
  int asked = 0;
  // The predicate returns false on every call (asked stays positive), so only the 200 ms deadline
  // ends the run. A count of 1 shows the loop did not wake early.
  host.RunUntil(Clock::now() + 200ms, [&] { return ++asked < 0; });
  EXPECT_EQ(asked, 1) << "the idle loop woke before its deadline";

  asked = 0;
  std::atomic<bool> asleep{false};
  bool ran = false;
  // The poster waits until the loop has asked stop() once, then sleeps 10 ms, so Post usually
  // lands while the loop sleeps.
  std::thread poster([&] {
    while (!asleep) std::this_thread::yield();
    std::this_thread::sleep_for(10ms);  // most often after the loop has gone to sleep
    host.Post([&] { ran = true; });
  });
  // The first call returns false. The post then wakes the loop, and the second call sees ran and
  // returns true, long before the 30 s deadline.
  host.RunUntil(Clock::now() + 30s, [&] {
    ++asked;
    asleep = true;
    return ran;
  });
  poster.join();
  EXPECT_EQ(asked, 2) << "the posted work did not wake the loop before its deadline";
}

TEST(HostValueJson, BuildsOwnedTrees) {
  HostValue v;
  std::string error;
  // u is 2^64 - 1, too large for a signed value, so it must come back as MAU_HOST_VALUE_UNSIGNED.
  ASSERT_TRUE(JsonToHostValue(
      R"({"s":"x","n":-1,"u":18446744073709551615,"f":1.5,"b":true,"a":[null]})", &v, &error));
  // Braced copies are compared because the fields are packed, and EXPECT macros take references.
  ASSERT_EQ(uint32_t{v.type}, static_cast<uint32_t>(MAU_HOST_VALUE_STRUCTURE));
  ASSERT_EQ(uint32_t{v.payload.structure.count}, 6u);
  const HostStructureEntry* e = v.payload.structure.entries;
  EXPECT_STREQ(e[0].name, "s");
  EXPECT_EQ(uint32_t{e[0].value.type}, static_cast<uint32_t>(MAU_HOST_VALUE_STRING_OWNED));
  EXPECT_STREQ(e[0].value.payload.string.text, "x");
  EXPECT_EQ(int64_t{e[1].value.payload.signedValue}, -1);  // packed: compare copies
  EXPECT_EQ(uint32_t{e[2].value.type}, static_cast<uint32_t>(MAU_HOST_VALUE_UNSIGNED));
  EXPECT_EQ(double{e[3].value.payload.floatValue}, 1.5);
  EXPECT_EQ(int{e[4].value.payload.boolean}, 1);
  EXPECT_EQ(uint32_t{e[5].value.type}, static_cast<uint32_t>(MAU_HOST_VALUE_COLLECTION));
  FreeHostValue(&v);
  // FreeHostValue frees the tree and also resets the value's type to 0.
  EXPECT_EQ(uint32_t{v.type}, 0u);

  // A resource file saved by an editor on Windows starts with a byte-order mark.
  ASSERT_TRUE(JsonToHostValue("\xEF\xBB\xBF[1]", &v, &error)) << error;
  EXPECT_EQ(uint32_t{v.type}, static_cast<uint32_t>(MAU_HOST_VALUE_COLLECTION));
  FreeHostValue(&v);

  EXPECT_FALSE(JsonToHostValue("{", &v, &error));
  EXPECT_FALSE(error.empty());
  // 300 levels are refused here, a lower limit than the 1000 used in the session-line test.
  EXPECT_FALSE(JsonToHostValue(std::string(300, '[') + std::string(300, ']'), &v, &error));
  EXPECT_EQ(error, "nesting is too deep");
}

TEST(HostValueJson, WritesWhatAPluginAnswers) {
  struct Case {
    const char* json;
    const char* written;
  };
  const Case cases[] = {
      {R"({"s":"x\u0000y","n":-1,"u":18446744073709551615,"f":1.5,"b":true,"a":[null,{}]})",
       R"({"s":"x\u0000y","n":-1,"u":18446744073709551615,"f":1.5,"b":true,"a":[null,{}]})"},
      {R"([])", R"([])"},
      {R"("\"quoted\" \\ line\n")", R"("\"quoted\" \\ line\n")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    HostValue v;
    std::string error;
    ASSERT_TRUE(JsonToHostValue(c.json, &v, &error)) << error;
    std::string json;
    EXPECT_TRUE(HostValueToJson(v, &json, &error)) << error;
    EXPECT_EQ(json, c.written);
    FreeHostValue(&v);
  }

  // What JSON does not have: blobs as base64, borrowed strings, non-finite floats as null.
  const uint8_t bytes[] = {'M', 'a', 'u', '!', 0xFF};
  HostValue items[4];
  // Zeroing leaves item 3 with no bytes and a length of 0, which is written as "".
  std::memset(items, 0, sizeof items);
  items[0].type = MAU_HOST_VALUE_BLOB_BORROWED;
  items[0].payload.blob.bytes = bytes;
  items[0].payload.blob.length = sizeof bytes;
  items[1].type = MAU_HOST_VALUE_STRING_BORROWED;
  items[1].payload.string.text = "borrowed";
  items[2].type = MAU_HOST_VALUE_FLOAT;
  items[2].payload.floatValue = std::nan("");
  items[3].type = MAU_HOST_VALUE_BLOB_OWNED;  // empty
  HostValue list;
  std::memset(&list, 0, sizeof list);
  list.type = MAU_HOST_VALUE_COLLECTION;
  list.payload.collection.items = items;
  list.payload.collection.count = 4;
  std::string json;
  std::string error;
  EXPECT_TRUE(HostValueToJson(list, &json, &error)) << error;
  // The 5 blob bytes make one full 3-byte group and 2 left over, so the base64 text is 8
  // characters with one '='.
  EXPECT_EQ(json, R"(["TWF1If8=","borrowed",null,""])");
}

TEST(HostValueJson, RefusesWhatItCannotTrust) {
  HostValue bad;
  std::memset(&bad, 0, sizeof bad);
  std::string json;
  std::string error;
  // 77 is not one of the MAU_HOST_VALUE_ types, so the writer refuses it and names the number.
  bad.type = 77;
  EXPECT_FALSE(HostValueToJson(bad, &json, &error));
  EXPECT_EQ(error, "unknown value type 77");
  bad.type = MAU_HOST_VALUE_COLLECTION;
  // A count with null items must fail rather than be read through null.
  bad.payload.collection.count = 3;  // and no items
  EXPECT_FALSE(HostValueToJson(bad, &json, &error));
  EXPECT_EQ(error, "a collection without its items");

  // 600 nested collections: more than any plug-in of the SDK hands over.
  std::vector<HostValue> chain(600);
  std::memset(chain.data(), 0, sizeof(HostValue) * chain.size());
  // Each element holds the next as its only item. The last one stays zeroed with type 0, so the
  // chain is 599 collections deep, past the limit of 512.
  for (size_t i = 0; i + 1 < chain.size(); ++i) {
    chain[i].type = MAU_HOST_VALUE_COLLECTION;
    chain[i].payload.collection.items = &chain[i + 1];
    chain[i].payload.collection.count = 1;
  }
  EXPECT_FALSE(HostValueToJson(chain[0], &json, &error));
  EXPECT_EQ(error, "nests deeper than 512 levels");
}

// The routing tests' plug-in library, loaded and started by the reference host once for
// the whole program: a library's own C++ runtime keeps blocks until the process ends.
const PluginExports* RoutingTestPluginExports() {
  // Built once on first use. The runtime is allocated and never deleted, so the library stays
  // loaded to the end of the process. A load or start failure is reported in whichever test calls
  // this first, and the runtime is still returned.
  static HostRuntime* host = [] {
    static ResourceStore store(".");
    auto* runtime = new HostRuntime(store, nullptr);
    std::string error;
    if (!runtime->Load(ExecutableFolder() + "/" + MAU_ROUTING_TEST_PLUGIN_FILE, &error)) {
      ADD_FAILURE() << error;
    } else if (!runtime->Start()) {
      ADD_FAILURE() << "the routing test plug-in did not start";
    }
    return runtime;
  }();
  return host->Exports();
}

TEST(ExposedCall, AnswersAsOneLineOfJson) {
  struct Case {
    const char* label;
    ExposedCall call;
    bool failed;
    const char* line;
  };
  // When no url is given, the function's name is used as the URL. An unknown function gets no
  // status, because no handler ran.
  const Case cases[] = {
      {"path arguments",
       {.function = "Sum", .url = "/sum/2/40"},
       false,
       R"({"function":"Sum","status":0,"result":42})"},
      {"a JSON body",
       {.function = "Store", .method = "POST", .url = "/store", .body = R"({"a":[1]})"},
       false,
       R"({"function":"Store","status":0,"result":{"body":{"a":[1]},"tag":""}})"},
      {"a streamed body",
       {.function = "Download", .url = "/files/notes.txt"},
       false,
       R"({"function":"Download","status":206,"statusText":"Partial Content",)"
       R"("result":null,"headers":{"content-type":"text/plain","x-name":"notes.txt"},)"
       R"("body":"streamed body of notes.txt"})"},
      {"the name as the URL",
       {.function = "Throw"},
       true,
       R"({"function":"Throw","status":500,"error":"the catalog is closed"})"},
      {"a method the route does not take",
       {.function = "Sum", .method = "POST", .url = "/sum/1/2"},
       true,
       R"({"function":"Sum","status":404,"error":"Invalid function"})"},
      {"no such function",
       {.function = "Nope"},
       true,
       R"({"function":"Nope","error":"the plug-in exposes no function named Nope"})"},
  };
  const PluginExports* exports = RoutingTestPluginExports();
  ASSERT_NE(exports, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const ExposedCallAnswer answer = CallExposedFunction(exports, c.call);
    EXPECT_EQ(answer.failed, c.failed);
    EXPECT_EQ(ExposedCallAnswerToJson(answer), c.line);
  }
  // A call without exports fails instead of dereferencing null.
  EXPECT_TRUE(CallExposedFunction(nullptr, {.function = "Sum"}).failed);
  EXPECT_EQ(MethodCode("PATCH"), uint32_t{MAU_METHOD_PATCH});
  // Only the exact upper-case names map to their codes; anything else, including "get", is
  // MAU_METHOD_CUSTOM.
  EXPECT_EQ(MethodCode("get"), uint32_t{MAU_METHOD_CUSTOM});  // methods are case-sensitive
}

// A plug-in may fail a call without a text: the call still failed.
TEST(ExposedCall, AFailureWithoutATextIsAFailure) {
  PluginFunctionEntry entry;
  // Zeroing leaves every field the test does not set empty, so only name, handler and size take
  // part.
  std::memset(&entry, 0, sizeof entry);
  entry.size = sizeof entry;
  entry.name = "Fail";
  entry.handler = [](HostCallResponse* response, const HostCallRequest*) {
    response->status = 500;
    response->hasError = 1;
    response->errorText = "";
  };
  PluginExports exports;
  std::memset(&exports, 0, sizeof exports);
  exports.functions = &entry;
  exports.functionCount = 1;
  const ExposedCallAnswer answer = CallExposedFunction(&exports, {.function = "Fail"});
  EXPECT_TRUE(answer.failed);
  // An empty error text is replaced by "(no error text)", and the 500 status is kept.
  EXPECT_EQ(ExposedCallAnswerToJson(answer),
            R"json({"function":"Fail","status":500,"error":"(no error text)"})json");
}

}  // namespace
}  // namespace mau::host
