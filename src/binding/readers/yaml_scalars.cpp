#include "binding/readers/yaml_scalars.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <limits>
#include <type_traits>

#include "binding/value/number_text.h"
#include "binding/value/tree_builder.h"
#include "platform/format.h"

namespace mau::yaml_reader_internal {

namespace {

using binding_value_internal::TreeBuilder;

constexpr char kFieldName[] = "yaml";

bool IsOneOf(std::string_view text, std::initializer_list<std::string_view> spellings) {
  return std::find(spellings.begin(), spellings.end(), text) != spellings.end();
}

bool IsNullSpelling(std::string_view text) {
  return IsOneOf(text, {"", "~", "null", "Null", "NULL"});
}

bool IsTrueSpelling(std::string_view text) {
  return IsOneOf(text, {"true", "True", "TRUE", "y", "Y", "yes", "Yes", "YES", "on", "On", "ON"});
}

bool IsFalseSpelling(std::string_view text) {
  return IsOneOf(text,
                 {"false", "False", "FALSE", "n", "N", "no", "No", "NO", "off", "Off", "OFF"});
}

// False when no null or bool spelling and nothing strtod reads as a finite number can
// start like text: most plain texts are settled by their first character.
bool MayBeNonText(std::string_view text) {
  if (text.empty()) return true;
  switch (text[0]) {
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
    case '+':
    case '-':
    case '.':
    case ' ':
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case '~':
    case 'n':
    case 'N':
    case 't':
    case 'T':
    case 'f':
    case 'F':
    case 'y':
    case 'Y':
    case 'o':
    case 'O':
      return true;
    default:
      return false;
  }
}

enum class ExactOutcome { Exact, OtherSpelling, OutOfRange };

// Reads a whole number's text as an exact integer, for numbers beyond a double's 53 bits:
// decimal, or hexadecimal after 0x, with an optional sign. OtherSpelling when the text is
// no such integer (1e20, 0x1p60), OutOfRange when it is one beyond Integer's range.
template <typename Integer>
ExactOutcome ExactInteger(const char* text, size_t length, Integer& out) {
  const char* digits = text;
  if (*digits == '-' || *digits == '+') ++digits;
  const int base = digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X') ? 16 : 10;
  errno = 0;
  char* end = nullptr;
  if constexpr (std::is_signed_v<Integer>) {
    out = std::strtoll(text, &end, base);
  } else {
    out = std::strtoull(text, &end, base);
  }
  if (end != text + length) return ExactOutcome::OtherSpelling;
  return errno == ERANGE ? ExactOutcome::OutOfRange : ExactOutcome::Exact;
}

// A plain or block scalar that strtod reads whole: a whole number in the 64-bit range
// becomes unsigned (from 0) or signed (below 0), any other finite number float. Integers
// beyond 2^53 keep every digit. Infinities and NaN are not numbers here; their texts stay
// strings.
bool ResolveNumber(BindingValue& target, const char* text, size_t length) {
  if (length == 0) return false;
  // Most numbers of a document are short decimal integers: up to 18 digits they are read
  // exactly here, as the paths below would read them (-0 included, which is unsigned 0).
  {
    const bool negative = text[0] == '-';
    const size_t first = negative ? 1 : 0;
    if (length > first && length - first <= 18) {
      uint64_t n = 0;
      size_t i = first;
      for (; i < length && text[i] >= '0' && text[i] <= '9'; ++i) n = n * 10 + (text[i] - '0');
      if (i == length) {
        if (negative && n != 0) {
          target.SetSigned(-static_cast<int64_t>(n));
        } else {
          target.SetUnsigned(n);
        }
        return true;
      }
    }
  }
  // Past a letter only inf and nan could follow, which are not finite: most texts that
  // MayBeNonText lets through (true, off, nouns and names) end here.
  const char first = text[0];
  if ((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z')) return false;
  double d = 0;
  // from_chars reads the common spellings (12, -3, 1.5e3) several times faster than
  // strtod, to the same correctly rounded double; whatever it does not read whole (0x10,
  // +7, leading blanks, overflow) is read as strtod reads it in the C locale, whatever
  // locale the host has set (strtod itself would take "1,5" under a German one). There a
  // number beyond a double stays text, and so does one that strtod would flag as too
  // small (nonzero, below DBL_MIN), as "+1e-310".
  const std::from_chars_result quick = std::from_chars(text, text + length, d);
  if (quick.ec != std::errc() || quick.ptr != text + length) {
    constexpr double kLargest = std::numeric_limits<double>::max();
    if (ReadNumberText<double>(text, length, -kLargest, kLargest, d) != NumberTextOutcome::Ok) {
      return false;
    }
  }
  if (!std::isfinite(d)) return false;
  constexpr double kTwoTo53 = 9007199254740992.0;
  constexpr double kTwoTo63 = 9223372036854775808.0;
  constexpr double kTwoTo64 = 18446744073709551616.0;
  if (d != std::trunc(d)) {
    target.SetDouble(d);
  } else if (d > -kTwoTo53 && d < kTwoTo53) {
    if (d >= 0) {
      target.SetUnsigned(static_cast<uint64_t>(d));
    } else {
      target.SetSigned(static_cast<int64_t>(d));
    }
  } else if (d > 0) {
    uint64_t exact = 0;
    const ExactOutcome outcome = ExactInteger(text, length, exact);
    if (outcome == ExactOutcome::Exact) {
      target.SetUnsigned(exact);
    } else if (outcome == ExactOutcome::OtherSpelling && d < kTwoTo64) {
      target.SetUnsigned(static_cast<uint64_t>(d));
    } else {
      target.SetDouble(d);
    }
  } else {
    int64_t exact = 0;
    const ExactOutcome outcome = ExactInteger(text, length, exact);
    if (outcome == ExactOutcome::Exact) {
      target.SetSigned(exact);
    } else if (outcome == ExactOutcome::OtherSpelling && d >= -kTwoTo63) {
      target.SetSigned(static_cast<int64_t>(d));
    } else {
      target.SetDouble(d);
    }
  }
  return true;
}

}  // namespace

bool ResolveScalar(BindingResult& result, BindingValue& target, const char* text, size_t length,
                   bool tagged, std::string_view tag, yaml_scalar_style_t style) {
  const std::string_view view(text, length);
  if (tagged) {
    if (tag == kTagStr) {
      TreeBuilder::SetOwnedString(target, view);
    } else if (tag == kTagInt) {
      if (length > 0 && text[0] == '-') {
        int64_t value = 0;
        if (!ParseNumberText(result, text, length, kFieldName, "int64_t",
                             std::numeric_limits<int64_t>::min(),
                             std::numeric_limits<int64_t>::max(), value)) {
          return false;
        }
        target.SetSigned(value);
      } else {
        uint64_t value = 0;
        if (!ParseNumberText(result, text, length, kFieldName, "uint64_t", uint64_t{0},
                             std::numeric_limits<uint64_t>::max(), value)) {
          return false;
        }
        target.SetUnsigned(value);
      }
    } else if (tag == kTagFloat) {
      double value = 0;
      if (!ParseNumberText(result, text, length, kFieldName, "double", -1.7976931348623157e308,
                           1.7976931348623157e308, value)) {
        return false;
      }
      target.SetDouble(value);
    } else if (tag == kTagBool) {
      if (IsTrueSpelling(view)) {
        target.SetBool(true);
      } else if (IsFalseSpelling(view)) {
        target.SetBool(false);
      } else {
        target.Reset();
      }
    } else {
      result.Fail(FormatText("Unsupported YAML tag '%1'.", tag));
      return false;
    }
    return true;
  }
  if (style == YAML_SINGLE_QUOTED_SCALAR_STYLE || style == YAML_DOUBLE_QUOTED_SCALAR_STYLE ||
      !MayBeNonText(view)) {
    TreeBuilder::SetOwnedString(target, view);
  } else if (IsNullSpelling(view)) {
    target.Reset();
  } else if (ResolveNumber(target, text, length)) {
  } else if (IsTrueSpelling(view)) {
    target.SetBool(true);
  } else if (IsFalseSpelling(view)) {
    target.SetBool(false);
  } else {
    TreeBuilder::SetOwnedString(target, view);
  }
  return true;
}

}  // namespace mau::yaml_reader_internal
