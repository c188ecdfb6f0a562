/*
 * Checks ReadMsgpack, which decodes the first MessagePack value in a byte buffer into a
 * BindingResult and reports through an out-parameter how many bytes it used. Named cases go
 * through RunCases, which calls Read and compares both the dump or error text and the consumed
 * count. The tables cover scalars, containers that end short of their announced counts, maps with
 * repeated keys, malformed and truncated input, and the nesting bound. Further tests measure the
 * memory kept for short containers and check that a failed read, or a result that had already
 * failed, holds only an error.
 */
#include "binding/readers/msgpack_reader.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "binding/readers/reader_limits.h"
#include "platform/alloc_hooks.h"
#include "binding/value_dump.h"

namespace mau {
namespace {

using test::Dump;
using Bytes = std::vector<uint8_t>;

// Keeps what a read produced next to its consumed count, so one table row checks both.
struct Outcome {
  std::string text;  // dump of the value, or the error text
  size_t consumed;
};

Outcome Read(const Bytes& bytes) {
  BindingResult result;
  // Starts at 99 rather than 0, so a case expecting 0, such as empty input, shows that the reader
  // wrote the count.
  size_t consumed = 99;
  ReadMsgpack(result, consumed, bytes.data(), bytes.size());
  return {test::DumpOrError(result), consumed};
}

struct Case {
  const char* name;
  Bytes bytes;
  std::string expected;
  size_t consumed;
};

// SCOPED_TRACE puts the case name into any failure message, and EXPECT keeps the loop going after
// a failing case.
void RunCases(std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = Read(c.bytes);
    EXPECT_EQ(outcome.text, c.expected);
    EXPECT_EQ(outcome.consumed, c.consumed);
  }
}

// Joins byte blocks in order, so an input can be built from a header and a repeated tail.
Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

Bytes Repeat(uint8_t byte, size_t count) { return Bytes(count, byte); }

// Integers keep the signedness of their type byte rather than of their value: uint 8 holding 1
// dumps as u:1, int 8 holding 1 as i:1, and fixints always as signed. A float 32 comes out as a
// double. Empty input gives null with nothing consumed.
TEST(MsgpackReaderTest, Scalars) {
  RunCases({
      {"empty input", {}, "null", 0},
      {"positive fixint", {0x05}, "i:5", 1},
      {"largest positive fixint", {0x7f}, "i:127", 1},
      {"negative fixint", {0xff}, "i:-1", 1},
      {"smallest negative fixint", {0xe0}, "i:-32", 1},
      {"nil", {0xc0}, "null", 1},
      {"false", {0xc2}, "false", 1},
      {"true", {0xc3}, "true", 1},
      {"uint 8", {0xcc, 0xff}, "u:255", 2},
      {"uint 16", {0xcd, 0x01, 0x02}, "u:258", 3},
      {"uint 32", {0xce, 0xff, 0xff, 0xff, 0xff}, "u:4294967295", 5},
      {"uint 64",
       {0xcf, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff},
       "u:18446744073709551615",
       9},
      {"uint of a small value stays unsigned", {0xcc, 0x01}, "u:1", 2},
      {"int 8", {0xd0, 0xff}, "i:-1", 2},
      {"int 16", {0xd1, 0x80, 0x00}, "i:-32768", 3},
      {"int 32", {0xd2, 0x80, 0x00, 0x00, 0x00}, "i:-2147483648", 5},
      {"int 64", {0xd3, 0x80, 0, 0, 0, 0, 0, 0, 0}, "i:-9223372036854775808", 9},
      {"int of a positive value stays signed", {0xd0, 0x01}, "i:1", 2},
      {"float 32 widened", {0xca, 0x3f, 0xc0, 0x00, 0x00}, "f:1.5", 5},
      {"float 64",
       {0xcb, 0x40, 0x09, 0x21, 0xfb, 0x54, 0x44, 0x2d, 0x18},
       "f:3.141592653589793",
       9},
      {"fixstr", {0xa3, 'a', 'b', 'c'}, R"("abc")", 4},
      {"empty fixstr", {0xa0}, R"("")", 1},
      {"str 8", {0xd9, 0x02, 'h', 'i'}, R"("hi")", 4},
      {"str 16", {0xda, 0x00, 0x01, 'x'}, R"("x")", 4},
      {"str 32", {0xdb, 0x00, 0x00, 0x00, 0x01, 'x'}, R"("x")", 6},
      {"bin 8", {0xc4, 0x02, 0x0a, 0xff}, "b:0aff", 4},
      {"bin 16", {0xc5, 0x00, 0x01, 0x00}, "b:00", 4},
      {"bin 32", {0xc6, 0x00, 0x00, 0x00, 0x00}, "b:", 5},
  });
}

// Maps dump with members sorted by name, whatever their input order. When the input ends before a
// container's announced count, the read still succeeds with the complete items, and consumed
// covers the whole input. A key with no value is dropped, and an announced 2^32 - 1 with no items
// gives an empty array.
TEST(MsgpackReaderTest, Containers) {
  RunCases({
      {"fixarray", {0x92, 0x01, 0xa1, 'x'}, R"([i:1,"x"])", 4},
      {"empty fixarray", {0x90}, "[]", 1},
      {"array 16", {0xdc, 0x00, 0x02, 0xc3, 0xc0}, "[true,null]", 5},
      {"array 32", {0xdd, 0x00, 0x00, 0x00, 0x01, 0x07}, "[i:7]", 6},
      {"fixmap ordered by name", {0x82, 0xa1, 'b', 0x01, 0xa1, 'a', 0x02}, "{a:i:2,b:i:1}", 7},
      {"map 16", {0xde, 0x00, 0x01, 0xa1, 'k', 0x90}, "{k:[]}", 6},
      {"map 32", {0xdf, 0x00, 0x00, 0x00, 0x01, 0xd9, 0x01, 'k', 0xc2}, "{k:false}", 9},
      {"nested", {0x91, 0x81, 0xa1, 'a', 0x92, 0x90, 0x80}, "[{a:[[],{}]}]", 7},
      {"member name from str 16", {0x81, 0xda, 0x00, 0x01, 'n', 0x03}, "{n:i:3}", 6},
      // Only the first value is read; the caller decides what the rest means.
      {"second value left over", {0x01, 0x02}, "i:1", 1},
      {"bytes after a closed array", {0x91, 0x01, 0x02}, "[i:1]", 2},
      {"bytes after an empty array", {0x90, 0x01}, "[]", 1},
      // Input ending between items leaves the announced containers short.
      {"array cut at an item boundary", {0x93, 0x01}, "[i:1]", 2},
      // Each announced item fits in what is left, yet the input ends before them.
      {"array of wider items cut", {0x92, 0xcd, 0x00, 0x01}, "[u:1]", 4},
      {"arrays cut at two levels", {0x93, 0x92, 0x01, 0x02}, "[[i:1,i:2]]", 4},
      {"member's array cut", {0x81, 0xa1, 'a', 0x93, 0xcd, 0x00, 0x01, 0x02}, "{a:[u:1,i:2]}", 8},
      {"map cut after a key", {0x82, 0xa1, 'a', 0x01, 0xa1, 'b'}, "{a:i:1}", 6},
      {"huge announced array, no items", {0xdd, 0xff, 0xff, 0xff, 0xff}, "[]", 5},
      {"huge announced map, one pair",
       {0xdf, 0xff, 0xff, 0xff, 0xff, 0xa1, 'a', 0x01},
       "{a:i:1}",
       8},
  });
}

// When a repeated key's old and new values are both maps, they merge member by member. Two arrays
// merge by index: [1, 2] then [9] gives [9, 2], so element 0 is replaced and the rest kept. In the
// other pairings shown, the new value replaces the old.
TEST(MsgpackReaderTest, RepeatedKeys) {
  RunCases({
      {"scalar replaces scalar", {0x82, 0xa1, 'a', 0x01, 0xa1, 'a', 0xa1, 'x'}, R"({a:"x"})", 8},
      {"scalar replaces map",
       {0x82, 0xa1, 'a', 0x81, 0xa1, 'b', 0x01, 0xa1, 'a', 0x05},
       "{a:i:5}",
       10},
      {"map merges into map",
       {0x82, 0xa1, 'a', 0x81, 0xa1, 'b', 0x01, 0xa1, 'a', 0x81, 0xa1, 'c', 0x02},
       "{a:{b:i:1,c:i:2}}",
       13},
      {"array merges into array",
       {0x82, 0xa1, 'a', 0x92, 0x01, 0x02, 0xa1, 'a', 0x91, 0x09},
       "{a:[i:9,i:2]}",
       10},
      {"array replaces map",
       {0x82, 0xa1, 'a', 0x81, 0xa1, 'b', 0x01, 0xa1, 'a', 0x91, 0x09},
       "{a:[i:9]}",
       11},
      // The pair after a repeated container key is read as a pair, not as a key.
      {"pairs after a repeated container key",
       {0x83, 0xa1, 'a', 0x90, 0xa1, 'a', 0x91, 0x01, 0xa1, 'b', 0x02},
       "{a:[i:1],b:i:2}",
       11},
  });
}

// For a bad type byte or a non-string key, the position counts bytes up to and including that
// byte: 3 for the fixext that is the third byte of {0x92, 0x01, 0xd4}. For a truncated number or
// payload, it counts the bytes before the field: 5 for a str 32 whose four length bytes end there.
// In every case here consumed equals the position.
TEST(MsgpackReaderTest, Errors) {
  RunCases({
      {"unused type byte", {0xc1}, "Invalid MessagePack data at position 1.", 1},
      {"ext 8", {0xc7}, "Invalid MessagePack data at position 1.", 1},
      {"ext 32", {0xc9, 0x00}, "Invalid MessagePack data at position 1.", 1},
      {"fixext 1 inside an array",
       {0x92, 0x01, 0xd4, 0x01, 0x02},
       "Invalid MessagePack data at position 3.",
       3},
      {"fixext 16", {0xd8}, "Invalid MessagePack data at position 1.", 1},
      {"integer key",
       {0x81, 0x01, 0x02},
       "Invalid MessagePack data at position 2. Map keys must be strings.",
       2},
      {"nil key",
       {0x81, 0xc0, 0x02},
       "Invalid MessagePack data at position 2. Map keys must be strings.",
       2},
      {"map key",
       {0x91, 0x81, 0x80, 0x02},
       "Invalid MessagePack data at position 3. Map keys must be strings.",
       3},
      {"uint 8 truncated",
       {0xcc},
       "Invalid MessagePack data. 8-bit integer value at position 1 is truncated.",
       1},
      {"uint 16 truncated",
       {0xcd, 0x01},
       "Invalid MessagePack data. 16-bit integer value at position 1 is truncated.",
       1},
      {"int 32 truncated",
       {0x91, 0xd2, 0, 0, 0},
       "Invalid MessagePack data. 32-bit integer value at position 2 is truncated.",
       2},
      {"float 32 truncated",
       {0xca, 0x3f},
       "Invalid MessagePack data. 32-bit integer value at position 1 is truncated.",
       1},
      {"float 64 truncated",
       {0xcb, 0, 0, 0, 0, 0, 0, 0},
       "Invalid MessagePack data. 64-bit integer value at position 1 is truncated.",
       1},
      {"str 8 length truncated",
       {0xd9},
       "Invalid MessagePack data. 8-bit integer value at position 1 is truncated.",
       1},
      {"array 16 count truncated",
       {0xdc, 0x00},
       "Invalid MessagePack data. 16-bit integer value at position 1 is truncated.",
       1},
      {"map 32 count truncated",
       {0xdf, 0, 0, 0},
       "Invalid MessagePack data. 32-bit integer value at position 1 is truncated.",
       1},
      {"key length truncated",
       {0x81, 0xda, 0x00},
       "Invalid MessagePack data. 16-bit integer value at position 2 is truncated.",
       2},
      {"fixstr truncated",
       {0xa3, 'a', 'b'},
       "Invalid MessagePack data. String of size 3 at position 1 is truncated.",
       1},
      {"str 32 of 4 GiB",
       {0xdb, 0xff, 0xff, 0xff, 0xff, 'a'},
       "Invalid MessagePack data. String of size 4294967295 at position 5 is truncated.",
       5},
      {"key truncated",
       {0x81, 0xa2, 'k'},
       "Invalid MessagePack data. String of size 2 at position 2 is truncated.",
       2},
      {"bin truncated",
       {0xc4, 0x02, 0x01},
       "Invalid MessagePack data. Raw bytes of size 2 at position 2 are truncated.",
       2},
      {"bin 32 of 4 GiB",
       {0xc6, 0xff, 0xff, 0xff, 0xff},
       "Invalid MessagePack data. Raw bytes of size 4294967295 at position 5 are truncated.",
       5},
  });
}

// The expected positions fit one bound B plus the failing type byte. One-byte fixarray headers
// give B + 1. Two-byte steps of a fixmap and its empty key give 2B + 1. Five-byte array 32 headers
// give 5B + 1. Hence 513, 1025 and 2561.
TEST(MsgpackReaderTest, NestingBound) {
  const Bytes deepest = Repeat(0x91, kMaxReaderNesting);
  // Only the opening is compared, since the full dump is kMaxReaderNesting levels of brackets.
  EXPECT_EQ(Read(deepest).text.substr(0, 4), "[[[[");

  RunCases({
      {"array too deep", Repeat(0x91, kMaxReaderNesting + 1),
       "Invalid MessagePack data at position 513. Nesting is too deep.", 513},
      {"map too deep",
       Concat({[] {
                 Bytes b;
                 // Each level is a one-pair fixmap whose key is the empty fixstr, so the array 16
                 // header appended after them opens level kMaxReaderNesting + 1.
                 for (size_t i = 0; i < kMaxReaderNesting; ++i) b.insert(b.end(), {0x81, 0xa0});
                 return b;
               }(),
               {0xdc, 0x00, 0x01}}),
       "Invalid MessagePack data at position 1025. Nesting is too deep.", 1025},
      // A megabyte of nested arrays stops at the bound instead of building them all.
      {"a megabyte of array 32 headers", Repeat(0xdd, 1 << 20),
       "Invalid MessagePack data at position 2561. Nesting is too deep.", 2561},
      {"a megabyte of one-element arrays", Repeat(0x91, 1 << 20),
       "Invalid MessagePack data at position 513. Nesting is too deep.", 513},
  });
}

// Containers announce counts the input may end short of; the room reserved for them must
// stay small next to the input, whatever they announce.
TEST(MsgpackReaderTest, ShortContainersKeepLittleRoom) {
  // A str 32 announcing 2^20 bytes, followed by exactly that many, so the string completes and
  // ends the input.
  const Bytes longText = Concat({{0xdb, 0x00, 0x10, 0x00, 0x00}, Repeat('a', 1 << 20)});
  const struct {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"array announcing 2^32 - 1, one long string",
       Concat({{0xdd, 0xff, 0xff, 0xff, 0xff}, longText})},
      {"map announcing 2^32 - 1, one long string",
       Concat({{0xdf, 0xff, 0xff, 0xff, 0xff, 0xa1, 'a'}, longText})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Allocated minus released bytes over the call measures what result still holds when after is
    // taken, not the peak during the read.
    const MemoryCounters before = ReadMemoryCounters();
    BindingResult result;
    size_t consumed = 0;
    ReadMsgpack(result, consumed, c.bytes.data(), c.bytes.size());
    ASSERT_TRUE(result.ok()) << result.ErrorText();
    // Despite the announced 2^32 - 1, the array gets one element, or the map one member.
    EXPECT_EQ(result.value().size(), 1u);
    const MemoryCounters after = ReadMemoryCounters();
    const uint64_t inUse = (after.bytesAllocated - before.bytesAllocated) -
                           (after.bytesReleased - before.bytesReleased);
    // Allows about the input's size plus 64 KiB, far less than room for 2^32 - 1 items would take.
    EXPECT_LT(inUse, c.bytes.size() + 64 * 1024);
  }
}

// The map had read a: 1 before the unused type byte at position 7. The failed value keeps only an
// error member, not the partial map, and consumed stops at that byte.
TEST(MsgpackReaderTest, FailureLeavesOnlyTheError) {
  BindingResult result;
  size_t consumed = 0;
  const Bytes bytes = {0x82, 0xa1, 'a', 0x01, 0xa1, 'b', 0xc1};
  ReadMsgpack(result, consumed, bytes);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(Dump(result.value()), R"({error:"Invalid MessagePack data at position 7."})");
  EXPECT_EQ(consumed, 7u);
}

// A result that has already failed keeps its earlier error, nothing is read, and consumed is set
// to 0 although it started at 99.
TEST(MsgpackReaderTest, FailedResultStaysFailed) {
  BindingResult result;
  result.Fail("earlier");
  size_t consumed = 99;
  const Bytes bytes = {0x01};
  ReadMsgpack(result, consumed, bytes);
  EXPECT_EQ(result.ErrorText(), "earlier");
  EXPECT_EQ(consumed, 0u);
}

}  // namespace
}  // namespace mau
