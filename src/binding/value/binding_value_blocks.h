// The blocks behind a BindingValue's collections, structures and blobs: their headers and
// layout, their sizes and how a container's block grows. Shared by the value itself
// (binding_value.cpp), its member index (binding_value_members.cpp) and the tree builder
// (tree_builder.cpp); nothing outside the value uses it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "binding/value/binding_value.h"
#include "binding/value/binding_value_context.h"

namespace mau::binding_value_internal {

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

// The most elements of a collection and members of a structure.
inline constexpr size_t kMaxElements = 0x0FFFFFFF;

inline size_t CollectionBlockSize(uint32_t capacity) {
  return kItemsOffset + size_t{capacity} * sizeof(BindingValue);
}

inline size_t StructureBlockSize(uint32_t capacity) {
  return kEntriesOffset + size_t{capacity} * sizeof(MemberEntry);
}

inline size_t BlobBlockSize(size_t size) { return sizeof(BlobHeader) + size; }

// A container's block moved to one of newSize bytes: a block in bulk storage is copied and
// left where it is, unused; any other is reallocated.
inline void* MoveBlock(BindingValueContext* context, void* block, bool bulk, size_t oldSize,
                       size_t newSize) {
  if (!bulk) return context->Reallocate(block, oldSize, newSize);
  void* moved = context->Allocate(newSize);
  std::memcpy(moved, block, oldSize);
  return moved;
}

[[noreturn]] inline void ThrowTooManyElements() {
  throw std::length_error("BindingValue collection longer than 0x0FFFFFFF elements");
}

// The capacity a container grows to when it needs room for needed items: twice its
// capacity, first items at first, at most 0x0FFFFFFF.
inline uint32_t GrownCapacity(uint32_t capacity, size_t needed, uint32_t first) {
  if (needed > kMaxElements) ThrowTooManyElements();
  size_t grown = capacity != 0 ? size_t{capacity} * 2 : first;
  if (grown < needed) grown = needed;
  if (grown > kMaxElements) grown = kMaxElements;
  return static_cast<uint32_t>(grown);
}

// The value read for a missing element or member (SharedEmptyValue).
extern const BindingValue kSharedEmptyValue;

}  // namespace mau::binding_value_internal
