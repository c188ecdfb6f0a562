#include "binding/value/tree_builder.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "binding/value/binding_value_blocks.h"

namespace mau::binding_value_internal {

namespace {

// Runs of up to this many members are sorted by insertion.
constexpr uint32_t kInsertionSortedMembers = 16;

// The most items a reader's container may have: 0x0FFFFFFF, and what a block of a 32-bit
// address space can hold.
constexpr size_t kMaxBuiltItems =
    std::min<size_t>(kMaxElements, (SIZE_MAX - 64) / (sizeof(MemberEntry) + sizeof(BindingValue)));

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

}  // namespace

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

}  // namespace mau::binding_value_internal
