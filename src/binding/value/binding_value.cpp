/*
 * Implements BindingValue, a tagged value whose word_ packs the kind, an owns-context bit and a
 * BindingValueContext pointer, beside a payload union. A root value owns its context. Nodes inside
 * its tree are built with SharedContextTag and take strings, blobs, enum pairs and container
 * blocks from that same context, so deleting the root's context frees the whole tree at once. A
 * root without a context keeps short strings inline in the payload and the word's context bits,
 * and scalars need no storage. Copies are built in a scratch node of the target's context and
 * installed only when complete; moves between roots swap the raw words.
 */
#include "binding/value/binding_value.h"

#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <stdexcept>
#include <utility>

#include "binding/value/binding_value_blocks.h"

// The value itself: construction, release, scalars, reads, collections, copies, moves and
// comparison. Structures and their member index are in binding_value_members.cpp; the
// readers' way of building a tree whole is in tree_builder.cpp.
namespace mau {

namespace binding_value_internal {

// Constant-initialized, so it exists before any dynamic initializer runs. Element returns it for
// every out-of-range or non-collection read, so it must never be written through.
constinit const BindingValue kSharedEmptyValue;

}  // namespace binding_value_internal

using namespace binding_value_internal;

namespace {

// The first block of a collection fills the largest small slot.
constexpr uint32_t kFirstCapacity =
    static_cast<uint32_t>((SlotPools::kLargestSmallSlot - kItemsOffset) / sizeof(BindingValue));
// Guarantees that the block MakeCollection allocates first holds at least one element.
static_assert(kFirstCapacity > 0);

}  // namespace

// The table is indexed by the kind's numeric code, so its order must follow BindingValueKind's. A
// code past the ten names gives the empty text rather than reading out of bounds.
std::string_view BindingValueKindName(BindingValueKind kind) noexcept {
  static constexpr std::string_view kNames[] = {"empty",      "bool",     "signed", "unsigned",
                                                "float",      "string",   "blob",   "enum",
                                                "collection", "structure"};
  const auto code = static_cast<size_t>(kind);
  return code < std::size(kNames) ? kNames[code] : std::string_view("");
}

const BindingValue& SharedEmptyValue() noexcept { return kSharedEmptyValue; }

// ---------------------------------------------------------------- construction

BindingValue::BindingValue(bool value) noexcept
    : word_(kOwnsContextBit | KindBits(BindingValueKind::Bool)) {
  // A scalar needs no context: the word holds only the owns-context bit and the kind, which makes
  // the value a root with a null context pointer, and the constructor cannot throw.
  payload_.boolean = value;
}

BindingValue::BindingValue(double value) noexcept
    : word_(kOwnsContextBit | KindBits(BindingValueKind::Float)) {
  payload_.f64 = value;
}

BindingValue::BindingValue(std::string_view text) { SetString(text); }

BindingValue::BindingValue(const char* text) {
  // A null pointer is taken as the empty text.
  SetString(text != nullptr ? std::string_view(text) : std::string_view());
}

BindingValue::BindingValue(std::span<const uint8_t> bytes) { SetBlob(bytes); }

BindingValue::BindingValue(BindingEnumPair value) { SetEnum(value); }

// A copy that fails part way leaves no context behind: the destructor of a value whose
// constructor throws never runs.
BindingValue::BindingValue(const BindingValue& other) {
  try {
    *this = other;
  } catch (...) {
    // The context, if the failed assignment created one, owns every block of the partial copy, so
    // deleting it frees them all. It is null when nothing was allocated.
    delete context_();
    throw;
  }
}

BindingValue::BindingValue(BindingValue&& other) {
  // A root's payload and word move bit for bit, and the source is left with only the owns-context
  // bit set. A node's storage belongs to another tree's context and cannot be taken, so it is
  // deep-copied and the source is reset. That branch is why this constructor may throw.
  if (other.owns_context()) {
    payload_ = other.payload_;
    word_ = other.word_;
    other.payload_.u64 = 0;
    other.word_ = kOwnsContextBit;
  } else {
    *this = other;
    other.Reset();
  }
}

BindingValue::~BindingValue() {
  BindingValueContext* context = context_();
  // A node sharing a context, and a root that never made one, give their payload back one piece at
  // a time. A root with a context skips that work because deleting the context frees every block.
  if (!owns_context() || context == nullptr) {
    ReleasePayload();
    return;
  }
  // The whole tree goes with its context, which gives back every page and heap block.
  delete context;
}

// A string held inline goes first: every caller replaces the payload, and copies any text
// of its own that it still needs.
BindingValueContext* BindingValue::CreateContext() {
  if (HasInlineText()) ReleasePayload();
  auto* context = new BindingValueContext();
  // The context pointer shares word_ with the flag and kind bits, so its address must fit wholly
  // inside kContextMask.
  if ((reinterpret_cast<uintptr_t>(context) & ~kContextMask) != 0) {
    delete context;  // an address the value cannot hold; no supported target has one
    throw std::bad_alloc();
  }
  // OR-ing is correct only because the context bits are zero here. Inline text also uses those
  // bits, which is why it was released first.
  word_ |= reinterpret_cast<uintptr_t>(context);
  return context;
}

// ---------------------------------------------------------------- release

void BindingValue::ReleasePayload() noexcept {
  switch (kind_()) {
    case BindingValueKind::String:
      // Inline text lives partly in the context bits, so both the inline flags and those bits are
      // cleared. A stored text loses one reference in its context.
      if (HasInlineText()) {
        word_ &= ~(kInlineBits | kContextMask);
      } else {
        context_()->ReleaseText(payload_.text);
      }
      break;
    case BindingValueKind::Blob:
      // The block size is recomputed from the recorded length and must equal the size SetBlob
      // allocated.
      context_()->Free(payload_.blob, BlobBlockSize(payload_.blob->size));
      break;
    case BindingValueKind::Enum:
      context_()->Free(payload_.enumPair, sizeof(BindingEnumPair));
      break;
    case BindingValueKind::Collection:
    case BindingValueKind::Structure:
      DestroyContainers(context_(), *this);
      break;
    default:
      break;
  }
  // The owns-context bit and a real context pointer survive, so a node stays attached to its tree
  // and a root keeps its context for reuse.
  SetKindBits(BindingValueKind::Empty);
  payload_.u64 = 0;
}

// Destroys a container and everything below it without recursion: each container met
// inside the one being destroyed is pushed on one of two lists, of collections and of
// structures, threaded through the containers' own headers, so the walk needs neither
// stack nor heap, whatever the depth.
void BindingValue::DestroyContainers(BindingValueContext* context, BindingValue& root) noexcept {
  PendingLink* collections = nullptr;
  PendingLink* structures = nullptr;
  // detach empties a value at once. A container's header is pushed on its list through the
  // header's next field, and any other kind releases its payload immediately.
  auto detach = [&collections, &structures](BindingValue& value) {
    const BindingValueKind kind = value.kind_();
    if (kind == BindingValueKind::Collection) {
      value.payload_.collection->next = collections;
      collections = value.payload_.collection;
    } else if (kind == BindingValueKind::Structure) {
      value.payload_.structure->next = structures;
      structures = value.payload_.structure;
    } else {
      value.ReleasePayload();
      return;
    }
    value.SetKindBits(BindingValueKind::Empty);
    value.payload_.u64 = 0;
  };
  detach(root);
  while (collections != nullptr || structures != nullptr) {
    if (structures != nullptr) {
      auto* header = static_cast<StructureHeader*>(structures);
      structures = header->next;
      MemberEntry* const items = header->items();
      for (uint32_t i = 0; i < header->size; ++i) {
        // Every member name is a counted text. A member value lives either inside the structure
        // block or in its own block of sizeof(BindingValue), which is freed here after its content
        // has been detached.
        context->ReleaseText(items[i].name);
        detach(*items[i].value());
        if (!items[i].inBlock()) context->Free(items[i].value(), sizeof(BindingValue));
      }
      // A bulk header's block is not freed here; only its contents are released.
      if (header->bulk()) continue;
      const uint32_t capacity = header->capacity();
      header->~StructureHeader();
      context->Free(header, StructureBlockSize(capacity));
    } else {
      auto* header = static_cast<CollectionHeader*>(collections);
      collections = header->next;
      BindingValue* const items = header->items();
      for (uint32_t i = 0; i < header->size; ++i) detach(items[i]);
      if (header->bulk()) continue;
      const uint32_t capacity = header->capacity();
      header->~CollectionHeader();
      context->Free(header, CollectionBlockSize(capacity));
    }
  }
}

void BindingValue::Reset() noexcept { ReleasePayload(); }

// ---------------------------------------------------------------- scalars

// The new payload is made before the old one is released, so the argument may point into
// this value's own storage (a text held inline is short, and copied first).
void BindingValue::SetString(std::string_view text) {
  // Only a root without a context may store text inline, because a node's context bits hold its
  // context pointer. A root that already has a context interns its text there.
  if (text.size() <= kInlineText && owns_context() && context_() == nullptr) {
    SetInlineText(text);
    return;
  }
  InternedString* entry = EnsureContext()->Intern(text);
  SetScalar(BindingValueKind::String, Payload{.text = entry->c_str()});
}

void BindingValue::SetInlineText(std::string_view text) noexcept {
  static_assert(std::endian::native == std::endian::little,
                "an inline text runs from the payload into the word's low bytes");
  // The text is copied to a local buffer first because it may point into this value's own inline
  // storage, which the release below clears. Unused bytes stay zero.
  unsigned char bytes[16] = {};
  if (!text.empty()) std::memcpy(bytes, text.data(), text.size());  // an empty view may be null
  // Only kinds from String onwards hold storage to release; the scalar kinds before it carry
  // nothing.
  if (kind_() >= BindingValueKind::String) ReleasePayload();
  uint64_t low;
  std::memcpy(&payload_, bytes, sizeof payload_);
  std::memcpy(&low, bytes + 8, sizeof low);
  // The first eight text bytes fill the payload and the next ones fill the word's context bits.
  // The kind, the inline flag and the length at kInlineLengthShift are added, while the
  // owns-context bit is kept.
  word_ = (word_ & kOwnsContextBit) | (low & kContextMask) | KindBits(BindingValueKind::String) |
          kInlineTextBit | uint64_t{text.size()} << kInlineLengthShift;
}

void BindingValue::SetBlob(std::span<const uint8_t> bytes) {
  // The bound keeps both the 32-bit size field and the block size with its header within 32 bits.
  if (bytes.size() >= UINT32_MAX - sizeof(BlobHeader)) throw std::length_error("blob too long");
  BindingValueContext* context = EnsureContext();
  auto* header = static_cast<BlobHeader*>(context->Allocate(BlobBlockSize(bytes.size())));
  header->size = static_cast<uint32_t>(bytes.size());
  // An empty span may carry a null pointer, which memcpy must not receive.
  if (!bytes.empty()) std::memcpy(header->bytes(), bytes.data(), bytes.size());
  SetScalar(BindingValueKind::Blob, Payload{.blob = header});
}

void BindingValue::SetEnum(BindingEnumPair value) {
  BindingValueContext* context = EnsureContext();
  // The pair is built in place in a context block. ReleasePayload later returns that block with
  // Free and runs no destructor.
  auto* pair = new (context->Allocate(sizeof(BindingEnumPair))) BindingEnumPair(value);
  SetScalar(BindingValueKind::Enum, Payload{.enumPair = pair});
}

BindingValue& BindingValue::operator=(bool value) noexcept {
  SetBool(value);
  return *this;
}

BindingValue& BindingValue::operator=(double value) noexcept {
  SetDouble(value);
  return *this;
}

BindingValue& BindingValue::operator=(BindingEnumPair value) {
  SetEnum(value);
  return *this;
}

BindingValue& BindingValue::operator=(std::string_view text) {
  SetString(text);
  return *this;
}

// ---------------------------------------------------------------- reads

size_t BindingValue::size() const noexcept {
  // Strings count bytes and containers count entries. Every other non-empty kind counts as 1.
  switch (kind_()) {
    case BindingValueKind::Empty:
      return 0;
    case BindingValueKind::String:
      return HasInlineText() ? InlineTextLength() : StoredTextLength(payload_.text);
    case BindingValueKind::Blob:
      return payload_.blob->size;
    case BindingValueKind::Collection:
      return payload_.collection->size;
    case BindingValueKind::Structure:
      return payload_.structure->size;
    default:
      return 1;
  }
}

bool BindingValue::AsBool(bool fallback) const noexcept {
  return kind_() == BindingValueKind::Bool ? payload_.boolean : fallback;
}

// No conversion is made between kinds: an Unsigned 5 read with AsSigned gives the fallback.
// ReadUInt64Lenient is the converting reader.
int64_t BindingValue::AsSigned(int64_t fallback) const noexcept {
  return kind_() == BindingValueKind::Signed ? payload_.i64 : fallback;
}

uint64_t BindingValue::AsUnsigned(uint64_t fallback) const noexcept {
  return kind_() == BindingValueKind::Unsigned ? payload_.u64 : fallback;
}

double BindingValue::AsDouble(double fallback) const noexcept {
  return kind_() == BindingValueKind::Float ? payload_.f64 : fallback;
}

std::string_view BindingValue::AsString() const noexcept {
  if (kind_() != BindingValueKind::String) return std::string_view("");
  if (HasInlineText()) return {InlineText(), InlineTextLength()};
  return {payload_.text, StoredTextLength(payload_.text)};
}

const char* BindingValue::AsCString() const noexcept {
  // An inline text's pointer points into this value itself and stays valid only while the value is
  // unchanged.
  if (kind_() != BindingValueKind::String) return "";
  return HasInlineText() ? InlineText() : payload_.text;
}

std::span<const uint8_t> BindingValue::AsBlob() const noexcept {
  if (kind_() != BindingValueKind::Blob) return {};
  return {payload_.blob->bytes(), payload_.blob->size};
}

BindingEnumPair BindingValue::AsEnum() const noexcept {
  return kind_() == BindingValueKind::Enum ? *payload_.enumPair : BindingEnumPair{};
}

uint64_t BindingValue::ReadUInt64Lenient(uint64_t fallback) const noexcept {
  switch (kind_()) {
    case BindingValueKind::Bool:
      return payload_.boolean ? 1 : 0;
    case BindingValueKind::Signed:
      return static_cast<uint64_t>(payload_.i64);
    case BindingValueKind::Unsigned:
      return payload_.u64;
    case BindingValueKind::Float: {
      // The bounds are -2^63 inclusive and 2^63 exclusive, both exactly representable. A negative
      // value wraps through int64, so -3.7 truncates to -3 and gives 2^64 - 3.
      const double t = std::trunc(payload_.f64);
      if (t >= -9223372036854775808.0 && t < 9223372036854775808.0) {
        return static_cast<uint64_t>(static_cast<int64_t>(t));
      }
      // Values from 2^63 up to just under 2^64, such as 1e19, convert directly. NaN fails every
      // comparison and falls through to the fallback.
      if (t >= 0 && t < 18446744073709551616.0) return static_cast<uint64_t>(t);
      return fallback;  // NaN, infinities and everything beyond 64 bits
    }
    case BindingValueKind::String:
      // Base 0 accepts a 0x prefix or a leading 0 for octal, so "0x10" gives 16 and "010" gives 8.
      // Text that is not a number gives 0, not the fallback, and "-1" wraps to UINT64_MAX.
      return std::strtoull(AsCString(), nullptr, 0);
    case BindingValueKind::Enum:
      // The enum value is sign-extended before the unsigned cast.
      return static_cast<uint64_t>(static_cast<int64_t>(payload_.enumPair->value));
    default:
      return fallback;
  }
}

// ---------------------------------------------------------------- collections

CollectionHeader* BindingValue::MakeCollection() {
  // Nothing is released here. Callers either release the old payload first (EnsureCollection) or
  // start from an empty node (CopyTreeFrom).
  BindingValueContext* context = EnsureContext();
  auto* header = new (context->Allocate(CollectionBlockSize(kFirstCapacity))) CollectionHeader();
  header->capacityBits = kFirstCapacity;
  payload_.collection = header;
  SetKindBits(BindingValueKind::Collection);
  return header;
}

BindingValue& BindingValue::EnsureCollection() {
  if (kind_() != BindingValueKind::Collection) {
    ReleasePayload();
    MakeCollection();
  }
  return *this;
}

// Elements hold no pointers into themselves, so they move with their bytes.
void BindingValue::GrowCollection(size_t needed) {
  CollectionHeader* header = payload_.collection;
  const uint32_t capacity = GrownCapacity(header->capacity(), needed, kFirstCapacity);
  // Header and items move to a block sized for the new capacity, so references to elements taken
  // before the call no longer hold.
  header = static_cast<CollectionHeader*>(MoveBlock(context_(), header, header->bulk(),
                                                    CollectionBlockSize(header->capacity()),
                                                    CollectionBlockSize(capacity)));
  header->capacityBits = capacity;
  payload_.collection = header;
}

void BindingValue::Reserve(size_t count) {
  if (count > kMaxElements) ThrowTooManyElements();
  // Any value that is not a collection, including a string or a structure, is released and turned
  // into an empty collection, even for a count of 0.
  EnsureCollection();
  if (count > payload_.collection->capacity()) GrowCollection(count);
}

BindingValue& BindingValue::AppendElement() {
  EnsureCollection();
  CollectionHeader* header = payload_.collection;
  // With size equal to capacity, for example 4 of 4, the block grows to fit at least 5 elements.
  // The header pointer is then read again because it moved.
  if (header->size == header->capacity()) {
    GrowCollection(size_t{header->size} + 1);
    header = payload_.collection;
  }
  BindingValue* element =
      new (&header->items()[header->size]) BindingValue(SharedContextTag{}, context_());
  ++header->size;
  return *element;
}

const BindingValue& BindingValue::Element(size_t index) const noexcept {
  if (kind_() != BindingValueKind::Collection || index >= payload_.collection->size) {
    return kSharedEmptyValue;
  }
  return payload_.collection->items()[index];
}

BindingValue& BindingValue::ElementForWriting(size_t index) {
  if (index >= kMaxElements) ThrowTooManyElements();
  EnsureCollection();
  CollectionHeader* header = payload_.collection;
  // Writing past the end creates every missing element as empty. With size 2 and index 5, elements
  // 2 through 5 are built and size becomes 6.
  if (index >= header->size) {
    if (index >= header->capacity()) {
      GrowCollection(index + 1);
      header = payload_.collection;
    }
    BindingValue* const items = header->items();
    while (header->size <= index) {
      new (&items[header->size]) BindingValue(SharedContextTag{}, context_());
      ++header->size;
    }
  }
  return header->items()[index];
}

void BindingValue::TruncateElements(size_t count) noexcept {
  if (kind_() != BindingValueKind::Collection) return;
  CollectionHeader* header = payload_.collection;
  BindingValue* const items = header->items();
  while (header->size > count) items[--header->size].ReleasePayload();
}

std::span<const BindingValue> BindingValue::Elements() const noexcept {
  if (kind_() != BindingValueKind::Collection) return {};
  return {payload_.collection->items(), payload_.collection->size};
}

std::span<BindingValue> BindingValue::ElementsForWriting() noexcept {
  if (kind_() != BindingValueKind::Collection) return {};
  return {payload_.collection->items(), payload_.collection->size};
}

// ---------------------------------------------------------------- copy and move

// Copies source into this empty value, whose context is set. Interned strings of the same
// context gain a reference; other strings are interned here.
// On an exception this value holds a consistent partial copy, which its owner releases.
void BindingValue::CopyTreeFrom(const BindingValue& source) {
  BindingValueContext* const context = context_();
  switch (source.kind_()) {
    case BindingValueKind::String:
      // An inline source has no stored entry, so its text is interned here. A stored text goes
      // through CopyText, which can reuse it when both share a context.
      payload_.text = source.HasInlineText()
                          ? context->Intern(source.AsString())->c_str()
                          : CopyText(source.context_(), context, source.payload_.text, false);
      SetKindBits(BindingValueKind::String);
      return;
    case BindingValueKind::Blob:
      SetBlob(source.AsBlob());
      return;
    case BindingValueKind::Enum:
      SetEnum(*source.payload_.enumPair);
      return;
    case BindingValueKind::Collection: {
      const CollectionHeader* from = source.payload_.collection;
      CollectionHeader* to = MakeCollection();
      // The block is grown once, up front, so it never moves while elements are copied into it.
      if (from->size > to->capacity()) {
        GrowCollection(from->size);
        to = payload_.collection;
      }
      const BindingValue* fromItems = const_cast<CollectionHeader*>(from)->items();
      BindingValue* const toItems = to->items();
      for (uint32_t i = 0; i < from->size; ++i) {
        BindingValue* element = new (&toItems[i]) BindingValue(SharedContextTag{}, context);
        // The size grows before the element's copy, so an element that throws part way is still
        // counted and is released with the rest by the owner.
        ++to->size;
        element->CopyTreeFrom(fromItems[i]);
      }
      return;
    }
    case BindingValueKind::Structure: {
      const uint32_t count = source.payload_.structure->size;
      StructureHeader* to = MakeStructure();
      if (count > to->capacity()) {
        GrowMembers(count);
        to = payload_.structure;
      }
      MemberEntry* const toItems = to->items();
      const BindingMemberRange members = source.Members();
      for (auto it = members.begin(); it != members.end(); ++it) {
        const MemberEntry& from = it.entry();
        // The name is made before the value block. If that allocation throws, the name's reference
        // is released so that none leaks.
        const char* name = CopyText(source.context_(), context, from.name, true);
        BindingValue* value;
        try {
          value = new (context->Allocate(sizeof(BindingValue)))
              BindingValue(SharedContextTag{}, context);
        } catch (...) {
          context->ReleaseText(name);
          throw;
        }
        toItems[to->size] = {name, reinterpret_cast<uintptr_t>(value)};
        ++to->size;
        // Every copied entry is counted as sorted: the copy takes its entries as already in index
        // order, in the order Members() yields them.
        ++to->sorted;
        value->CopyTreeFrom(*from.value());
      }
      return;
    }
    default:
      // Empty, bool and numeric kinds have no storage, so their payload bits are copied as they
      // are.
      payload_ = source.payload_;
      SetKindBits(source.kind_());
      return;
  }
}

void BindingValue::TakeContent(BindingValue& node) noexcept {
  // Only payload and kind move; both words keep their context bits. Callers pass a node of the
  // same context, since the blocks stay where they are.
  payload_ = node.payload_;
  SetKindBits(node.kind_());
  node.payload_.u64 = 0;
  node.SetKindBits(BindingValueKind::Empty);
}

// A stored text of from for a value or member name of to: within one context the same text,
// with one more reference when interned (a copy stays as long as its context); interned
// in to otherwise.
const char* BindingValue::CopyText(const BindingValueContext* from, BindingValueContext* to,
                                   const char* text, bool isName) {
  // Copied texts carry no reference count and live as long as their context. Interned ones gain a
  // reference when shared, or are re-interned in the target with their stored hash so they need
  // not be hashed again.
  const bool copied = IsCopiedText(text);
  if (from == to) {
    if (!copied) BindingValueContext::Retain(InternedString::FromText(text));
    return text;
  }
  const std::string_view view = StoredTextView(text);
  if (copied) return (isName ? to->InternName(view) : to->Intern(view))->c_str();
  const uint32_t hash = InternedString::FromText(text)->hash;
  return (isName ? to->InternName(view, hash) : to->Intern(view, hash))->c_str();
}

void BindingValue::InstallFrom(BindingValue& node) noexcept {
  ReleasePayload();
  TakeContent(node);
}

// The copy is built in a scratch node of this value's context and installed only when
// complete, so the source may lie inside this value's own tree. A short string comes inline
// into a free-standing value without a context.
BindingValue& BindingValue::operator=(const BindingValue& other) {
  if (this == &other) return *this;
  switch (other.kind_()) {
    case BindingValueKind::String:
      // Inline storage is only possible in a root without a context; every other string copy goes
      // through a scratch node.
      if (owns_context() && context_() == nullptr && other.size() <= kInlineText) {
        SetInlineText(other.AsString());
        return *this;
      }
      [[fallthrough]];
    case BindingValueKind::Blob:
    case BindingValueKind::Enum:
    case BindingValueKind::Collection:
    case BindingValueKind::Structure: {
      // The scratch node does not own the context, so if the copy throws its destructor releases
      // the partial copy and this value keeps its old content.
      BindingValue node(SharedContextTag{}, EnsureContext());
      node.CopyTreeFrom(other);
      InstallFrom(node);
      return *this;
    }
    default:
      SetScalar(other.kind_(), other.payload_);
      return *this;
  }
}

BindingValue& BindingValue::operator=(BindingValue&& other) {
  MoveFrom(other);
  return *this;
}

void BindingValue::MoveFrom(BindingValue& other) {
  if (this == &other) return;
  // Two roots just swap, so this value's old content moves into other and dies with it.
  if (owns_context() && other.owns_context()) {
    std::swap(payload_, other.payload_);
    std::swap(word_, other.word_);
    return;
  }
  // A value from the same context is taken without copying through a scratch node, because its
  // blocks are already in the right place.
  if (context_() != nullptr && context_() == other.context_()) {
    BindingValue node(SharedContextTag{}, context_());
    node.TakeContent(other);
    InstallFrom(node);
    return;
  }
  *this = other;
  other.Reset();
}

void BindingValue::Swap(BindingValue& other) {
  if (this == &other) return;
  // Between roots the swap in MoveFrom exchanges both values directly. Otherwise three deep copies
  // are made through a saved copy.
  if (owns_context() && other.owns_context()) {
    MoveFrom(other);
    return;
  }
  BindingValue saved(*this);
  *this = other;
  other = saved;
}

// ---------------------------------------------------------------- comparison

bool BindingValue::Equals(const BindingValue& other) const noexcept {
  // Kinds must match exactly, so Signed 1 and Unsigned 1 are unequal.
  if (kind_() != other.kind_()) return false;
  switch (kind_()) {
    case BindingValueKind::Empty:
      return true;
    case BindingValueKind::Bool:
      return payload_.boolean == other.payload_.boolean;
    case BindingValueKind::Signed:
      return payload_.i64 == other.payload_.i64;
    case BindingValueKind::Unsigned:
      return payload_.u64 == other.payload_.u64;
    case BindingValueKind::Float:
      // This is IEEE comparison: NaN never equals itself, while 0.0 equals -0.0.
      return payload_.f64 == other.payload_.f64;
    case BindingValueKind::String:
      return AsString() == other.AsString();
    case BindingValueKind::Blob: {
      const auto a = AsBlob();
      const auto b = other.AsBlob();
      return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
    }
    case BindingValueKind::Enum: {
      const BindingEnumPair a = *payload_.enumPair;
      const BindingEnumPair b = *other.payload_.enumPair;
      // Only the value and the type's id are compared, and a null type counts as id 0.
      const uint32_t aId = a.type != nullptr ? a.type->id : 0;
      const uint32_t bId = b.type != nullptr ? b.type->id : 0;
      return a.value == b.value && aId == bId;
    }
    case BindingValueKind::Collection: {
      const auto a = Elements();
      const auto b = other.Elements();
      if (a.size() != b.size()) return false;
      for (size_t i = 0; i < a.size(); ++i) {
        if (!a[i].Equals(b[i])) return false;
      }
      return true;
    }
    case BindingValueKind::Structure: {
      if (payload_.structure->size != other.payload_.structure->size) return false;
      const BindingMemberRange a = Members();
      const BindingMemberRange b = other.Members();
      // Members are compared pairwise, name and value, in the order Members() yields them. The
      // equal sizes checked above keep both iterators in step.
      for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
        const BindingMember x = *i;
        const BindingMember y = *j;
        if (x.name != y.name || !x.value.Equals(y.value)) return false;
      }
      return true;
    }
  }
  // Only kinds outside the cases listed above reach this line.
  return false;
}

}  // namespace mau
