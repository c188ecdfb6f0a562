#include "binding/readers/yaml_token_builder.h"

#include <yaml.h>

#include <cstddef>
#include <cstdint>

#include "binding/readers/reader_limits.h"
#include "binding/readers/yaml_scalars.h"
#include "binding/readers/yaml_stack_tree.h"

namespace mau::yaml_reader_internal {

namespace {

// Builds the value from libyaml's tokens on a StackTree, for what most documents hold: one
// document of block and flow collections with plain, quoted and block scalars, and no
// directive, tag, anchor or alias. It does the part of libyaml's event parser for these
// texts (BM_Yaml_TokenLoop against BM_Yaml_EventLoop shows what that part costs): it takes
// the tokens in the orders the parser accepts and builds what EventBuilder builds from the
// parser's events. At any other token (a tag, an empty or compound key, a key without a
// value, a second document, whatever the parser would refuse) or a scanner error it gives
// up, and the text is read again from the events, which also give libyaml's messages; at
// an anchor or an alias it is read again by AnchorBuilder.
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

}  // namespace

Step ReadTokens(BindingResult& result, std::string_view text) {
  return ReadText(result, text, [&result](Parser& p, BindingValue& value) {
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
    return Step::Ended;
  });
}

}  // namespace mau::yaml_reader_internal
