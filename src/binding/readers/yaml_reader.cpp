#include "binding/readers/yaml_reader.h"

#include <yaml.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "binding/value/number_text.h"
#include "binding/readers/reader_cells.h"
#include "binding/readers/reader_limits.h"
#include "platform/format.h"

namespace mau {

namespace {

using binding_value_internal::TreeBuilder;

// Aliases may copy this many nodes per byte of text in one document, and at least
// kAliasNodeFloor: far more than any real document needs (a hundred thousand nodes are a
// few megabytes of tree), far less than a small text of nested aliases could otherwise
// expand to.
constexpr size_t kAliasNodesPerByte = 2;
constexpr size_t kAliasNodeFloor = 100'000;

constexpr std::string_view kTagStr = "tag:yaml.org,2002:str";
constexpr std::string_view kTagInt = "tag:yaml.org,2002:int";
constexpr std::string_view kTagFloat = "tag:yaml.org,2002:float";
constexpr std::string_view kTagBool = "tag:yaml.org,2002:bool";

constexpr char kFieldName[] = "yaml";

bool IsOneOf(std::string_view text, std::initializer_list<std::string_view> spellings) {
  return std::find(spellings.begin(), spellings.end(), text) != spellings.end();
}

bool IsNullSpelling(std::string_view text) {
  return IsOneOf(text, {"", "~", "null", "Null", "NULL"});
}

bool IsTrueSpelling(std::string_view text) {
  return IsOneOf(text, {"true", "True", "TRUE", "y", "Y", "yes", "Yes", "YES", "on", "On", "ON"});
}

bool IsFalseSpelling(std::string_view text) {
  return IsOneOf(text,
                 {"false", "False", "FALSE", "n", "N", "no", "No", "NO", "off", "Off", "OFF"});
}

// False when no null or bool spelling and nothing strtod reads as a finite number can
// start like text: most plain texts are settled by their first character.
bool MayBeNonText(std::string_view text) {
  if (text.empty()) return true;
  switch (text[0]) {
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
    case '+':
    case '-':
    case '.':
    case ' ':
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case '~':
    case 'n':
    case 'N':
    case 't':
    case 'T':
    case 'f':
    case 'F':
    case 'y':
    case 'Y':
    case 'o':
    case 'O':
      return true;
    default:
      return false;
  }
}

std::string_view TextOf(const yaml_char_t* text) {
  return text != nullptr ? std::string_view(reinterpret_cast<const char*>(text)) : "";
}

enum class ExactOutcome { Exact, OtherSpelling, OutOfRange };

// Reads a whole number's text as an exact integer, for numbers beyond a double's 53 bits:
// decimal, or hexadecimal after 0x, with an optional sign. OtherSpelling when the text is
// no such integer (1e20, 0x1p60), OutOfRange when it is one beyond Integer's range.
template <typename Integer>
ExactOutcome ExactInteger(const char* text, size_t length, Integer& out) {
  const char* digits = text;
  if (*digits == '-' || *digits == '+') ++digits;
  const int base = digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X') ? 16 : 10;
  errno = 0;
  char* end = nullptr;
  if constexpr (std::is_signed_v<Integer>) {
    out = std::strtoll(text, &end, base);
  } else {
    out = std::strtoull(text, &end, base);
  }
  if (end != text + length) return ExactOutcome::OtherSpelling;
  return errno == ERANGE ? ExactOutcome::OutOfRange : ExactOutcome::Exact;
}

// A plain or block scalar that strtod reads whole: a whole number in the 64-bit range
// becomes unsigned (from 0) or signed (below 0), any other finite number float. Integers
// beyond 2^53 keep every digit. Infinities and NaN are not numbers here; their texts stay
// strings.
bool ResolveNumber(BindingValue& target, const char* text, size_t length) {
  if (length == 0) return false;
  // Most numbers of a document are short decimal integers: up to 18 digits they are read
  // exactly here, as the paths below would read them (-0 included, which is unsigned 0).
  {
    const bool negative = text[0] == '-';
    const size_t first = negative ? 1 : 0;
    if (length > first && length - first <= 18) {
      uint64_t n = 0;
      size_t i = first;
      for (; i < length && text[i] >= '0' && text[i] <= '9'; ++i) n = n * 10 + (text[i] - '0');
      if (i == length) {
        if (negative && n != 0) {
          target.SetSigned(-static_cast<int64_t>(n));
        } else {
          target.SetUnsigned(n);
        }
        return true;
      }
    }
  }
  // Past a letter only inf and nan could follow, which are not finite: most texts that
  // MayBeNonText lets through (true, off, nouns and names) end here.
  const char first = text[0];
  if ((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z')) return false;
  double d = 0;
  // from_chars reads the common spellings (12, -3, 1.5e3) several times faster than
  // strtod, to the same correctly rounded double; whatever it does not read whole (0x10,
  // +7, leading blanks, overflow) goes to strtod.
  const std::from_chars_result quick = std::from_chars(text, text + length, d);
  if (quick.ec != std::errc() || quick.ptr != text + length) {
    char* end = nullptr;
    d = std::strtod(text, &end);
    if (end != text + length) return false;
  }
  if (!std::isfinite(d)) return false;
  constexpr double kTwoTo53 = 9007199254740992.0;
  constexpr double kTwoTo63 = 9223372036854775808.0;
  constexpr double kTwoTo64 = 18446744073709551616.0;
  if (d != std::trunc(d)) {
    target.SetDouble(d);
  } else if (d > -kTwoTo53 && d < kTwoTo53) {
    if (d >= 0) {
      target.SetUnsigned(static_cast<uint64_t>(d));
    } else {
      target.SetSigned(static_cast<int64_t>(d));
    }
  } else if (d > 0) {
    uint64_t exact = 0;
    const ExactOutcome outcome = ExactInteger(text, length, exact);
    if (outcome == ExactOutcome::Exact) {
      target.SetUnsigned(exact);
    } else if (outcome == ExactOutcome::OtherSpelling && d < kTwoTo64) {
      target.SetUnsigned(static_cast<uint64_t>(d));
    } else {
      target.SetDouble(d);
    }
  } else {
    int64_t exact = 0;
    const ExactOutcome outcome = ExactInteger(text, length, exact);
    if (outcome == ExactOutcome::Exact) {
      target.SetSigned(exact);
    } else if (outcome == ExactOutcome::OtherSpelling && d >= -kTwoTo63) {
      target.SetSigned(static_cast<int64_t>(d));
    } else {
      target.SetDouble(d);
    }
  }
  return true;
}

// Resolves a scalar that is not a mapping key into target, a value of the tree being read;
// false after failing result.
bool ResolveScalar(BindingResult& result, BindingValue& target, const char* text, size_t length,
                   bool tagged, std::string_view tag, yaml_scalar_style_t style) {
  const std::string_view view(text, length);
  if (tagged) {
    if (tag == kTagStr) {
      TreeBuilder::SetOwnedString(target, view);
    } else if (tag == kTagInt) {
      if (length > 0 && text[0] == '-') {
        int64_t value = 0;
        if (!ParseNumberText(result, text, length, kFieldName, "int64_t",
                             std::numeric_limits<int64_t>::min(),
                             std::numeric_limits<int64_t>::max(), value)) {
          return false;
        }
        target.SetSigned(value);
      } else {
        uint64_t value = 0;
        if (!ParseNumberText(result, text, length, kFieldName, "uint64_t", uint64_t{0},
                             std::numeric_limits<uint64_t>::max(), value)) {
          return false;
        }
        target.SetUnsigned(value);
      }
    } else if (tag == kTagFloat) {
      double value = 0;
      if (!ParseNumberText(result, text, length, kFieldName, "double", -1.7976931348623157e308,
                           1.7976931348623157e308, value)) {
        return false;
      }
      target.SetDouble(value);
    } else if (tag == kTagBool) {
      if (IsTrueSpelling(view)) {
        target.SetBool(true);
      } else if (IsFalseSpelling(view)) {
        target.SetBool(false);
      } else {
        target.Reset();
      }
    } else {
      result.Fail(FormatText("Unsupported YAML tag '%1'.", tag));
      return false;
    }
    return true;
  }
  if (style == YAML_SINGLE_QUOTED_SCALAR_STYLE || style == YAML_DOUBLE_QUOTED_SCALAR_STYLE ||
      !MayBeNonText(view)) {
    TreeBuilder::SetOwnedString(target, view);
  } else if (IsNullSpelling(view)) {
    target.Reset();
  } else if (ResolveNumber(target, text, length)) {
  } else if (IsTrueSpelling(view)) {
    target.SetBool(true);
  } else if (IsFalseSpelling(view)) {
    target.SetBool(false);
  } else {
    TreeBuilder::SetOwnedString(target, view);
  }
  return true;
}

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
  // name is kept in YamlBuilder::memberNames_ at this node's depth. Unused for the root.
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
class YamlBuilder {
 public:
  YamlBuilder(BindingResult& result, BindingValue& root, size_t textSize)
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

// Where a read goes on: the next event or token, or done, or the text is read again from
// libyaml's events (StackBuilder), or node by node with anchors kept (YamlBuilder).
enum class Step { More, Ended, NeedsEvents, NeedsAnchors };

// The stacks on which a document's values and member names wait, the way a document is laid
// out, as in the JSON reader: a value is made once it is complete, and a container once it
// ends, from the items above it (binding_value_internal::TreeBuilder).
class StackTree {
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

// Builds the value from libyaml's events on a StackTree. It handles every document without
// anchors and aliases; at the first anchor or alias it gives up, and the document is read
// again by YamlBuilder, which keeps paths to anchored nodes.
class StackBuilder {
 public:
  StackBuilder(BindingResult& result, BindingValue& root) : result_(result), tree_(root) {}

  Step Handle(const yaml_event_t& event) {
    switch (event.type) {
      case YAML_STREAM_END_EVENT:
        return Step::Ended;
      case YAML_NO_EVENT:
      case YAML_STREAM_START_EVENT:
      case YAML_DOCUMENT_END_EVENT:
        return Step::More;
      case YAML_DOCUMENT_START_EVENT:
        // A second document fails whatever the first held, an empty one included.
        if (inDocument_) result_.Fail("Multi-document YAML is not supported.");
        inDocument_ = true;
        return Step::More;
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT:
        if (tree_.depth() != 0) tree_.Close();
        return Step::More;
      case YAML_SCALAR_EVENT:
        return Scalar(event);
      case YAML_SEQUENCE_START_EVENT:
        return Open(event, false, event.data.sequence_start.anchor);
      case YAML_MAPPING_START_EVENT:
        return Open(event, true, event.data.mapping_start.anchor);
      case YAML_ALIAS_EVENT:
        return Step::NeedsAnchors;
    }
    return Step::More;
  }

  void Finish() { tree_.Finish(); }

 private:
  void FailAt(const char* pattern, const yaml_event_t& event) {
    result_.Fail(FormatText(pattern, event.start_mark.line + 1, event.start_mark.column + 1));
  }

  Step Scalar(const yaml_event_t& event) {
    const auto& scalar = event.data.scalar;
    if (scalar.anchor != nullptr) return Step::NeedsAnchors;
    const char* text = reinterpret_cast<const char*>(scalar.value);
    const std::string_view tag = TextOf(scalar.tag);
    if (tree_.KeyPosition()) {
      if (scalar.tag != nullptr && tag != kTagStr) {
        FailAt("Invalid mapping key. Only string scalar keys are allowed. At line: %1 col: %2",
               event);
        return Step::More;
      }
      tree_.PushName(std::string_view(text, scalar.length));
      return Step::More;
    }
    ResolveScalar(result_, tree_.PushValue(), text, scalar.length, scalar.tag != nullptr, tag,
                  scalar.style);
    return Step::More;
  }

  Step Open(const yaml_event_t& event, bool isMap, const yaml_char_t* anchor) {
    if (anchor != nullptr) return Step::NeedsAnchors;
    if (tree_.KeyPosition()) {
      FailAt(isMap ? "Unexpected start of mapping. At line: %1 col: %2"
                   : "Unexpected start of sequence. At line: %1 col: %2",
             event);
    } else if (tree_.depth() >= kMaxReaderNesting) {
      FailAt("Nesting is too deep. At line: %1 col: %2", event);
    } else {
      tree_.Open(isMap);
    }
    return Step::More;
  }

  BindingResult& result_;
  StackTree tree_;
  bool inDocument_ = false;  // a document has started
};

// Builds the value from libyaml's tokens on a StackTree, for what most documents hold: one
// document of block and flow collections with plain, quoted and block scalars, and no
// directive, tag, anchor or alias. It does the part of libyaml's event parser for these
// texts (BM_Yaml_TokenLoop against BM_Yaml_EventLoop shows what that part costs): it takes
// the tokens in the orders the parser accepts and builds what StackBuilder builds from the
// parser's events. At any other token (a tag, an empty or compound key, a key without a
// value, a second document, whatever the parser would refuse) or a scanner error it gives
// up, and the text is read again from the events, which also give libyaml's messages; at
// an anchor or an alias it is read again by YamlBuilder.
class TokenBuilder {
 public:
  TokenBuilder(BindingResult& result, BindingValue& root) : result_(result), tree_(root) {}

  Step Handle(const yaml_token_t& token) {
    // Each state takes the token (return) or leaves it to the state it moves to (break).
    for (;;) {
      switch (expect_) {
        case Expect::StreamStart:
          if (token.type != YAML_STREAM_START_TOKEN) return Step::NeedsEvents;
          expect_ = Expect::Document;
          return Step::More;
        case Expect::Document:
          if (token.type == YAML_DOCUMENT_START_TOKEN) {
            expect_ = Expect::DocumentContent;
            return Step::More;
          }
          [[fallthrough]];
        case Expect::DocumentContent:
          // A directive, an empty document or none at all: the events say what they mean.
          if (token.type == YAML_VERSION_DIRECTIVE_TOKEN ||
              token.type == YAML_TAG_DIRECTIVE_TOKEN || token.type == YAML_DOCUMENT_START_TOKEN ||
              token.type == YAML_DOCUMENT_END_TOKEN || token.type == YAML_STREAM_END_TOKEN) {
            return Step::NeedsEvents;
          }
          expect_ = Expect::Node;
          break;
        case Expect::Node:
          return Node(token);
        case Expect::StreamEnd:
          if (token.type == YAML_DOCUMENT_END_TOKEN) return Step::More;
          return token.type == YAML_STREAM_END_TOKEN ? Step::Ended : Step::NeedsEvents;

        case Expect::BlockEntry:  // '-' or the sequence's end
          if (token.type == YAML_BLOCK_END_TOKEN) return Close();
          if (token.type != YAML_BLOCK_ENTRY_TOKEN) return Step::NeedsEvents;
          expect_ = Expect::BlockEntryNode;
          return Step::More;
        case Expect::BlockEntryNode:
          if (token.type == YAML_BLOCK_ENTRY_TOKEN || token.type == YAML_BLOCK_END_TOKEN) {
            Empty();
          } else {
            expect_ = Expect::Node;
          }
          break;
        case Expect::IndentlessEntry:  // '-', or anything else ends the sequence
          if (token.type == YAML_BLOCK_ENTRY_TOKEN) {
            expect_ = Expect::IndentlessEntryNode;
            return Step::More;
          }
          tree_.Close();
          AfterNode();
          break;
        case Expect::IndentlessEntryNode:
          if (token.type == YAML_BLOCK_ENTRY_TOKEN || token.type == YAML_KEY_TOKEN ||
              token.type == YAML_VALUE_TOKEN || token.type == YAML_BLOCK_END_TOKEN) {
            Empty();
          } else {
            expect_ = Expect::Node;
          }
          break;
        case Expect::BlockKey:  // a key or the mapping's end
          if (token.type == YAML_BLOCK_END_TOKEN) return Close();
          if (token.type != YAML_KEY_TOKEN) return Step::NeedsEvents;
          expect_ = Expect::BlockKeyText;
          return Step::More;
        case Expect::BlockValue:
          if (token.type == YAML_KEY_TOKEN || token.type == YAML_BLOCK_END_TOKEN) {
            Empty();
          } else if (token.type == YAML_VALUE_TOKEN) {
            return Step::NeedsEvents;
          } else if (token.type == YAML_BLOCK_ENTRY_TOKEN) {
            // A sequence whose entries are as indented as the mapping's keys.
            if (!Open(Kind::IndentlessSequence)) return Step::NeedsEvents;
          } else {
            expect_ = Expect::Node;
          }
          break;

        case Expect::FlowEntry:  // a node or the sequence's end, first or after ','
          if (token.type == YAML_FLOW_SEQUENCE_END_TOKEN) return Close();
          if (token.type == YAML_KEY_TOKEN) return Step::NeedsEvents;
          expect_ = Expect::Node;
          break;
        case Expect::FlowNext:
          if (token.type == YAML_FLOW_SEQUENCE_END_TOKEN) return Close();
          if (token.type != YAML_FLOW_ENTRY_TOKEN) return Step::NeedsEvents;
          expect_ = Expect::FlowEntry;
          return Step::More;
        case Expect::FlowKey:  // a key or the mapping's end, first or after ','
          if (token.type == YAML_FLOW_MAPPING_END_TOKEN) return Close();
          if (token.type != YAML_KEY_TOKEN) return Step::NeedsEvents;
          expect_ = Expect::FlowKeyText;
          return Step::More;
        case Expect::FlowValue:
          if (token.type == YAML_FLOW_ENTRY_TOKEN || token.type == YAML_FLOW_MAPPING_END_TOKEN) {
            Empty();
          } else {
            expect_ = Expect::Node;
          }
          break;
        case Expect::FlowMapNext:
          if (token.type == YAML_FLOW_MAPPING_END_TOKEN) return Close();
          if (token.type != YAML_FLOW_ENTRY_TOKEN) return Step::NeedsEvents;
          expect_ = Expect::FlowKey;
          return Step::More;

        case Expect::BlockKeyText:
        case Expect::FlowKeyText:
          if (token.type == YAML_ANCHOR_TOKEN || token.type == YAML_ALIAS_TOKEN) {
            return Step::NeedsAnchors;
          }
          if (token.type != YAML_SCALAR_TOKEN) return Step::NeedsEvents;
          tree_.PushName(std::string_view(reinterpret_cast<const char*>(token.data.scalar.value),
                                          token.data.scalar.length));
          expect_ =
              expect_ == Expect::BlockKeyText ? Expect::BlockValueMark : Expect::FlowValueMark;
          return Step::More;
        case Expect::BlockValueMark:
        case Expect::FlowValueMark:
          if (token.type != YAML_VALUE_TOKEN) return Step::NeedsEvents;
          expect_ = expect_ == Expect::BlockValueMark ? Expect::BlockValue : Expect::FlowValue;
          return Step::More;
      }
    }
  }

  void Finish() { tree_.Finish(); }

 private:
  enum class Kind : uint8_t {
    BlockSequence,
    IndentlessSequence,
    BlockMapping,
    FlowSequence,
    FlowMapping
  };
  enum class Expect : uint8_t {
    StreamStart,
    Document,
    DocumentContent,
    Node,
    StreamEnd,
    BlockEntry,
    BlockEntryNode,
    IndentlessEntry,
    IndentlessEntryNode,
    BlockKey,
    BlockKeyText,
    BlockValueMark,
    BlockValue,
    FlowEntry,
    FlowNext,
    FlowKey,
    FlowKeyText,
    FlowValueMark,
    FlowValue,
    FlowMapNext
  };

  // A node's first token: a scalar or the start of a collection. Block collections start
  // only outside flow ones.
  Step Node(const yaml_token_t& token) {
    const bool inFlow = tree_.depth() != 0 && (kinds_[tree_.depth() - 1] == Kind::FlowSequence ||
                                               kinds_[tree_.depth() - 1] == Kind::FlowMapping);
    switch (token.type) {
      case YAML_SCALAR_TOKEN: {
        const auto& scalar = token.data.scalar;
        ResolveScalar(result_, tree_.PushValue(), reinterpret_cast<const char*>(scalar.value),
                      scalar.length, false, {}, scalar.style);
        AfterNode();
        return Step::More;
      }
      case YAML_FLOW_SEQUENCE_START_TOKEN:
        return Open(Kind::FlowSequence) ? Step::More : Step::NeedsEvents;
      case YAML_FLOW_MAPPING_START_TOKEN:
        return Open(Kind::FlowMapping) ? Step::More : Step::NeedsEvents;
      case YAML_BLOCK_SEQUENCE_START_TOKEN:
        return !inFlow && Open(Kind::BlockSequence) ? Step::More : Step::NeedsEvents;
      case YAML_BLOCK_MAPPING_START_TOKEN:
        return !inFlow && Open(Kind::BlockMapping) ? Step::More : Step::NeedsEvents;
      case YAML_ANCHOR_TOKEN:
      case YAML_ALIAS_TOKEN:
        return Step::NeedsAnchors;
      default:
        return Step::NeedsEvents;
    }
  }

  // What each kind of collection expects first, and after each complete node in it: the
  // same, except that a flow collection's later entries come after a ','.
  struct Expects {
    Expect first;
    Expect next;
  };
  static constexpr Expects kExpects[] = {
      {Expect::BlockEntry, Expect::BlockEntry},            // BlockSequence
      {Expect::IndentlessEntry, Expect::IndentlessEntry},  // IndentlessSequence
      {Expect::BlockKey, Expect::BlockKey},                // BlockMapping
      {Expect::FlowEntry, Expect::FlowNext},               // FlowSequence
      {Expect::FlowKey, Expect::FlowMapNext},              // FlowMapping
  };

  // Opens a collection and expects its first entry; false at the nesting bound, whose
  // message the events give.
  bool Open(Kind kind) {
    if (tree_.depth() >= kMaxReaderNesting) return false;
    kinds_[tree_.depth()] = kind;
    tree_.Open(kind == Kind::BlockMapping || kind == Kind::FlowMapping);
    expect_ = kExpects[static_cast<size_t>(kind)].first;
    return true;
  }

  // An entry or a value left empty: a null, as libyaml's parser gives an empty plain scalar.
  void Empty() {
    tree_.PushValue();
    AfterNode();
  }

  Step Close() {
    tree_.Close();
    AfterNode();
    return Step::More;
  }

  // What follows a complete node: what its collection expects next, or the end.
  void AfterNode() {
    expect_ = tree_.depth() == 0 ? Expect::StreamEnd
                                 : kExpects[static_cast<size_t>(kinds_[tree_.depth() - 1])].next;
  }

  BindingResult& result_;
  StackTree tree_;
  Expect expect_ = Expect::StreamStart;
  Kind kinds_[kMaxReaderNesting];  // of the open collections, [0, tree_.depth())
};

// libyaml's parser and its one event or token, released however the read ends.
struct Parser {
  yaml_parser_t parser;
  yaml_event_t event{};
  yaml_token_t token{};
  bool initialized = false;
  Parser() { initialized = yaml_parser_initialize(&parser) != 0; }
  ~Parser() {
    yaml_event_delete(&event);
    yaml_token_delete(&token);
    if (initialized) yaml_parser_delete(&parser);
  }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;
};

void FailParser(BindingResult& result, const yaml_parser_t& parser) {
  result.Fail(FormatText("YAML parser error: %1. At line: %2 col: %3",
                         parser.problem != nullptr ? parser.problem : "out of memory",
                         parser.problem_mark.line, parser.problem_mark.column));
}

// Reads text with one of the three builders: Step::Ended when result holds the value or
// the failure, else the way the text must be read again.
template <typename Builder>
Step ReadWith(BindingResult& result, std::string_view text) {
  Parser p;
  if (!p.initialized) {
    FailParser(result, p.parser);
    return Step::Ended;
  }
  yaml_parser_set_encoding(&p.parser, YAML_UTF8_ENCODING);
  // libyaml insists on a non-null input, even an empty one.
  const char* input = text.data() != nullptr ? text.data() : "";
  yaml_parser_set_input_string(&p.parser, reinterpret_cast<const unsigned char*>(input),
                               text.size());
  BindingValue value;
  try {
    if constexpr (std::is_same_v<Builder, TokenBuilder>) {
      TokenBuilder builder(result, value);
      Step step = Step::More;
      while (step == Step::More) {
        // A scanner error is reported from the events, as every other refusal.
        if (yaml_parser_scan(&p.parser, &p.token) == 0) return Step::NeedsEvents;
        step = builder.Handle(p.token);
        yaml_token_delete(&p.token);
      }
      if (step != Step::Ended) return step;
      builder.Finish();
    } else if constexpr (std::is_same_v<Builder, StackBuilder>) {
      StackBuilder builder(result, value);
      Step step = Step::More;
      while (step == Step::More && result.ok()) {
        if (yaml_parser_parse(&p.parser, &p.event) == 0) break;
        step = builder.Handle(p.event);
        yaml_event_delete(&p.event);
      }
      if (step == Step::NeedsAnchors) return step;
      if (step == Step::Ended && result.ok()) builder.Finish();
    } else {
      YamlBuilder builder(result, value, text.size());
      bool ended = false;
      while (!ended && result.ok()) {
        if (yaml_parser_parse(&p.parser, &p.event) == 0) break;
        ended = builder.Handle(p.event);
        yaml_event_delete(&p.event);
      }
    }
  } catch (const std::bad_alloc&) {
    result.Fail("Out of memory while reading YAML.");
    return Step::Ended;
  } catch (const std::length_error& e) {
    result.Fail(e.what());
    return Step::Ended;
  }
  if (result.ok() && p.parser.error != YAML_NO_ERROR) {
    FailParser(result, p.parser);
    return Step::Ended;
  }
  if (result.ok()) result.value() = std::move(value);
  return Step::Ended;
}

// From the events: on a StackTree, or node by node once an anchor or an alias shows.
void ReadFromEvents(BindingResult& result, std::string_view text) {
  if (ReadWith<StackBuilder>(result, text) == Step::NeedsAnchors) {
    ReadWith<YamlBuilder>(result, text);
  }
}

}  // namespace

void ReadYaml(BindingResult& result, std::string_view text) {
  if (!result.ok()) return;
  switch (ReadWith<TokenBuilder>(result, text)) {
    case Step::NeedsEvents:
      ReadFromEvents(result, text);
      break;
    case Step::NeedsAnchors:
      ReadWith<YamlBuilder>(result, text);
      break;
    default:
      break;
  }
}

namespace yaml_reader_internal {

void ReadYamlFromEvents(BindingResult& result, std::string_view text) {
  if (!result.ok()) return;
  ReadFromEvents(result, text);
}

void ReadYamlNodeByNode(BindingResult& result, std::string_view text) {
  if (!result.ok()) return;
  ReadWith<YamlBuilder>(result, text);
}

}  // namespace yaml_reader_internal

}  // namespace mau
