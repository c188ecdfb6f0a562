#include "binding/json_number.h"

namespace mau::json_number_internal {

// rapidjson's own steps, one digit at a time. The exponent sums are 64-bit here, where
// rapidjson's int would overflow on fractions of hundreds of millions of digits.
void ReadDigitByDigit(const char* const text, JsonNumber& number) noexcept {
  const char* p = text;
  const bool minus = *p == '-';
  p += minus ? 1 : 0;
  uint64_t significand = 0;
  bool exceeds32 = false;  // rapidjson's unsigned gave way to its uint64_t
  int significandDigits = 0;
  if (*p == '0') {
    ++p;
  } else if (IsDigit(*p)) {
    // 2^31 for a negative number, 2^32 - 1 for another.
    const uint64_t limit = minus ? 214748364 : 429496729;
    const char lastDigit = minus ? '8' : '5';
    significand = static_cast<unsigned>(*p++ - '0');
    for (; IsDigit(*p); ++p, ++significandDigits) {
      if (significand >= limit && (significand != limit || *p > lastDigit)) {
        exceeds32 = true;
        break;
      }
      significand = significand * 10 + static_cast<unsigned>(*p - '0');
    }
  } else {
    return Failure(number, rapidjson::kParseErrorValueInvalid, p);
  }

  bool isDouble = false;
  double d = 0.0;
  if (exceeds32) {
    // 2^63 for a negative number, 2^64 - 1 for another.
    const uint64_t limit = minus ? 0x0CCCCCCCCCCCCCCCull : 0x1999999999999999ull;
    const char lastDigit = minus ? '8' : '5';
    for (; IsDigit(*p); ++p, ++significandDigits) {
      if (significand >= limit && (significand != limit || *p > lastDigit)) {
        d = static_cast<double>(significand);
        isDouble = true;
        break;
      }
      significand = significand * 10 + static_cast<unsigned>(*p - '0');
    }
  }
  if (isDouble) {
    for (; IsDigit(*p); ++p) {
      if (d >= 1.7976931348623157e307)
        return Failure(number, rapidjson::kParseErrorNumberTooBig, text);
      d = d * 10 + (*p - '0');
    }
  }

  int64_t fractionExponent = 0;
  if (*p == '.') {
    ++p;
    if (!IsDigit(*p)) return Failure(number, rapidjson::kParseErrorNumberMissFraction, p);
    if (!isDouble) {
      for (; IsDigit(*p) && significand <= (uint64_t{1} << 53) - 1; ++p) {
        significand = significand * 10 + static_cast<unsigned>(*p - '0');
        --fractionExponent;
        if (significand != 0) ++significandDigits;
      }
      d = static_cast<double>(significand);
      isDouble = true;
    }
    for (; IsDigit(*p); ++p) {
      if (significandDigits < 17) {
        d = d * 10.0 + (*p - '0');
        --fractionExponent;
        if (d > 0.0) ++significandDigits;
      }
    }
  }

  int64_t exponent = 0;
  if ((*p | 0x20) == 'e') {
    ++p;
    if (!isDouble) {
      d = static_cast<double>(significand);
      isDouble = true;
    }
    const bool exponentMinus = *p == '-';
    if (*p == '+' || *p == '-') ++p;
    if (!IsDigit(*p)) return Failure(number, rapidjson::kParseErrorNumberMissExponent, p);
    if (exponentMinus) {
      // Past this, the rest of the exponent is skipped.
      for (; IsDigit(*p) && exponent < 214748364; ++p) exponent = exponent * 10 + (*p - '0');
      while (IsDigit(*p)) ++p;
      exponent = -exponent;
    } else {
      const int64_t largest = 308 - fractionExponent;
      for (; IsDigit(*p); ++p) {
        exponent = exponent * 10 + (*p - '0');
        if (exponent > largest) return Failure(number, rapidjson::kParseErrorNumberTooBig, text);
      }
    }
  }

  if (isDouble) return Scaled(number, minus, d, exponent + fractionExponent, p);
  return Whole(number, minus, significand, p);
}

}  // namespace mau::json_number_internal
