// The JSON reader's numbers: ReadJsonNumber reads one as rapidjson's reader does with its
// default flags on 64-bit targets, and gives the same kind, the same value to the bit and
// the same error at the same place, but takes a run of digits eight at a time where
// rapidjson takes one digit, with its overflow checks, at a time. Numbers are most of a
// document of coordinates.
//
//   mau::JsonNumber number;
//   mau::ReadJsonNumber(text, text + length, number);
//   if (number.kind == mau::JsonNumber::Kind::Error) ...number.error at number.end...
//
// rapidjson's own arithmetic is kept: the digits gathered in 64 bits while they stay under
// 2^53, then one multiplication or division by a power of ten (not always the nearest
// double, but the value every earlier version of the reader gave). On 32-bit targets rapidjson
// keeps its significand in a double and its results differ; the reader does not use
// ReadJsonNumber there.
//
// ReadJsonNumber is inline, for the reader's loop; the rare numbers that it hands on go to
// rapidjson's own reader, out of line.
#pragma once

#include <rapidjson/error/error.h>
#include <rapidjson/internal/strtod.h>

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace mau {

struct JsonNumber {
  enum class Kind : uint8_t { Signed, Unsigned, Float, Error };

  Kind kind;
  unsigned error;   // a rapidjson::ParseErrorCode, for Kind::Error
  const char* end;  // after the number; for an error, the place rapidjson reports
  union {
    int64_t i64;   // Signed: a negative whole number, or -0
    uint64_t u64;  // Unsigned
    double f64;    // Float
  };
};

namespace json_number_internal {

static_assert(std::endian::native == std::endian::little, "the first byte is the lowest");

inline bool IsDigit(char c) { return static_cast<unsigned>(c - '0') < 10; }

inline uint64_t Load(const char* p) {
  uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// Non-zero in each byte of word that is not an ASCII digit; exact up to the first such
// byte, which is all a caller reads (the sum below may carry out of a byte above 0xF9).
inline uint64_t NonDigitBytes(uint64_t word) {
  constexpr uint64_t kHighNibbles = 0xF0F0F0F0F0F0F0F0ull;
  constexpr uint64_t kDigitNibbles = 0x3030303030303030ull;
  return ((word & kHighNibbles) ^ kDigitNibbles) |
         (((word + 0x0606060606060606ull) & kHighNibbles) ^ kDigitNibbles);
}

// How many digits start at p. Bytes up to end may be read; *end is not a digit.
inline size_t DigitRun(const char* p, const char* end) {
  const char* q = p;
  while (end - q >= 8) {
    const uint64_t other = NonDigitBytes(Load(q));
    if (other != 0) return static_cast<size_t>(q - p) + (std::countr_zero(other) >> 3);
    q += 8;
  }
  while (IsDigit(*q)) ++q;
  return static_cast<size_t>(q - p);
}

// The value of eight ASCII digits, the first in the lowest byte.
inline uint32_t EightDigits(uint64_t word) {
  word = ((word & 0x0F0F0F0F0F0F0F0Full) * 2561) >> 8;
  word = ((word & 0x00FF00FF00FF00FFull) * 6553601) >> 16;
  return static_cast<uint32_t>(((word & 0x0000FFFF0000FFFFull) * 42949672960001ull) >> 32);
}

// 10^0 to 10^19, the largest power of ten in 64 bits.
inline constexpr auto kPowersOfTen = [] {
  std::array<uint64_t, 20> powers{};
  uint64_t power = 1;
  for (uint64_t& each : powers) {
    each = power;
    power *= 10;  // wraps once, after the last
  }
  return powers;
}();

// The most digits whose value always fits in 64 bits.
inline constexpr size_t kWholeDigits = 19;

// value * 10^count + the value of the count digits at p (count <= kWholeDigits, and the
// result fits). The digits lie before end, which may be read.
inline uint64_t AppendDigits(uint64_t value, const char* p, size_t count, const char* end) {
  for (; count >= 8; count -= 8, p += 8) value = value * 100000000 + EightDigits(Load(p));
  if (count == 0) return value;
  if (end - p >= 8) {
    // The digits to the top of the word, zeros below them.
    const uint64_t digits = Load(p) << (64 - 8 * count);
    return value * kPowersOfTen[count] + EightDigits(digits);
  }
  for (; count != 0; --count) value = value * 10 + static_cast<unsigned>(*p++ - '0');
  return value;
}

// word's first count bytes (count < 8) moved to its top, zeros below them.
inline uint64_t ShiftedUp(uint64_t word, int count) { return (word << (63 - 8 * count)) << 1; }

// How many digits start at p, and in value the value of the first up to kWholeDigits of
// them (0 when there are more). Bytes up to end may be read; *end is not a digit. Most runs
// end within sixteen bytes, which are read without a loop or a branch on the count.
inline size_t ReadDigits(const char* p, const char* end, uint64_t& value) {
  if (end - p >= 16) {
    const uint64_t first = Load(p);
    const uint64_t firstOther = NonDigitBytes(first);
    if (firstOther != 0) {
      const int count = std::countr_zero(firstOther) >> 3;
      value = EightDigits(ShiftedUp(first, count));
      return static_cast<size_t>(count);
    }
    const uint64_t second = Load(p + 8);
    const uint64_t secondOther = NonDigitBytes(second);
    if (secondOther != 0) {
      const int count = std::countr_zero(secondOther) >> 3;
      value = uint64_t{EightDigits(first)} * kPowersOfTen[count] +
              EightDigits(ShiftedUp(second, count));
      return static_cast<size_t>(8 + count);
    }
  }
  const size_t count = DigitRun(p, end);
  value = count <= kWholeDigits ? AppendDigits(0, p, count, end) : 0;
  return count;
}

inline void Failure(JsonNumber& number, rapidjson::ParseErrorCode code, const char* at) {
  number.kind = JsonNumber::Kind::Error;
  number.error = code;
  number.end = at;
}

inline void Whole(JsonNumber& number, bool minus, uint64_t magnitude, const char* end) {
  number.kind = minus ? JsonNumber::Kind::Signed : JsonNumber::Kind::Unsigned;
  number.end = end;
  number.u64 = minus ? ~magnitude + 1 : magnitude;
}

// Scales the significand by 10^exponent as rapidjson does. A product past the largest
// double is infinite: rapidjson only refuses exponents past 308 as written.
inline void Scaled(JsonNumber& number, bool minus, double significand, int exponent,
                   const char* end) {
  const double d = rapidjson::internal::StrtodNormalPrecision(significand, exponent);
  number.kind = JsonNumber::Kind::Float;
  number.end = end;
  number.f64 = minus ? -d : d;
}

// The numbers the quick way leaves: more than 19 digits, a negative number past -2^63, or
// an exponent of more than 4 digits. rapidjson's own reader reads them, digit by digit.
void ReadByRapidjson(const char* text, JsonNumber& number) noexcept;

}  // namespace json_number_internal

// Reads the number that starts at text (at a '-' or a digit, or an error there) into
// number. end is where the text ends: a NUL lies there, or before it, after the number,
// and every byte up to end may be read.
[[gnu::always_inline]] inline void ReadJsonNumber(const char* const text, const char* const end,
                                                  JsonNumber& number) noexcept {
  using namespace json_number_internal;
  const char* p = text;
  const bool minus = *p == '-';
  p += minus ? 1 : 0;
  size_t wholeDigits = 1;  // a 0 stands alone
  uint64_t significand = 0;
  if (*p != '0') {
    if (!IsDigit(*p)) return Failure(number, rapidjson::kParseErrorValueInvalid, p);
    wholeDigits = ReadDigits(p, end, significand);
    if (wholeDigits > kWholeDigits) return ReadByRapidjson(text, number);
    // A negative number past -2^63 is a double in rapidjson, gathered digit by digit.
    if (minus && significand > uint64_t{1} << 63) return ReadByRapidjson(text, number);
  }
  p += wholeDigits;
  if (*p != '.' && (*p | 0x20) != 'e') return Whole(number, minus, significand, p);

  double d = static_cast<double>(significand);
  int fractionExponent = 0;
  if (*p == '.') {
    ++p;
    uint64_t fraction;
    const size_t fractionDigits = ReadDigits(p, end, fraction);
    if (fractionDigits == 0) return Failure(number, rapidjson::kParseErrorNumberMissFraction, p);
    if (wholeDigits + fractionDigits > kWholeDigits) return ReadByRapidjson(text, number);
    const uint64_t whole = significand;
    significand = significand * kPowersOfTen[fractionDigits] + fraction;
    p += fractionDigits;
    // rapidjson gathers the fraction's digits in 64 bits while the significand is at most
    // 2^53 - 1, so the digit that takes it past that is the last; it scales the digits
    // after that one by one in a double, up to 17 significant digits, and drops the rest.
    constexpr uint64_t kLargestGathered = ((uint64_t{1} << 53) - 1) * 10 + 9;
    size_t gathered = fractionDigits;
    for (; significand > kLargestGathered && gathered != 0; --gathered) significand /= 10;
    d = static_cast<double>(significand);
    fractionExponent = -static_cast<int>(gathered);
    if (gathered != fractionDigits) {
      // The significant digits counted so far: all after the first, or, after a whole part
      // of 0, all from the first that is not 0.
      int significantDigits = whole != 0 ? static_cast<int>(wholeDigits - 1 + gathered)
                              : significand >= kPowersOfTen[16] ? 17
                                                                : 16;
      for (const char* q = p - (fractionDigits - gathered); q != p && significantDigits < 17;
           ++q, ++significantDigits, --fractionExponent) {
        d = d * 10.0 + (*q - '0');
      }
    }
  }

  int exponent = 0;
  if ((*p | 0x20) == 'e') {
    ++p;
    const bool exponentMinus = *p == '-';
    if (*p == '+' || *p == '-') ++p;
    uint64_t written;
    const size_t exponentDigits = ReadDigits(p, end, written);
    if (exponentDigits == 0) return Failure(number, rapidjson::kParseErrorNumberMissExponent, p);
    if (exponentDigits > 4) return ReadByRapidjson(text, number);
    exponent = static_cast<int>(written);
    if (!exponentMinus && exponent > 308 - fractionExponent) {
      return Failure(number, rapidjson::kParseErrorNumberTooBig, text);
    }
    if (exponentMinus) exponent = -exponent;
    p += exponentDigits;
  }
  return Scaled(number, minus, d, exponent + fractionExponent, p);
}

}  // namespace mau
