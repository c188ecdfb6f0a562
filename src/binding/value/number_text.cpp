#include "binding/value/number_text.h"

#include <cerrno>
#include <cstdlib>
#include <type_traits>

#include "platform/format.h"

namespace mau {
namespace {

constexpr char kIncorrectFormat[] = "Value %1 for '%2' of type %3 is in an incorrect format";

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The C library's reading of each kind; strtoull accepts a minus sign and negates, which
// ReadNumberText turns into a range error.
long long ReadC(const char* text, char** end, int64_t) { return std::strtoll(text, end, 0); }
unsigned long long ReadC(const char* text, char** end, uint64_t) {
  return std::strtoull(text, end, 0);
}
double ReadC(const char* text, char** end, double) { return std::strtod(text, end); }

}  // namespace

template <typename Number>
NumberTextOutcome ReadNumberText(const char* text, size_t length, Number min, Number max,
                                 Number& out) {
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
  result.Fail(FormatText(outcome == NumberTextOutcome::Format ? kIncorrectFormat : kNumberOutOfRange,
                         std::string_view(text, length), fieldName, typeName));
  return false;
}

#define MAU_NUMBER_TEXT_INSTANCE(Number)                                                      \
  template NumberTextOutcome ReadNumberText<Number>(const char*, size_t, Number, Number,      \
                                                    Number&);                                \
  template bool ParseNumberText<Number>(BindingResult&, const char*, size_t, std::string_view, \
                                        std::string_view, Number, Number, Number&);
MAU_NUMBER_TEXT_INSTANCE(int64_t)
MAU_NUMBER_TEXT_INSTANCE(uint64_t)
MAU_NUMBER_TEXT_INSTANCE(double)
#undef MAU_NUMBER_TEXT_INSTANCE

}  // namespace mau
