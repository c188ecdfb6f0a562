// BindingValue's structures and their member index: how members are found, inserted in
// name order and merged, and the structure operations built on it. The value's other
// operations are in binding_value.cpp; structures that readers build whole come from
// tree_builder.cpp.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>

#include "binding/value/binding_value.h"
#include "binding/value/binding_value_blocks.h"

namespace mau {

using namespace binding_value_internal;

namespace {

// The first block of a structure fills the largest small slot.
constexpr uint32_t kFirstMemberCapacity =
    static_cast<uint32_t>((SlotPools::kLargestSmallSlot - kEntriesOffset) / sizeof(MemberEntry));
static_assert(kFirstMemberCapacity > 0);
// Up to this many members a lookup scans them instead of searching.
constexpr uint32_t kScannedMembers = 8;
// Up to this many members a structure keeps a single run: an insertion moves few entries.
constexpr uint32_t kSingleRunMembers = 32;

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

}  // namespace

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

}  // namespace mau
