// Fuzzes the MessagePack reader with arbitrary bytes: any input must end in a value or a
// clear error, never read past its end, and report a position inside the input; every
// value it builds must copy and compare equal within the nesting bound. The reader builds
// each container once its items are read; reading item by item into the growing tree (its
// way for a map that repeats a key) must reach the same value, or the same error at the
// same position.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "binding/value/binding_result.h"
#include "binding/readers/msgpack_reader.h"
#include "same_tree.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  mau::BindingResult result;
  size_t consumed = 0;
  mau::ReadMsgpack(result, consumed, data, size);
  if (consumed > size) std::abort();
  mau::BindingResult itemByItem;
  size_t itemByItemConsumed = 0;
  mau::msgpack_reader_internal::ReadMsgpackItemByItem(itemByItem, itemByItemConsumed, data, size);
  if (itemByItemConsumed != consumed || itemByItem.ok() != result.ok() ||
      !mau::fuzz::SameTree(itemByItem.value(), result.value())) {
    std::abort();
  }
  if (!result.ok()) {
    if (result.ErrorText().rfind("Invalid MessagePack data", 0) != 0) std::abort();
    return 0;
  }
  if (size > 0 && consumed == 0) std::abort();
  const mau::BindingValue copy = result.value();
  if (!mau::fuzz::SameTree(copy, result.value())) std::abort();
  return 0;
}
