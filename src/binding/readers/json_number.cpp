#include "binding/readers/json_number.h"

#include <rapidjson/reader.h>

namespace mau::json_number_internal {
namespace {

// Keeps the one number rapidjson's reader reports.
class NumberTaker : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, NumberTaker> {
 public:
  explicit NumberTaker(JsonNumber& number) : number_(number) {}
  bool Int(int value) { return Signed(value); }
  bool Int64(int64_t value) { return Signed(value); }
  bool Uint(unsigned value) { return Unsigned(value); }
  bool Uint64(uint64_t value) { return Unsigned(value); }
  bool Double(double value) {
    number_.kind = JsonNumber::Kind::Float;
    number_.f64 = value;
    return true;
  }
  bool Default() { return false; }  // only a number is read

 private:
  bool Signed(int64_t value) {
    number_.kind = JsonNumber::Kind::Signed;
    number_.i64 = value;
    return true;
  }
  bool Unsigned(uint64_t value) {
    number_.kind = JsonNumber::Kind::Unsigned;
    number_.u64 = value;
    return true;
  }
  JsonNumber& number_;
};

}  // namespace

void ReadByRapidjson(const char* const text, JsonNumber& number) noexcept {
  NumberTaker taker(number);
  rapidjson::Reader reader;
  rapidjson::StringStream stream(text);
  const rapidjson::ParseResult read =
      reader.Parse<rapidjson::kParseStopWhenDoneFlag>(stream, taker);
  if (read.IsError()) return Failure(number, read.Code(), text + read.Offset());
  number.end = text + stream.Tell();
}

}  // namespace mau::json_number_internal
