/*
 * Implements the storage behind a value tree: a reference-counted table of interned strings,
 * caches of recently interned values and names in front of it, bulk chunks for blocks that stay
 * until the context goes, and heap blocks for large requests. Interning checks a recent slot first
 * and falls back to Insert, which searches or extends the hash table. Release undoes one reference
 * and clears any cache slot still pointing at the freed entry. Blocks come from the slot pools
 * when small and from a sentinel-headed list of heap blocks otherwise. Free and Reallocate must be
 * given the size the block was allocated with, since the size chooses between pool and heap.
 */
#include "binding/value/binding_value_context.h"

#include <cstring>
#include <new>
#include <stdexcept>

#include "binding/value/fnv1a.h"
#include "binding/value/page_source.h"
#include "platform/alloc_hooks.h"

namespace mau {
namespace {

// alignment must be a power of two for the mask to work; RoundUp(13, 8) gives 16.
size_t RoundUp(size_t size, size_t alignment) { return (size + alignment - 1) & ~(alignment - 1); }

// Whether the n bytes (at most kShortText) at a and b are equal: word loads that may
// overlap, no call.
[[gnu::always_inline]] inline bool SameShortText(const char* a, const char* b, size_t n) noexcept {
  // For 8 or more bytes, whole words are compared while a full word remains before the end, then
  // the last 8 bytes are compared, overlapping what was already checked: for n = 13 that is bytes
  // 0..7, then 5..12.
  if (n >= 8) {
    uint64_t x;
    uint64_t y;
    for (size_t i = 0; i + 8 < n; i += 8) {
      std::memcpy(&x, a + i, 8);
      std::memcpy(&y, b + i, 8);
      if (x != y) return false;
    }
    std::memcpy(&x, a + n - 8, 8);
    std::memcpy(&y, b + n - 8, 8);
    return x == y;
  }
  // Two 4-byte loads cover 4 to 7 bytes: for n = 6, bytes 0..3 and 2..5.
  if (n >= 4) {
    uint32_t x;
    uint32_t y;
    uint32_t u;
    uint32_t v;
    std::memcpy(&x, a, 4);
    std::memcpy(&y, b, 4);
    std::memcpy(&u, a + n - 4, 4);
    std::memcpy(&v, b + n - 4, 4);
    return x == y && u == v;
  }
  // Fewer than 4 bytes go one at a time; n = 0 compares nothing and returns true.
  for (size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// Header, characters and terminating NUL, rounded to the entry's alignment; Insert and Release
// both size the block with it, so Free gets the allocation size back.
size_t EntrySize(size_t length) {
  return RoundUp(sizeof(InternedString) + length + 1, alignof(InternedString));
}

}  // namespace

// The bucket array starts in the object itself, so a context allocates nothing for its table until
// Grow runs.
BindingValueContext::BindingValueContext() noexcept : buckets_(initialBuckets_) {}

// Entries still here belong to a tree dropped with its context (or never released): they
// go with the slot pages and heap blocks.
BindingValueContext::~BindingValueContext() {
  // Bulk chunks go back to the page source, then each heap block is released by walking the
  // circular list until it returns to the sentinel.
  GiveBulkChunks();
  for (HeapLink* link = heapBlocks_.next; link != &heapBlocks_;) {
    HeapLink* next = link->next;
    HookRelease(link);
    link = next;
  }
}

// Mixes the length with the first and last (up to) 8 bytes: enough to tell apart the names
// and values of one document, at a few instructions for any length.
inline uint32_t BindingValueContext::RecentSlot(std::string_view text) noexcept {
  // The slot depends only on the length and at most the first and last 8 bytes; for 8 to 15 bytes
  // the two words overlap. Below 4 bytes the first, middle and last bytes are packed, and an empty
  // text mixes to 0, the first slot.
  const size_t n = text.size();
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  uint64_t head = 0;
  uint64_t tail = 0;
  if (n >= 8) {
    std::memcpy(&head, p, 8);
    std::memcpy(&tail, p + n - 8, 8);
  } else if (n >= 4) {
    uint32_t a;
    uint32_t b;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + n - 4, 4);
    head = a;
    tail = b;
  } else if (n > 0) {
    head = p[0] | (uint32_t{p[n / 2]} << 8) | (uint32_t{p[n - 1]} << 16);
  }
  const uint64_t mixed =
      (head * 0x9E3779B97F4A7C15ull) ^ (tail * 0xC2B2AE3D27D4EB4Full) ^ (n * 0x165667B19E3779F9ull);
  // The top kRecentSlotBits bits of the product are kept, since multiplication mixes the input
  // best into the high bits.
  return static_cast<uint32_t>(mixed >> (64 - kRecentSlotBits));
}

inline bool BindingValueContext::IsText(const InternedString* entry,
                                        std::string_view text) noexcept {
  // An empty cache slot holds null and never matches; comparing lengths first skips the byte
  // compare for most misses.
  if (entry == nullptr || entry->length != text.size()) return false;
  return text.size() <= kShortText ? SameShortText(entry->c_str(), text.data(), text.size())
                                   : std::memcmp(entry->c_str(), text.data(), text.size()) == 0;
}

void BindingValueContext::ClearCaches() noexcept {
  // Null slots make every cache lookup miss until entries are interned again.
  std::memset(recentValues_, 0, sizeof recentValues_);
  std::memset(recentNames_, 0, sizeof recentNames_);
  cachesReady_ = true;
}

InternedString* BindingValueContext::Intern(std::string_view text) {
  // Until CachesReady() reports true, every call hashes and goes to the table.
  if (!CachesReady()) return Insert(text, Fnv1a32(text));
  InternedString*& recent = recentValues_[RecentSlot(text)];
  InternedString* entry = recent;
  // A hit only takes one more reference and skips computing the hash.
  if (IsText(entry, text)) {
    ++entry->refs;
    return entry;
  }
  entry = Insert(text, Fnv1a32(text));
  // The slot is direct-mapped: the new entry replaces the old one, which leaves the cache but
  // stays in the table.
  recent = entry;
  return entry;
}

InternedString* BindingValueContext::Intern(std::string_view text, uint32_t hash) {
  if (!CachesReady()) return Insert(text, hash);
  InternedString*& recent = recentValues_[RecentSlot(text)];
  InternedString* entry = recent;
  // Comparing the known hash first rejects a different text sharing the slot before any bytes are
  // read.
  if (entry != nullptr && entry->hash == hash && IsText(entry, text)) {
    ++entry->refs;
    return entry;
  }
  entry = Insert(text, hash);
  recent = entry;
  return entry;
}

// A name found in the second way moves to the first, and a new one pushes the first way's
// name to the second: the names of one kind of record stay while others pass through.
template <bool kHashKnown>
InternedString* BindingValueContext::InternName(std::string_view text, uint32_t hash) {
  if (!CachesReady()) return Insert(text, kHashKnown ? hash : Fnv1a32(text));
  // Two neighbouring value slots share one two-way set; Release clears the set using the same slot
  // / 2.
  InternedString** set = recentNames_[RecentSlot(text) / 2];
  InternedString* first = set[0];
  if (IsText(first, text)) {
    ++first->refs;
    return first;
  }
  InternedString* second = set[1];
  if (IsText(second, text)) {
    // Example: set [A, B] looking up B becomes [B, A]; a new C then gives [C, B], and A drops out
    // of the cache.
    set[0] = second;
    set[1] = first;
    ++second->refs;
    return second;
  }
  InternedString* entry = Insert(text, kHashKnown ? hash : Fnv1a32(text));
  set[0] = entry;
  set[1] = first;
  return entry;
}

InternedString* BindingValueContext::InternName(std::string_view text) {
  return InternName<false>(text, 0);
}

InternedString* BindingValueContext::InternName(std::string_view text, uint32_t hash) {
  return InternName<true>(text, hash);
}

// Finds the entry of text in the table (one more reference) or adds it.
InternedString* BindingValueContext::Insert(std::string_view text, uint32_t hash) {
  // bucketCount_ is a power of two, so masking the hash picks the bucket.
  InternedString** bucket = &buckets_[hash & (bucketCount_ - 1)];
  for (InternedString* e = *bucket; e != nullptr; e = e->next) {
    // An empty view's data may be null: compare no bytes then.
    if (e->hash == hash && e->length == text.size() &&
        (text.empty() || std::memcmp(e->c_str(), text.data(), text.size()) == 0)) {
      ++e->refs;
      return e;
    }
  }
  // The length limit applies only to texts not yet in the table.
  if (text.size() >= kMaxStoredText) throw std::length_error("interned text too long");
  // Growing before the count exceeds the bucket count keeps chains at about one entry on average;
  // the bucket is looked up again because the array changed.
  if (stringCount_ + 1 > bucketCount_) {
    Grow();
    bucket = &buckets_[hash & (bucketCount_ - 1)];
  }
  auto* entry = static_cast<InternedString*>(Allocate(EntrySize(text.size())));
  entry->hash = hash;
  entry->refs = 1;
  entry->key = TextOrderKey(text);
  entry->length = static_cast<uint32_t>(text.size());
  char* chars = reinterpret_cast<char*>(entry + 1);
  if (!text.empty()) std::memcpy(chars, text.data(), text.size());
  chars[text.size()] = '\0';
  // The new entry goes to the head of its chain with one reference.
  entry->next = *bucket;
  *bucket = entry;
  ++stringCount_;
  return entry;
}

void BindingValueContext::Grow() {
  const uint32_t newCount = bucketCount_ * 2;
  auto** fresh = static_cast<InternedString**>(Allocate(sizeof(InternedString*) * newCount));
  std::memset(fresh, 0, sizeof(InternedString*) * newCount);
  for (uint32_t b = 0; b < bucketCount_; ++b) {
    for (InternedString* e = buckets_[b]; e != nullptr;) {
      InternedString* next = e->next;
      // Entries are placed by their stored hash, so no text is hashed again; order within a chain
      // may change.
      InternedString** target = &fresh[e->hash & (newCount - 1)];
      e->next = *target;
      *target = e;
      e = next;
    }
  }
  // The inline array is never freed; a heap array is returned with the size it was allocated with.
  if (buckets_ != initialBuckets_) Free(buckets_, sizeof(InternedString*) * bucketCount_);
  buckets_ = fresh;
  bucketCount_ = newCount;
}

void BindingValueContext::Release(InternedString* entry) noexcept {
  if (--entry->refs != 0) return;
  // The entry must still be in the table: the search assumes it finds the entry before reaching
  // the chain's end.
  InternedString** link = &buckets_[entry->hash & (bucketCount_ - 1)];
  while (*link != entry) link = &(*link)->next;
  *link = entry->next;
  // Cache slots still pointing at the entry are cleared, so a later IsText never reads the freed
  // block.
  if (cachesReady_) {
    const uint32_t slot = RecentSlot(entry->view());
    if (recentValues_[slot] == entry) recentValues_[slot] = nullptr;
    for (InternedString*& name : recentNames_[slot / 2]) {
      if (name == entry) name = nullptr;
    }
  }
  Free(entry, EntrySize(entry->length));
  // When the last string goes, the table returns to the inline buckets, which are zeroed because
  // their old chains point at freed entries.
  if (--stringCount_ == 0 && buckets_ != initialBuckets_) {
    Free(buckets_, sizeof(InternedString*) * bucketCount_);
    buckets_ = initialBuckets_;
    bucketCount_ = kInitialBuckets;
    std::memset(initialBuckets_, 0, sizeof initialBuckets_);
  }
}

const char* BindingValueContext::CopyLongText(std::string_view text) {
  if (text.size() >= kMaxStoredText) throw std::length_error("text too long");
  const auto length = static_cast<uint32_t>(text.size());
  // The block holds the order key and the length tagged with kCopiedTextBit just before the
  // characters, and the returned pointer is to the characters; the block is bulk storage, never
  // freed alone, and stays until the context goes.
  auto* block = static_cast<char*>(AllocateBulk(2 * sizeof(uint32_t) + size_t{length} + 1));
  const uint32_t prefix[2] = {TextOrderKey(text), length | kCopiedTextBit};
  std::memcpy(block, prefix, sizeof prefix);
  char* chars = block + sizeof prefix;
  if (length != 0) std::memcpy(chars, text.data(), length);
  chars[length] = '\0';
  return chars;
}

void BindingValueContext::ThrowOutOfMemory() { throw std::bad_alloc(); }

// A new chunk when the request does not fit the newest one: a page first, regions after
// it (the rest of the old chunk stays unused); a block too large for a chunk to hold many
// of them goes to the heap.
void* BindingValueContext::AllocateBulkSlow(size_t size) {
  // Requests above kLargestBulkBlock become heap blocks, which are released with the context.
  if (size > kLargestBulkBlock) return AllocateHeapBlock(size);
  // The first chunk is a page unless the request cannot fit in one after the chunk header; later
  // chunks are regions.
  const bool region = bulkChunks_ != nullptr || size > kSlotPageSize - kBulkChunkHeader;
  void* memory = region ? TakeSlotRegion() : TakeSlotPage();
  if (memory == nullptr) ThrowOutOfMemory();
  auto* chunk = static_cast<BulkChunk*>(memory);
  chunk->next = bulkChunks_;
  chunk->isRegion = region;
  bulkChunks_ = chunk;
  bulkNext_ = static_cast<unsigned char*>(memory) + kBulkChunkHeader;
  bulkEnd_ = static_cast<unsigned char*>(memory) + (region ? kPageRegionSize : kSlotPageSize);
  void* block = bulkNext_;
  bulkNext_ += size;
  return block;
}

void BindingValueContext::GiveBulkChunks() noexcept {
  for (BulkChunk* chunk = bulkChunks_; chunk != nullptr;) {
    BulkChunk* next = chunk->next;
    // Each chunk goes back to the source it came from, as recorded in isRegion.
    if (chunk->isRegion) {
      GiveSlotRegion(chunk);
    } else {
      GiveSlotPage(chunk);
    }
    chunk = next;
  }
}

void* BindingValueContext::Reallocate(void* block, size_t oldSize, size_t newSize) {
  // When both sizes are beyond the pools, the heap block is resized in place through its link;
  // otherwise a new block is taken and the smaller of the two sizes copied, e.g. 64 bytes when
  // growing from 64 to 128.
  if (oldSize > SlotPools::kLargestSlot && newSize > SlotPools::kLargestSlot) {
    return ReallocateHeapBlock(block, newSize);
  }
  void* fresh = Allocate(newSize);
  std::memcpy(fresh, block, oldSize < newSize ? oldSize : newSize);
  Free(block, oldSize);
  return fresh;
}

void BindingValueContext::Free(void* block, size_t size) noexcept {
  if (block == nullptr) return;
  // size picks the pool or the heap list, so it must match the allocation; a zero size is passed
  // to the pools as 1.
  if (size <= SlotPools::kLargestSlot) {
    pools_.Give(block, size == 0 ? 1 : size);
  } else {
    FreeHeapBlock(block);
  }
}

void* BindingValueContext::AllocateHeapBlock(size_t size) {
  // A request too large to add the link header to raises std::bad_alloc instead of wrapping
  // around.
  if (size > SIZE_MAX - kHeapLinkBytes) throw std::bad_alloc();
  auto* link = static_cast<HeapLink*>(HookAllocate(kHeapLinkBytes + size));
  if (link == nullptr) throw std::bad_alloc();
  // The block is linked just after the sentinel; the link header sits right before the returned
  // block.
  link->prev = &heapBlocks_;
  link->next = heapBlocks_.next;
  heapBlocks_.next->prev = link;
  heapBlocks_.next = link;
  return BlockOf(link);
}

// The neighbours of a moved block point at its new place.
void* BindingValueContext::ReallocateHeapBlock(void* block, size_t size) {
  if (size > SIZE_MAX - kHeapLinkBytes) throw std::bad_alloc();
  auto* moved = static_cast<HeapLink*>(HookReallocate(LinkOf(block), kHeapLinkBytes + size));
  if (moved == nullptr) throw std::bad_alloc();
  // The block may have moved, so both neighbours are pointed at its new address.
  moved->prev->next = moved;
  moved->next->prev = moved;
  return BlockOf(moved);
}

void BindingValueContext::FreeHeapBlock(void* block) noexcept {
  HeapLink* link = LinkOf(block);
  // Unlinking before release keeps the list whole for the destructor's walk.
  link->prev->next = link->next;
  link->next->prev = link->prev;
  HookRelease(link);
}

}  // namespace mau
