#include "binding/value/number_text.h"

#include <cerrno>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <type_traits>

#include "platform/format.h"

namespace mau {
namespace {

constexpr char kIncorrectFormat[] = "Value %1 for '%2' of type %3 is in an incorrect format";

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The C library's reading of the integer kinds; strtoull accepts a minus sign and negates,
// which ReadNumberText turns into a range error.
long long ReadC(const char* text, char** end, int64_t) { return std::strtoll(text, end, 0); }
unsigned long long ReadC(const char* text, char** end, uint64_t) {
  return std::strtoull(text, end, 0);
}

// What strtod reads in the C locale, whatever locale the host has set: strtod itself takes
// the locale's decimal separator, so that under a German locale "1.5" would not be read
// and "1,5" would. from_chars, which knows no locale, reads the number; what strtod takes
// besides (leading blanks, a '+', the 0x of a hexadecimal number) is stepped over here.
// Like strtod's ERANGE, a number beyond a double, or too small to keep full precision
// (nonzero, below DBL_MIN), is out of range.
NumberTextOutcome ReadDouble(const char* text, size_t length, double& out) {
  const char* const end = text + length;
  const char* p = text;
  while (p < end && IsSpace(*p)) ++p;
  if (p == end) {  // strtod reads nothing, which is the whole of an empty text: 0
    if (length != 0) return NumberTextOutcome::Format;
    out = 0;
    return NumberTextOutcome::Ok;
  }
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  std::chars_format format = std::chars_format::general;
  if (end - p > 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') &&
      (IsHexDigit(p[2]) || p[2] == '.')) {
    p += 2;
    format = std::chars_format::hex;
  }
  if (p == end || *p == '-' || *p == '+') return NumberTextOutcome::Format;
  double d = 0;
  const std::from_chars_result read = std::from_chars(p, end, d, format);
  if (read.ptr != end) return NumberTextOutcome::Format;
  if (read.ec == std::errc::result_out_of_range) return NumberTextOutcome::Range;
  if (read.ec != std::errc()) return NumberTextOutcome::Format;
  if (d != 0 && std::fabs(d) < DBL_MIN) return NumberTextOutcome::Range;
  out = negative ? -d : d;
  return NumberTextOutcome::Ok;
}

}  // namespace

template <typename Number>
NumberTextOutcome ReadNumberText(const char* text, size_t length, Number min, Number max,
                                 Number& out) {
  if constexpr (std::is_same_v<Number, double>) {
    double d = 0;
    const NumberTextOutcome outcome = ReadDouble(text, length, d);
    if (outcome != NumberTextOutcome::Ok) return outcome;
    if (d < min || d > max) return NumberTextOutcome::Range;
    out = d;
  } else {
    errno = 0;
    char* end = nullptr;
    const Number n = static_cast<Number>(ReadC(text, &end, Number{}));
    if (end != text + length) return NumberTextOutcome::Format;
    if (errno == ERANGE || n < min || n > max) return NumberTextOutcome::Range;
    if constexpr (std::is_same_v<Number, uint64_t>) {
      const char* first = text;
      while (IsSpace(*first)) ++first;
      if (*first == '-') return NumberTextOutcome::Range;
    }
    out = n;
  }
  return NumberTextOutcome::Ok;
}

template <typename Number>
bool ParseNumberText(BindingResult& result, const char* text, size_t length,
                     std::string_view fieldName, std::string_view typeName, Number min, Number max,
                     Number& out) {
  out = 0;
  if (!result.ok()) return false;
  const NumberTextOutcome outcome = ReadNumberText(text, length, min, max, out);
  if (outcome == NumberTextOutcome::Ok) return true;
  result.Fail(
      FormatText(outcome == NumberTextOutcome::Format ? kIncorrectFormat : kNumberOutOfRange,
                 std::string_view(text, length), fieldName, typeName));
  return false;
}

#define MAU_NUMBER_TEXT_INSTANCE(Number)                                                           \
  template NumberTextOutcome ReadNumberText<Number>(const char*, size_t, Number, Number, Number&); \
  template bool ParseNumberText<Number>(BindingResult&, const char*, size_t, std::string_view,     \
                                        std::string_view, Number, Number, Number&);
MAU_NUMBER_TEXT_INSTANCE(int64_t)
MAU_NUMBER_TEXT_INSTANCE(uint64_t)
MAU_NUMBER_TEXT_INSTANCE(double)
#undef MAU_NUMBER_TEXT_INSTANCE

}  // namespace mau
