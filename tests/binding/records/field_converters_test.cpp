/*
 * Tests how AssignFromValue fills native fields, records, vectors and enums from a BindingValue,
 * how ConvertToValue turns a registered record back into one, and which values IsEmptyForOmission
 * counts as empty. Most tests are tables of cases. Each case puts a sentinel in the field, assigns
 * through the fixture, then checks both the error text and what the field ends up holding. The
 * error text is empty on success. Failing cases also show which value a field is reset to, and how
 * far a record or vector was filled before the first error.
 */
#include "binding/records/field_converters.h"

#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <vector>

#include "binding/binding_test_records.h"
#include "support/test_support.h"

namespace mau {
namespace {

using test::Champion;
using test::Lane;
using test::Stats;

// Each test gets its own registry, filled by RegisterRoster in the constructor, so that the
// Champion, Lane and Stats types can be resolved by field, enum and record conversions.
class FieldConvertersTest : public ::testing::Test {
 public:
  FieldConvertersTest() { test::RegisterRoster(registry_); }

  // Assigns value to a field of type T that held `initial`; returns the error text.
  template <typename T>
  std::string Assign(T& field, const BindingValue& value, const char* name = "n") {
    // A fresh result for every call means each case starts unfailed. BlobAndObject shows that a
    // result which has already failed changes what AssignFromValue does.
    BindingResult result;
    AssignFromValue(result, field, value, name, registry_);
    return std::string(result.ErrorText());
  }

  BindingTypeRegistry registry_;
};

// Wraps a C string as a string-kind value, the kind that the parsing paths for numbers, bools and
// enums read.
BindingValue Text(const char* text) { return BindingValue(text); }

// Tags the number with Lane's static type key without checking it. Tests pass numbers that Lane
// doesn't define, such as 0, 9 and -1, to reach the errors for undefined values.
BindingValue LaneValue(int32_t value) { return BindingEnumPair{value, &StaticTypeKeyOf<Lane>()}; }

BindingValue List(std::initializer_list<BindingValue> items) {
  BindingValue list;
  // Without this call an empty initializer list would leave an empty value. With it, List({}) is
  // an empty collection, which gets the "collection" type error and not "A value ... is required".
  list.EnsureCollection();
  for (const BindingValue& item : items) list.AppendElement() = item;
  return list;
}

// A champion value with every required member.
BindingValue ChampionValue() {
  // Failing struct inputs are built by taking this value and then removing, emptying or retyping
  // one member.
  BindingValue value;
  value.MemberForWriting("id") = 103;
  value.MemberForWriting("name") = "Sable";
  return value;
}

// Only the exact lowercase texts "true", "false", "1" and "0" parse. Capitalised text and a
// leading blank are format errors, and an unsigned 1 is rejected by its kind, not its number.
TEST_F(FieldConvertersTest, Bool) {
  struct Case {
    const char* name;
    BindingValue value;
    bool expected;
    const char* error;
  };
  const Case cases[] = {
      {"bool", BindingValue(true), true, ""},
      {"text 1", Text("1"), true, ""},
      {"text true", Text("true"), true, ""},
      {"text 0", Text("0"), false, ""},
      {"text false", Text("false"), false, ""},
      {"text True", Text("True"), false,
       "Value True for 'n' of type bool is in an incorrect format. Options are \"true\", "
       "\"false\", \"1\", \"0\"."},
      {"text with blank", Text(" 1"), false,
       "Value  1 for 'n' of type bool is in an incorrect format. Options are \"true\", "
       "\"false\", \"1\", \"0\"."},
      {"unsigned 1", BindingValue(1u), false,
       "Couldn't assign value to 'n' of type bool because the input is of an invalid type "
       "unsigned."},
      {"empty", BindingValue(), false, "A value for 'n' is required."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The field starts opposite to the expected result, so an assignment that does nothing is
    // caught. Failing cases expect false, which shows that a failure resets the field.
    bool field = !c.expected;
    EXPECT_EQ(Assign(field, c.value), c.error);
    EXPECT_EQ(field, c.expected);
  }
}

// Integer text takes base prefixes: "0x10" gives 16 and "010" gives 8. Empty text gives 0 with no
// error, floats truncate toward zero (3.9 to 3, -3.9 to -3), and an enum gives its number. Bools
// and collections are rejected by kind.
TEST_F(FieldConvertersTest, Int32) {
  struct Case {
    const char* name;
    BindingValue value;
    int32_t expected;
    const char* error;
  };
  const Case cases[] = {
      {"signed", BindingValue(-7), -7, ""},
      {"unsigned", BindingValue(7u), 7, ""},
      {"hexadecimal text", Text("0x10"), 16, ""},
      {"octal text", Text("010"), 8, ""},
      {"negative text", Text("-2147483648"), INT32_MIN, ""},
      {"empty text", Text(""), 0, ""},
      {"float truncates", BindingValue(3.9), 3, ""},
      {"negative float truncates", BindingValue(-3.9), -3, ""},
      {"enum", LaneValue(2), 2, ""},
      {"trailing text", Text("12abc"), 0,
       "Value 12abc for 'n' of type int32 is in an incorrect format"},
      {"not a number", Text("abc"), 0, "Value abc for 'n' of type int32 is in an incorrect format"},
      {"text too large", Text("4294967296"), 0,
       "Value 4294967296 for 'n' of type int32 is out of range"},
      {"text beyond 64 bits", Text("99999999999999999999"), 0,
       "Value 99999999999999999999 for 'n' of type int32 is out of range"},
      {"signed too small", BindingValue(int64_t{INT32_MIN} - 1), 0,
       "Value -2147483649 for 'n' of type int32 is out of range"},
      {"unsigned too large", BindingValue(uint64_t{1} << 31), 0,
       "Value 2147483648 for 'n' of type int32 is out of range"},
      {"float too large", BindingValue(1e20), 0,
       "Value 1e+20 for 'n' of type int32 is out of range"},
      {"bool", BindingValue(true), 0,
       "Couldn't assign value to 'n' of type int32 because the input is of an invalid type bool."},
      {"collection", List({}), 0,
       "Couldn't assign value to 'n' of type int32 because the input is of an invalid type "
       "collection."},
      {"empty", BindingValue(), 0, "A value for 'n' is required."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every failing case expects 0, so a failure resets the field rather than leaving the 7.
    int32_t field = 7;
    EXPECT_EQ(Assign(field, c.value), c.error);
    EXPECT_EQ(field, c.expected) << "a failed assignment leaves the zero value";
  }
}

// Text that fits in 64 bits but not in the field, and text beyond 64 bits, both give "out of
// range" and not a format error. A float is range-checked before it is truncated, which is why
// 127.5 fails for int8 and -0.5 fails for uint32.
TEST_F(FieldConvertersTest, IntegerWidthsAndSignedness) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    BindingValue value;
    // Captureless lambdas convert to this function pointer, so one table can drive several field
    // widths.
    std::string (*assign)(FieldConvertersTest&, const BindingValue&, uint64_t&);
    uint64_t expected;  // the field's bits
    const char* error;
  };
  auto int8 = [](FieldConvertersTest& t, const BindingValue& v, uint64_t& bits) {
    int8_t f = 1;
    std::string e = t.Assign(f, v);
    // Widening through int64_t sign-extends, so a negative int8 would show as all high bits set.
    // This matches how the int64 expectations are written, as static_cast<uint64_t>(INT64_MIN).
    bits = static_cast<uint64_t>(static_cast<int64_t>(f));
    return e;
  };
  auto uint16 = [](FieldConvertersTest& t, const BindingValue& v, uint64_t& bits) {
    uint16_t f = 1;
    std::string e = t.Assign(f, v);
    // Unsigned fields widen by zero-extension, so expected holds the plain value, such as 65535.
    bits = f;
    return e;
  };
  auto uint32 = [](FieldConvertersTest& t, const BindingValue& v, uint64_t& bits) {
    uint32_t f = 1;
    std::string e = t.Assign(f, v);
    bits = f;
    return e;
  };
  auto int64 = [](FieldConvertersTest& t, const BindingValue& v, uint64_t& bits) {
    int64_t f = 1;
    std::string e = t.Assign(f, v);
    bits = static_cast<uint64_t>(f);
    return e;
  };
  auto uint64 = [](FieldConvertersTest& t, const BindingValue& v, uint64_t& bits) {
    uint64_t f = 1;
    std::string e = t.Assign(f, v);
    bits = f;
    return e;
  };
  // Floats in error messages are printed with six significant digits, so 2^63 reads 9.22337e+18.
  // NaN is reported as out of range. A leading blank before "-1" still parses, and it fails on
  // range, unlike the bool case.
  const Case cases[] = {
      {"int8 max", BindingValue(127), int8, 127, ""},
      {"int8 over", BindingValue(128), int8, 0, "Value 128 for 'n' of type int8 is out of range"},
      {"int8 float 127.5", BindingValue(127.5), int8, 0,
       "Value 127.5 for 'n' of type int8 is out of range"},
      {"uint16 max text", Text("65535"), uint16, 65535, ""},
      {"uint16 enum -1", LaneValue(-1), uint16, 0,
       "Value -1 for 'n' of type uint16 is out of range"},
      {"uint32 signed -1", BindingValue(-1), uint32, 0,
       "Value -1 for 'n' of type uint32 is out of range"},
      {"uint32 text -1", Text("-1"), uint32, 0, "Value -1 for 'n' of type uint32 is out of range"},
      {"uint32 float -0.5", BindingValue(-0.5), uint32, 0,
       "Value -0.5 for 'n' of type uint32 is out of range"},
      {"int64 min", BindingValue(INT64_MIN), int64, static_cast<uint64_t>(INT64_MIN), ""},
      {"int64 min text", Text("-9223372036854775808"), int64, static_cast<uint64_t>(INT64_MIN), ""},
      {"int64 unsigned over", BindingValue(uint64_t{1} << 63), int64, 0,
       "Value 9223372036854775808 for 'n' of type int64 is out of range"},
      {"int64 float 2^63", BindingValue(9223372036854775808.0), int64, 0,
       "Value 9.22337e+18 for 'n' of type int64 is out of range"},
      {"int64 float NaN", BindingValue(nan), int64, 0,
       "Value nan for 'n' of type int64 is out of range"},
      {"uint64 max", BindingValue(UINT64_MAX), uint64, UINT64_MAX, ""},
      {"uint64 max text", Text("0xFFFFFFFFFFFFFFFF"), uint64, UINT64_MAX, ""},
      {"uint64 float 2^64", BindingValue(18446744073709551616.0), uint64, 0,
       "Value 1.84467e+19 for 'n' of type uint64 is out of range"},
      {"uint64 text -1", Text("-1"), uint64, 0, "Value -1 for 'n' of type uint64 is out of range"},
      {"uint64 text blank -1", Text(" -1"), uint64, 0,
       "Value  -1 for 'n' of type uint64 is out of range"},
      {"uint64 text beyond", Text("18446744073709551616"), uint64, 0,
       "Value 18446744073709551616 for 'n' of type uint64 is out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint64_t bits = 0;
    EXPECT_EQ(c.assign(*this, c.value, bits), c.error);
    EXPECT_EQ(bits, c.expected);
  }
}

// toFloat picks a float or a double field. Expected values are kept as double and narrowed for
// float fields. Values beyond float's range, text overflowing double ("1e400") and subnormal text
// ("1e-310") all report out of range.
TEST_F(FieldConvertersTest, FloatAndDouble) {
  struct Case {
    const char* name;
    BindingValue value;
    bool toFloat;
    double expected;
    const char* error;
  };
  const Case cases[] = {
      {"double from signed", BindingValue(INT64_MIN), false, -9223372036854775808.0, ""},
      {"double from unsigned", BindingValue(UINT64_MAX), false, 18446744073709551615.0, ""},
      {"double from text", Text("2.5e3"), false, 2500.0, ""},
      {"double from enum", LaneValue(3), false, 3.0, ""},
      {"float from double", BindingValue(0.5), true, 0.5, ""},
      {"float too large", BindingValue(1e39), true, 0,
       "Value 1e+39 for 'n' of type float is out of range"},
      {"float text too large", Text("-1e39"), true, 0,
       "Value -1e39 for 'n' of type float is out of range"},
      {"double text overflow", Text("1e400"), false, 0,
       "Value 1e400 for 'n' of type double is out of range"},
      {"double text trailing", Text("1.5x"), false, 0,
       "Value 1.5x for 'n' of type double is in an incorrect format"},
      {"double from string kind only", BindingValue(true), false, 0,
       "Couldn't assign value to 'n' of type double because the input is of an invalid type bool."},
      // Texts read as strtod reads them in the C locale, whatever the process's locale.
      {"double text with a fraction", Text("0.125"), false, 0.125, ""},
      {"double text with a comma", Text("1,5"), false, 0,
       "Value 1,5 for 'n' of type double is in an incorrect format"},
      {"double text with blanks, a sign and 0x", Text(" +0x1.8p1"), false, 3.0, ""},
      {"double text below full precision", Text("1e-310"), false, 0,
       "Value 1e-310 for 'n' of type double is out of range"},
  };
  // Under "C", then under a locale whose decimal separator is a comma.
  const std::string noGerman =
      test::RunUnderCAndLocale("de_DE.ISO-8859-1", "German_Germany.1252", [&] {
        // Every case runs inside the lambda, so the same expectations are checked under the C
        // locale and again under a locale whose decimal separator is a comma. " +0x1.8p1" is a
        // hexadecimal float: 1.5 times 2 to the power 1 is 3.0.
        for (const Case& c : cases) {
          SCOPED_TRACE(c.name);
          if (c.toFloat) {
            // Nine matches no expected value, so every case changes the field, and failures reset
            // it to 0.
            float field = 9;
            EXPECT_EQ(Assign(field, c.value), c.error);
            EXPECT_EQ(field, static_cast<float>(c.expected));
          } else {
            double field = 9;
            EXPECT_EQ(Assign(field, c.value), c.error);
            EXPECT_EQ(field, c.expected);
          }
        }
      });
  // A non-empty return means the comma locale could not be used under either name, so only the C
  // run took place.
  if (!noGerman.empty()) GTEST_SKIP() << "ran under \"C\" only: " << noGerman;
}

// A registered enum becomes its enumerator's name: Lane value 2 gives "Middle". A number that has
// no name, or an enum whose type key isn't registered, gives the enumeration error. Plain numbers
// are never turned into text.
TEST_F(FieldConvertersTest, String) {
  struct Case {
    const char* name;
    BindingValue value;
    const char* expected;
    const char* error;
  };
  const Case cases[] = {
      {"string", Text("Sable"), "Sable", ""},
      {"enum by its enumerator's name", LaneValue(2), "Middle", ""},
      {"enum value without name", LaneValue(9), "", "9 is not a valid enumeration value for 'n'."},
      {"enum of an unregistered type", BindingValue(BindingEnumPair{2, &StaticTypeKeyOf<int>()}),
       "", "2 is not a valid enumeration value for 'n'."},
      {"number", BindingValue(5), "",
       "Couldn't assign value to 'n' because the input is not a string."},
      {"empty", BindingValue(), "", "A value for 'n' is required."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string field = "old";
    EXPECT_EQ(Assign(field, c.value), c.error);
    EXPECT_EQ(field, c.expected);
  }
}

// Names match case-sensitively and numeric text must name a defined value. An enum pair of another
// type is accepted by its number alone. "4294967298" is 2^32 + 2, so its low 32 bits are 2, yet it
// is rejected: the check uses the full number.
TEST_F(FieldConvertersTest, Enum) {
  struct Case {
    const char* name;
    BindingValue value;
    int32_t expected;
    const char* error;
  };
  const Case cases[] = {
      {"name", Text("Bottom"), 3, ""},
      {"defined number as text", Text("2"), 2, ""},
      {"defined hexadecimal text", Text("0x3"), 3, ""},
      {"signed", BindingValue(1), 1, ""},
      {"unsigned", BindingValue(3u), 3, ""},
      {"enum of another type, same number",
       BindingValue(BindingEnumPair{2, &StaticTypeKeyOf<int>()}), 2, ""},
      {"undefined number as text", Text("9"), 0,
       "9 is not a valid Lane enumeration value for 'n'."},
      {"name in other case", Text("bottom"), 0,
       "bottom is not a valid Lane enumeration value for 'n'."},
      {"text whose low 32 bits match", Text("4294967298"), 0,
       "4294967298 is not a valid Lane enumeration value for 'n'."},
      {"undefined signed", BindingValue(-1), 0,
       "-1 is not a valid Lane enumeration value for 'n'."},
      {"unsigned beyond 63 bits", BindingValue(UINT64_MAX), 0,
       "18446744073709551615 is not a valid Lane enumeration value for 'n'."},
      {"undefined enum value", LaneValue(0), 0, "0 is not a valid Lane enumeration value for 'n'."},
      {"float", BindingValue(2.0), 0,
       "Couldn't assign value to 'n' of enum type because the input is of an invalid type float."},
      {"empty", BindingValue(), 0, "A value for 'n' is required."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Middle is 2, a value some cases expect, so the failing cases, which all expect 0, are what
    // show the reset.
    Lane field = Lane::Middle;
    EXPECT_EQ(Assign(field, c.value), c.error);
    EXPECT_EQ(static_cast<int32_t>(field), c.expected);
  }

  // This local enum is never registered, so every number fails. The message names the type by its
  // static key's displayName, not by a registered name.
  enum class Unregistered : int32_t { A = 1 };
  Unregistered field = Unregistered::A;
  const std::string error = Assign(field, BindingValue(1));
  EXPECT_EQ(error, std::string("1 is not a valid ") +
                       StaticTypeKeyOf<Unregistered>().displayName() +
                       " enumeration value for 'n'.");
}

TEST_F(FieldConvertersTest, BlobAndObject) {
  std::vector<uint8_t> blob{9};
  const uint8_t bytes[] = {1, 2};
  // A blob takes either a byte span or the bytes of a text ("AB" gives 'A', 'B'). Any other kind
  // fails and leaves the vector empty.
  EXPECT_EQ(Assign(blob, BindingValue(std::span<const uint8_t>(bytes))), "");
  EXPECT_EQ(blob, (std::vector<uint8_t>{1, 2}));
  EXPECT_EQ(Assign(blob, Text("AB")), "");
  EXPECT_EQ(blob, (std::vector<uint8_t>{'A', 'B'}));
  EXPECT_EQ(Assign(blob, BindingValue(1)),
            "Couldn't assign value to 'n' of type blob because the input is of an invalid type "
            "signed.");
  EXPECT_TRUE(blob.empty());

  BindingValue object(5);
  const BindingValue tree = List({Text("a"), BindingValue()});
  EXPECT_EQ(Assign(object, tree), "");
  EXPECT_EQ(object, tree);
  // The assigned tree keeps its own context, separate from the source's context.
  EXPECT_NE(object.context(), tree.context());
  EXPECT_EQ(Assign(object, BindingValue()), "") << "an object takes any value, empty included";
  EXPECT_TRUE(object.is_empty());

  // A result that has already failed makes the object assignment leave the target empty instead of
  // taking the tree.
  BindingResult failed;
  failed.Fail("earlier");
  object = 5;
  AssignFromValue(failed, object, tree, "n", registry_);
  EXPECT_TRUE(object.is_empty()) << "an object entered with a failed result is left empty";
}

// Nested members are converted by their own field types: text "12" becomes the int attack, and an
// empty roles element becomes "". extra keeps the "skin" subtree as a value. Errors inside nested
// members name that member, such as 'stats' or 'history', and not the top-level name.
TEST_F(FieldConvertersTest, StructMembersRequiredOptionalAndEmpty) {
  Champion champion;
  champion.rating = 4.5;  // not in the value: left as it was
  BindingValue value = ChampionValue();
  value.MemberForWriting("lane") = "Middle";
  value.MemberForWriting("stats").MemberForWriting("attack") = "12";
  value.MemberForWriting("roles") = List({Text("mage"), BindingValue(), Text("support")});
  value.MemberForWriting("extra").MemberForWriting("skin") = "Night";
  value.MemberForWriting("level") = BindingValue();  // present but empty counts as missing
  value.MemberForWriting("unknown") = 1;             // no such field: ignored
  // The name passed here appears in errors about the record as a whole, such as missing required
  // fields.
  EXPECT_EQ(Assign(champion, value, "<result>"), "");
  EXPECT_EQ(champion.id, 103);
  EXPECT_EQ(champion.name, "Sable");
  EXPECT_EQ(champion.lane, Lane::Middle);
  EXPECT_EQ(champion.stats.attack, 12);
  EXPECT_EQ(champion.roles, (std::vector<std::string>{"mage", "", "support"}));
  EXPECT_EQ(champion.extra.Member("skin").AsString(), "Night");
  EXPECT_EQ(champion.rating, 4.5);
  EXPECT_EQ(champion.level, 0);

  struct Case {
    const char* name;
    BindingValue value;
    const char* error;
  };
  BindingValue withoutId = ChampionValue();
  withoutId.RemoveMember("id");
  BindingValue emptyId = ChampionValue();
  emptyId.MemberForWriting("id").Reset();
  BindingValue statsNotAStructure = ChampionValue();
  statsNotAStructure.MemberForWriting("stats") = 3;
  BindingValue historyNotACollection = ChampionValue();
  historyNotACollection.MemberForWriting("history") = "none";
  // A required member that is missing and one that is present but empty give the same message.
  const Case cases[] = {
      {"required member missing", withoutId,
       "Couldn't assign value to '<result>' of type Champion because the input structure doesn't "
       "have required field 'id'."},
      {"required member empty", emptyId,
       "Couldn't assign value to '<result>' of type Champion because the input structure doesn't "
       "have required field 'id'."},
      {"nested struct not a structure", statsNotAStructure,
       "Couldn't assign value to 'stats' of type Stats because the input not a structure."},
      {"vector not a collection", historyNotACollection,
       "Couldn't assign value to 'history' of type vector because the input not a collection."},
      {"record not a structure", List({}),
       "Couldn't assign value to '<result>' of type Champion because the input not a structure."},
      {"record empty", BindingValue(), "A value for '<result>' is required."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a default Champion and checks only the error text.
    Champion target;
    EXPECT_EQ(Assign(target, c.value, "<result>"), c.error);
  }
}

// Only the first error is reported. Fields handled before it keep their new values, the failing
// field gets its zero value, and fields after it keep what they held, even one like 'ranked' that
// would also fail.
TEST_F(FieldConvertersTest, FirstErrorWinsAndLaterFieldsAreUntouched) {
  Champion champion;
  champion.name = "before";
  champion.ranked = true;
  champion.rating = 4.5;
  BindingValue value;
  value.MemberForWriting("id") = 7;
  value.MemberForWriting("name") = "after";
  value.MemberForWriting("lane") = "Sideways";  // fails first
  value.MemberForWriting("ranked") = "maybe";   // would fail too
  value.MemberForWriting("rating") = 1.0;
  EXPECT_EQ(Assign(champion, value, "<result>"),
            "Sideways is not a valid Lane enumeration value for 'lane'.");
  EXPECT_EQ(champion.id, 7) << "assigned before the failure";
  EXPECT_EQ(champion.name, "after");
  EXPECT_EQ(static_cast<int32_t>(champion.lane), 0) << "the failing field gets its zero value";
  EXPECT_TRUE(champion.ranked) << "untouched after the failure";
  EXPECT_EQ(champion.rating, 4.5);
}

TEST_F(FieldConvertersTest, VectorElements) {
  std::vector<int32_t> numbers{5, 5, 5, 5, 5};
  // The vector is replaced, not merged: five elements become three.
  EXPECT_EQ(Assign(numbers, List({BindingValue(1), BindingValue(), Text("3")})), "");
  EXPECT_EQ(numbers, (std::vector<int32_t>{1, 0, 3})) << "empty elements stay default";

  // The failing element and the ones after it are left at 0, but the size still follows the
  // collection's three elements. The error names the vector's own name, 'n'.
  EXPECT_EQ(Assign(numbers, List({BindingValue(1), Text("x"), BindingValue(3)})),
            "Value x for 'n' of type int32 is in an incorrect format");
  EXPECT_EQ(numbers, (std::vector<int32_t>{1, 0, 0})) << "elements after the failure stay default";

  EXPECT_EQ(Assign(numbers, BindingValue(1)),
            "Couldn't assign value to 'n' of type vector because the input not a collection.");
  EXPECT_TRUE(numbers.empty()) << "the vector is cleared first";

  std::vector<Lane> lanes;
  // Enum elements accept both a name ("Top") and a number (3 gives Bottom).
  EXPECT_EQ(Assign(lanes, List({Text("Top"), BindingValue(3)})), "");
  EXPECT_EQ(lanes, (std::vector<Lane>{Lane::Top, Lane::Bottom}));

  std::vector<Stats> stats;
  BindingValue entry;
  entry.MemberForWriting("defense") = 4;
  // An empty element gives a default-constructed Stats, so its defense is 0.
  EXPECT_EQ(Assign(stats, List({entry, BindingValue()})), "");
  ASSERT_EQ(stats.size(), 2u);
  EXPECT_EQ(stats[0].defense, 4);
  EXPECT_EQ(stats[1].defense, 0);
}

// Members come out in name order. A signed field gives a Signed value and an unsigned field an
// Unsigned one. The enum keeps Lane's type key, and the extra value is carried over unchanged.
TEST_F(FieldConvertersTest, RecordToValue) {
  Champion champion;
  champion.id = 103;
  champion.name = "Sable";
  champion.lane = Lane::Bottom;
  // Aggregate order sets attack to 5 and defense to 6, which is why defense reads back as 6.
  champion.stats = {5, 6};
  champion.roles = {"mage"};
  champion.history = {{1, 2}};
  champion.extra = List({Text("x")});
  champion.rating = 2.5;
  champion.level = 9;
  champion.icon = {0xFF};

  BindingResult result;
  ConvertToValue(result, champion, registry_);
  ASSERT_TRUE(result.ok()) << result.ErrorText();
  const BindingValue& value = result.value();
  std::vector<std::string> names;
  for (const BindingMember member : value.Members()) names.emplace_back(member.name);
  EXPECT_EQ(names, (std::vector<std::string>{"extra", "history", "icon", "id", "lane", "level",
                                             "name", "ranked", "rating", "roles", "stats"}))
      << "nickname is empty and omitted";
  EXPECT_EQ(value.Member("id").kind(), BindingValueKind::Signed);
  EXPECT_EQ(value.Member("level").kind(), BindingValueKind::Unsigned);
  EXPECT_EQ(value.Member("rating").AsDouble(), 2.5);
  EXPECT_EQ(value.Member("ranked").kind(), BindingValueKind::Bool);
  EXPECT_EQ(value.Member("lane").AsEnum().value, 3);
  EXPECT_EQ(value.Member("lane").AsEnum().type, &StaticTypeKeyOf<Lane>());
  EXPECT_EQ(value.Member("stats").Member("defense").AsSigned(), 6);
  EXPECT_EQ(value.Member("history").Element(0).Member("attack").AsSigned(), 1);
  EXPECT_EQ(value.Member("roles").Element(0).AsString(), "mage");
  EXPECT_EQ(value.Member("icon").AsBlob().size(), 1u);
  EXPECT_EQ(value.Member("extra"), champion.extra);

  // And back: the record survives the round trip.
  Champion back;
  // Converting the value back with AssignFromValue rebuilds the nested history entry, the blob and
  // the object field.
  EXPECT_EQ(Assign(back, value, "<result>"), "");
  EXPECT_EQ(back.name, champion.name);
  EXPECT_EQ(back.lane, champion.lane);
  EXPECT_EQ(back.history[0].defense, 2);
  EXPECT_EQ(back.icon, champion.icon);
  EXPECT_EQ(back.extra, champion.extra);
}

TEST_F(FieldConvertersTest, OmitWhenEmptyCoversEveryKind) {
  // The single byte is zero, so the last two cases show that a blob's emptiness depends on its
  // length, not on its contents.
  const uint8_t none[] = {0};
  struct Case {
    BindingValue value;
    bool empty;
  };
  // Zero, false, empty text, enum value 0, an empty collection and a zero-length blob count as
  // empty. -1, 0.1, a collection holding one empty element, and a one-byte blob do not.
  const Case cases[] = {
      {BindingValue(), true},
      {BindingValue(false), true},
      {BindingValue(true), false},
      {BindingValue(0), true},
      {BindingValue(0u), true},
      {BindingValue(-1), false},
      {BindingValue(0.0), true},
      {BindingValue(0.1), false},
      {Text(""), true},
      {Text("a"), false},
      {LaneValue(0), true},
      {LaneValue(1), false},
      {List({}), true},
      {List({BindingValue()}), false},
      {BindingValue(std::span<const uint8_t>(none, 0)), true},
      {BindingValue(std::span<const uint8_t>(none)), false},
  };
  for (const Case& c : cases) {
    // The cases have no names, so the trace shows the value's kind instead.
    SCOPED_TRACE(BindingValueKindName(c.value.kind()));
    EXPECT_EQ(IsEmptyForOmission(c.value), c.empty);
  }
}

// A struct that isn't in the registry fails both ways, and a vector of such structs fails with the
// same conversion message.
TEST_F(FieldConvertersTest, UnregisteredStructs) {
  struct Loose {
    int32_t a = 0;
  };
  Loose loose;
  EXPECT_EQ(Assign(loose, ChampionValue()),
            "Couldn't assign value to 'n' because the input is an unregistered structure or not a "
            "structure at all.");
  BindingResult result;
  ConvertToValue(result, loose, registry_);
  EXPECT_EQ(result.ErrorText(),
            "Couldn't convert native value because it's an unregistered structure.");

  std::vector<Loose> list(2);
  BindingResult listResult;
  ConvertToValue(listResult, list, registry_);
  EXPECT_EQ(listResult.ErrorText(),
            "Couldn't convert native value because it's an unregistered structure.");
}

// Outer is registered before Inner, so its field has no descriptor yet, as the check on fields[0]
// shows. Conversion still finds Inner, because the nested type is looked up when the value is
// assigned.
TEST_F(FieldConvertersTest, NestedTypesRegisteredLaterAreFoundAtConversion) {
  struct Inner {
    int32_t x = 0;
  };
  struct Outer {
    Inner inner;
  };
  // A registry of its own, so the fixture's roster plays no part in resolving these types.
  BindingTypeRegistry registry;
  registry.Record<Outer>("Outer").Field("inner", &Outer::inner);
  registry.Record<Inner>("Inner").Field("x", &Inner::x);
  EXPECT_EQ(registry.Find<Outer>()->fields[0].type.descriptor, nullptr);

  BindingValue value;
  value.MemberForWriting("inner").MemberForWriting("x") = 4;
  Outer outer;
  BindingResult result;
  AssignFromValue(result, outer, value, "<result>", registry);
  EXPECT_TRUE(result.ok()) << result.ErrorText();
  EXPECT_EQ(outer.inner.x, 4);
}

}  // namespace
}  // namespace mau
