// CellStack: the growable stack on which the readers make a document's values and member
// names before the containers that hold them (binding_value_internal::TreeBuilder).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "platform/alloc_hooks.h"

namespace mau {

// A growable array of raw cells, never constructed or destroyed as T: a fixed part in the
// builder, then heap blocks from the allocation hooks for documents that nest long
// containers deeply.
template <typename T, size_t kFixed>
class CellStack {
 public:
  CellStack() = default;
  CellStack(const CellStack&) = delete;
  CellStack& operator=(const CellStack&) = delete;
  ~CellStack() {
    if (cells_ != fixed_) HookRelease(cells_);
  }
  size_t size() const { return size_; }
  T* at(size_t index) { return cells_ + index; }
  void* Push() {
    if (size_ == capacity_) Grow();
    return cells_ + size_++;
  }
  void Shrink(size_t size) { size_ = size; }

 private:
  void Grow() {
    if (capacity_ > SIZE_MAX / sizeof(T) / 2) throw std::bad_alloc();
    const size_t capacity = capacity_ * 2;
    void* grown = cells_ == fixed_ ? HookAllocate(capacity * sizeof(T))
                                   : HookReallocate(cells_, capacity * sizeof(T));
    if (grown == nullptr) throw std::bad_alloc();
    if (cells_ == fixed_) std::memcpy(grown, fixed_, size_ * sizeof(T));
    cells_ = static_cast<T*>(grown);
    capacity_ = capacity;
  }

  alignas(T) unsigned char storage_[kFixed * sizeof(T)];
  T* const fixed_ = reinterpret_cast<T*>(storage_);
  T* cells_ = fixed_;
  size_t size_ = 0;
  size_t capacity_ = kFixed;
};

}  // namespace mau
