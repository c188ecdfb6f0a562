// TreeBuilder: how the readers build a BindingValue tree, which learn a container's items
// before the container itself. Internal to the binding layer: the JSON, MessagePack and YAML
// readers use it, a plug-in does not.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <string_view>

#include "binding/value/binding_value.h"
#include "binding/value/binding_value_context.h"

namespace mau::binding_value_internal {

// For the readers, which learn a container's items before the container itself: builds a
// container whole from values made aside, and stores a document's strings as copies of
// their own. The values made aside are BindingValues of the target's context that nothing
// owns; the builder moves them into the container bit by bit, and their old place is
// scratch afterwards.
class TreeBuilder {
 public:
  // The context of root's tree, created when root has none yet.
  static BindingValueContext* ContextOf(BindingValue& root) { return root.EnsureContext(); }
  // A new element or member of the tree of context, made in the raw memory at `at`: empty,
  // or holding a scalar.
  static BindingValue& Make(void* at, BindingValueContext* context) noexcept {
    return *new (at) BindingValue(SharedContextTag{}, context);
  }
  static BindingValue& Make(void* at, BindingValueContext* context, bool value) noexcept {
    BindingValue::Payload payload{.u64 = 0};
    payload.boolean = value;
    return Make(at, context, BindingValueKind::Bool, payload);
  }
  static BindingValue& Make(void* at, BindingValueContext* context, int64_t value) noexcept {
    return Make(at, context, BindingValueKind::Signed, BindingValue::Payload{.i64 = value});
  }
  static BindingValue& Make(void* at, BindingValueContext* context, uint64_t value) noexcept {
    return Make(at, context, BindingValueKind::Unsigned, BindingValue::Payload{.u64 = value});
  }
  static BindingValue& Make(void* at, BindingValueContext* context, double value) noexcept {
    return Make(at, context, BindingValueKind::Float, BindingValue::Payload{.f64 = value});
  }
  // A new string element or member with a copy of text of its own (see
  // BindingValueContext::CopyText).
  static BindingValue& Make(void* at, BindingValueContext* context, std::string_view text) {
    return Make(at, context, BindingValueKind::String,
                BindingValue::Payload{.text = context->CopyText(text)});
  }
  // target holds a copy of text of its own in its tree's context.
  static void SetOwnedString(BindingValue& target, std::string_view text);
  // target, an element or member of this tree whose content is not kept (it may be
  // items[0]), becomes a collection of the count values at items.
  static void SetCollection(BindingValue& target, BindingValue* items, size_t count);
  // target, an element or member of this tree whose content is not kept (it may be
  // values[0]), becomes a structure of the count members named names[i] with the values
  // values[i], in name order (stable: of a repeated name the last member stays, the others
  // are dropped). A name is a stored text of the context (BindingValueContext::CopyText);
  // an interned one passes one reference on to the tree. The values are moved into one
  // block that the structure keeps. True when a name came more than once.
  static bool SetStructure(BindingValue& target, const char* const* names, BindingValue* values,
                           size_t count);
  // root, the free-standing value whose context holds node, takes node's content; node is
  // not kept.
  static void Install(BindingValue& root, BindingValue& node) noexcept { root.InstallFrom(node); }

 private:
  static BindingValue& Make(void* at, BindingValueContext* context, BindingValueKind kind,
                            BindingValue::Payload payload) noexcept {
    auto* value = new (at) BindingValue(SharedContextTag{}, context);
    value->payload_ = payload;
    value->word_ |= BindingValue::KindBits(kind);
    return *value;
  }
};

}  // namespace mau::binding_value_internal
