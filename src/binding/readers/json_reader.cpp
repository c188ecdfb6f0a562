#include "binding/readers/json_reader.h"

#include <rapidjson/encodings.h>
#include <rapidjson/error/error.h>
#include <rapidjson/reader.h>
#include <rapidjson/stream.h>

#if defined(__SSE2__)
#  include <emmintrin.h>
#endif

#include <bit>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>

#include "binding/readers/json_number.h"
#include "binding/readers/reader_cells.h"
#include "binding/readers/reader_limits.h"
#include "binding/value/tree_builder.h"
#include "platform/alloc_hooks.h"
#include "platform/format.h"

namespace mau {

namespace {

using binding_value_internal::TreeBuilder;

// rapidjson's reader copies each string into a stack of its own; that stack lives on the
// allocation hooks like every other heap block.
class ReaderStackAllocator {
 public:
  static const bool kNeedFree = true;
  void* Malloc(size_t size) {
    if (size == 0) return nullptr;
    void* block = HookAllocate(size);
    if (block == nullptr) throw std::bad_alloc();
    return block;
  }
  void* Realloc(void* block, size_t, size_t newSize) {
    if (newSize == 0) {
      HookRelease(block);
      return nullptr;
    }
    void* grown = block != nullptr ? HookReallocate(block, newSize) : HookAllocate(newSize);
    if (grown == nullptr) throw std::bad_alloc();
    return grown;
  }
  static void Free(void* block) { HookRelease(block); }
};

using JsonReader =
    rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, ReaderStackAllocator>;

// The text up to its first NUL: JSON strings may carry "\u0000", BindingValue strings end
// there.
std::string_view UpToNul(const char* text, rapidjson::SizeType length) {
  const void* nul = std::memchr(text, 0, length);
  return {text, nul != nullptr ? static_cast<size_t>(static_cast<const char*>(nul) - text)
                               : static_cast<size_t>(length)};
}

// The text's bytes as rapidjson's StringStream and InsituStringStream read them, with the
// end of the text known, so that whitespace is skipped a word at a time: pretty-printed
// documents are mostly indentation. rapidjson's reader finds SkipWhitespace for these
// streams by their type; everything else it reads byte by byte as ever.
struct ReadStream {
  using Ch = char;
  ReadStream(const char* text, const char* end) : src_(text), head_(text), end_(end) {}
  Ch Peek() const { return *src_; }
  Ch Take() { return *src_++; }
  size_t Tell() const { return static_cast<size_t>(src_ - head_); }
  Ch* PutBegin() { return nullptr; }  // never written: the reader copies strings
  void Put(Ch) {}
  void Flush() {}
  size_t PutEnd(Ch*) { return 0; }

  const Ch* src_;
  const Ch* head_;
  const Ch* end_;  // the text's terminating NUL
};

// Read and decoded in place, as InsituStringStream.
struct InPlaceStream {
  using Ch = char;
  InPlaceStream(char* text, const char* end) : src_(text), dst_(nullptr), head_(text), end_(end) {}
  Ch Peek() const { return *src_; }
  Ch Take() { return *src_++; }
  size_t Tell() const { return static_cast<size_t>(src_ - head_); }
  void Put(Ch c) { *dst_++ = c; }
  Ch* PutBegin() { return dst_ = src_; }
  size_t PutEnd(Ch* begin) { return static_cast<size_t>(dst_ - begin); }
  void Flush() {}
  Ch* Push(size_t count) {
    Ch* begin = dst_;
    dst_ += count;
    return begin;
  }
  void Pop(size_t count) { dst_ -= count; }

  Ch* src_;
  Ch* dst_;
  Ch* head_;
  const Ch* end_;  // the text's terminating NUL
};

bool IsJsonWhitespace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// The high bit of each byte of word that is JSON whitespace (space, tab, line feed,
// carriage return), the others clear.
uint64_t WhitespaceBytes(uint64_t word) {
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  const auto zeroBytes = [](uint64_t x) { return ~(((x & kLow7) + kLow7) | x | kLow7); };
  return zeroBytes(word ^ (kOnes * ' ')) | zeroBytes(word ^ (kOnes * '\n')) |
         zeroBytes(word ^ (kOnes * '\r')) | zeroBytes(word ^ (kOnes * '\t'));
}

// The first byte after p, which is whitespace, that is not; end holds a NUL. Most gaps are
// a byte or two; longer runs go eight bytes at a time while eight bytes remain.
[[gnu::noinline]] const char* SkipJsonWhitespace(const char* p, const char* end) {
  static_assert(std::endian::native == std::endian::little, "the first byte is the lowest");
  ++p;
  if (!IsJsonWhitespace(*p)) return p;
#if defined(__SSE2__)
  // Sixteen bytes at a time where the target has SSE2 (x86-64 always does).
  while (end - p >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i gap = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(' ')),
                                                  _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n'))),
                                     _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\r')),
                                                  _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\t'))));
    const auto other = static_cast<unsigned>(~_mm_movemask_epi8(gap) & 0xFFFF);
    if (other != 0) return p + std::countr_zero(other);
    p += 16;
  }
#endif
  while (end - p >= 8) {
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
    const uint64_t other = ~WhitespaceBytes(word) & 0x8080808080808080ull;
    if (other != 0) return p + (std::countr_zero(other) >> 3);
    p += 8;
  }
  while (IsJsonWhitespace(*p)) ++p;
  return p;
}

// Compact text has no gap at most places the reader looks for one.
inline void SkipWhitespace(ReadStream& stream) {
  if (IsJsonWhitespace(*stream.src_)) stream.src_ = SkipJsonWhitespace(stream.src_, stream.end_);
}

inline void SkipWhitespace(InPlaceStream& stream) {
  if (IsJsonWhitespace(*stream.src_)) {
    stream.src_ = const_cast<char*>(SkipJsonWhitespace(stream.src_, stream.end_));
  }
}

}  // namespace
}  // namespace mau

namespace rapidjson {
// Like rapidjson's own string streams: the reader works on a local copy of the position.
template <>
struct StreamTraits<mau::ReadStream> {
  enum { copyOptimization = 1 };
};
template <>
struct StreamTraits<mau::InPlaceStream> {
  enum { copyOptimization = 1 };
};
}  // namespace rapidjson

namespace mau {
namespace {

// Whether a string that rapidjson has just read may hold a NUL: only one written as an
// escape can. rapidjson reads a string through a copy of its stream, so the stream still
// stands on the string's opening quote when the string is handed over. Read from a text
// that stays as it is, a string without escapes is as long as its source and its closing
// quote follows it there (inside a string a quote always follows a backslash); a string
// decoded in place has overwritten its source, so there the whole text is searched for an
// escaped NUL once.
class EscapeTest {
 public:
  EscapeTest(std::string_view document, bool inPlace)
      : source_(document.data()),
        inPlace_(inPlace),
        documentMayHoldNul_(inPlace && MayEscapeNul(document)) {}
  bool MayHoldNul(size_t length, size_t position) const {
    if (inPlace_) return documentMayHoldNul_;
    if (source_[position] != '"') return true;  // not on the opening quote: search the text
    const char* close = source_ + position + 1 + length;
    return *close != '"' || (length != 0 && close[-1] == '\\');
  }

 private:
  static bool MayEscapeNul(std::string_view document) {
    return document.find("\\u0000") != std::string_view::npos;
  }

  const char* source_;
  bool inPlace_;
  bool documentMayHoldNul_;
};

// Builds the value from rapidjson's events the way a document is read: a value is made
// on a stack once it is complete, and a container once its last item is, from the items
// above it on the stack (binding_value_internal::TreeBuilder). Member names wait on a
// stack of their own. An object's members are sorted when it ends, where a repeated name
// keeps its last value. Whatever a failed parse leaves on the stacks belongs to the
// context, which goes with the unfinished value.
template <typename Stream>
class ValueBuilder {
 public:
  ValueBuilder(BindingValue& root, Stream& stream, EscapeTest escapes)
      : root_(root), context_(TreeBuilder::ContextOf(root)), stream_(stream), escapes_(escapes) {}

  bool Null() {
    TreeBuilder::Make(values_.Push(), context_);
    return true;
  }
  bool Bool(bool value) {
    TreeBuilder::Make(values_.Push(), context_, value);
    return true;
  }
  bool Int(int value) {
    TreeBuilder::Make(values_.Push(), context_, int64_t{value});
    return true;
  }
  bool Uint(unsigned value) {
    TreeBuilder::Make(values_.Push(), context_, uint64_t{value});
    return true;
  }
  bool Int64(int64_t value) {
    TreeBuilder::Make(values_.Push(), context_, value);
    return true;
  }
  bool Uint64(uint64_t value) {
    TreeBuilder::Make(values_.Push(), context_, value);
    return true;
  }
  bool Double(double value) {
    TreeBuilder::Make(values_.Push(), context_, value);
    return true;
  }
  void Number(const JsonNumber& number) {
    switch (number.kind) {
      case JsonNumber::Kind::Signed:
        Int64(number.i64);
        break;
      case JsonNumber::Kind::Unsigned:
        Uint64(number.u64);
        break;
      default:
        Double(number.f64);
        break;
    }
  }
  bool RawNumber(const char*, rapidjson::SizeType, bool) { return false; }  // not requested
  bool String(const char* text, rapidjson::SizeType length, bool) {
    TreeBuilder::Make(values_.Push(), context_, Text(text, length));
    return true;
  }
  bool StartObject() { return Open(); }
  bool Key(const char* text, rapidjson::SizeType length, bool) {
    *static_cast<const char**>(names_.Push()) = context_->CopyText(Text(text, length));
    return true;
  }
  bool EndObject(rapidjson::SizeType) {
    const OpenContainer& open =
        open_[--depth_];  // read field by field, as in the MessagePack reader
    const size_t count = values_.size() - open.values;
    if (count == 0) TreeBuilder::Make(values_.Push(), context_);
    TreeBuilder::SetStructure(*values_.at(open.values), names_.at(open.names),
                              values_.at(open.values), count);
    values_.Shrink(open.values + 1);
    names_.Shrink(open.names);
    return true;
  }
  bool StartArray() { return Open(); }
  bool EndArray(rapidjson::SizeType) {
    const OpenContainer& open =
        open_[--depth_];  // read field by field, as in the MessagePack reader
    const size_t count = values_.size() - open.values;
    if (count == 0) TreeBuilder::Make(values_.Push(), context_);
    TreeBuilder::SetCollection(*values_.at(open.values), values_.at(open.values), count);
    values_.Shrink(open.values + 1);
    return true;
  }

  // After a successful parse: the one value left on the stack becomes the root's.
  void Finish() { TreeBuilder::Install(root_, *values_.at(0)); }

 private:
  struct OpenContainer {
    uint32_t values;  // the container's first item on the value stack
    uint32_t names;   // its first member name on the name stack
  };

  std::string_view Text(const char* text, rapidjson::SizeType length) const {
    return escapes_.MayHoldNul(length, stream_.Tell()) ? UpToNul(text, length)
                                                       : std::string_view(text, length);
  }

  bool Open() {
    if (depth_ == kMaxReaderNesting) return false;
    open_[depth_++] = {static_cast<uint32_t>(values_.size()), static_cast<uint32_t>(names_.size())};
    return true;
  }

  BindingValue& root_;
  BindingValueContext* context_;
  Stream& stream_;  // its Tell() is not const for every stream
  EscapeTest escapes_;
  size_t depth_ = 0;
  OpenContainer open_[kMaxReaderNesting];  // [0, depth_) are open
  CellStack<BindingValue, 512> values_;
  CellStack<const char*, 256> names_;
};

// Reads the number at the stream's position into the builder; false with rapidjson's
// error code and offset when it is not one.
template <typename Stream>
bool TakeNumber(Stream& stream, ValueBuilder<Stream>& builder, rapidjson::ParseErrorCode& code,
                size_t& offset) {
  JsonNumber number;
  ReadJsonNumber(stream.src_, stream.end_, number);
  if (number.kind == JsonNumber::Kind::Error) {
    code = static_cast<rapidjson::ParseErrorCode>(number.error);
    offset = static_cast<size_t>(number.end - stream.head_);
    return false;
  }
  builder.Number(number);
  stream.src_ += number.end - stream.src_;
  return true;
}

}  // namespace
}  // namespace mau

#if RAPIDJSON_64BIT
namespace rapidjson {
// On 64-bit targets the reader's numbers come from ReadJsonNumber, which reads them as
// rapidjson's own ParseNumber does there, a run of digits at a time. Only the reader's
// own streams and builder are specialized; on 32-bit targets rapidjson reads them.
template <>
template <>
void GenericReader<UTF8<>, UTF8<>, mau::ReaderStackAllocator>::ParseNumber<
    kParseDefaultFlags, mau::ReadStream, mau::ValueBuilder<mau::ReadStream>>(
    mau::ReadStream& stream, mau::ValueBuilder<mau::ReadStream>& builder) {
  ParseErrorCode code;
  size_t offset;
  if (!mau::TakeNumber(stream, builder, code, offset)) SetParseError(code, offset);
}
template <>
template <>
void GenericReader<UTF8<>, UTF8<>, mau::ReaderStackAllocator>::ParseNumber<
    kParseInsituFlag, mau::InPlaceStream, mau::ValueBuilder<mau::InPlaceStream>>(
    mau::InPlaceStream& stream, mau::ValueBuilder<mau::InPlaceStream>& builder) {
  ParseErrorCode code;
  size_t offset;
  if (!mau::TakeNumber(stream, builder, code, offset)) SetParseError(code, offset);
}
}  // namespace rapidjson
#endif

namespace mau {
namespace {

void Fail(BindingResult& result, unsigned code, size_t offset) {
  result.Fail(FormatText("Error: %1 at offset %2.", JsonParseErrorText(code), offset));
}

// Parses the text that stream reads. document is that text: up to its first NUL, or whole,
// when a NUL before its end is a character after the root value. skipped bytes (a
// byte-order mark) came before it: offsets count from the start of the caller's text.
template <unsigned kFlags, typename Stream>
void Parse(BindingResult& result, Stream& stream, std::string_view document, bool whole,
           size_t skipped) {
  if (!result.ok()) return;
  BindingValue value;
  ReaderStackAllocator stackAllocator;
  JsonReader reader(&stackAllocator);
  size_t offset = 0;
  try {
    ValueBuilder<Stream> builder(value, stream,
                                 EscapeTest(document, (kFlags & rapidjson::kParseInsituFlag) != 0));
    const rapidjson::ParseResult parsed = reader.Parse<kFlags>(stream, builder);
    if (parsed.IsError()) return Fail(result, parsed.Code(), skipped + parsed.Offset());
    builder.Finish();
    offset = stream.Tell();
  } catch (const std::bad_alloc&) {
    return result.Fail(FormatText("Error: Out of memory. at offset %1.", skipped + stream.Tell()));
  } catch (const std::length_error& e) {
    return result.Fail(FormatText("Error: %1 at offset %2.", e.what(), skipped + stream.Tell()));
  }
  // rapidjson stops at a NUL; inside a string object that NUL is a stray character.
  if (whole && offset < document.size())
    return Fail(result, rapidjson::kParseErrorDocumentRootNotSingular, skipped + offset);
  result.value() = std::move(value);
}

// Editors on Windows start a UTF-8 text with a byte-order mark; one is skipped.
size_t ByteOrderMarkLength(std::string_view document) {
  return document.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
}

// Reads a text it must not change: rapidjson copies each string before decoding it.
void ParseCopying(BindingResult& result, const char* text, std::string_view document, bool whole) {
  const size_t skipped = ByteOrderMarkLength(document);
  ReadStream stream(text + skipped, document.data() + document.size());
  Parse<rapidjson::kParseDefaultFlags>(result, stream, document.substr(skipped), whole, skipped);
}

// Decodes each string where it stands; the text is garbage afterwards.
void ParseInPlace(BindingResult& result, char* text, std::string_view document, bool whole) {
  const size_t skipped = ByteOrderMarkLength(document);
  InPlaceStream stream(text + skipped, document.data() + document.size());
  Parse<rapidjson::kParseInsituFlag>(result, stream, document.substr(skipped), whole, skipped);
}

}  // namespace

std::string_view JsonParseErrorText(unsigned code) noexcept {
  static constexpr std::string_view kTexts[] = {
      "No error.",
      "The document is empty.",
      "The document root must not be followed by other values.",
      "Invalid value.",
      "Missing a name for object member.",
      "Missing a colon after a name of object member.",
      "Missing a comma or '}' after an object member.",
      "Missing a comma or ']' after an array element.",
      "Incorrect hex digit after \\u escape in string.",
      "The surrogate pair in string is invalid.",
      "Invalid escape character in string.",
      "Missing a closing quotation mark in string.",
      "Invalid encoding in string.",
      "Number too big to be stored in double.",
      "Miss fraction part in number.",
      "Miss exponent in number.",
      "Terminate parsing due to Handler error.",
      "Unspecific syntax error.",
  };
  return code < std::size(kTexts) ? kTexts[code] : std::string_view("Unknown error.");
}

void ParseJson(BindingResult& result, const char* text) {
  if (text == nullptr) text = "";
  ParseCopying(result, text, text, false);
}

void ParseJson(BindingResult& result, const std::string& text) {
  ParseCopying(result, text.c_str(), text, true);
}

void ParseJsonInPlace(BindingResult& result, char* text) {
  ParseInPlace(result, text, text, false);
}

void ParseJsonInPlace(BindingResult& result, std::string& text) {
  ParseInPlace(result, text.data(), text, true);
}

}  // namespace mau
