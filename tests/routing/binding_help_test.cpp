/*
 * Checks the help builder against a registry holding the built-in types plus a test enum `Lane`
 * and a record `Spot`, with one hand-built function `Move` that refers to both. `Help` gathers
 * that function, the two types and every registered event, then calls `BuildHelp` with a format,
 * expects success and returns the value. The tests check the built-in types' order and tags, the
 * Epytext text for each item, the `Full` record dumps, and the null members produced by unnamed
 * formats or empty item lists.
 */
#include "routing/binding_help.h"

#include <cstddef>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "binding/records/record_builder.h"
#include "binding/records/type_registry.h"
#include "binding/value_dump.h"

namespace mau {
namespace {

using test::Dump;

// The values are declared out of numeric order (3, 1, 2), so the tests can show that help lists
// them by name: Bottom, Middle, Top in both formats.
enum class Lane : int32_t { Top = 3, Bottom = 1, Middle = 2 };

// `x` sits at offset 0 in the Full dump. `lanes` shows as "list[L{Lane}]" in Epytext and as
// {elementType:"Lane",type:"vector"} in Full.
struct Spot {
  int32_t x = 0;
  std::vector<Lane> lanes;
};

class BindingHelpTest : public testing::Test {
 protected:
  // `Lane` is registered before `Spot`, and before the `TypeRefOf` calls below that name
  // `std::vector<Lane>`.
  BindingHelpTest() {
    RegisterBuiltinTypes(registry_);
    // A leading '-' and braces in a type description come out in Epytext as "E{-}" and
    // "E{lb}"/"E{rb}". `Bottom` has no description, so its @cvar line ends right after "(1)".
    registry_.Enum<Lane>("Lane")
        .Description("-Lanes {of} the map")
        .Value("Top", Lane::Top, "upper")
        .Value("Bottom", Lane::Bottom)
        .Value("Middle", Lane::Middle, "center");
    // Field descriptions keep their '-' and braces unescaped in the @ivar lines, as the expected
    // "-Column {0}" shows.
    registry_.Record<Spot>("Spot")
        .Description("A place.")
        .Tag("map")
        .Tag("game")
        .Field("x", &Spot::x, "-Column {0}")
        .Field("lanes", &Spot::lanes, "Lanes");
    function_.name = "Move";
    function_.description = "-Moves {a} unit";
    function_.help = "Longer help.";
    // The fourth element marks a parameter optional. `to` therefore gets "(optional)" in Epytext
    // and optional:true in Full. `speed` has an empty description, so Epytext gives it only a
    // @type line and no @param line.
    function_.parameters = {
        {"to", "Target {spot}", TypeRefOf<Spot>(registry_), true},
        {"speed", "", TypeRefOf<double>(registry_), false},
    };
    function_.resultType = TypeRefOf<std::vector<Lane>>(registry_);
    function_.tags = {"unit", "map"};
    // This flag appears as "@threadsafe: true" in Epytext and as threadSafe:true in Full.
    function_.threadSafe = true;
    function_.registry = &registry_;
  }

  // With `withItems` false, all three lists stay empty. Whatever the format, the result is then
  // three null members.
  BindingValue Help(BindingHelpFormat format, bool withItems = true) {
    BindingResult result;
    std::vector<const BindingFunctionDescriptor*> functions;
    std::vector<const BindingTypeDescriptor*> types;
    std::vector<const BindingEventDescriptor*> events;
    if (withItems) {
      functions = {&function_};
      // The types are passed as Spot then Lane, yet the Full output has Lane first, because
      // `BuildHelp` orders items by name.
      types = {registry_.FindType("Spot"), registry_.FindType("Lane")};
      // The registry's events are only the built-in ones, so OnCallback is the single event in
      // every expected output.
      events = registry_.Events();
    }
    BuildHelp(result, functions, types, events, format, registry_);
    EXPECT_TRUE(result.ok()) << result.ErrorText();
    return result.value();
  }

  BindingTypeRegistry registry_;
  BindingFunctionDescriptor function_;
};

TEST_F(BindingHelpTest, BuiltinTypesAndEventInOrderWithTags) {
  std::vector<std::string> names;
  for (const BindingTypeDescriptor* type : registry_.Types()) {
    // Skipping the fixture's own types leaves only the built-ins, in registration order. Each
    // becomes name, ':' and its tags each followed by a comma, e.g.
    // "BindingAsyncState:$builtin,async,".
    if (type->name == "Lane" || type->name == "Spot") continue;
    std::string tags;
    for (const std::string& tag : type->tags) tags += tag + ",";
    names.push_back(type->name + ":" + tags);
  }
  EXPECT_EQ(names, (std::vector<std::string>{
                       "BindingHelpFormat:$builtin,help,",
                       "BindingFullTypeIdentifier:$builtin,help,",
                       "BindingFullArgumentHelp:$builtin,help,",
                       "BindingFullFunctionHelp:$builtin,help,",
                       "BindingFullEnumValueHelp:$builtin,help,",
                       "BindingFullFieldHelp:$builtin,help,",
                       "BindingFullTypeHelp:$builtin,help,",
                       "BindingFullEventHelp:$builtin,help,",
                       "BindingFullApiHelp:$builtin,help,",
                       "BindingAsyncState:$builtin,async,",
                       "BindingGenericEvent:$builtin,",
                       "BindingCallbackEvent:$builtin,",
                       "BindingGenericAsyncEvent:$builtin,async,",
                       "BindingAsyncFailureEvent:$builtin,async,",
                       "BindingAsyncCancelEvent:$builtin,async,",
                   }));
  const BindingEventDescriptor* onCallback = registry_.FindEvent("OnCallback");
  ASSERT_NE(onCallback, nullptr);
  // The event's payload is the same descriptor pointer that the registry returns for the type
  // name.
  EXPECT_EQ(onCallback->payload, registry_.FindType("BindingCallbackEvent"));
  // Registering again changes nothing.
  const size_t count = registry_.Types().size();
  // A second registration must be idempotent: the type count stays the same.
  RegisterBuiltinTypes(registry_);
  EXPECT_EQ(registry_.Types().size(), count);
}

TEST_F(BindingHelpTest, EpytextTexts) {
  const BindingValue help = Help(BindingHelpFormat::Epytext);
  // `TypeEpytext` is called directly on a built-in enum. Its values are listed with their numbers
  // in parentheses, and the text ends with the tags and "@size: 4".
  EXPECT_EQ(TypeEpytext(*registry_.FindType("BindingAsyncState")),
            "Possible states of an asynchronous operation.\r\n\r\n"
            "@cvar None: (0) Invalid state\r\n"
            "@cvar Running: (1) The operation is in flight\r\n"
            "@cvar Cancelling: (2) A request to cancel the operation has been made\r\n"
            "@cvar Cancelled: (3) The operation was cancelled\r\n"
            "@cvar Succeeded: (4) The operation completed successfully\r\n"
            "@cvar Failed: (5) The operation encountered an error\r\n"
            "@tags: $builtin,async\r\n"
            "@size: 4\r\n");
  EXPECT_EQ(help.Member("types").Member("Lane").AsString(),
            "E{-}Lanes E{lb}ofE{rb} the map\r\n\r\n"
            "@cvar Bottom: (1)\r\n"
            "@cvar Middle: (2) center\r\n"
            "@cvar Top: (3) upper\r\n"
            "@size: 4\r\n");
  EXPECT_EQ(help.Member("types").Member("Spot").AsString(),
            "A place.\r\n\r\n"
            "@ivar x: -Column {0}\r\n"
            "@type x: int32\r\n"
            "@ivar lanes: Lanes\r\n"
            "@type lanes: list[L{Lane}]\r\n"
            "@tags: map,game\r\n");
  // The section order is: escaped description, the longer help, the @param/@type pairs, @rtype,
  // @tags, then @threadsafe.
  EXPECT_EQ(help.Member("functions").Member("Move").AsString(),
            "E{-}Moves E{lb}aE{rb} unit\r\n\r\n"
            "Longer help.\r\n\r\n"
            "@param to: (optional) Target E{lb}spotE{rb}\r\n"
            "@type to: L{Spot}\r\n"
            "@type speed: double\r\n"
            "@rtype: list[L{Lane}]\r\n"
            "@tags: unit,map\r\n"
            "@threadsafe: true\r\n");
  EXPECT_EQ(help.Member("events").Member("OnCallback").AsString(),
            "Fired when a callback is invoked.\r\n\r\n@tags: $builtin\r\n");
}

TEST_F(BindingHelpTest, FullRecords) {
  const BindingValue help = Help(BindingHelpFormat::Full);
  EXPECT_EQ(
      Dump(help.Member("functions")),
      R"([{arguments:[{description:"Target {spot}",name:"to",optional:true,type:{elementType:"",type:"Spot"}},)"
      R"({description:"",name:"speed",optional:false,type:{elementType:"",type:"double"}}],)"
      R"(async:"",description:"-Moves {a} unit",help:"Longer help.",name:"Move",nameSpace:"",)"
      R"(returns:{elementType:"Lane",type:"vector"},tags:["unit","map"],threadSafe:true}])");
  // Items come sorted by name; enum values in name order.
  const BindingValue& types = help.Member("types");
  // Two types, sorted by name: Lane at 0 and Spot at 1.
  ASSERT_EQ(types.size(), 2u);
  EXPECT_EQ(types.Element(0).Member("name").AsString(), "Lane");
  EXPECT_EQ(
      Dump(types.Element(0).Member("values")),
      R"([{description:"",name:"Bottom",value:i:1},{description:"center",name:"Middle",value:i:2},)"
      R"({description:"upper",name:"Top",value:i:3}])");
  // The offset of `lanes` comes from `offsetof`, so the expected text follows the compiler's
  // layout rather than a fixed number.
  EXPECT_EQ(
      Dump(types.Element(1).Member("fields")),
      R"([{description:"-Column {0}",name:"x",offset:u:0,optional:false,type:{elementType:"",type:"int32"}},)"
      R"({description:"Lanes",name:"lanes",offset:u:)" +
          std::to_string(offsetof(Spot, lanes)) +
          R"(,optional:false,type:{elementType:"Lane",type:"vector"}}])");
  EXPECT_EQ(Dump(help.Member("events")),
            R"([{description:"Fired when a callback is invoked.",name:"OnCallback",nameSpace:"",)"
            R"(tags:["$builtin"],type:{elementType:"",type:"BindingCallbackEvent"}}])");
}

// 0 and 3 are cast to formats that are neither Full nor Epytext. Like empty item lists, they give
// null members and no error.
TEST_F(BindingHelpTest, OtherFormatsAndEmptyListsGiveEmptyMembers) {
  const char* kEmpty = "{events:null,functions:null,types:null}";
  EXPECT_EQ(Dump(Help(static_cast<BindingHelpFormat>(0))), kEmpty);
  EXPECT_EQ(Dump(Help(static_cast<BindingHelpFormat>(3))), kEmpty);
  EXPECT_EQ(Dump(Help(BindingHelpFormat::Full, false)), kEmpty);
  EXPECT_EQ(Dump(Help(BindingHelpFormat::Epytext, false)), kEmpty);
}

}  // namespace
}  // namespace mau
