// The storage shared by one BindingValue tree: its interned strings and its slot pools.
//
// The string table stores each distinct text of the tree once, with its FNV-1a hash and a
// reference count; a string value, a structure member's name and a copy of either refer to
// the same entry. The table starts with 8 buckets, doubles when it would hold more entries
// than buckets, and goes back to 8 buckets when its last entry is released. In front of the
// table, two small caches remember recently interned texts, values and member names apart,
// by a cheap hash of their length and outer bytes: names and many values repeat throughout
// a document, and a text found there needs neither its FNV-1a hash nor a walk of the table.
// The caches come into use with the table's kUncachedStrings-th entry, so a context that
// holds a text or two (a call's string argument) never clears their 4 KB.
//
// Blocks up to 1024 bytes come from the context's slot pools (slot_pool.h); larger ones
// from the allocation hooks, each behind a small link that chains the context's heap
// blocks. What a reader builds whole (its containers and the copies of a document's
// strings and member names) comes from bulk storage instead: blocks handed out in order
// from a page, then from whole 64 KiB regions of the page source, kept until the context
// goes. The root value of a tree creates its context when it first needs one and destroys
// it last; destroying a context gives back every slot page, bulk chunk and heap block it
// still holds, so a tree dropped together with its context needs no walk. Threads: one
// thread at a time, like the tree; nothing locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "binding/value/slot_pool.h"

namespace mau {

// The first four bytes of a text as a big-endian number, zero-padded: texts whose keys
// differ are ordered as their keys are (byte-wise, as unsigned characters), so sorting
// member names compares keys first and texts only when the keys are equal.
inline uint32_t TextOrderKey(std::string_view text) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  switch (text.size()) {
    case 0:
      return 0;
    case 1:
      return uint32_t{p[0]} << 24;
    case 2:
      return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16;
    case 3:
      return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8;
    default:
      return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
  }
}

// A text stored by a context is either an interned entry's (InternedString) or a copy of
// its own in the context's bulk storage (BindingValueContext::CopyText). Both keep the
// text's order key and its length in the eight bytes right before the first character and
// a NUL after the last, so string values and member names read them without knowing which
// of the two holds them; the length of a copy carries kCopiedTextBit.
inline constexpr uint32_t kCopiedTextBit = 0x80000000u;
// Texts of this length or more are neither interned nor copied (std::length_error).
inline constexpr size_t kMaxStoredText = kCopiedTextBit;

inline uint32_t StoredTextWord(const char* text, size_t offset) noexcept {
  uint32_t word;
  std::memcpy(&word, text - offset, sizeof word);
  return word;
}
inline uint32_t StoredTextLength(const char* text) noexcept {
  return StoredTextWord(text, 4) & ~kCopiedTextBit;
}
inline uint32_t StoredTextKey(const char* text) noexcept { return StoredTextWord(text, 8); }
inline bool IsCopiedText(const char* text) noexcept {
  return (StoredTextWord(text, 4) & kCopiedTextBit) != 0;
}
inline std::string_view StoredTextView(const char* text) noexcept {
  return {text, StoredTextLength(text)};
}

// One entry of the string table. The text follows the entry, NUL-terminated.
struct InternedString {
  InternedString* next;  // bucket chain
  uint32_t hash;
  uint32_t refs;
  uint32_t key;     // TextOrderKey of the text
  uint32_t length;  // right before the text

  const char* c_str() const noexcept { return reinterpret_cast<const char*>(this + 1); }
  std::string_view view() const noexcept { return {c_str(), length}; }
  static InternedString* FromText(const char* text) noexcept {
    return reinterpret_cast<InternedString*>(const_cast<char*>(text)) - 1;
  }
};
static_assert(offsetof(InternedString, length) + 4 == sizeof(InternedString) &&
                  offsetof(InternedString, key) + 8 == sizeof(InternedString),
              "an entry keeps the key and the length of its text right before it");

class BindingValueContext {
 public:
  static constexpr uint32_t kInitialBuckets = 8;
  static constexpr uint32_t kRecentSlotBits = 8;
  static constexpr uint32_t kRecentSlots = 1u << kRecentSlotBits;  // values
  static constexpr uint32_t kRecentNameSets = kRecentSlots / 2;    // of two names each
  static constexpr uint32_t kUncachedStrings = 8;

  BindingValueContext() noexcept;
  ~BindingValueContext();
  BindingValueContext(const BindingValueContext&) = delete;
  BindingValueContext& operator=(const BindingValueContext&) = delete;

  // The entry of text with one more reference (a new entry with one reference when the
  // text is not interned yet). Throws std::bad_alloc, or std::length_error for a text of
  // kMaxStoredText bytes or more.
  InternedString* Intern(std::string_view text);
  InternedString* Intern(std::string_view text, uint32_t hash);
  // The same for member names, which have a cache of their own: the few names of a
  // document's records recur far more often than its values.
  InternedString* InternName(std::string_view text);
  InternedString* InternName(std::string_view text, uint32_t hash);
  static void Retain(InternedString* entry) noexcept { ++entry->refs; }
  // Drops one reference; the last one removes the entry.
  void Release(InternedString* entry) noexcept;

  // A copy of text in the context's bulk storage, outside the string table: the readers
  // store a document's strings and member names so, since a copy costs less than finding
  // a text in the table. Throws std::bad_alloc, or std::length_error for kMaxStoredText
  // bytes or more.
  const char* CopyText(std::string_view text) {
    const size_t n = text.size();
    if (n > 16) return CopyLongText(text);  // the few longer texts call memcpy
    auto* block = static_cast<unsigned char*>(AllocateBulk(2 * sizeof(uint32_t) + n + 1));
    const auto* from = reinterpret_cast<const unsigned char*>(text.data());
    unsigned char* chars = block + 2 * sizeof(uint32_t);
    if (n >= 8) {
      CopyEnds<uint64_t>(chars, from, n);
    } else if (n >= 4) {
      CopyEnds<uint32_t>(chars, from, n);
    } else {
      for (size_t i = 0; i < n; ++i) chars[i] = from[i];
    }
    chars[n] = 0;
    const uint32_t prefix[2] = {TextOrderKey(text), static_cast<uint32_t>(n) | kCopiedTextBit};
    std::memcpy(block, prefix, sizeof prefix);
    return reinterpret_cast<const char*>(chars);
  }
  // Drops a stored text: one reference to an interned entry; nothing for a copy, which
  // stays until the context goes.
  void ReleaseText(const char* text) noexcept {
    if (!IsCopiedText(text)) Release(InternedString::FromText(text));
  }

  // A block of size bytes, aligned to 8, from the context's bulk storage: memory handed out
  // in order from large chunks and given back only with the context, for what readers
  // build whole. A block above kLargestBulkBlock is a heap block of its own. Throws
  // std::bad_alloc.
  void* AllocateBulk(size_t size) {
    if (size > SIZE_MAX - 7) ThrowOutOfMemory();
    size = (size + 7) & ~size_t{7};
    if (size <= static_cast<size_t>(bulkEnd_ - bulkNext_)) {
      void* block = bulkNext_;
      bulkNext_ += size;
      return block;
    }
    return AllocateBulkSlow(size);
  }
  static constexpr size_t kLargestBulkBlock = 16 * 1024;

  size_t string_count() const noexcept { return stringCount_; }
  size_t bucket_count() const noexcept { return bucketCount_; }

  // A block of size bytes: a slot of the size class for up to 1024 bytes, else a heap block
  // from the allocation hooks. A slot is aligned to the largest power of two (up to 8) that
  // divides its class's size, so a block of sizeof(T) bytes, or of an array of T, suits T.
  // Throws std::bad_alloc.
  void* Allocate(size_t size) {
    if (size > SlotPools::kLargestSlot) return AllocateHeapBlock(size);
    void* block = pools_.Take(size == 0 ? 1 : size);
    if (block == nullptr) ThrowOutOfMemory();
    return block;
  }
  // Resizes a block, keeping the first min(oldSize, newSize) bytes.
  void* Reallocate(void* block, size_t oldSize, size_t newSize);
  void Free(void* block, size_t size) noexcept;

  size_t page_count() const noexcept { return pools_.page_count(); }

 private:
  // Links the heap blocks; it fills the first kHeapLinkBytes of each, so the block handed
  // out keeps the alignment of the hooks' own blocks on every target.
  struct HeapLink {
    HeapLink* prev;
    HeapLink* next;
  };
  static constexpr size_t kHeapLinkBytes = 16;
  static_assert(sizeof(HeapLink) <= kHeapLinkBytes);
  static void* BlockOf(HeapLink* link) noexcept {
    return reinterpret_cast<unsigned char*>(link) + kHeapLinkBytes;
  }
  static HeapLink* LinkOf(void* block) noexcept {
    return reinterpret_cast<HeapLink*>(static_cast<unsigned char*>(block) - kHeapLinkBytes);
  }

  // The start of each chunk of bulk storage: a page from the page source for the first,
  // whole regions after it.
  struct BulkChunk {
    BulkChunk* next;
    bool isRegion;
  };
  static constexpr size_t kBulkChunkHeader = 16;
  static_assert(sizeof(BulkChunk) <= kBulkChunkHeader);

  // Copies n bytes, from one to two words of Word long, with two moves that may overlap.
  template <typename Word>
  static void CopyEnds(unsigned char* to, const unsigned char* from, size_t n) noexcept {
    Word head;
    Word tail;
    std::memcpy(&head, from, sizeof head);
    std::memcpy(&tail, from + n - sizeof tail, sizeof tail);
    std::memcpy(to, &head, sizeof head);
    std::memcpy(to + n - sizeof tail, &tail, sizeof tail);
  }
  [[noreturn]] static void ThrowOutOfMemory();
  const char* CopyLongText(std::string_view text);
  void* AllocateBulkSlow(size_t size);
  void GiveBulkChunks() noexcept;
  void Grow();
  void* AllocateHeapBlock(size_t size);
  void* ReallocateHeapBlock(void* block, size_t size);
  void FreeHeapBlock(void* block) noexcept;
  InternedString* Insert(std::string_view text, uint32_t hash);
  static uint32_t RecentSlot(std::string_view text) noexcept;
  template <bool kHashKnown>
  InternedString* InternName(std::string_view text, uint32_t hash);
  static constexpr size_t kShortText = 32;
  static bool IsText(const InternedString* entry, std::string_view text) noexcept;
  // Whether the caches are in use, clearing them when the table has grown enough to use
  // them now.
  bool CachesReady() noexcept {
    if (cachesReady_) [[likely]]
      return true;
    if (stringCount_ + 1 < kUncachedStrings) return false;
    ClearCaches();
    return true;
  }
  void ClearCaches() noexcept;

  InternedString** buckets_;
  uint32_t bucketCount_ = kInitialBuckets;
  uint32_t stringCount_ = 0;
  bool cachesReady_ = false;
  InternedString* initialBuckets_[kInitialBuckets] = {};
  // Entries of the table: values direct-mapped, names two-way; cleared when they come into
  // use.
  InternedString* recentValues_[kRecentSlots];
  InternedString* recentNames_[kRecentNameSets][2];
  SlotPools pools_;
  HeapLink heapBlocks_{&heapBlocks_, &heapBlocks_};  // ring of the heap blocks
  unsigned char* bulkNext_ = nullptr;                // the free part of the newest bulk chunk
  unsigned char* bulkEnd_ = nullptr;
  BulkChunk* bulkChunks_ = nullptr;  // newest first
};

}  // namespace mau
