/*
 * Exercises the registry that maps type names and static type ids to descriptors, and the record
 * builder that fills a descriptor from member pointers. Types are registered through Record, Enum
 * or the lower-level BeginType, and events through Event or RegisterEvent. The returned builder
 * reports whether it created, found or was refused a descriptor, and its setters reach the stored
 * descriptor only in the first case. Lookups by name, by id or by native type then read the
 * registry's indexes. The tests pin down the first-wins rule for names, enumerator order and
 * lookup, id collisions, the reserved key, events, Reset, derived field layout and the three
 * textual forms of a type reference.
 */
#include "binding/records/type_registry.h"

#include <cstddef>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "binding/records/record_builder.h"
#include "binding/binding_test_records.h"

namespace {
// Two invented types that claim the same id, as a careless pin would.
struct FirstClaimant {
  int32_t value = 0;
};
// Has the same layout as FirstClaimant but is a different native type, so registering it under the
// same pinned id must be refused rather than treated as an alias.
struct SecondClaimant {
  int32_t value = 0;
};
// The int32_t underlying type gives the registered descriptor a nativeSize of 4, as the enumerator
// test checks.
enum class HelpFormat : int32_t { Full = 1, Epytext = 2 };
}  // namespace

// Both specializations pin the same id, 0x12345678, to two different types; this is the collision
// that CollidingStaticTypeIdIsRefused registers.
template <>
struct mau::PinnedStaticTypeId<FirstClaimant> : std::integral_constant<uint32_t, 0x12345678u> {};
template <>
struct mau::PinnedStaticTypeId<SecondClaimant> : std::integral_constant<uint32_t, 0x12345678u> {};

namespace mau {
namespace {

using test::Champion;
using test::Lane;
using test::Stats;

// Collects enumerator names in the order the descriptor's enumerator container iterates them, so a
// test can compare that order against a sorted list.
std::vector<std::string> EnumeratorNames(const BindingTypeDescriptor& type) {
  std::vector<std::string> names;
  for (const auto& [name, enumerator] : type.enumerators) names.push_back(name);
  return names;
}

// A name registers only once. Later builders for the same name come back Existing and point at the
// first descriptor, and everything set through them is dropped: description, tags, fields and
// enumerators alike.
TEST(BindingTypeRegistry, SecondRegistrationOfANameKeepsTheFirstDescriptor) {
  BindingTypeRegistry registry;
  // Description and Tag run on the temporary builder before it is copied into first, and Field
  // runs on the copy; all three land in the same new descriptor.
  auto first = registry.Record<Stats>("Stats").Description("first").Tag("a");
  first.Field("attack", &Stats::attack);
  ASSERT_EQ(first.state(), BindingTypeBuilder::State::Created);

  auto second = registry.Record<Stats>("Stats");
  second.Description("second").Tag("b").Field("defense", &Stats::defense);
  EXPECT_EQ(second.state(), BindingTypeBuilder::State::Existing);
  EXPECT_EQ(second.descriptor(), first.descriptor());

  // BeginType under a name already in use gives an inactive builder, and AddEnumerator on it does
  // nothing, so the descriptor stays a non-enum with no enumerators.
  auto again = registry.BeginType(4, "Stats", StaticTypeKeyOf<Stats>(), true);
  again.AddEnumerator("X", 1);
  EXPECT_FALSE(again.active());

  const BindingTypeDescriptor* stats = registry.FindType("Stats");
  ASSERT_NE(stats, nullptr);
  EXPECT_EQ(stats->description, "first");
  EXPECT_EQ(stats->tags, std::vector<std::string>{"a"});
  ASSERT_EQ(stats->fields.size(), 1u);
  EXPECT_EQ(stats->fields[0].name, "attack");
  EXPECT_TRUE(stats->enumerators.empty());
  EXPECT_FALSE(stats->isEnum);
  // Three registration attempts still leave a single descriptor.
  EXPECT_EQ(registry.Types().size(), 1u);
}

// Enumerators iterate by name, not in registration order. Registering a name a second time
// replaces its entry, description included, instead of adding a second entry.
TEST(BindingTypeRegistry, EnumeratorsAreKeptInNameOrder) {
  BindingTypeRegistry registry;
  registry.Enum<HelpFormat>("HelpFormat")
      .Value("Full", HelpFormat::Full, "Native help format")
      .Value("Epytext", HelpFormat::Epytext)
      .Value("Epytext", HelpFormat::Epytext, "Python epytext format");  // overwrites
  const BindingTypeDescriptor* type = registry.Find<HelpFormat>();
  ASSERT_NE(type, nullptr);
  EXPECT_TRUE(type->isEnum);
  EXPECT_EQ(type->nativeSize, 4u);
  // Full was added first, yet Epytext comes first, which shows that iteration is by name.
  EXPECT_EQ(EnumeratorNames(*type), (std::vector<std::string>{"Epytext", "Full"}));
  EXPECT_EQ(type->enumerators.at("Epytext").description, "Python epytext format");
  // Each enumerator keeps a pointer back to the descriptor that owns it.
  EXPECT_EQ(type->enumerators.at("Full").owner, type);
}

// FindEnumerator returns the first enumerator in name order that has the value. For 1, Angry
// precedes Calm. For 3, Zest precedes the name whose first byte is above 0x7F, because names
// compare as unsigned bytes.
TEST(BindingTypeRegistry, EnumeratorLookupTakesTheFirstNameWithTheValue) {
  BindingTypeRegistry registry;
  // Registered under HelpFormat's static key but with the name Mood, so the lookups below must go
  // by id.
  auto builder = registry.BeginType(4, "Mood", StaticTypeKeyOf<HelpFormat>(), true);
  builder.AddEnumerator("Calm", 1).AddEnumerator("Angry", 1).AddEnumerator("Zen", 2);
  builder.AddEnumerator("\xC3\xA9lan", 3).AddEnumerator("Zest", 3);  // é sorts after Z

  const uint32_t id = StaticTypeKeyOf<HelpFormat>().id;
  struct Case {
    int64_t value;
    const char* expected;  // nullptr: no enumerator
  };
  // The last case is (1 << 32) | 1 = 4294967297. It must not match the enumerators with value 1,
  // so values are compared at full 64-bit width and are not truncated.
  for (const Case& c : {Case{1, "Angry"}, Case{2, "Zen"}, Case{3, "Zest"}, Case{4, nullptr},
                        Case{int64_t{1} << 32 | 1, nullptr}}) {
    SCOPED_TRACE(c.value);
    const BindingEnumerator* found = registry.FindEnumerator(id, c.value);
    if (c.expected == nullptr) {
      EXPECT_EQ(found, nullptr);
      // A missing value is also reported as absent by the descriptor's own HasEnumeratorValue.
      EXPECT_FALSE(registry.FindTypeById(id)->HasEnumeratorValue(c.value));
    } else {
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(found->name, c.expected);
    }
  }
  // An id with no registered type gives null instead of failing.
  EXPECT_EQ(registry.FindEnumerator(StaticTypeKeyOf<Stats>().id, 1), nullptr) << "not registered";
}

// Name lookup is case-sensitive. The id index maps a static type id back to the same descriptor.
// Each descriptor records its id, the address of its static key and the registry that owns it.
TEST(BindingTypeRegistry, LookupsByNameAndStaticTypeId) {
  BindingTypeRegistry registry;
  test::RegisterRoster(registry);
  const BindingTypeDescriptor* champion = registry.FindType("Champion");
  ASSERT_NE(champion, nullptr);
  EXPECT_EQ(registry.FindTypeById(StaticTypeKeyOf<Champion>().id), champion);
  EXPECT_EQ(champion->typeId, StaticTypeKeyOf<Champion>().id);
  EXPECT_EQ(champion->staticKey, &StaticTypeKeyOf<Champion>());
  EXPECT_EQ(champion->registry, &registry);
  EXPECT_EQ(registry.FindType("champion"), nullptr);
  EXPECT_EQ(registry.FindTypeById(0x0BADF00D), nullptr);

  // Types() lists descriptors in the order RegisterRoster registered them, not sorted by name,
  // because Champion would sort first.
  std::vector<std::string> order;
  for (const BindingTypeDescriptor* type : registry.Types()) order.push_back(type->name);
  EXPECT_EQ(order, (std::vector<std::string>{"Lane", "Stats", "Champion"}));
}

// Types registered with the reserved static key are kept by name only. Two of them coexist without
// counting as a collision, no error is recorded, and the reserved id never resolves through
// FindTypeById.
TEST(BindingTypeRegistry, ReservedKeyStaysOutOfTheIdIndex) {
  BindingTypeRegistry registry;
  ASSERT_TRUE(registry.BeginType(8, "Reserved1", ReservedStaticTypeKey(), false).active());
  ASSERT_TRUE(registry.BeginType(8, "Reserved2", ReservedStaticTypeKey(), false).active());
  EXPECT_NE(registry.FindType("Reserved1"), nullptr);
  EXPECT_NE(registry.FindType("Reserved2"), nullptr);
  EXPECT_EQ(registry.FindTypeById(kReservedStaticTypeId), nullptr);
  EXPECT_TRUE(registry.RegistrationErrors().empty());
}

// A second native type that pins an id already in use is refused. Its builder is Refused with a
// null descriptor and its Field call does nothing. The name stays unregistered, and one error text
// names both types and gives the id as eight hex digits.
TEST(BindingTypeRegistry, CollidingStaticTypeIdIsRefused) {
  BindingTypeRegistry registry;
  registry.Record<FirstClaimant>("FirstClaimant").Field("value", &FirstClaimant::value);
  auto second = registry.Record<SecondClaimant>("SecondClaimant");
  second.Field("value", &SecondClaimant::value);
  EXPECT_EQ(second.state(), BindingTypeBuilder::State::Refused);
  EXPECT_EQ(second.descriptor(), nullptr);
  EXPECT_EQ(registry.FindType("SecondClaimant"), nullptr);
  EXPECT_EQ(registry.FindTypeById(0x12345678u)->name, "FirstClaimant");
  ASSERT_EQ(registry.RegistrationErrors().size(), 1u);
  EXPECT_EQ(registry.RegistrationErrors()[0],
            "Type 'SecondClaimant' was not registered: its static type id #12345678 is already "
            "used by 'FirstClaimant'.");

  // The same native type under a second name is no collision.
  EXPECT_TRUE(registry.Record<FirstClaimant>("FirstClaimantAlias").descriptor() != nullptr);
  // The alias adds a second name, but the id index still resolves to the first name registered for
  // that id.
  EXPECT_EQ(registry.FindTypeById(0x12345678u)->name, "FirstClaimant");
}

// Events register once by name. A later RegisterEvent returns a builder that reports existed(),
// and its setters are ignored. The empty tag is dropped, so only roster remains.
TEST(BindingTypeRegistry, EventsRegisterOnce) {
  BindingTypeRegistry registry;
  test::RegisterRoster(registry);
  auto first = registry.Event<Champion>("OnChampionChanged");
  first.SetDescription("Fired when a champion changes.").AddTag("roster").AddTag("");
  EXPECT_FALSE(first.existed());
  // The null payload given here does not replace the Champion payload set by the first
  // registration.
  auto second = registry.RegisterEvent("OnChampionChanged", nullptr);
  second.SetDescription("other").AddTag("other");
  EXPECT_TRUE(second.existed());

  const BindingEventDescriptor* event = registry.FindEvent("OnChampionChanged");
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(event->payload, registry.FindType("Champion"));
  EXPECT_EQ(event->description, "Fired when a champion changes.");
  EXPECT_EQ(event->tags, std::vector<std::string>{"roster"});
  EXPECT_EQ(registry.Events().size(), 1u);
  EXPECT_EQ(registry.FindEvent("OnOther"), nullptr);
}

// Reset clears types, events and the id index. Afterwards the same types can be registered again
// without being seen as duplicates or collisions.
TEST(BindingTypeRegistry, ResetRemovesEverything) {
  BindingTypeRegistry registry;
  test::RegisterRoster(registry);
  (void)registry.Event<Champion>("OnChampionChanged");
  registry.Reset();
  EXPECT_TRUE(registry.Types().empty());
  EXPECT_TRUE(registry.Events().empty());
  EXPECT_EQ(registry.FindTypeById(StaticTypeKeyOf<Champion>().id), nullptr);
  test::RegisterRoster(registry);
  EXPECT_NE(registry.FindType("Champion"), nullptr) << "registrable again after a reset";
}

// Checks what the builder derives for each field from its member pointer: the offset, the type id
// with an element id for vectors, and a nested descriptor for enums, structs and struct elements.
// It also checks the flags, optionality, name hash, owner and converter.
TEST(RecordBuilder, DerivesOffsetsTypesAndFlagsFromMembers) {
  BindingTypeRegistry registry;
  test::RegisterRoster(registry);
  const BindingTypeDescriptor* champion = registry.Find<Champion>();
  const BindingTypeDescriptor* stats = registry.Find<Stats>();
  const BindingTypeDescriptor* lane = registry.Find<Lane>();
  ASSERT_TRUE(champion != nullptr && stats != nullptr && lane != nullptr);
  EXPECT_EQ(champion->nativeSize, sizeof(Champion));
  EXPECT_EQ(champion->description, "A playable character.");
  EXPECT_EQ(champion->tags, std::vector<std::string>{"roster"});

  struct Expected {
    const char* name;
    size_t offset;
    BindingTypeId id;
    BindingTypeId elementId;
    const BindingTypeDescriptor* descriptor;
    uint32_t flags;
    bool optional;
    const StaticTypeKey* key;
  };
  const BindingTypeId none = BindingTypeId::None;
  // Only roles is optional, only id carries kBindingFieldRequired, and only nickname carries
  // kBindingFieldOmitWhenEmpty. A BindingValue member maps to Object, and std::vector<uint8_t>
  // maps to Blob rather than to a Vector of UInt8.
  const Expected expected[] = {
      {"id", offsetof(Champion, id), BindingTypeId::Int32, none, nullptr, kBindingFieldRequired,
       false, &StaticTypeKeyOf<int32_t>()},
      {"name", offsetof(Champion, name), BindingTypeId::String, none, nullptr, 0, false,
       &StaticTypeKeyOf<std::string>()},
      {"lane", offsetof(Champion, lane), BindingTypeId::Enum, none, lane, 0, false,
       &StaticTypeKeyOf<Lane>()},
      {"stats", offsetof(Champion, stats), BindingTypeId::Struct, none, stats, 0, false,
       &StaticTypeKeyOf<Stats>()},
      {"roles", offsetof(Champion, roles), BindingTypeId::Vector, BindingTypeId::String, nullptr, 0,
       true, &StaticTypeKeyOf<std::vector<std::string>>()},
      {"history", offsetof(Champion, history), BindingTypeId::Vector, BindingTypeId::Struct, stats,
       0, false, &StaticTypeKeyOf<std::vector<Stats>>()},
      {"extra", offsetof(Champion, extra), BindingTypeId::Object, none, nullptr, 0, false,
       &StaticTypeKeyOf<BindingValue>()},
      {"ranked", offsetof(Champion, ranked), BindingTypeId::Bool, none, nullptr, 0, false,
       &StaticTypeKeyOf<bool>()},
      {"rating", offsetof(Champion, rating), BindingTypeId::Double, none, nullptr, 0, false,
       &StaticTypeKeyOf<double>()},
      {"level", offsetof(Champion, level), BindingTypeId::UInt8, none, nullptr, 0, false,
       &StaticTypeKeyOf<uint8_t>()},
      {"icon", offsetof(Champion, icon), BindingTypeId::Blob, none, nullptr, 0, false,
       &StaticTypeKeyOf<std::vector<uint8_t>>()},
      {"nickname", offsetof(Champion, nickname), BindingTypeId::String, none, nullptr,
       kBindingFieldOmitWhenEmpty, false, &StaticTypeKeyOf<std::string>()},
  };
  ASSERT_EQ(champion->fields.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    const Expected& e = expected[i];
    const BindingFieldDescriptor& field = champion->fields[i];
    SCOPED_TRACE(e.name);
    EXPECT_EQ(field.name, e.name);
    // nameHash is the 32-bit FNV-1a hash of the field name, which lets lookups compare hashes
    // before names.
    EXPECT_EQ(field.nameHash, Fnv1a32(e.name));
    EXPECT_EQ(field.offset, e.offset);
    EXPECT_EQ(field.type.id, e.id);
    EXPECT_EQ(field.type.elementId, e.elementId);
    EXPECT_EQ(field.type.descriptor, e.descriptor);
    // No Champion field uses a secondary type.
    EXPECT_EQ(field.secondaryType.id, BindingTypeId::None);
    EXPECT_EQ(field.flags, e.flags);
    EXPECT_EQ(field.optional, e.optional);
    EXPECT_EQ(field.staticKey, e.key);
    EXPECT_EQ(field.owner, champion);
    EXPECT_NE(field.converter, nullptr);
  }
  // Descriptions are attached per field at registration, here only on the first two fields.
  EXPECT_EQ(champion->fields[0].description, "Numeric id");
  EXPECT_EQ(champion->fields[1].description, "Display name");
}

// Members inherited from either base must be stored at their offset within Message, not within the
// base they come from. Tagged is not the first base, so the builder has to adjust for where that
// base subobject sits.
TEST(RecordBuilder, MembersOfABaseClassGetTheirOffsetInTheRecord) {
  struct Header {
    int64_t stamp = 0;
  };
  struct Tagged {
    int32_t tag = 0;
  };
  struct Message : Header, Tagged {
    std::string text;
  };
  BindingTypeRegistry registry;
  registry.Record<Message>("Message")
      .Field("stamp", &Message::stamp)
      .Field("tag", &Message::tag)
      .Field("text", &Message::text);
  const auto& fields = registry.Find<Message>()->fields;
  Message probe;
  // Byte distances measured on a live object serve as the expected offsets, because offsetof is
  // not guaranteed for a class with several bases holding data and a std::string member.
  const auto* base = reinterpret_cast<const unsigned char*>(&probe);
  EXPECT_EQ(fields[0].offset, reinterpret_cast<const unsigned char*>(&probe.stamp) - base);
  EXPECT_EQ(fields[1].offset, reinterpret_cast<const unsigned char*>(&probe.tag) - base);
  EXPECT_EQ(fields[2].offset, reinterpret_cast<const unsigned char*>(&probe.text) - base);
}

// Checks three renderings of a type reference. NativeTypeName gives the kind only.
// FullTypeIdentifier uses the descriptor's name when one is attached and puts a container's
// element name in a separate field. EpytextTypeName wraps described types in L{...}, writes
// vectors as list[...], maps as dict[...] and blobs as bytearray.
TEST(BindingTypeNames, NativeFullAndEpytextForms) {
  BindingTypeRegistry registry;
  test::RegisterRoster(registry);
  const BindingTypeDescriptor* stats = registry.Find<Stats>();
  const BindingTypeDescriptor* lane = registry.Find<Lane>();
  using Id = BindingTypeId;
  struct Case {
    BindingTypeRef ref;
    const char* native;
    const char* fullType;
    const char* fullElement;
    const char* epytext;
  };
  // A Struct with no descriptor falls back to the kind name, and an id past the known kinds
  // renders as empty in every form.
  const Case cases[] = {
      {{Id::None}, "", "", "", ""},
      {{Id::Bool}, "bool", "bool", "", "bool"},
      {{Id::Int8}, "int8", "int8", "", "int8"},
      {{Id::UInt64}, "uint64", "uint64", "", "uint64"},
      {{Id::Double}, "double", "double", "", "double"},
      {{Id::String}, "string", "string", "", "string"},
      {{Id::Object}, "object", "object", "", "object"},
      {{Id::Blob}, "blob", "blob", "", "bytearray"},
      {{Id::Callback}, "callback", "callback", "", "callback"},
      {{Id::Enum, Id::None, lane}, "enum", "Lane", "", "L{Lane}"},
      {{Id::Struct, Id::None, stats}, "struct", "Stats", "", "L{Stats}"},
      {{Id::Struct}, "struct", "struct", "", "L{struct}"},
      {{Id::Vector, Id::Struct, stats}, "vector", "vector", "Stats", "list[L{Stats}]"},
      {{Id::Vector, Id::Int32}, "vector", "vector", "int32", "list[int32]"},
      {{Id::Vector, Id::Blob}, "vector", "vector", "blob", "list[bytearray]"},
      {{Id::Map, Id::Enum, lane}, "map", "map", "Lane", "dict[L{Lane}]"},
      {{Id::Map, Id::String}, "map", "map", "string", "dict[string]"},
      {{static_cast<Id>(20)}, "", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.epytext);
    EXPECT_EQ(NativeTypeName(c.ref.id), c.native);
    const BindingTypeIdentifier full = FullTypeIdentifier(c.ref);
    EXPECT_EQ(full.type, c.fullType);
    EXPECT_EQ(full.elementType, c.fullElement);
    EXPECT_EQ(EpytextTypeName(c.ref), c.epytext);
  }
}

}  // namespace
}  // namespace mau
