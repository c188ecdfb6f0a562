// What the YAML reader's builders share around their read loops: libyaml's parser, set up
// on a text and released however the read ends, and the failures that every read reports
// alike (the parser's own error, memory, lengths); and Step, by which a builder tells the
// entry point (ReadYaml) whether the text must be read again another way.
//
// Each builder's loop runs inside ReadText in the builder's own file, so that its calls per
// token or event can be inlined.
#pragma once

#include <yaml.h>

#include <new>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "binding/value/binding_result.h"
#include "binding/value/binding_value.h"
#include "platform/format.h"

namespace mau::yaml_reader_internal {

// Where a read goes on: the next event or token, or done, or the text is read again from
// libyaml's events (the event builder), or node by node with anchors kept (the anchor
// builder).
enum class Step { More, Ended, NeedsEvents, NeedsAnchors };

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

inline void FailParser(BindingResult& result, const yaml_parser_t& parser) {
  result.Fail(FormatText("YAML parser error: %1. At line: %2 col: %3",
                         parser.problem != nullptr ? parser.problem : "out of memory",
                         parser.problem_mark.line, parser.problem_mark.column));
}

// Reads text with a parser set up on it: loop(parser, value) drives the parser and builds
// value, a fresh tree, and returns Step::Ended or the way the text must be read again. Once
// it ends, a parser error not yet reported fails result, and otherwise result takes value.
// Step::Ended when result holds the value or the failure.
template <typename Loop>
Step ReadText(BindingResult& result, std::string_view text, Loop&& loop) {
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
    const Step step = std::forward<Loop>(loop)(p, value);
    if (step != Step::Ended) return step;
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

}  // namespace mau::yaml_reader_internal
