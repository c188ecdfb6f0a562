/*
 * Converts BindingValue trees into native fields and back again. Number entries accept any numeric
 * kind, an enum or a text, and check the value against bounds the caller passes in. Text goes
 * through ParseSigned, ParseUnsigned or ParseFloating, which sort each failure into a wrong format
 * or a number out of range, and FailParse picks the message from that. Most entries zero or clear
 * their output first and return at once if the result has already failed, so a run of calls stops
 * at the first error. AssignStruct walks a type descriptor's fields and hands each member to that
 * field's converter at its byte offset, and StructToValue does the reverse.
 */
#include "binding/field_converters.h"

#include <cerrno>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/format.h"

namespace mau {
namespace {

// Numbered placeholders that FormatText fills from its arguments in the order given.
constexpr char kRequired[] = "A value for '%1' is required.";
constexpr char kInvalidType[] =
    "Couldn't assign value to '%1' of type %2 because the input is of an invalid type %3.";
constexpr char kIncorrectFormat[] = "Value %1 for '%2' of type %3 is in an incorrect format";
constexpr char kOutOfRange[] = "Value %1 for '%2' of type %3 is out of range";
constexpr char kNotAValidEnumValue[] = "%1 is not a valid %2 enumeration value for '%3'.";

// 2^63 and 2^64: the first doubles beyond the signed and unsigned 64-bit ranges. A double
// compared with INT64_MAX or UINT64_MAX rounds them up to exactly these.
constexpr double kTwoPow63 = 9223372036854775808.0;
constexpr double kTwoPow64 = 18446744073709551616.0;

// Format means the text is not wholly a number; Range means it reads as a number outside the
// bounds. FailParse chooses the message by this.
enum class ParseOutcome { Ok, Format, Range };

// Space plus '\t' through '\r' (tab, newline, vertical tab, form feed, carriage return), the set
// strtod and strtoull skip in the C locale.
bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Base 0 lets strtoll read decimal, 0x hex and leading-0 octal, so "010" gives 8 and "0x1F" gives
// 31. Trailing text such as "12abc" fails the end check as Format before any range test. An empty
// text leaves end at text, which equals text + 0, so it reads as 0.
ParseOutcome ParseSigned(const char* text, size_t length, int64_t min, int64_t max, int64_t& out) {
  errno = 0;
  char* end = nullptr;
  const long long n = std::strtoll(text, &end, 0);
  if (end != text + length) return ParseOutcome::Format;
  // strtoll sets ERANGE past the long long range; min and max narrow this to the field type, so
  // "200" for an int8 bound of 127 is Range.
  if (errno == ERANGE || n < min || n > max) return ParseOutcome::Range;
  out = n;
  return ParseOutcome::Ok;
}

// strtoull accepts a minus sign and negates; a negative text is out of range instead,
// also after leading blanks.
ParseOutcome ParseUnsigned(const char* text, size_t length, uint64_t max, uint64_t& out) {
  errno = 0;
  char* end = nullptr;
  const unsigned long long n = std::strtoull(text, &end, 0);
  if (end != text + length) return ParseOutcome::Format;
  const char* first = text;
  while (IsSpace(*first)) ++first;
  // For "-1", strtoull returns 18446744073709551615 without setting ERANGE, so only the '-' test
  // rejects it.
  if (errno == ERANGE || n > max || *first == '-') return ParseOutcome::Range;
  out = n;
  return ParseOutcome::Ok;
}

// What strtod reads in the C locale, whatever locale the host has set: strtod itself takes
// the locale's decimal separator, so that under a German locale "1.5" would not be read
// and "1,5" would. from_chars, which knows no locale, reads the number; what strtod takes
// besides (leading blanks, a '+', the 0x of a hexadecimal number) is stepped over here.
// Like strtod's ERANGE, a number beyond a double, or too small to keep full precision
// (nonzero, below DBL_MIN), is out of range.
ParseOutcome ParseFloating(const char* text, size_t length, double max, double& out) {
  const char* const end = text + length;
  const char* p = text;
  while (p < end && IsSpace(*p)) ++p;
  if (p == end) {  // strtod reads nothing, which is the whole of an empty text: 0
    if (length != 0) return ParseOutcome::Format;
    out = 0;
    return ParseOutcome::Ok;
  }
  // The sign is taken off here so that the hex prefix can be found after it and the range test
  // works on the magnitude.
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  std::chars_format format = std::chars_format::general;
  // The prefix counts only before a hex digit or '.'. "0x1p3" reads "1p3" as hex and gives 8;
  // "0xg" stays general, from_chars stops at 'x', and the result is Format.
  if (end - p > 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') &&
      (IsHexDigit(p[2]) || p[2] == '.')) {
    p += 2;
    format = std::chars_format::hex;
  }
  // A second sign, as in "--1" or "+-1", or a lone sign, is Format here, because from_chars would
  // still accept the '-'.
  if (p == end || *p == '-' || *p == '+') return ParseOutcome::Format;
  double d = 0;
  const std::from_chars_result read = std::from_chars(p, end, d, format);
  // A partial read such as "1.5abc" is Format. When from_chars reads nothing, ptr is p, which is
  // not end here, so that case is Format too.
  if (read.ptr != end) return ParseOutcome::Format;
  if (read.ec == std::errc::result_out_of_range) return ParseOutcome::Range;
  if (read.ec != std::errc()) return ParseOutcome::Format;
  if (d != 0 && std::fabs(d) < DBL_MIN) return ParseOutcome::Range;
  if (negative) d = -d;
  // max is the field type's limit, so "1e39" against a float's limit is Range. A NaN text passes,
  // since both comparisons are false.
  if (d < -max || d > max) return ParseOutcome::Range;
  out = d;
  return ParseOutcome::Ok;
}

void FailParse(BindingResult& result, ParseOutcome outcome, std::string_view text,
               std::string_view fieldName, std::string_view typeName) {
  result.Fail(FormatText(outcome == ParseOutcome::Format ? kIncorrectFormat : kOutOfRange, text,
                         fieldName, typeName));
}

// Returns false so callers can return its result directly; Number keeps the value's own type in
// the message.
template <typename Number>
bool FailRange(BindingResult& result, Number number, std::string_view fieldName,
               std::string_view typeName) {
  result.Fail(FormatText(kOutOfRange, number, fieldName, typeName));
  return false;
}

bool FailInvalidType(BindingResult& result, const BindingValue& value, std::string_view fieldName,
                     std::string_view typeName) {
  result.Fail(FormatText(kInvalidType, fieldName, typeName, BindingValueKindName(value.kind())));
  return false;
}

// A double that truncates into [min, max]. The bounds of the 64-bit types are compared
// exclusively with 2^63 and 2^64, which their double forms round to; NaN is never in range.
bool DoubleFitsSigned(double d, int64_t min, int64_t max) {
  if (std::isnan(d) || d < static_cast<double>(min) || d > static_cast<double>(max)) return false;
  // With max INT64_MAX, double(max) is 2^63, so d = 2^63 gets past the comparison above and only
  // this test stops it. With max INT32_MAX, which a double holds exactly, 2147483647.9 passes and
  // truncates to the max.
  return max != INT64_MAX || d < kTwoPow63;
}

bool DoubleFitsUnsigned(double d, uint64_t max) {
  // Any negative fraction fails, for example -0.5, even though it would truncate to 0; -0.0 is not
  // below 0 and passes.
  if (std::isnan(d) || d < 0 || d > static_cast<double>(max)) return false;
  return max != UINT64_MAX || d < kTwoPow64;
}

}  // namespace

// ---------------------------------------------------------------- numbers

bool ParseSignedText(BindingResult& result, const char* text, size_t length,
                     std::string_view fieldName, std::string_view typeName, int64_t min,
                     int64_t max, int64_t& out) {
  // ParseSigned writes out only on Ok, so zeroing it here means a failure leaves 0.
  out = 0;
  // A result that has already failed stops the call before any parsing, and the message of the
  // first failure stays.
  if (!result.ok()) return false;
  const ParseOutcome outcome = ParseSigned(text, length, min, max, out);
  if (outcome == ParseOutcome::Ok) return true;
  FailParse(result, outcome, {text, length}, fieldName, typeName);
  return false;
}

bool ParseUnsignedText(BindingResult& result, const char* text, size_t length,
                       std::string_view fieldName, std::string_view typeName, uint64_t max,
                       uint64_t& out) {
  out = 0;
  if (!result.ok()) return false;
  const ParseOutcome outcome = ParseUnsigned(text, length, max, out);
  if (outcome == ParseOutcome::Ok) return true;
  FailParse(result, outcome, {text, length}, fieldName, typeName);
  return false;
}

bool ParseFloatingText(BindingResult& result, const char* text, size_t length,
                       std::string_view fieldName, std::string_view typeName, double max,
                       double& out) {
  out = 0;
  if (!result.ok()) return false;
  const ParseOutcome outcome = ParseFloating(text, length, max, out);
  if (outcome == ParseOutcome::Ok) return true;
  FailParse(result, outcome, {text, length}, fieldName, typeName);
  return false;
}

bool ConvertToSigned(BindingResult& result, const BindingValue& value, std::string_view fieldName,
                     std::string_view typeName, int64_t min, int64_t max, int64_t& out) {
  out = 0;
  if (!result.ok()) return false;
  switch (value.kind()) {
    case BindingValueKind::Empty:
      result.Fail(FormatText(kRequired, fieldName));
      return false;
    case BindingValueKind::Signed: {
      const int64_t n = value.AsSigned();
      if (n < min || n > max) return FailRange(result, n, fieldName, typeName);
      out = n;
      return true;
    }
    case BindingValueKind::Unsigned: {
      const uint64_t n = value.AsUnsigned();
      // The max < 0 test stops a negative max from casting to a huge unsigned bound. For an int64
      // field, n = 2^63 is Range.
      if (max < 0 || n > static_cast<uint64_t>(max))
        return FailRange(result, n, fieldName, typeName);
      out = static_cast<int64_t>(n);
      return true;
    }
    case BindingValueKind::Float: {
      const double d = value.AsDouble();
      if (!DoubleFitsSigned(d, min, max)) return FailRange(result, d, fieldName, typeName);
      // The cast truncates toward zero: 3.9 gives 3 and -3.9 gives -3.
      out = static_cast<int64_t>(d);
      return true;
    }
    case BindingValueKind::Enum: {
      const int32_t n = value.AsEnum().value;
      if (n < min || n > max) return FailRange(result, n, fieldName, typeName);
      out = n;
      return true;
    }
    case BindingValueKind::String:
      return ParseSignedText(result, value.AsCString(), value.size(), fieldName, typeName, min, max,
                             out);
    default:
      return FailInvalidType(result, value, fieldName, typeName);
  }
}

bool ConvertToUnsigned(BindingResult& result, const BindingValue& value, std::string_view fieldName,
                       std::string_view typeName, uint64_t max, uint64_t& out) {
  out = 0;
  if (!result.ok()) return false;
  switch (value.kind()) {
    case BindingValueKind::Empty:
      result.Fail(FormatText(kRequired, fieldName));
      return false;
    case BindingValueKind::Signed: {
      const int64_t n = value.AsSigned();
      // A negative value is rejected before the cast, which would otherwise wrap -1 to UINT64_MAX.
      if (n < 0 || static_cast<uint64_t>(n) > max) return FailRange(result, n, fieldName, typeName);
      out = static_cast<uint64_t>(n);
      return true;
    }
    case BindingValueKind::Unsigned: {
      const uint64_t n = value.AsUnsigned();
      if (n > max) return FailRange(result, n, fieldName, typeName);
      out = n;
      return true;
    }
    case BindingValueKind::Float: {
      const double d = value.AsDouble();
      if (!DoubleFitsUnsigned(d, max)) return FailRange(result, d, fieldName, typeName);
      out = static_cast<uint64_t>(d);
      return true;
    }
    case BindingValueKind::Enum: {
      const int32_t n = value.AsEnum().value;
      if (n < 0 || static_cast<uint64_t>(n) > max) return FailRange(result, n, fieldName, typeName);
      out = static_cast<uint64_t>(n);
      return true;
    }
    case BindingValueKind::String:
      return ParseUnsignedText(result, value.AsCString(), value.size(), fieldName, typeName, max,
                               out);
    default:
      return FailInvalidType(result, value, fieldName, typeName);
  }
}

bool ConvertToFloating(BindingResult& result, const BindingValue& value, std::string_view fieldName,
                       std::string_view typeName, double max, double& out) {
  out = 0;
  if (!result.ok()) return false;
  switch (value.kind()) {
    case BindingValueKind::Empty:
      result.Fail(FormatText(kRequired, fieldName));
      return false;
    // Integer kinds skip the max check. A large int64 may not be exact as a double, so 2^53 + 1
    // becomes a neighbouring double.
    case BindingValueKind::Signed:
      out = static_cast<double>(value.AsSigned());
      return true;
    case BindingValueKind::Unsigned:
      out = static_cast<double>(value.AsUnsigned());
      return true;
    case BindingValueKind::Float: {
      const double d = value.AsDouble();
      // NaN passes this check, because both comparisons are false.
      if (d < -max || d > max) return FailRange(result, d, fieldName, typeName);
      out = d;
      return true;
    }
    case BindingValueKind::Enum:
      out = value.AsEnum().value;
      return true;
    case BindingValueKind::String:
      return ParseFloatingText(result, value.AsCString(), value.size(), fieldName, typeName, max,
                               out);
    default:
      return FailInvalidType(result, value, fieldName, typeName);
  }
}

// ---------------------------------------------------------------- bool, string, enum, blob

void AssignBool(BindingResult& result, bool& field, const BindingValue& value,
                std::string_view fieldName) {
  field = false;
  if (!result.ok()) return;
  switch (value.kind()) {
    case BindingValueKind::Empty:
      result.Fail(FormatText(kRequired, fieldName));
      return;
    case BindingValueKind::Bool:
      field = value.AsBool();
      return;
    case BindingValueKind::String: {
      const std::string_view text = value.AsString();
      // Only these four exact texts are accepted; "True", " 1" or "yes" fail with the options
      // message.
      if (text == "1" || text == "true") {
        field = true;
      } else if (text != "0" && text != "false") {
        result.Fail(
            FormatText("Value %1 for '%2' of type bool is in an incorrect format. "
                       "Options are \"true\", \"false\", \"1\", \"0\".",
                       text, fieldName));
      }
      return;
    }
    default:
      result.Fail(FormatText(
          "Couldn't assign value to '%1' of type bool because the input is of an invalid type %2.",
          fieldName, BindingValueKindName(value.kind())));
      return;
  }
}

void AssignString(BindingResult& result, std::string& field, const BindingValue& value,
                  std::string_view fieldName, const BindingTypeRegistry& registry) {
  if (!result.ok()) {
    field.clear();
    return;
  }
  switch (value.kind()) {
    case BindingValueKind::Empty:
      field.clear();
      result.Fail(FormatText(kRequired, fieldName));
      return;
    case BindingValueKind::String:
      field.assign(value.AsString());
      return;
    case BindingValueKind::Enum: {
      const BindingEnumPair pair = value.AsEnum();
      // An enum becomes its enumerator's name through the registry. A missing type, or a value the
      // registry lacks, fails instead.
      const BindingEnumerator* enumerator =
          pair.type != nullptr ? registry.FindEnumerator(pair.type->id, pair.value) : nullptr;
      if (enumerator != nullptr) {
        field = enumerator->name;
        return;
      }
      field.clear();
      result.Fail(
          FormatText("%1 is not a valid enumeration value for '%2'.", pair.value, fieldName));
      return;
    }
    default:
      field.clear();
      result.Fail(FormatText("Couldn't assign value to '%1' because the input is not a string.",
                             fieldName));
      return;
  }
}

void AssignEnum(BindingResult& result, int32_t& field, const BindingValue& value,
                std::string_view fieldName, const BindingTypeDescriptor* enumType,
                std::string_view typeName) {
  field = 0;
  if (!result.ok()) return;
  // Accepts n only when enumType has an enumerator with that value. A null enumType rejects every
  // number, and so every text as well.
  auto take = [&](int64_t n) {
    if (enumType == nullptr || !enumType->HasEnumeratorValue(n)) return false;
    field = static_cast<int32_t>(n);
    return true;
  };
  switch (value.kind()) {
    case BindingValueKind::Empty:
      result.Fail(FormatText(kRequired, fieldName));
      return;
    case BindingValueKind::Signed: {
      const int64_t n = value.AsSigned();
      if (!take(n)) result.Fail(FormatText(kNotAValidEnumValue, n, typeName, fieldName));
      return;
    }
    case BindingValueKind::Unsigned: {
      const uint64_t n = value.AsUnsigned();
      // Checked first so that the cast cannot wrap: 2^64 - 1 would otherwise become -1.
      if (n > INT64_MAX || !take(static_cast<int64_t>(n))) {
        result.Fail(FormatText(kNotAValidEnumValue, n, typeName, fieldName));
      }
      return;
    }
    case BindingValueKind::Enum: {
      const int32_t n = value.AsEnum().value;
      if (!take(n)) result.Fail(FormatText(kNotAValidEnumValue, n, typeName, fieldName));
      return;
    }
    case BindingValueKind::String: {
      const std::string_view text = value.AsString();
      if (enumType != nullptr) {
        // An exact name match comes before any numeric reading of the text.
        const auto byName = enumType->enumerators.find(text);
        if (byName != enumType->enumerators.end()) {
          field = byName->second.value;
          return;
        }
      }
      // A number in the text counts only when it is exactly an enumerator's value.
      int64_t n = 0;
      // With base 0 and leading blanks skipped, " 2" and "0x2" both read as 2; a Format or Range
      // outcome ends in the same message.
      if (ParseSigned(value.AsCString(), text.size(), INT64_MIN, INT64_MAX, n) ==
              ParseOutcome::Ok &&
          take(n)) {
        return;
      }
      result.Fail(FormatText(kNotAValidEnumValue, text, typeName, fieldName));
      return;
    }
    default:
      result.Fail(FormatText(
          "Couldn't assign value to '%1' of enum type because the input is of an invalid type %2.",
          fieldName, BindingValueKindName(value.kind())));
      return;
  }
}

void AssignBlob(BindingResult& result, std::vector<uint8_t>& field, const BindingValue& value,
                std::string_view fieldName) {
  field.clear();
  if (!result.ok()) return;
  switch (value.kind()) {
    case BindingValueKind::Empty:
      result.Fail(FormatText(kRequired, fieldName));
      return;
    case BindingValueKind::Blob: {
      const auto bytes = value.AsBlob();
      field.assign(bytes.begin(), bytes.end());
      return;
    }
    // A string's bytes are copied as they are, with no decoding.
    case BindingValueKind::String: {
      const std::string_view text = value.AsString();
      field.assign(text.begin(), text.end());
      return;
    }
    default:
      FailInvalidType(result, value, fieldName, NativeTypeName(BindingTypeId::Blob));
      return;
  }
}

// Any kind is copied, Empty included, with no required check. The Reset means a failed result
// leaves the field empty.
void AssignObject(BindingResult& result, BindingValue& field, const BindingValue& value) {
  field.Reset();
  if (result.ok()) field = value;
}

// ---------------------------------------------------------------- structs

void AssignStruct(BindingResult& result, void* record, const BindingValue& value,
                  std::string_view fieldName, const BindingTypeDescriptor* type,
                  const BindingTypeRegistry& registry) {
  // The record is not cleared, so fields with no member in the value keep their earlier contents.
  if (!result.ok()) return;
  if (value.is_empty()) {
    result.Fail(FormatText(kRequired, fieldName));
    return;
  }
  // Enum descriptors have no fields to walk, so they are rejected together with unregistered
  // types.
  if (type == nullptr || type->isEnum) {
    result.Fail(FormatText(
        "Couldn't assign value to '%1' because the input is an unregistered structure or not a "
        "structure at all.",
        fieldName));
    return;
  }
  if (value.kind() != BindingValueKind::Structure) {
    result.Fail(
        FormatText("Couldn't assign value to '%1' of type %2 because the input not a structure.",
                   fieldName, type->name));
    return;
  }
  auto* base = static_cast<unsigned char*>(record);
  for (const BindingFieldDescriptor& field : type->fields) {
    // Checked on each pass so that a failing converter ends the walk; fields written before the
    // failure keep their new values.
    if (!result.ok()) return;
    const BindingValue& member = value.Member(field.name);
    // An Empty member is skipped unless the field is required, so the native field is left as it
    // was.
    if (member.is_empty()) {
      if ((field.flags & kBindingFieldRequired) != 0) {
        result.Fail(FormatText(
            "Couldn't assign value to '%1' of type %2 because the input structure doesn't have "
            "required field '%3'.",
            fieldName, type->name, field.name));
      }
      continue;
    }
    // The converter writes at the field's byte offset inside the record, using the field's own
    // descriptor for nested or enum types.
    field.converter->Assign(result, base + field.offset, member, field.name, field.type.descriptor,
                            registry, field.flags);
  }
}

void StructToValue(BindingResult& result, BindingValue& out, const void* record,
                   const BindingTypeDescriptor* type, const BindingTypeRegistry& registry) {
  // When the result has already failed, out is left untouched.
  if (!result.ok()) return;
  if (type == nullptr || type->isEnum) {
    result.Fail("Couldn't convert native value because it's an unregistered structure.");
    return;
  }
  // out is rebuilt from scratch, so no member from an earlier value survives.
  out.Reset();
  out.EnsureStructure();
  const auto* base = static_cast<const unsigned char*>(record);
  for (const BindingFieldDescriptor& field : type->fields) {
    BindingValue& member = out.MemberForWriting(field.name, field.nameHash);
    field.converter->ToValue(result, member, base + field.offset, field.type.descriptor, registry);
    if (!result.ok()) return;  // out went with the failed result's old value
    // With kBindingFieldOmitWhenEmpty set, a member that came out as 0, false or empty is created
    // and then removed, so it is left out.
    if ((field.flags & kBindingFieldOmitWhenEmpty) != 0 && IsEmptyForOmission(member)) {
      out.RemoveMember(field.name);
    }
  }
}

// Zero, false, an enum value of 0 and Empty all count as empty. -0.0 equals 0.0 and counts too,
// while NaN does not.
bool IsEmptyForOmission(const BindingValue& value) noexcept {
  switch (value.kind()) {
    case BindingValueKind::Empty:
      return true;
    case BindingValueKind::Bool:
      return !value.AsBool();
    case BindingValueKind::Signed:
      return value.AsSigned() == 0;
    case BindingValueKind::Unsigned:
      return value.AsUnsigned() == 0;
    case BindingValueKind::Float:
      return value.AsDouble() == 0.0;
    case BindingValueKind::Enum:
      return value.AsEnum().value == 0;
    default:
      // Strings, blobs, collections and structures count as empty when they hold no bytes or
      // items.
      return value.size() == 0;
  }
}

}  // namespace mau
