// CaptureList: the captures of one template match as the dispatcher keeps them, the first
// few in place and any further ones in a vector, so that matching a call's URL against a
// template of a few placeholders takes no heap block.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "routing/url_template.h"

namespace mau {

class CaptureList {
 public:
  static constexpr size_t kInPlace = 8;

  void clear() noexcept {
    size_ = 0;
    more_.clear();
  }
  void reserve(size_t count) {
    if (count > kInPlace) more_.reserve(count - kInPlace);
  }
  void push_back(std::string_view capture) {
    if (size_ < kInPlace) {
      inPlace_[size_] = capture;
    } else {
      more_.push_back(capture);
    }
    ++size_;
  }
  size_t size() const noexcept { return size_; }
  std::string_view operator[](size_t i) const noexcept {
    return i < kInPlace ? inPlace_[i] : more_[i - kInPlace];
  }

 private:
  std::string_view inPlace_[kInPlace];
  size_t size_ = 0;
  std::vector<std::string_view> more_;
};

// MatchTemplate into a CaptureList: the same match and the same captures.
bool MatchTemplate(const CompiledTemplate& compiled, std::string_view url, CaptureList& captures);

}  // namespace mau
