#include "binding/value/binding_value.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <stdexcept>
#include <utility>

namespace mau {

namespace binding_value_internal {

// Chains containers that wait to be destroyed; see DestroyContainers.
struct PendingLink {
  PendingLink* next = nullptr;
};

// Marks a container block in the context's bulk storage, which a reader built: it is never
// freed on its own (a bulk structure's value block neither).
constexpr uint32_t kBulkBlock = 0x80000000u;

// The elements follow the header in the same block; a collection that outgrows its block
// moves to a larger one, header and all.
struct CollectionHeader : PendingLink {
  uint32_t size = 0;
  uint32_t capacityBits = 0;  // the capacity, with kBulkBlock
  uint32_t capacity() const noexcept { return capacityBits & ~kBulkBlock; }
  bool bulk() const noexcept { return (capacityBits & kBulkBlock) != 0; }
  BindingValue* items() noexcept;
};

constexpr size_t kItemsOffset = (sizeof(CollectionHeader) + alignof(BindingValue) - 1) /
                                alignof(BindingValue) * alignof(BindingValue);

inline BindingValue* CollectionHeader::items() noexcept {
  return reinterpret_cast<BindingValue*>(reinterpret_cast<unsigned char*>(this) + kItemsOffset);
}

// The member entries follow the header in the same block: sorted by name in [0, sorted)
// (the main run), and those that arrived out of order in a large structure sorted again in
// [sorted, size) (the recent run). A structure built whole by a reader keeps its member
// values after its first entries, in its bulk block, where they stay when the entries move
// to a larger block (MemberEntry::kInBlock); other member values have a slot each.
struct StructureHeader : PendingLink {
  uint32_t size = 0;
  uint32_t capacityBits = 0;  // the capacity, with kBulkBlock
  uint32_t sorted = 0;
  uint32_t capacity() const noexcept { return capacityBits & ~kBulkBlock; }
  bool bulk() const noexcept { return (capacityBits & kBulkBlock) != 0; }
  MemberEntry* items() noexcept;
};

constexpr size_t kEntriesOffset = (sizeof(StructureHeader) + alignof(MemberEntry) - 1) /
                                  alignof(MemberEntry) * alignof(MemberEntry);

inline MemberEntry* StructureHeader::items() noexcept {
  return reinterpret_cast<MemberEntry*>(reinterpret_cast<unsigned char*>(this) + kEntriesOffset);
}

// The byte count; the bytes follow the header.
struct BlobHeader {
  uint32_t size;
  uint8_t* bytes() noexcept { return reinterpret_cast<uint8_t*>(this + 1); }
};

}  // namespace binding_value_internal

using namespace binding_value_internal;

namespace {

constexpr size_t kMaxElements = 0x0FFFFFFF;
// The first block of a collection or structure fills the largest small slot.
constexpr uint32_t kFirstCapacity =
    static_cast<uint32_t>((SlotPools::kLargestSmallSlot - kItemsOffset) / sizeof(BindingValue));
constexpr uint32_t kFirstMemberCapacity =
    static_cast<uint32_t>((SlotPools::kLargestSmallSlot - kEntriesOffset) / sizeof(MemberEntry));
static_assert(kFirstCapacity > 0 && kFirstMemberCapacity > 0);
// Up to this many members a lookup scans them instead of searching.
constexpr uint32_t kScannedMembers = 8;
// Up to this many members a structure keeps a single run: an insertion moves few entries.
constexpr uint32_t kSingleRunMembers = 32;
// Runs of up to this many members are sorted by insertion.
constexpr uint32_t kInsertionSortedMembers = 16;

constinit const BindingValue kSharedEmptyValue;

size_t CollectionBlockSize(uint32_t capacity) {
  return kItemsOffset + size_t{capacity} * sizeof(BindingValue);
}

size_t StructureBlockSize(uint32_t capacity) {
  return kEntriesOffset + size_t{capacity} * sizeof(MemberEntry);
}

// The length at which the recent run merges into the main one: about the square root of
// the member count, so that insertions into the recent run and merges cost about the same.
uint32_t RecentRunLimit(uint32_t size) {
  uint32_t limit = kSingleRunMembers;
  while (uint64_t{limit} * limit < size) limit *= 2;
  return limit;
}

void MoveEntries(MemberEntry* to, const MemberEntry* from, size_t count) noexcept {
  if (count != 0) std::memmove(static_cast<void*>(to), from, count * sizeof(MemberEntry));
}

// The position of name among member names: its key first, then its text.
struct NameProbe {
  explicit NameProbe(std::string_view text) : name(text), key(TextOrderKey(text)) {}
  bool After(const char* member) const noexcept {
    const uint32_t memberKey = StoredTextKey(member);
    if (memberKey != key) return memberKey < key;
    return NameBefore(StoredTextView(member), name);
  }
  bool Names(const char* member) const noexcept {
    return StoredTextKey(member) == key && StoredTextView(member) == name;
  }
  std::string_view name;
  uint32_t key;
};

// The first entry of [first, first + count) whose name is not before name.
MemberEntry* LowerBound(MemberEntry* first, uint32_t count, const NameProbe& name) noexcept {
  while (count > 0) {
    const uint32_t half = count / 2;
    if (name.After(first[half].name)) {
      first += half + 1;
      count -= half + 1;
    } else {
      count = half;
    }
  }
  return first;
}

// The few members of a record are compared in turn, most of them by their key alone.
MemberEntry* FindEntry(StructureHeader* header, std::string_view text) noexcept {
  const NameProbe name(text);
  MemberEntry* const items = header->items();
  if (header->size <= kScannedMembers) {
    for (uint32_t i = 0; i < header->size; ++i) {
      if (name.Names(items[i].name)) return &items[i];
    }
    return nullptr;
  }
  MemberEntry* const mainEnd = items + header->sorted;
  MemberEntry* entry = LowerBound(items, header->sorted, name);
  if (entry != mainEnd && name.Names(entry->name)) return entry;
  MemberEntry* const end = items + header->size;
  entry = LowerBound(mainEnd, header->size - header->sorted, name);
  return entry != end && name.Names(entry->name) ? entry : nullptr;
}

// Merges the recent run into the main run, in place, with a copy of the recent run aside.
// From the back, each recent entry finds its place in the main run by binary search and
// the main entries after it move up as one block: a merge compares names about
// recent * log(size) times and moves each entry once.
void MergeRuns(BindingValueContext* context, StructureHeader* header) {
  const uint32_t recent = header->size - header->sorted;
  if (recent == 0) return;
  const size_t bytes = size_t{recent} * sizeof(MemberEntry);
  auto* aside = static_cast<MemberEntry*>(context->Allocate(bytes));
  MemberEntry* items = header->items();
  MoveEntries(aside, items + header->sorted, recent);
  uint32_t unplaced = header->sorted;  // main entries [0, unplaced) have not moved yet
  size_t free = header->size;          // entries from here on are placed
  for (uint32_t j = recent; j-- > 0;) {
    const NameProbe name(StoredTextView(aside[j].name));
    const auto at = static_cast<uint32_t>(LowerBound(items, unplaced, name) - items);
    const uint32_t after = unplaced - at;
    free -= after;
    MoveEntries(&items[free], &items[at], after);
    unplaced = at;
    items[--free] = aside[j];
  }
  context->Free(aside, bytes);
  header->sorted = header->size;
}

// A member waiting to be sorted by a builder: its name's order key and its place among the
// members as they came.
struct SortRecord {
  uint32_t key;
  uint32_t index;
};

// Orders sort records by their names: the keys first, the whole names when the keys are
// equal. Equal names are not before one another, so a stable sort keeps them as they came.
struct RecordBefore {
  const char* const* names;
  bool operator()(const SortRecord& a, const SortRecord& b) const noexcept {
    if (a.key != b.key) return a.key < b.key;
    const char* x = names[a.index];
    const char* y = names[b.index];
    return x != y && NameBefore(StoredTextView(x), StoredTextView(y));
  }
};

// Whether two member names are the same text.
bool SameName(const char* a, const char* b) noexcept {
  return a == b || (StoredTextKey(a) == StoredTextKey(b) && StoredTextView(a) == StoredTextView(b));
}

void InsertionSort(SortRecord* records, size_t count, RecordBefore before) noexcept {
  for (size_t i = 1; i < count; ++i) {
    const SortRecord record = records[i];
    size_t j = i;
    for (; j > 0 && before(record, records[j - 1]); --j) records[j] = records[j - 1];
    records[j] = record;
  }
}

// Sorts count records stably: runs of kInsertionSortedMembers by insertion, then merges of
// doubling width between records and scratch (count records), so that even the largest
// structure needs no block of its own to be sorted.
// Records in order already, as many documents write their members, are left at once.
void StableSort(SortRecord* records, size_t count, SortRecord* scratch,
                RecordBefore before) noexcept {
  size_t ordered = 1;
  while (ordered < count && !before(records[ordered], records[ordered - 1])) ++ordered;
  if (ordered >= count) return;
  for (size_t run = 0; run < count; run += kInsertionSortedMembers) {
    InsertionSort(records + run, std::min<size_t>(kInsertionSortedMembers, count - run), before);
  }
  if (count <= kInsertionSortedMembers) return;
  SortRecord* from = records;
  SortRecord* to = scratch;
  for (size_t width = kInsertionSortedMembers; width < count; width *= 2) {
    for (size_t left = 0; left < count; left += 2 * width) {
      const size_t middle = std::min(left + width, count);
      const size_t right = std::min(left + 2 * width, count);
      size_t i = left;
      size_t j = middle;
      size_t k = left;
      while (i < middle && j < right) to[k++] = before(from[j], from[i]) ? from[j++] : from[i++];
      while (i < middle) to[k++] = from[i++];
      while (j < right) to[k++] = from[j++];
    }
    std::swap(from, to);
  }
  if (from != records) std::memcpy(records, from, count * sizeof(SortRecord));
}

size_t BlobBlockSize(size_t size) { return sizeof(BlobHeader) + size; }

// A container's block moved to one of newSize bytes: a block in bulk storage is copied and
// left where it is, unused; any other is reallocated.
void* MoveBlock(BindingValueContext* context, void* block, bool bulk, size_t oldSize,
                size_t newSize) {
  if (!bulk) return context->Reallocate(block, oldSize, newSize);
  void* moved = context->Allocate(newSize);
  std::memcpy(moved, block, oldSize);
  return moved;
}

[[noreturn]] void ThrowTooManyElements() {
  throw std::length_error("BindingValue collection longer than 0x0FFFFFFF elements");
}

// The most items a reader's container may have: 0x0FFFFFFF, and what a block of a 32-bit
// address space can hold.
constexpr size_t kMaxBuiltItems =
    std::min<size_t>(kMaxElements, (SIZE_MAX - 64) / (sizeof(MemberEntry) + sizeof(BindingValue)));

// The capacity a container grows to when it needs room for needed items: twice its
// capacity, first items at first, at most 0x0FFFFFFF.
uint32_t GrownCapacity(uint32_t capacity, size_t needed, uint32_t first) {
  if (needed > kMaxElements) ThrowTooManyElements();
  size_t grown = capacity != 0 ? size_t{capacity} * 2 : first;
  if (grown < needed) grown = needed;
  if (grown > kMaxElements) grown = kMaxElements;
  return static_cast<uint32_t>(grown);
}

}  // namespace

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
  payload_.boolean = value;
}

BindingValue::BindingValue(double value) noexcept
    : word_(kOwnsContextBit | KindBits(BindingValueKind::Float)) {
  payload_.f64 = value;
}

BindingValue::BindingValue(std::string_view text) { SetString(text); }

BindingValue::BindingValue(const char* text) {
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
    delete context_();
    throw;
  }
}

BindingValue::BindingValue(BindingValue&& other) {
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
  if ((reinterpret_cast<uintptr_t>(context) & ~kContextMask) != 0) {
    delete context;  // an address the value cannot hold; no supported target has one
    throw std::bad_alloc();
  }
  word_ |= reinterpret_cast<uintptr_t>(context);
  return context;
}

// ---------------------------------------------------------------- release

void BindingValue::ReleasePayload() noexcept {
  switch (kind_()) {
    case BindingValueKind::String:
      if (HasInlineText()) {
        word_ &= ~(kInlineBits | kContextMask);
      } else {
        context_()->ReleaseText(payload_.text);
      }
      break;
    case BindingValueKind::Blob:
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
        context->ReleaseText(items[i].name);
        detach(*items[i].value());
        if (!items[i].inBlock()) context->Free(items[i].value(), sizeof(BindingValue));
      }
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
  unsigned char bytes[16] = {};
  if (!text.empty()) std::memcpy(bytes, text.data(), text.size());  // an empty view may be null
  if (kind_() >= BindingValueKind::String) ReleasePayload();
  uint64_t low;
  std::memcpy(&payload_, bytes, sizeof payload_);
  std::memcpy(&low, bytes + 8, sizeof low);
  word_ = (word_ & kOwnsContextBit) | (low & kContextMask) | KindBits(BindingValueKind::String) |
          kInlineTextBit | uint64_t{text.size()} << kInlineLengthShift;
}

void BindingValue::SetBlob(std::span<const uint8_t> bytes) {
  if (bytes.size() >= UINT32_MAX - sizeof(BlobHeader)) throw std::length_error("blob too long");
  BindingValueContext* context = EnsureContext();
  auto* header = static_cast<BlobHeader*>(context->Allocate(BlobBlockSize(bytes.size())));
  header->size = static_cast<uint32_t>(bytes.size());
  if (!bytes.empty()) std::memcpy(header->bytes(), bytes.data(), bytes.size());
  SetScalar(BindingValueKind::Blob, Payload{.blob = header});
}

void BindingValue::SetEnum(BindingEnumPair value) {
  BindingValueContext* context = EnsureContext();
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
      const double t = std::trunc(payload_.f64);
      if (t >= -9223372036854775808.0 && t < 9223372036854775808.0) {
        return static_cast<uint64_t>(static_cast<int64_t>(t));
      }
      if (t >= 0 && t < 18446744073709551616.0) return static_cast<uint64_t>(t);
      return fallback;  // NaN, infinities and everything beyond 64 bits
    }
    case BindingValueKind::String:
      return std::strtoull(AsCString(), nullptr, 0);
    case BindingValueKind::Enum:
      return static_cast<uint64_t>(static_cast<int64_t>(payload_.enumPair->value));
    default:
      return fallback;
  }
}

// ---------------------------------------------------------------- collections

CollectionHeader* BindingValue::MakeCollection() {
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
  header = static_cast<CollectionHeader*>(MoveBlock(context_(), header, header->bulk(),
                                                    CollectionBlockSize(header->capacity()),
                                                    CollectionBlockSize(capacity)));
  header->capacityBits = capacity;
  payload_.collection = header;
}

void BindingValue::Reserve(size_t count) {
  if (count > kMaxElements) ThrowTooManyElements();
  EnsureCollection();
  if (count > payload_.collection->capacity()) GrowCollection(count);
}

BindingValue& BindingValue::AppendElement() {
  EnsureCollection();
  CollectionHeader* header = payload_.collection;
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

// ---------------------------------------------------------------- structures

StructureHeader* BindingValue::MakeStructure() {
  BindingValueContext* context = EnsureContext();
  auto* header =
      new (context->Allocate(StructureBlockSize(kFirstMemberCapacity))) StructureHeader();
  header->capacityBits = kFirstMemberCapacity;
  payload_.structure = header;
  SetKindBits(BindingValueKind::Structure);
  return header;
}

BindingValue& BindingValue::EnsureStructure() {
  if (kind_() != BindingValueKind::Structure) {
    ReleasePayload();
    MakeStructure();
  }
  return *this;
}

// Entries hold no pointers into themselves or their header, so they move with their bytes.
// Values in a bulk block stay there, and so do their entries' marks.
void BindingValue::GrowMembers(size_t needed) {
  StructureHeader* header = payload_.structure;
  const uint32_t capacity = GrownCapacity(header->capacity(), needed, kFirstMemberCapacity);
  header = static_cast<StructureHeader*>(MoveBlock(context_(), header, header->bulk(),
                                                   StructureBlockSize(header->capacity()),
                                                   StructureBlockSize(capacity)));
  header->capacityBits = capacity;
  payload_.structure = header;
}

void BindingValue::ReserveMembers(size_t count) {
  if (count > kMaxElements) ThrowTooManyElements();
  EnsureStructure();
  if (count > payload_.structure->capacity()) GrowMembers(count);
}

const BindingValue& BindingValue::Member(std::string_view name) const noexcept {
  if (kind_() != BindingValueKind::Structure) return kSharedEmptyValue;
  const MemberEntry* entry = FindEntry(payload_.structure, name);
  return entry != nullptr ? *entry->value() : kSharedEmptyValue;
}

bool BindingValue::HasMember(std::string_view name) const noexcept {
  return kind_() == BindingValueKind::Structure && FindEntry(payload_.structure, name) != nullptr;
}

// The name is interned first (before a non-structure is released: the name may be this
// value's own text, which is copied aside when it is held inline); its entry then
// identifies an existing member by address.
BindingValue& BindingValue::MemberForWriting(std::string_view name) {
  char aside[kInlineText];
  const std::string_view kept = OutsideInlineText(name, aside);  // before EnsureContext
  return MemberForKey(EnsureContext()->InternName(kept));
}

BindingValue& BindingValue::MemberForWriting(std::string_view name, uint32_t nameHash) {
  char aside[kInlineText];
  const std::string_view kept = OutsideInlineText(name, aside);  // before EnsureContext
  return MemberForKey(EnsureContext()->InternName(kept, nameHash));
}

std::string_view BindingValue::CopyInlineTextAside(std::string_view text, char* aside) const {
  const auto at = reinterpret_cast<uintptr_t>(text.data());
  const auto inlineAt = reinterpret_cast<uintptr_t>(InlineText());
  if (at - inlineAt >= sizeof(BindingValue)) return text;
  std::memcpy(aside, text.data(), text.size());  // a part of the inline text: short
  return {aside, text.size()};
}

// Destroys a member's value and releases its name; the entry itself stays for the caller.
void BindingValue::DropMember(const MemberEntry& entry) noexcept {
  BindingValueContext* context = context_();
  entry.value()->~BindingValue();
  if (!entry.inBlock()) context->Free(entry.value(), sizeof(BindingValue));
  context->ReleaseText(entry.name);
}

// Takes over one reference to key. Names arriving in ascending order (copies, sorted input)
// are appended without a search; others are inserted in place in a small structure, or
// into the recent run of a large one.
BindingValue& BindingValue::MemberForKey(InternedString* key) {
  BindingValueContext* const context = EnsureContext();
  const char* const text = key->c_str();
  try {
    EnsureStructure();
    StructureHeader* header = payload_.structure;
    MemberEntry* items = header->items();
    uint32_t index = header->size;
    bool joinsMainRun = true;
    if (header->sorted != header->size ||
        (header->size != 0 && !NameTextBefore(items[header->size - 1].name, text))) {
      const NameProbe name(key->view());
      MemberEntry* const mainEnd = items + header->sorted;
      MemberEntry* entry = LowerBound(items, header->sorted, name);
      if (entry != mainEnd && name.Names(entry->name)) {
        context->Release(key);
        return *entry->value();
      }
      MemberEntry* recent = LowerBound(mainEnd, header->size - header->sorted, name);
      if (recent != items + header->size && name.Names(recent->name)) {
        context->Release(key);
        return *recent->value();
      }
      if (header->sorted == header->size && header->size <= kSingleRunMembers) {
        index = static_cast<uint32_t>(entry - items);
      } else if (header->size - header->sorted < RecentRunLimit(header->size)) {
        index = static_cast<uint32_t>(recent - items);
        joinsMainRun = false;
      } else {
        MergeRuns(context, header);
        joinsMainRun = false;  // the name starts a new recent run at the end
      }
    }
    if (header->size == header->capacity()) {
      GrowMembers(size_t{header->size} + 1);
      header = payload_.structure;
      items = header->items();
    }
    auto* value =
        new (context->Allocate(sizeof(BindingValue))) BindingValue(SharedContextTag{}, context);
    MemberEntry* slot = items + index;
    MoveEntries(slot + 1, slot, header->size - index);
    *slot = {text, reinterpret_cast<uintptr_t>(value)};
    ++header->size;
    if (joinsMainRun) ++header->sorted;
    return *value;
  } catch (...) {
    context->Release(key);
    throw;
  }
}

bool BindingValue::RemoveMember(std::string_view name) noexcept {
  if (kind_() != BindingValueKind::Structure) return false;
  StructureHeader* header = payload_.structure;
  MemberEntry* entry = FindEntry(header, name);
  if (entry == nullptr) return false;
  const auto index = static_cast<uint32_t>(entry - header->items());
  DropMember(*entry);
  MoveEntries(entry, entry + 1, header->size - index - 1);
  --header->size;
  if (index < header->sorted) --header->sorted;
  return true;
}

BindingMemberRange BindingValue::Members() const noexcept {
  if (kind_() != BindingValueKind::Structure) return {};
  StructureHeader* header = payload_.structure;
  const MemberEntry* items = header->items();
  const MemberEntry* mainEnd = items + header->sorted;
  const MemberEntry* end = items + header->size;
  return {BindingMemberRange::iterator(items, mainEnd, mainEnd, end),
          BindingMemberRange::iterator(mainEnd, mainEnd, end, end)};
}

MutableBindingMemberRange BindingValue::MembersForWriting() noexcept {
  if (kind_() != BindingValueKind::Structure) return {};
  StructureHeader* header = payload_.structure;
  MemberEntry* items = header->items();
  MemberEntry* mainEnd = items + header->sorted;
  MemberEntry* end = items + header->size;
  return {MutableBindingMemberRange::iterator(items, mainEnd, mainEnd, end),
          MutableBindingMemberRange::iterator(mainEnd, mainEnd, end, end)};
}

// ---------------------------------------------------------------- copy and move

// Copies source into this empty value, whose context is set. Interned strings of the same
// context gain a reference; other strings are interned here.
// On an exception this value holds a consistent partial copy, which its owner releases.
void BindingValue::CopyTreeFrom(const BindingValue& source) {
  BindingValueContext* const context = context_();
  switch (source.kind_()) {
    case BindingValueKind::String:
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
      if (from->size > to->capacity()) {
        GrowCollection(from->size);
        to = payload_.collection;
      }
      const BindingValue* fromItems = const_cast<CollectionHeader*>(from)->items();
      BindingValue* const toItems = to->items();
      for (uint32_t i = 0; i < from->size; ++i) {
        BindingValue* element = new (&toItems[i]) BindingValue(SharedContextTag{}, context);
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
        ++to->sorted;
        value->CopyTreeFrom(*from.value());
      }
      return;
    }
    default:
      payload_ = source.payload_;
      SetKindBits(source.kind_());
      return;
  }
}

void BindingValue::TakeContent(BindingValue& node) noexcept {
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
      if (owns_context() && context_() == nullptr && other.size() <= kInlineText) {
        SetInlineText(other.AsString());
        return *this;
      }
      [[fallthrough]];
    case BindingValueKind::Blob:
    case BindingValueKind::Enum:
    case BindingValueKind::Collection:
    case BindingValueKind::Structure: {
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
  if (owns_context() && other.owns_context()) {
    std::swap(payload_, other.payload_);
    std::swap(word_, other.word_);
    return;
  }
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
      for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
        const BindingMember x = *i;
        const BindingMember y = *j;
        if (x.name != y.name || !x.value.Equals(y.value)) return false;
      }
      return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------- building whole

void TreeBuilder::SetOwnedString(BindingValue& target, std::string_view text) {
  const char* copy = target.EnsureContext()->CopyText(text);
  target.SetScalar(BindingValueKind::String, BindingValue::Payload{.text = copy});
}

void TreeBuilder::SetCollection(BindingValue& target, BindingValue* items, size_t count) {
  if (count > kMaxBuiltItems) ThrowTooManyElements();
  const auto capacity = static_cast<uint32_t>(count);
  BindingValueContext* const context = target.context_();
  auto* header = new (context->AllocateBulk(CollectionBlockSize(capacity))) CollectionHeader();
  header->size = capacity;
  header->capacityBits = capacity | kBulkBlock;
  if (count != 0) {
    std::memcpy(static_cast<void*>(header->items()), items, count * sizeof(BindingValue));
  }
  target.payload_.collection = header;
  target.word_ =
      reinterpret_cast<uintptr_t>(context) | BindingValue::KindBits(BindingValueKind::Collection);
}

// One bulk block holds the header, the entries and, after them, the values, all in name
// order. The members are sorted as records in the entries' place (with the values' place
// as scratch); then, from the last down, each entry and its value take their place, over
// records already read. Of a repeated name the earlier members are dropped.
bool TreeBuilder::SetStructure(BindingValue& target, const char* const* names, BindingValue* values,
                               size_t count) {
  static_assert(
      sizeof(SortRecord) <= sizeof(MemberEntry) && sizeof(SortRecord) <= sizeof(BindingValue),
      "records sort in the entries' place with the values' place as scratch");
  static_assert(kEntriesOffset % alignof(BindingValue) == 0 &&
                sizeof(MemberEntry) % alignof(BindingValue) == 0);
  BindingValueContext* const context = target.context_();
  void* block;
  try {
    if (count > kMaxBuiltItems) ThrowTooManyElements();
    block = context->AllocateBulk(StructureBlockSize(static_cast<uint32_t>(count)) +
                                  count * sizeof(BindingValue));
  } catch (...) {
    for (size_t i = 0; i < count; ++i) context->ReleaseText(names[i]);
    throw;
  }
  const auto capacity = static_cast<uint32_t>(count);
  auto* header = new (block) StructureHeader();
  header->capacityBits = capacity | kBulkBlock;
  MemberEntry* const items = header->items();
  auto* memberValues = reinterpret_cast<BindingValue*>(items + count);
  uint32_t kept = capacity;
  if (count != 0) {
    auto* records = reinterpret_cast<SortRecord*>(items);
    for (uint32_t i = 0; i < capacity; ++i) records[i] = {StoredTextKey(names[i]), i};
    StableSort(records, count, reinterpret_cast<SortRecord*>(memberValues), RecordBefore{names});
    bool repeated = false;
    uint32_t laterKey = 0;
    for (size_t k = count; k-- > 0;) {
      const SortRecord record = records[k];
      std::memcpy(static_cast<void*>(&memberValues[k]), &values[record.index],
                  sizeof(BindingValue));
      items[k] = {names[record.index],
                  reinterpret_cast<uintptr_t>(&memberValues[k]) | MemberEntry::kInBlock};
      if (k + 1 < count && record.key == laterKey) {
        repeated |= SameName(items[k + 1].name, items[k].name);
      }
      laterKey = record.key;
    }
    if (repeated) {
      kept = 0;
      for (size_t i = 0; i < count; ++i) {
        if (i + 1 < count && SameName(items[i + 1].name, items[i].name)) {
          items[i].value()->ReleasePayload();
          context->ReleaseText(items[i].name);
          continue;
        }
        items[kept++] = items[i];
      }
    }
  }
  header->size = kept;
  header->sorted = kept;
  target.payload_.structure = header;
  target.word_ =
      reinterpret_cast<uintptr_t>(context) | BindingValue::KindBits(BindingValueKind::Structure);
  return kept != count;
}

}  // namespace mau
