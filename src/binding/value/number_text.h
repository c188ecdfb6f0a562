// Numbers read from text by the binding layer's one set of rules: the whole text must be a
// single number as strtoll or strtoull (base 0) or strtod in the C locale read it, within
// [min, max], whatever locale the host has set. Field conversion reads string values this
// way and the YAML reader its tagged scalars, so both give the same numbers and the same
// messages.
//
//   int64_t n = 0;
//   if (!mau::ParseNumberText<int64_t>(result, text, length, "count", "int32", INT32_MIN,
//                                      INT32_MAX, n))
//     return;  // result says "Value 9e9 for 'count' of type int32 is in an incorrect format"
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "binding/value/binding_result.h"

namespace mau {

// The message of a number outside the range of its target: the number (or its text), the
// field's name, the target type's name.
inline constexpr char kNumberOutOfRange[] = "Value %1 for '%2' of type %3 is out of range";

enum class NumberTextOutcome { Ok, Format, Range };

// Reads text[0, length) as a Number (int64_t, uint64_t or double) in [min, max]; text must
// be NUL-terminated at text[length]. Leading blanks are skipped, as the C library does; an
// unsigned number written with a minus sign is out of range. out is written only on Ok.
template <typename Number>
[[nodiscard]] NumberTextOutcome ReadNumberText(const char* text, size_t length, Number min,
                                               Number max, Number& out);

// The same, reporting into result: "Value %1 for '%2' of type %3 is in an incorrect format"
// or kNumberOutOfRange, with the text, fieldName and typeName. Returns false with out 0 on
// failure, and converts nothing when result has failed already.
template <typename Number>
[[nodiscard]] bool ParseNumberText(BindingResult& result, const char* text, size_t length,
                                   std::string_view fieldName, std::string_view typeName,
                                   Number min, Number max, Number& out);

#define MAU_NUMBER_TEXT_EXTERN(Number)                                                             \
  extern template NumberTextOutcome ReadNumberText<Number>(const char*, size_t, Number, Number,    \
                                                           Number&);                               \
  extern template bool ParseNumberText<Number>(BindingResult&, const char*, size_t,                \
                                               std::string_view, std::string_view, Number, Number, \
                                               Number&);
MAU_NUMBER_TEXT_EXTERN(int64_t)
MAU_NUMBER_TEXT_EXTERN(uint64_t)
MAU_NUMBER_TEXT_EXTERN(double)
#undef MAU_NUMBER_TEXT_EXTERN

}  // namespace mau
