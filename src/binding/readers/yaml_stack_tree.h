// StackTree: the stacks on which the YAML reader's token and event builders make a
// document's values and member names before the containers that hold them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "binding/readers/reader_cells.h"
#include "binding/readers/reader_limits.h"
#include "binding/value/binding_value.h"
#include "binding/value/tree_builder.h"

namespace mau::yaml_reader_internal {

// The stacks on which a document's values and member names wait, the way a document is laid
// out, as in the JSON reader: a value is made once it is complete, and a container once it
// ends, from the items above it (binding_value_internal::TreeBuilder).
class StackTree {
  using TreeBuilder = binding_value_internal::TreeBuilder;

 public:
  explicit StackTree(BindingValue& root) : root_(root), context_(TreeBuilder::ContextOf(root)) {}

  size_t depth() const { return depth_; }

  // The next scalar of a mapping is a key when every earlier key has its value.
  bool KeyPosition() const {
    if (depth_ == 0 || !open_[depth_ - 1].isMap) return false;
    const OpenNode& top = open_[depth_ - 1];
    return names_.size() - top.names == values_.size() - top.values;
  }

  // A new value on the stack, empty until set.
  BindingValue& PushValue() { return TreeBuilder::Make(values_.Push(), context_); }

  void PushName(std::string_view name) {
    *static_cast<const char**>(names_.Push()) = context_->CopyText(name);
  }

  // Opens a container; the caller keeps depth() below kMaxReaderNesting.
  void Open(bool isMap) {
    open_[depth_++] = {static_cast<uint32_t>(values_.size()), static_cast<uint32_t>(names_.size()),
                       isMap};
  }

  // Makes the innermost open container from its items. A repeated key's later value
  // replaces the earlier one.
  void Close() {
    const OpenNode open = open_[--depth_];
    const size_t count = values_.size() - open.values;
    if (count == 0) PushValue();
    if (open.isMap) {
      TreeBuilder::SetStructure(*values_.at(open.values), names_.at(open.names),
                                values_.at(open.values), count);
      names_.Shrink(open.names);
    } else {
      TreeBuilder::SetCollection(*values_.at(open.values), values_.at(open.values), count);
    }
    values_.Shrink(open.values + 1);
  }

  // After the stream ends: the value left on the stack becomes the root's.
  void Finish() {
    if (values_.size() != 0) TreeBuilder::Install(root_, *values_.at(0));
  }

 private:
  struct OpenNode {
    uint32_t values;  // the node's first item on the value stack
    uint32_t names;   // its first member name on the name stack
    bool isMap;
  };

  BindingValue& root_;
  BindingValueContext* context_;
  size_t depth_ = 0;
  OpenNode open_[kMaxReaderNesting];  // [0, depth_) are open
  CellStack<BindingValue, 256> values_;
  CellStack<const char*, 128> names_;
};

}  // namespace mau::yaml_reader_internal
