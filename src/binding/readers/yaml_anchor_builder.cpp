#include "binding/readers/yaml_anchor_builder.h"

#include <yaml.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "binding/readers/reader_limits.h"
#include "binding/readers/yaml_read.h"
#include "binding/readers/yaml_scalars.h"
#include "platform/format.h"

namespace mau::yaml_reader_internal {

namespace {

// Aliases may copy this many nodes per byte of text in one document, and at least
// kAliasNodeFloor: far more than any real document needs (a hundred thousand nodes are a
// few megabytes of tree), far less than a small text of nested aliases could otherwise
// expand to.
constexpr size_t kAliasNodesPerByte = 2;
constexpr size_t kAliasNodeFloor = 100'000;

// One step from a node to one of its children.
struct PathStep {
  static constexpr size_t kMember = SIZE_MAX;
  size_t index = kMember;  // kMember for a member of a structure
  std::string name;

  bool operator==(const PathStep& other) const {
    return index == other.index && (index != kMember || name == other.name);
  }
};

// A path from the root, as its last step and the path of the parent; null is the root
// itself. Anchors share the nodes of their common prefix, so that many anchors deep in a
// tree cost one node each, not a copy of their whole path.
struct PathNode;
using PathRef = std::shared_ptr<const PathNode>;
struct PathNode {
  PathRef parent;
  PathStep step;
  size_t depth;  // steps from the root
};

size_t DepthOf(const PathRef& path) { return path != nullptr ? path->depth : 0; }

PathRef Extend(PathRef parent, PathStep step) {
  const size_t depth = DepthOf(parent) + 1;
  return std::make_shared<const PathNode>(PathNode{std::move(parent), std::move(step), depth});
}

// True when a lies on b: a is b or one of its ancestors.
bool IsPrefix(const PathNode* a, const PathNode* b) {
  const size_t depthA = a != nullptr ? a->depth : 0;
  size_t depthB = b != nullptr ? b->depth : 0;
  if (depthA > depthB) return false;
  for (; depthB > depthA; --depthB) b = b->parent.get();
  for (; a != nullptr; a = a->parent.get(), b = b->parent.get()) {
    if (a == b) return true;
    if (!(a->step == b->step)) return false;
  }
  return true;
}

// What an anchor names: a node, by its path from the root, or a mapping key's text.
struct Anchor {
  bool isKey = false;
  std::string keyText;
  PathRef path;
};

struct OpenNode {
  BindingValue* value;
  bool isMap;
  // The step from the parent: an element index, or PathStep::kMember for the member whose
  // name is kept in AnchorBuilder::memberNames_ at this node's depth. Unused for the root.
  size_t index;
  std::string anchor;  // empty when the node has none
  PathRef path;        // made when an anchor or alias first needs it
};

struct TreeSize {
  size_t nodes = 0;
  size_t depth = 0;  // containers nested in the deepest branch, the node's own included
};

// Counts the nodes and nesting of a tree, stopping once nodes exceeds limit. Recurses
// once per level; reader trees are at most kMaxReaderNesting deep.
void Measure(const BindingValue& value, size_t level, size_t limit, TreeSize& size) {
  if (++size.nodes > limit) return;
  if (value.kind() == BindingValueKind::Collection) {
    size.depth = std::max(size.depth, level + 1);
    for (const BindingValue& element : value.Elements()) {
      Measure(element, level + 1, limit, size);
      if (size.nodes > limit) return;
    }
  } else if (value.kind() == BindingValueKind::Structure) {
    size.depth = std::max(size.depth, level + 1);
    for (const BindingMember member : value.Members()) {
      Measure(member.value, level + 1, limit, size);
      if (size.nodes > limit) return;
    }
  }
}

// Builds the value from libyaml's events. Pointers to open nodes stay valid while they are
// open: only the innermost open node grows, and members never move.
class AnchorBuilder {
 public:
  AnchorBuilder(BindingResult& result, BindingValue& root, size_t textSize)
      : result_(result),
        root_(root),
        aliasBudget_(std::max(kAliasNodeFloor, textSize * kAliasNodesPerByte)) {
    open_.reserve(16);
  }

  // Handles one event; true once the stream has ended.
  bool Handle(const yaml_event_t& event) {
    switch (event.type) {
      case YAML_STREAM_END_EVENT:
        return true;
      case YAML_NO_EVENT:
      case YAML_STREAM_START_EVENT:
      case YAML_DOCUMENT_END_EVENT:
        return false;
      case YAML_DOCUMENT_START_EVENT:
        // A second document fails whatever the first held, an empty one included.
        if (inDocument_) result_.Fail("Multi-document YAML is not supported.");
        inDocument_ = true;
        return false;
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT:
        if (!open_.empty()) open_.pop_back();
        return false;
      default:
        break;
    }
    Settle();
    switch (event.type) {
      case YAML_SCALAR_EVENT:
        Scalar(event);
        break;
      case YAML_SEQUENCE_START_EVENT:
        Open(event, false, TextOf(event.data.sequence_start.anchor));
        break;
      case YAML_MAPPING_START_EVENT:
        Open(event, true, TextOf(event.data.mapping_start.anchor));
        break;
      case YAML_ALIAS_EVENT:
        Alias(event);
        break;
      default:
        break;
    }
    return false;
  }

 private:
  // Finds the node the next event fills: a new element of an open sequence, the member
  // named by the pending key, the root, or none when the event is a mapping's key.
  void Settle() {
    keyPosition_ = false;
    if (open_.empty()) {
      target_ = &root_;
      return;
    }
    OpenNode& top = open_.back();
    if (!top.isMap) {
      target_ = &top.value->AppendElement();
      targetIndex_ = top.value->size() - 1;
    } else if (hasPendingKey_) {
      target_ = &top.value->MemberForWriting(pendingKey_);
      targetIndex_ = PathStep::kMember;  // the step's name is pendingKey_
      hasPendingKey_ = false;
    } else {
      target_ = nullptr;
      keyPosition_ = true;
    }
  }

  // The step from the innermost open node to the target.
  PathStep TargetStep() const {
    return targetIndex_ == PathStep::kMember ? PathStep{PathStep::kMember, pendingKey_}
                                             : PathStep{targetIndex_, {}};
  }

  // The step from open node index's parent to it.
  PathStep OpenStep(size_t index) const {
    return open_[index].index == PathStep::kMember
               ? PathStep{PathStep::kMember, memberNames_[index]}
               : PathStep{open_[index].index, {}};
  }

  // The path of open node index (the root's is null), made for it and the open nodes
  // above it that lack one.
  PathRef OpenPath(size_t index) {
    size_t made = index;
    while (made > 0 && open_[made].path == nullptr) --made;
    for (size_t i = made + 1; i <= index; ++i)
      open_[i].path = Extend(open_[i - 1].path, OpenStep(i));
    return open_[index].path;
  }

  // The target's path from the root.
  PathRef TargetPath() {
    return open_.empty() ? nullptr : Extend(OpenPath(open_.size() - 1), TargetStep());
  }

  void FailAt(const char* pattern, const yaml_event_t& event) {
    result_.Fail(FormatText(pattern, event.start_mark.line + 1, event.start_mark.column + 1));
  }

  void FailNamed(const char* pattern, std::string_view name, const yaml_event_t& event) {
    result_.Fail(FormatText(pattern, name, event.start_mark.line + 1, event.start_mark.column + 1));
  }

  // Records an anchor; a name defined again means the new node from here on. An open node
  // that carried the name no longer does: an alias inside it copies the newer node.
  void AddAnchor(std::string_view name, Anchor anchor) {
    for (OpenNode& node : open_) {
      if (node.anchor == name) node.anchor.clear();
    }
    anchors_.insert_or_assign(std::string(name), std::move(anchor));
  }

  void Scalar(const yaml_event_t& event) {
    const auto& scalar = event.data.scalar;
    const char* text = reinterpret_cast<const char*>(scalar.value);
    const std::string_view view(text, scalar.length);
    const std::string_view tag = TextOf(scalar.tag);
    const std::string_view anchor = TextOf(scalar.anchor);
    if (keyPosition_) {
      if (scalar.tag != nullptr && tag != kTagStr) {
        return FailAt(
            "Invalid mapping key. Only string scalar keys are allowed. At line: %1 col: %2", event);
      }
      pendingKey_.assign(view);
      hasPendingKey_ = true;
      if (!anchor.empty()) AddAnchor(anchor, Anchor{true, pendingKey_, {}});
      return;
    }
    if (!ResolveScalar(result_, *target_, text, scalar.length, scalar.tag != nullptr, tag,
                       scalar.style)) {
      return;
    }
    if (!anchor.empty()) AddAnchor(anchor, Anchor{false, {}, TargetPath()});
  }

  void Open(const yaml_event_t& event, bool isMap, std::string_view anchor) {
    if (keyPosition_) {
      return FailAt(isMap ? "Unexpected start of mapping. At line: %1 col: %2"
                          : "Unexpected start of sequence. At line: %1 col: %2",
                    event);
    }
    if (open_.size() >= kMaxReaderNesting) {
      return FailAt("Nesting is too deep. At line: %1 col: %2", event);
    }
    target_->Reset();  // a repeated key's later value replaces the earlier one
    if (isMap) {
      target_->EnsureStructure();
    } else {
      target_->EnsureCollection();
    }
    // A member's name is kept per depth, in a string whose buffer the next node opened at
    // that depth reuses.
    const size_t depth = open_.size();
    if (depth > 0 && targetIndex_ == PathStep::kMember) {
      if (memberNames_.size() <= depth) memberNames_.resize(depth + 1);
      memberNames_[depth].assign(pendingKey_);
    }
    open_.push_back({target_, isMap, depth > 0 ? targetIndex_ : 0, {}, {}});
    if (!anchor.empty()) {
      AddAnchor(anchor, Anchor{false, {}, OpenPath(open_.size() - 1)});
      open_.back().anchor.assign(anchor);
    }
  }

  const BindingValue& Walk(const PathRef& path) const {
    std::vector<const PathStep*> steps(DepthOf(path));
    size_t i = steps.size();
    for (const PathNode* n = path.get(); n != nullptr; n = n->parent.get()) steps[--i] = &n->step;
    const BindingValue* node = &root_;
    for (const PathStep* s : steps) {
      const PathStep& step = *s;
      node =
          step.index == PathStep::kMember ? &node->Member(step.name) : &node->Element(step.index);
    }
    return *node;
  }

  void Alias(const yaml_event_t& event) {
    const std::string_view name = TextOf(event.data.alias.anchor);
    const char* const kCyclic =
        "Cannot deserialize cyclic aliases. Alias \"%1\". At line: %2 col: %3";
    for (const OpenNode& node : open_) {
      if (node.anchor == name) return FailNamed(kCyclic, name, event);
    }
    const auto it = anchors_.find(std::string(name));
    if (it == anchors_.end()) {
      return FailNamed("Undefined alias encountered: \"%1\". At line: %2 col: %3", name, event);
    }
    const Anchor& anchor = it->second;
    if (keyPosition_) {
      // An alias as a mapping key stands for the text of an anchored key or string.
      const BindingValue* node = anchor.isKey ? nullptr : &Walk(anchor.path);
      if (node != nullptr && node->kind() != BindingValueKind::String) {
        return FailAt(
            "Invalid mapping key. Only string scalar keys are allowed. At line: %1 col: %2", event);
      }
      pendingKey_.assign(node != nullptr ? node->AsString() : std::string_view(anchor.keyText));
      hasPendingKey_ = true;
      return;
    }
    if (anchor.isKey) {
      if (!Spend(1, name, event)) return;
      target_->SetString(anchor.keyText);
      return;
    }
    // A node that encloses the target is still being built (its path was taken over by a
    // repeated key): copying it into itself is a cycle too.
    const PathRef target = TargetPath();
    if (DepthOf(anchor.path) < DepthOf(target) && IsPrefix(anchor.path.get(), target.get())) {
      return FailNamed(kCyclic, name, event);
    }
    const BindingValue& source = Walk(anchor.path);
    TreeSize size;
    Measure(source, 0, aliasBudget_ - aliasNodes_, size);
    if (!Spend(size.nodes, name, event)) return;
    if (open_.size() + size.depth > kMaxReaderNesting) {
      return FailAt("Nesting is too deep. At line: %1 col: %2", event);
    }
    *target_ = source;
  }

  bool Spend(size_t nodes, std::string_view name, const yaml_event_t& event) {
    if (nodes > aliasBudget_ - aliasNodes_) {
      FailNamed("Alias expansion limit exceeded. Alias \"%1\". At line: %2 col: %3", name, event);
      return false;
    }
    aliasNodes_ += nodes;
    return true;
  }

  BindingResult& result_;
  BindingValue& root_;
  std::vector<OpenNode> open_;
  std::vector<std::string> memberNames_;  // see OpenNode::index
  std::unordered_map<std::string, Anchor> anchors_;
  std::string pendingKey_;
  bool hasPendingKey_ = false;
  // The node the current event fills (null in key position) and its index in the open
  // sequence, or PathStep::kMember when it is the member named pendingKey_.
  BindingValue* target_ = nullptr;
  size_t targetIndex_ = PathStep::kMember;
  bool keyPosition_ = false;
  const size_t aliasBudget_;
  size_t aliasNodes_ = 0;
  bool inDocument_ = false;  // a document has started
};

}  // namespace

void ReadNodeByNode(BindingResult& result, std::string_view text) {
  ReadText(result, text, [&result, &text](Parser& p, BindingValue& value) {
    AnchorBuilder builder(result, value, text.size());
    bool ended = false;
    while (!ended && result.ok()) {
      if (yaml_parser_parse(&p.parser, &p.event) == 0) break;
      ended = builder.Handle(p.event);
      yaml_event_delete(&p.event);
    }
    return Step::Ended;
  });
}

}  // namespace mau::yaml_reader_internal
