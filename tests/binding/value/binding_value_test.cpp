/*
 * Exercises BindingValue, a dynamic value that is empty or holds a bool, number, text, blob, enum,
 * collection or structure, together with BindingResult, which wraps a value and an error. Values
 * inside one tree share a context that interns texts and pools slot pages. A free-standing value
 * can go without a context until it needs one. The tests follow reads that never convert or grow,
 * writes that grow and retype containers, member ordering by bytes, and copy, move and swap across
 * contexts. They also check that releasing a tree or failing a copy gives back every page and heap
 * block.
 */
#include "binding/value/binding_value.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "binding/value/binding_result.h"
#include "binding/value/page_source.h"
#include "binding/value/tree_builder.h"
#include "support/test_support.h"

namespace mau {
namespace {

// Only Draft, with value 4, exists; the enum's static key tags the enum values built below.
enum class Phase : int32_t { Draft = 4 };

// A three-byte blob, used as the small blob case throughout.
const uint8_t kBytes[] = {1, 2, 3};

// Lists member names in the order Members() yields them.
std::vector<std::string> MemberNames(const BindingValue& value) {
  std::vector<std::string> names;
  for (const BindingMember member : value.Members()) names.emplace_back(member.name);
  return names;
}

// EnsureCollection makes the value a collection before any element is appended, so an empty
// initializer list still yields kind Collection with size 0.
BindingValue Collection(std::initializer_list<int> numbers) {
  BindingValue value;
  value.EnsureCollection();
  for (int n : numbers) value.AppendElement() = n;
  return value;
}

// size() depends on the kind: 0 for empty, 1 for scalars and enums, the byte count for texts and
// blobs, the element count for collections and the member count for structures.
TEST(BindingValue, KindsSizesAndNames) {
  BindingValue structure;
  structure.MemberForWriting("a") = 1;
  structure.MemberForWriting("b") = 2;
  struct Case {
    BindingValue value;
    BindingValueKind kind;
    size_t size;
    const char* name;
  };
  const Case cases[] = {
      {BindingValue(), BindingValueKind::Empty, 0, "empty"},
      {BindingValue(true), BindingValueKind::Bool, 1, "bool"},
      {BindingValue(-5), BindingValueKind::Signed, 1, "signed"},
      {BindingValue(uint16_t{5}), BindingValueKind::Unsigned, 1, "unsigned"},
      {BindingValue(2.5), BindingValueKind::Float, 1, "float"},
      {BindingValue("four"), BindingValueKind::String, 4, "string"},
      {BindingValue(std::span<const uint8_t>(kBytes)), BindingValueKind::Blob, 3, "blob"},
      {BindingValue(BindingEnumPair{4, &StaticTypeKeyOf<Phase>()}), BindingValueKind::Enum, 1,
       "enum"},
      {Collection({1, 2, 3}), BindingValueKind::Collection, 3, "collection"},
      {structure, BindingValueKind::Structure, 2, "structure"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.value.kind(), c.kind);
    EXPECT_EQ(c.value.size(), c.size);
    EXPECT_EQ(BindingValueKindName(c.kind), c.name);
  }
  // A kind value outside the enumeration is named by the empty string.
  EXPECT_EQ(BindingValueKindName(static_cast<BindingValueKind>(10)), "");
}

// A typed accessor returns the caller's default, or an empty or zero result, whenever the stored
// kind differs. Signed 7 is never read as unsigned, double or bool, and the text "7" is never
// parsed as a number.
TEST(BindingValue, TypedReadsNeverConvert) {
  const BindingValue number(7);
  EXPECT_EQ(number.AsSigned(), 7);
  EXPECT_EQ(number.AsUnsigned(99), 99u);
  EXPECT_EQ(number.AsDouble(1.5), 1.5);
  EXPECT_TRUE(number.AsBool(true));
  EXPECT_EQ(number.AsString(), "");
  EXPECT_STREQ(number.AsCString(), "");
  EXPECT_TRUE(number.AsBlob().empty());
  EXPECT_EQ(number.AsEnum().value, 0);
  EXPECT_EQ(number.AsEnum().type, nullptr);
  const BindingValue text("7");
  EXPECT_EQ(text.AsSigned(-1), -1);
  EXPECT_EQ(text.AsString(), "7");
  const BindingValue phase(BindingEnumPair{4, &StaticTypeKeyOf<Phase>()});
  EXPECT_EQ(phase.AsEnum().value, 4);
  EXPECT_EQ(phase.AsEnum().type, &StaticTypeKeyOf<Phase>());
}

// Unlike the typed reads, ReadUInt64Lenient converts. Bools become 0 or 1 and signed values wrap
// (-1 becomes UINT64_MAX). Floats are truncated toward zero while in range, so -2.5 wraps as -2
// and 1e19 fits, while 1e30 and NaN give the default. Texts are parsed with base detection (0x for
// hex, a leading 0 for octal), reading a numeric prefix and giving 0, not the default, when there
// is none. Enums are read by their value, and empty values and containers give the default.
TEST(BindingValue, LenientUInt64Read) {
  struct Case {
    const char* name;
    BindingValue value;
    uint64_t expected;
  };
  const uint64_t kDefault = 42;
  const Case cases[] = {
      {"true", BindingValue(true), 1},
      {"false", BindingValue(false), 0},
      {"signed -1", BindingValue(-1), UINT64_MAX},
      {"unsigned max", BindingValue(UINT64_MAX), UINT64_MAX},
      {"float 3.9", BindingValue(3.9), 3},
      {"float -2.5", BindingValue(-2.5), static_cast<uint64_t>(int64_t{-2})},
      {"float 1e19", BindingValue(1e19), 10000000000000000000u},
      {"float 1e30", BindingValue(1e30), kDefault},
      {"float NaN", BindingValue(std::nan("")), kDefault},
      {"decimal text", BindingValue("1234"), 1234},
      {"hexadecimal text", BindingValue("0x10"), 16},
      {"octal text", BindingValue("010"), 8},
      {"trailing text", BindingValue("12abc"), 12},
      {"no number", BindingValue("abc"), 0},
      {"enum", BindingValue(BindingEnumPair{-1, &StaticTypeKeyOf<Phase>()}), UINT64_MAX},
      {"empty", BindingValue(), kDefault},
      {"collection", Collection({1}), kDefault},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.value.ReadUInt64Lenient(kDefault), c.expected);
  }
}

// Reading past the end returns the shared empty value and never grows the list. ElementForWriting
// grows it with empty values up to the index, and it turns a value of any other kind into a
// collection.
TEST(BindingValue, ElementsReadWithoutGrowingAndWriteByGrowing) {
  BindingValue list = Collection({10, 20});
  EXPECT_EQ(&list.Element(5), &SharedEmptyValue());
  EXPECT_EQ(list.size(), 2u);
  EXPECT_EQ(list.Element(1).AsSigned(), 20);

  // Writing index 5 of a two-element list grows it to six elements; indices 2 to 4 are left empty.
  list.ElementForWriting(5) = "six";
  ASSERT_EQ(list.size(), 6u);
  EXPECT_EQ(list.Element(0).AsSigned(), 10) << "earlier elements survive the growth";
  EXPECT_TRUE(list.Element(3).is_empty());
  EXPECT_EQ(list.Element(5).AsString(), "six");
  EXPECT_EQ(list.Element(5).context(), list.context()) << "elements share the tree's context";
  // An element uses its root's context but does not own it, so destroying the element cannot free
  // the context.
  EXPECT_FALSE(list.Element(5).owns_context());

  BindingValue text("not a list");
  text.ElementForWriting(0) = 1;
  EXPECT_EQ(text.kind(), BindingValueKind::Collection);
  EXPECT_EQ(text.size(), 1u);
  // Element on a scalar also returns the shared empty value.
  EXPECT_EQ(&BindingValue(3).Element(0), &SharedEmptyValue());
}

// Reserving 0x10000000 elements throws std::length_error. So does writing index 0x0FFFFFFF, which
// needs that many elements. A Reserve within the limit still turns an empty value into an empty
// collection.
TEST(BindingValue, CollectionsAboveTheElementLimitRaiseLengthError) {
  BindingValue list;
  EXPECT_THROW(list.Reserve(0x10000000), std::length_error);
  EXPECT_THROW(list.ElementForWriting(0x0FFFFFFF), std::length_error);
  list.Reserve(3);
  EXPECT_EQ(list.kind(), BindingValueKind::Collection);
  EXPECT_EQ(list.size(), 0u);
}

// Members iterate in unsigned byte order: the empty name first, then uppercase before lowercase,
// and the name whose first byte is above 0x7F last.
TEST(BindingValue, MembersAreOrderedByUnsignedBytes) {
  BindingValue value;
  for (const char* name : {"b", "a", "c", "\xC3\xA9t\xC3\xA9", "Z", ""}) {
    value.MemberForWriting(name) = name;
  }
  EXPECT_EQ(MemberNames(value),
            (std::vector<std::string>{"", "Z", "a", "b", "c", "\xC3\xA9t\xC3\xA9"}));
  EXPECT_TRUE(value.HasMember("a"));
  EXPECT_FALSE(value.HasMember("d"));
  EXPECT_EQ(&value.Member("d"), &SharedEmptyValue());
  EXPECT_FALSE(value.HasMember("d")) << "reading never inserts";

  // Writing to an existing member reuses it, so the size stays at 6.
  value.MemberForWriting("a") = 5;  // an existing member is reused
  EXPECT_EQ(value.size(), 6u);
  EXPECT_EQ(value.Member("a").AsSigned(), 5);
  EXPECT_TRUE(value.RemoveMember("a"));
  // RemoveMember reports whether a member was removed, so the second call on the same name returns
  // false.
  EXPECT_FALSE(value.RemoveMember("a"));
  EXPECT_EQ(value.size(), 5u);

  BindingValue number(1);
  EXPECT_FALSE(number.HasMember("x"));
  number.MemberForWriting("x") = true;
  // Writing a member turns a scalar into a structure.
  EXPECT_EQ(number.kind(), BindingValueKind::Structure);
}

// Large structures filled out of order keep a second sorted run that merges into the
// first; every order of insertion must read, iterate and remove like a sorted map.
TEST(BindingValue, LargeStructuresInAnyInsertionOrder) {
  constexpr int kCount = 3000;
  // Pads to four digits, for example 7 becomes "0007", so text order matches numeric order for 0
  // to 2999.
  const auto name = [](int i) {
    std::string text = std::to_string(i);
    return std::string(4 - text.size(), '0') + text;  // sorts like the number
  };
  // Each order is a permutation of 0 to 2999. Because 1237 shares no factor with 3000, the
  // scattered order visits every value once. The late tail inserts 1000 to 2999, then 0 to 999.
  // The last order inserts 1499 down to 0, then 1500 to 2999.
  const struct {
    const char* label;
    int (*order)(int);
  } orders[] = {
      {"ascending", [](int i) { return i; }},
      {"descending", [](int i) { return kCount - 1 - i; }},
      {"scattered", [](int i) { return (i * 1237) % kCount; }},
      {"ascending with a late tail", [](int i) { return i < 2000 ? i + 1000 : i - 2000; }},
      {"descending, then ascending past the end", [](int i) { return i < 1500 ? 1499 - i : i; }},
  };
  for (const auto& order : orders) {
    SCOPED_TRACE(order.label);
    BindingValue value;
    const BindingValue* first = nullptr;
    for (int i = 0; i < kCount; ++i) {
      BindingValue& member = value.MemberForWriting(name(order.order(i)));
      member = order.order(i);
      // Keeps the first member's address, checked after all inserts to show that members do not
      // move as the structure grows.
      if (i == 0) first = &member;
      // An existing member, in either run, is found and not inserted again.
      ASSERT_EQ(value.MemberForWriting(name(order.order(i / 2))).AsSigned(), order.order(i / 2));
    }
    EXPECT_EQ(&value.Member(name(order.order(0))), first) << "members stay in place";
    ASSERT_EQ(value.size(), size_t{kCount});
    int expected = 0;
    // Iteration across both sorted runs must yield every name in order, from 0000 to 2999.
    for (const BindingMember member : value.Members()) {
      ASSERT_EQ(member.name, name(expected));
      ASSERT_EQ(member.value.AsSigned(), expected);
      ++expected;
    }
    EXPECT_EQ(expected, kCount);
    for (int i = 0; i < kCount; i += 7) EXPECT_EQ(value.Member(name(i)).AsSigned(), i);

    BindingValue copy = value;
    EXPECT_EQ(copy, value);
    // Removing every third name, from 0 to 2997, removes 1000 members. Re-adding name 0 leaves
    // 3000 − 1000 + 1 = 2001.
    for (int i = 0; i < kCount; i += 3) ASSERT_TRUE(value.RemoveMember(name(i)));
    EXPECT_NE(copy, value);
    EXPECT_FALSE(value.HasMember(name(0)));
    EXPECT_TRUE(value.HasMember(name(1)));
    value.MemberForWriting(name(0)) = 0;
    std::vector<std::string> names = MemberNames(value);
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    EXPECT_EQ(names.size(), 2001u);
  }
}

// Ensure leaves a container of the requested kind untouched and replaces any other kind, so the
// two-element collection becomes an empty structure.
TEST(BindingValue, EnsureKeepsAContainerOfTheSameKind) {
  BindingValue list = Collection({1, 2});
  list.EnsureCollection();
  EXPECT_EQ(list.size(), 2u);
  list.EnsureStructure();
  EXPECT_EQ(list.kind(), BindingValueKind::Structure);
  EXPECT_EQ(list.size(), 0u);
}

// Assigning a value that lives inside another tree deep-copies it into the target, which gets a
// context of its own. That context interns its own four texts, and later changes to the source do
// not reach the copy.
TEST(BindingValue, AssigningAnElementDeepCopiesIntoTheTargetContext) {
  BindingValue tree;
  BindingValue& child = tree.MemberForWriting("child");
  child.MemberForWriting("name") = "Sable";
  child.MemberForWriting("roles").AppendElement() = "mage";

  BindingValue copy;
  copy = tree.Member("child");
  EXPECT_TRUE(copy.owns_context());
  EXPECT_NE(copy.context(), tree.context());
  EXPECT_EQ(copy, tree.Member("child"));
  EXPECT_EQ(copy.context()->string_count(), 4u) << "name, roles, Sable, mage interned here";

  tree.MemberForWriting("child").MemberForWriting("name") = "Changed";
  EXPECT_EQ(copy.Member("name").AsString(), "Sable");
}

// Assignment must work when the source is a descendant of the target, or text held by the target,
// even though the assignment replaces that very storage.
TEST(BindingValue, AssigningFromInsideItsOwnTree) {
  BindingValue tree;
  tree.MemberForWriting("inner").MemberForWriting("leaf") = "kept";
  tree.MemberForWriting("other") = 1;
  tree = tree.Member("inner");
  EXPECT_EQ(MemberNames(tree), std::vector<std::string>{"leaf"});
  EXPECT_EQ(tree.Member("leaf").AsString(), "kept");

  BindingValue text("abcdef");
  // The right-hand side reads from the value's own text, which this assignment overwrites.
  text = text.AsString().substr(2);
  EXPECT_EQ(text.AsString(), "cdef");
  text.MemberForWriting(text.AsString()) = 1;  // the name outlives the text it came from
  EXPECT_EQ(MemberNames(text), std::vector<std::string>{"cdef"});
}

// Swap and move between values with no parent exchange their contexts outright, so the probe sees
// no new heap block. The moved-from value is left empty, with no context.
TEST(BindingValue, MovingBetweenFreeStandingValuesSwapsWithoutCopying) {
  BindingValue a;
  a.MemberForWriting("who") = "a";
  BindingValue b = Collection({1, 2, 3});
  const BindingValueContext* contextA = a.context();
  const BindingValueContext* contextB = b.context();

  test::AllocationProbe probe;
  a.Swap(b);
  EXPECT_EQ(probe.Blocks(), 0u);
  EXPECT_EQ(a.context(), contextB);
  EXPECT_EQ(b.context(), contextA);
  EXPECT_EQ(a.size(), 3u);
  EXPECT_EQ(b.Member("who").AsString(), "a");

  BindingValue c(std::move(a));
  EXPECT_EQ(c.context(), contextB);
  EXPECT_TRUE(a.is_empty());
  EXPECT_EQ(a.context(), nullptr);
  EXPECT_EQ(probe.Blocks(), 0u);
}

// Moving into or out of a tree crosses contexts, so the payload is copied into the destination
// context and the source is reset to empty.
TEST(BindingValue, MovingIntoOrOutOfATreeCopiesAndResetsTheSource) {
  BindingValue tree;
  BindingValue loose("loose");
  tree.MemberForWriting("slot") = std::move(loose);
  EXPECT_EQ(tree.Member("slot").AsString(), "loose");
  EXPECT_TRUE(loose.is_empty());

  BindingValue out;
  out = std::move(tree.MemberForWriting("slot"));
  EXPECT_EQ(out.AsString(), "loose");
  EXPECT_TRUE(tree.Member("slot").is_empty());
  EXPECT_NE(out.context(), tree.context());

  // Within one tree the payload moves as it is.
  tree.MemberForWriting("a") = Collection({7});
  // Both members share the tree's context, so the collection moves over and leaves a empty.
  tree.MemberForWriting("b") = std::move(tree.MemberForWriting("a"));
  EXPECT_TRUE(tree.Member("a").is_empty());
  EXPECT_EQ(tree.Member("b").Element(0).AsSigned(), 7);
}

// A free-standing value without a context holds a text of up to 13 bytes itself; longer
// texts, and texts of a value that has a context, are interned there.
TEST(BindingValue, ShortTextsOfFreeStandingValuesNeedNoContext) {
  const struct {
    const char* name;
    std::string text;
    bool needsContext;
  } cases[] = {
      {"empty", "", false},
      {"thirteen bytes", "thirteen byte", false},
      {"fourteen bytes", "fourteen bytes", true},
      {"a NUL inside", std::string("a\0b", 3), false},
      {"thirteen bytes ending in NUL", std::string("twelve bytes\0", 13), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BindingValue value(c.text);
    EXPECT_EQ(value.AsString(), c.text);
    EXPECT_EQ(value.size(), c.text.size());
    // AsCString stays NUL-terminated just past the stored size, including inline texts and texts
    // that contain NUL.
    EXPECT_EQ(value.AsCString()[c.text.size()], '\0');
    EXPECT_EQ(value.context() != nullptr, c.needsContext);

    // Copies keep the text, into a tree and back out of it.
    BindingValue tree;
    // Copying into the tree interns the text in the tree's context. Copying back out gives the
    // same inline or interned form as the original.
    tree.MemberForWriting("copy") = value;
    EXPECT_EQ(tree.Member("copy").AsString(), c.text);
    BindingValue out;
    out = tree.Member("copy");
    EXPECT_EQ(out, value);
    EXPECT_EQ(out.context() != nullptr, c.needsContext);
    BindingValue moved(std::move(value));
    EXPECT_EQ(moved.AsString(), c.text);
    EXPECT_TRUE(value.is_empty());
  }

  // After value becomes a structure it has a context. Assigning the text then releases the member
  // name, so the table holds only the one interned entry for "short".
  BindingValue value("short");
  value.MemberForWriting("member") = 1;  // a context now
  value = "short";
  EXPECT_NE(value.context(), nullptr) << "a value with a context interns even short texts";
  EXPECT_EQ(value.context()->string_count(), 1u);
}

// Swap exchanges contents between an element of a tree and a loose value in a different context.
TEST(BindingValue, SwapOfAnElementAndAFreeStandingValue) {
  BindingValue tree = Collection({1});
  BindingValue loose("x");
  loose.Swap(tree.ElementForWriting(0));
  EXPECT_EQ(loose.AsSigned(), 1);
  EXPECT_EQ(tree.Element(0).AsString(), "x");
}

// Equal texts share one interned entry. The table grows so that it always has at least as many
// buckets as strings. Reset releases every string, shrinks the table back to kInitialBuckets and
// returns every pooled page.
TEST(BindingValue, StringTableInternsOnceAndShrinksWhenEmpty) {
  BindingValue tree;
  tree.EnsureCollection();
  for (int i = 0; i < 3; ++i) tree.AppendElement() = "same";
  EXPECT_EQ(tree.context()->string_count(), 1u);

  // One shared "same" plus 100 distinct texts gives 101 entries.
  for (int i = 0; i < 100; ++i) tree.AppendElement() = "text " + std::to_string(i);
  EXPECT_EQ(tree.context()->string_count(), 101u);
  EXPECT_GE(tree.context()->bucket_count(), 101u) << "load factor at most 1";

  tree.Reset();
  EXPECT_EQ(tree.context()->string_count(), 0u);
  EXPECT_EQ(tree.context()->bucket_count(), BindingValueContext::kInitialBuckets);
  EXPECT_EQ(tree.context()->page_count(), 0u) << "every pooled page went back";
}

// An empty view may have a null data pointer; it is the empty text already in the table.
TEST(BindingValue, NullEmptyViewFindsTheEmptyText) {
  BindingValue tree;
  tree.EnsureCollection();
  tree.AppendElement() = std::string_view("");
  // A default-constructed view must resolve to the same entry as the empty literal.
  tree.AppendElement() = std::string_view();
  EXPECT_EQ(tree.context()->string_count(), 1u);
  EXPECT_EQ(tree.Element(1).AsString(), "");
}

// The context remembers recently interned texts in front of its table: a text released
// to its last reference must be interned afresh later, as a value or as a member name.
TEST(BindingValue, TextsAreInternedAfreshAfterTheirRelease) {
  // Builds distinct texts of up to 52 bytes. The leading digits identify i, and the letters that
  // follow can never be digits.
  const auto text = [](int i) {
    return std::to_string(i) + std::string(static_cast<size_t>(i % 50), 'a' + i % 26);
  };
  BindingValue tree;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    for (int i = 0; i < 600; ++i) tree.MemberForWriting(text(i)) = text(i);
    // Each name equals its value, so 600 members need exactly 600 entries.
    EXPECT_EQ(tree.context()->string_count(), 600u) << "name and value share an entry";
    for (int i = 0; i < 600; i += 2) EXPECT_TRUE(tree.RemoveMember(text(i)));
    EXPECT_EQ(tree.context()->string_count(), 300u);
    // Even names are re-added holding odd texts, which are still interned. The count returns to
    // 600 only if each freed even name is interned afresh rather than found stale in front of the
    // table.
    for (int i = 0; i < 600; i += 2) tree.MemberForWriting(text(i)) = text(i + 1);
    for (int i = 0; i < 600; ++i) {
      ASSERT_EQ(tree.Member(text(i)).AsString(), text(i % 2 == 0 ? i + 1 : i)) << i;
    }
    EXPECT_EQ(tree.context()->string_count(), 600u);
    tree.Reset();
    EXPECT_EQ(tree.context()->string_count(), 0u);
  }
}

// A tree is released value by value (Reset) or dropped whole with its context (the
// destructor of its root); both must give back every slot page and heap block.
TEST(BindingValue, ReleasingATreeLeavesNoHeapBlocks) {
  for (const bool resetFirst : {false, true}) {
    SCOPED_TRACE(resetFirst ? "reset, then destroyed" : "destroyed");
    const std::vector<uint8_t> mediumBlob(200, 7);
    const std::vector<uint8_t> largeBlob(3000, 9);
    const PageSourceStats regionsBefore = ReadPageSourceStats();
    const MemoryCounters before = ReadMemoryCounters();
    {
      BindingValue tree;
      for (int i = 0; i < 300; ++i) {
        BindingValue& item = tree.AppendElement();
        item.MemberForWriting("id") = i;
        // Texts and blobs of small slots, medium slots and heap blocks.
        item.MemberForWriting("name") = std::string(i % 3 == 0 ? 1500 + i : i % 90, 'n');
        const std::span<const uint8_t> blobs[] = {kBytes, mediumBlob, largeBlob};
        item.MemberForWriting("blob").SetBlob(blobs[i % 3]);
        item.MemberForWriting("phase").SetEnum({4, &StaticTypeKeyOf<Phase>()});
        for (int m = 0; m < i % 40; ++m) item.MemberForWriting("m" + std::to_string(m)) = m;
      }
      BindingValue copy = tree;
      EXPECT_EQ(copy, tree);
      if (resetFirst) {
        tree.Reset();
        copy.Reset();
      }
    }
    const MemoryCounters after = ReadMemoryCounters();
    // The page source's bookkeeping keeps one block per region it holds in reserve.
    const PageSourceStats regionsAfter = ReadPageSourceStats();
    // Every allocation since the snapshot must be matched by a release, except one bookkeeping
    // block for each region the page source added.
    EXPECT_EQ(
        after.allocationCount - before.allocationCount,
        after.releaseCount - before.releaseCount + regionsAfter.regions - regionsBefore.regions);
    // The number of regions in use, total minus empty, must return to what it was before the tree
    // was built.
    EXPECT_EQ(regionsAfter.regions - regionsAfter.emptyRegions,
              regionsBefore.regions - regionsBefore.emptyRegions);
  }
}

// A copy that runs out of memory part way throws and leaves no block behind: the new
// value's context goes with the exception.
TEST(BindingValue, FailedCopyLeavesNothingBehind) {
  BindingValue tree;
  tree.MemberForWriting("a") = "text";
  tree.MemberForWriting("b").SetBlob(std::vector<uint8_t>(5000, 1));
  // Static so that the capture-free lambda below, which has to convert to a plain function
  // pointer, can reach it.
  static AllocationHooks saved;
  HookRelease(HookAllocate(1));  // the counting hooks are in place before they are saved
  saved = CurrentAllocationHooks();
  const PageSourceStats regionsBefore = ReadPageSourceStats();
  const MemoryCounters before = ReadMemoryCounters();
  // Only requests between 5000 and 6000 bytes fail, the range the 5000-byte blob's copy is
  // expected to hit. Everything the copy allocated before that point must be released when the
  // exception propagates.
  SetAllocationHooks(
      [](size_t size, void* context) -> void* {
        return size > 5000 && size < 6000 ? nullptr : saved.allocate(size, context);
      },
      saved.release, saved.reallocate, saved.duplicateText, saved.sizeOf, saved.context);
  EXPECT_THROW(BindingValue copy(tree), std::bad_alloc);
  // The saved hooks are restored before the counters are read, so the counts compare like with
  // like.
  SetAllocationHooks(saved.allocate, saved.release, saved.reallocate, saved.duplicateText,
                     saved.sizeOf, saved.context);
  const MemoryCounters after = ReadMemoryCounters();
  const PageSourceStats regionsAfter = ReadPageSourceStats();
  EXPECT_EQ(
      after.allocationCount - before.allocationCount,
      after.releaseCount - before.releaseCount + regionsAfter.regions - regionsBefore.regions);
}

TEST(BindingValue, DeepTreesAreDestroyedCopiedAndComparedSafely) {
  // Destruction walks without recursion, whatever the depth.
  {
    BindingValue deep;
    BindingValue* node = &deep;
    // Alternating collections and structures 200000 levels deep would overflow the stack if
    // destruction recursed.
    for (int i = 0; i < 200000; ++i)
      node = &(i % 2 == 0 ? node->AppendElement() : node->MemberForWriting("n"));
    *node = "bottom";
  }
  // Copy and comparison recurse: 512 levels, the readers' limit, are well within the stack.
  BindingValue deep;
  BindingValue* node = &deep;
  for (int i = 0; i < 512; ++i) node = &node->MemberForWriting("n");
  *node = 1;
  // Copy and comparison recurse, so this tree stays at 512 levels.
  const BindingValue copy = deep;
  EXPECT_EQ(copy, deep);
}

// Resetting a tree inside a value walks it without recursion, through collections,
// structures, member values in slots of their own and stored texts, and gives every block
// back to the context: the same tree built again takes no new page.
TEST(BindingValue, ResetGivesEveryBlockOfADeepTreeBack) {
  BindingValue root;
  // Each step adds an interned text, an inline number, a blob and a double, so every storage kind
  // is present at every depth.
  auto build = [&root] {
    BindingValue* node = &root.MemberForWriting("tree");
    for (int i = 0; i < 100000; ++i) {
      if (i % 2 == 0) {
        node->AppendElement() = "a text too long to be held inline";
        node->AppendElement() = 7;
        node = &node->AppendElement();
      } else {
        node->MemberForWriting("b").SetBlob(std::vector<uint8_t>(40, 1));
        node->MemberForWriting("a") = 1.5;
        node = &node->MemberForWriting("n");
      }
    }
    *node = "bottom";
  };
  build();
  // The page count after the first build is the baseline that each rebuild must match.
  const BindingValueContext* context = binding_value_internal::TreeBuilder::ContextOf(root);
  const size_t pages = context->page_count();
  for (int round = 0; round < 2; ++round) {
    // Resets only the subtree. The pages stay pooled in the root's context, so the rebuild reuses
    // them instead of taking new ones.
    root.MemberForWriting("tree").Reset();
    EXPECT_EQ(root.Member("tree").kind(), BindingValueKind::Empty);
    build();
    EXPECT_EQ(context->page_count(), pages);
  }
}

// Equality needs the same kind and the same contents. Signed 1 differs from unsigned 1, and two
// enums with the same value but different static keys differ.
TEST(BindingValue, EqualityComparesKindsAndContents) {
  EXPECT_EQ(BindingValue(1), BindingValue(1));
  EXPECT_NE(BindingValue(1), BindingValue(1u)) << "signed and unsigned are different kinds";
  EXPECT_NE(BindingValue("a"), BindingValue("b"));
  EXPECT_NE(Collection({1, 2}), Collection({1}));
  EXPECT_NE(BindingValue(BindingEnumPair{4, &StaticTypeKeyOf<Phase>()}),
            BindingValue(BindingEnumPair{4, &StaticTypeKeyOf<int>()}));
}

// Fail replaces the result's value with a structure holding a single error member set to the first
// message. Later Fail calls keep that message, and ErrorText reads the member only when it is a
// string.
TEST(BindingResult, FailStoresTheFirstMessageAsMemberError) {
  BindingResult result;
  EXPECT_TRUE(result.ok());
  EXPECT_EQ(result.ErrorText(), "");
  result.value() = 5;
  result.Fail("first");
  result.Fail("second");
  EXPECT_FALSE(result.ok());
  EXPECT_EQ(result.ErrorText(), "first");
  EXPECT_EQ(result.value().kind(), BindingValueKind::Structure);
  EXPECT_EQ(result.value().size(), 1u);
  EXPECT_EQ(result.value().Member("error").AsString(), "first");

  result.value().MemberForWriting("error") = 3;
  EXPECT_EQ(result.ErrorText(), "") << "a non-string error member reads as the empty text";

  // The message given to Fail may come from the value that Fail replaces, so it has to be taken
  // before that value is overwritten.
  BindingResult self;
  self.value() = "message from the value itself";
  self.Fail(self.value().AsString());
  EXPECT_EQ(self.ErrorText(), "message from the value itself");
}

}  // namespace
}  // namespace mau
