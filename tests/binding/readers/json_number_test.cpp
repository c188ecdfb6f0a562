#include "binding/readers/json_number.h"

#include <rapidjson/document.h>
#include <rapidjson/reader.h>

#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

#include "binding/readers/json_reader.h"

namespace mau {
namespace {

// What rapidjson's own reader makes of a number: its kind, its bits, and where it ends, or
// its error code and offset.
struct Reading {
  JsonNumber::Kind kind = JsonNumber::Kind::Error;
  uint64_t bits = 0;
  size_t offset = 0;  // the number's end, or the error's offset
  unsigned error = 0;

  bool operator==(const Reading&) const = default;
};

std::string Describe(const Reading& r) {
  static const char* const kKinds[] = {"signed", "unsigned", "float", "error"};
  return std::string(kKinds[static_cast<int>(r.kind)]) + " bits " + std::to_string(r.bits) +
         " offset " + std::to_string(r.offset) + " error " + std::to_string(r.error);
}

class Recorder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Recorder> {
 public:
  explicit Recorder(Reading& reading) : reading_(reading) {}
  bool Int(int value) { return Take(JsonNumber::Kind::Signed, static_cast<int64_t>(value)); }
  bool Int64(int64_t value) { return Take(JsonNumber::Kind::Signed, value); }
  bool Uint(unsigned value) { return Take(JsonNumber::Kind::Unsigned, value); }
  bool Uint64(uint64_t value) { return Take(JsonNumber::Kind::Unsigned, value); }
  bool Double(double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return Take(JsonNumber::Kind::Float, bits);
  }
  bool Default() { return false; }

 private:
  template <typename T>
  bool Take(JsonNumber::Kind kind, T value) {
    reading_.kind = kind;
    reading_.bits = static_cast<uint64_t>(value);
    return true;
  }
  Reading& reading_;
};

Reading ByRapidjson(const std::string& text) {
  Reading reading;
  Recorder recorder(reading);
  rapidjson::Reader reader;
  rapidjson::StringStream stream(text.c_str());
  const rapidjson::ParseResult parsed =
      reader.Parse<rapidjson::kParseStopWhenDoneFlag>(stream, recorder);
  if (parsed.IsError()) return {JsonNumber::Kind::Error, 0, parsed.Offset(), parsed.Code()};
  reading.offset = stream.Tell();
  return reading;
}

Reading ByReadJsonNumber(const std::string& text) {
  JsonNumber number;
  ReadJsonNumber(text.c_str(), text.c_str() + text.size(), number);
  Reading reading{number.kind, 0, static_cast<size_t>(number.end - text.c_str()), 0};
  if (number.kind == JsonNumber::Kind::Error) {
    reading.error = number.error;
  } else {
    reading.bits = number.u64;
  }
  return reading;
}

// Digits in the shapes that decide how a number is read: runs around 8, 16 and 19 long,
// leading and trailing zeros, nines that carry into a longer number, and the prefixes of
// the limits (2^31, 2^32, 2^53, 2^63, 2^64) where the reader changes how it gathers.
std::string RandomDigits(std::mt19937_64& random, size_t count) {
  static const char* const kPrefixes[] = {
      "2147483648",          "4294967295",           "9007199254740991",    "9007199254740992",
      "9223372036854775808", "18446744073709551615", "99999999999999999999"};
  std::string digits;
  switch (random() % 4) {
    case 0:
      digits = kPrefixes[random() % std::size(kPrefixes)];
      break;
    case 1:
      digits.assign(count, random() % 2 != 0 ? '9' : '0');
      break;
  }
  while (digits.size() < count) digits += static_cast<char>('0' + random() % 10);
  digits.resize(count);
  // A change in the last digits moves a number across a limit.
  if (!digits.empty() && random() % 3 == 0) digits.back() = static_cast<char>('0' + random() % 10);
  return digits;
}

std::string RandomNumber(std::mt19937_64& random) {
  static const size_t kLengths[] = {1, 2, 3, 7, 8, 9, 14, 15, 16, 17, 18, 19, 20, 21, 25, 40};
  const auto length = [&] { return kLengths[random() % std::size(kLengths)]; };
  std::string text = random() % 2 != 0 ? "-" : "";
  std::string whole = RandomDigits(random, length());
  if (whole.size() > 1 && whole[0] == '0') whole[0] = static_cast<char>('1' + random() % 9);
  text += random() % 5 == 0 ? "0" : whole;
  if (random() % 4 != 0) text += '.' + RandomDigits(random, length());
  if (random() % 3 == 0) {
    static const char* const kMarks[] = {"e", "E", "e+", "e-", "E-"};
    text += kMarks[random() % std::size(kMarks)];
    static const size_t kExponentLengths[] = {1, 2, 3, 4, 5, 10, 12};
    std::string exponent = RandomDigits(random, kExponentLengths[random() % 7]);
    // Mostly exponents that scale into the double range, some past it either way.
    if (exponent.size() > 3 && random() % 2 != 0) exponent = std::to_string(random() % 400);
    text += exponent;
  }
  return text;
}

// Each number is read alone at the end of the text, and followed by what may come after a
// number in a document: at the end, the digits are read a byte at a time; followed, a
// word at a time.
std::vector<std::string> InContexts(const std::string& number) {
  return {number, number + "]", number + ",\n  1.5e3,  -0.25]"};
}

// Numbers whose reading changes at one digit, and every error a number can give.
const char* const kEdgeNumbers[] = {
    "0",
    "-0",
    "0.0",
    "-0.0",
    "7",
    "-7",
    "00",
    "01",
    "-01",
    "0.5",
    "1.",
    "1.e5",
    "-",
    "--1",
    "-a",
    "+1",
    ".5",
    "1e",
    "1e+",
    "1e-",
    "1E+2",
    "1e+-2",
    "2147483647",
    "2147483648",
    "-2147483648",
    "-2147483649",
    "4294967295",
    "4294967296",
    "9223372036854775807",
    "9223372036854775808",
    "-9223372036854775808",
    "-9223372036854775809",
    "18446744073709551615",
    "18446744073709551616",
    "-18446744073709551616",
    "123456789012345678901234567890",
    "9007199254740991.5",
    "9007199254740992.5",
    "900719925474099.15",
    "90071992547409919",
    "9.0071992547409919",
    "9.0071992547409925",
    "0.9007199254740993",
    "0.00000000000000000001",
    "0.000000000000000000000000000000000001234",
    "-92.963897999999972",
    "141.00000000000000",
    "1e308",
    "1e309",
    "2e308",
    "-1e309",
    "1.7976931348623157e308",
    "1.7976931348623159e308",
    "17976931348623157e292",
    "0.1e310",
    "1e-307",
    "1e-308",
    "1e-309",
    "4.9e-324",
    "2e-324",
    "1e-400",
    "1e-617",
    "1e-618",
    "1e-99999",
    "1e-2147483647",
    "1e-2147483648",
    "1e-99999999999999",
    "1e0000000000000000001",
    "1e0000000000000000308",
    "1e+0309",
    "1234567890123456789e-20",
    "12345678901234567890e-20",
    "0.1234567890123456789e2",
    "179769313486231570000000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
    "00000000000000000000000000000000000000000000000000000000000000",
    "1797693134862315700000000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
    "00000000000000000000000000000000000000000000000000000000000000000",
};

// ReadJsonNumber must read every number as rapidjson's reader does: the kind, the double to
// the bit, where it ends, and each error's code and offset. rapidjson's results differ on
// 32-bit targets, where the reader leaves numbers to it.
TEST(JsonNumberTest, ReadsAsRapidjsonDoes) {
  if (!RAPIDJSON_64BIT) GTEST_SKIP() << "rapidjson reads numbers differently on 32-bit targets";
  std::vector<std::string> numbers(std::begin(kEdgeNumbers), std::end(kEdgeNumbers));
  std::mt19937_64 random(20261213);
  for (int i = 0; i < 30000; ++i) numbers.push_back(RandomNumber(random));
  int differences = 0;
  for (const std::string& number : numbers) {
    for (const std::string& text : InContexts(number)) {
      const Reading expected = ByRapidjson(text);
      const Reading read = ByReadJsonNumber(text);
      EXPECT_EQ(read, expected) << "\"" << text << "\": " << Describe(read) << ", rapidjson "
                                << Describe(expected);
      if (!(read == expected) && ++differences == 20) FAIL() << "stopping after 20 differences";
    }
  }
}

// The reader takes its numbers from ReadJsonNumber: a document of them reads to the values
// of rapidjson's DOM, to the bit.
TEST(JsonNumberTest, DocumentsReadToRapidjsonsValues) {
  if (!RAPIDJSON_64BIT) GTEST_SKIP() << "rapidjson reads numbers differently on 32-bit targets";
  std::mt19937_64 random(1213);
  std::string text = "[";
  for (int i = 0; i < 5000; ++i) {
    std::string number = RandomNumber(random);
    if (ByRapidjson(number).kind == JsonNumber::Kind::Error) continue;
    text += (text.size() > 1 ? "," : "") + number;
  }
  text += "]";
  rapidjson::Document document;
  document.Parse(text.c_str());
  ASSERT_FALSE(document.HasParseError());
  for (const bool inPlace : {false, true}) {
    SCOPED_TRACE(inPlace ? "in place" : "copying");
    BindingResult result;
    std::string scratch = text;
    if (inPlace) {
      ParseJsonInPlace(result, scratch);
    } else {
      ParseJson(result, text);
    }
    ASSERT_TRUE(result.ok()) << result.ErrorText();
    const BindingValue& read = result.value();
    ASSERT_EQ(read.size(), document.Size());
    for (rapidjson::SizeType i = 0; i < document.Size(); ++i) {
      const rapidjson::Value& expected = document[i];
      const BindingValue& element = read.Element(i);
      if (expected.IsDouble()) {
        ASSERT_EQ(element.kind(), BindingValueKind::Float) << "element " << i;
        const double a = element.AsDouble();
        const double b = expected.GetDouble();
        ASSERT_EQ(std::memcmp(&a, &b, sizeof a), 0) << "element " << i << ": " << a << " " << b;
      } else if (element.kind() == BindingValueKind::Unsigned) {
        ASSERT_TRUE(expected.IsUint64()) << "element " << i;
        ASSERT_EQ(element.AsUnsigned(), expected.GetUint64()) << "element " << i;
      } else {  // the DOM does not say whether 0 was written -0
        ASSERT_EQ(element.kind(), BindingValueKind::Signed) << "element " << i;
        ASSERT_TRUE(expected.IsInt64()) << "element " << i;
        ASSERT_EQ(element.AsSigned(), expected.GetInt64()) << "element " << i;
      }
    }
  }
}

}  // namespace
}  // namespace mau
