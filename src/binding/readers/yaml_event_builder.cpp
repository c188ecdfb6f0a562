/*
 * Drives libyaml's event parser through EventBuilder, which writes each scalar and container onto
 * a StackTree rooted at the read's fresh value. ReadEvents runs this loop inside ReadText until
 * the stream ends, the result fails, the parser stops, or an anchor or alias appears. At an anchor
 * or alias it returns Step::NeedsAnchors with the tree unfinished, so the caller reads the text
 * again node by node.
 */
#include "binding/readers/yaml_event_builder.h"

#include <yaml.h>

#include "binding/readers/reader_limits.h"
#include "binding/readers/yaml_scalars.h"
#include "binding/readers/yaml_stack_tree.h"
#include "platform/format.h"

namespace mau::yaml_reader_internal {

namespace {

// Builds the value from libyaml's events on a StackTree. It handles every document without
// anchors and aliases; at the first anchor or alias it gives up, and the document is read
// again by AnchorBuilder, which keeps paths to anchored nodes.
class EventBuilder {
 public:
  EventBuilder(BindingResult& result, BindingValue& root) : result_(result), tree_(root) {}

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
        // A stray end event at depth zero has no open container to close, so the tree is left as
        // it is.
        if (tree_.depth() != 0) tree_.Close();
        return Step::More;
      case YAML_SCALAR_EVENT:
        return Scalar(event);
      case YAML_SEQUENCE_START_EVENT:
        return Open(event, false, event.data.sequence_start.anchor);
      case YAML_MAPPING_START_EVENT:
        return Open(event, true, event.data.mapping_start.anchor);
      case YAML_ALIAS_EVENT:
        // No anchors are recorded here, so an alias has nothing to copy and the read is handed
        // over.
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
    // Checked before key position, so an anchored mapping key hands over too.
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
    // A failed conversion is already recorded in result_; returning More still ends the loop,
    // which checks result.ok().
    ResolveScalar(result_, tree_.PushValue(), text, scalar.length, scalar.tag != nullptr, tag,
                  scalar.style);
    return Step::More;
  }

  Step Open(const yaml_event_t& event, bool isMap, const yaml_char_t* anchor) {
    // The anchor is tested first, so an anchored container hands over before any key or nesting
    // failure is reported here.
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

}  // namespace

Step ReadEvents(BindingResult& result, std::string_view text) {
  return ReadText(result, text, [&result](Parser& p, BindingValue& value) {
    EventBuilder builder(result, value);
    Step step = Step::More;
    while (step == Step::More && result.ok()) {
      // A zero return leaves step at More; ReadText then reports the parser's error from p.parser.
      if (yaml_parser_parse(&p.parser, &p.event) == 0) break;
      step = builder.Handle(p.event);
      yaml_event_delete(&p.event);
    }
    // Returned before Finish, so ReadText hands back the step and never moves the partial value
    // into result.
    if (step == Step::NeedsAnchors) return step;
    if (step == Step::Ended && result.ok()) builder.Finish();
    return Step::Ended;
  });
}

}  // namespace mau::yaml_reader_internal
