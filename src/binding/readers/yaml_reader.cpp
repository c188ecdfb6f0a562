#include "binding/readers/yaml_reader.h"

#include "binding/readers/yaml_anchor_builder.h"
#include "binding/readers/yaml_event_builder.h"
#include "binding/readers/yaml_read.h"
#include "binding/readers/yaml_token_builder.h"

namespace mau {

namespace {

using yaml_reader_internal::ReadEvents;
using yaml_reader_internal::ReadNodeByNode;
using yaml_reader_internal::ReadTokens;
using yaml_reader_internal::Step;

// From the events: on stacks, or node by node once an anchor or an alias shows.
void ReadFromEvents(BindingResult& result, std::string_view text) {
  if (ReadEvents(result, text) == Step::NeedsAnchors) ReadNodeByNode(result, text);
}

}  // namespace

// A text is read from libyaml's tokens (yaml_token_builder.cpp) when the token builder
// takes it, else from the events on stacks (yaml_event_builder.cpp), or node by node with
// anchors kept (yaml_anchor_builder.cpp) once an anchor or an alias shows. The three share
// the scalar rules (yaml_scalars.cpp).
void ReadYaml(BindingResult& result, std::string_view text) {
  if (!result.ok()) return;
  switch (ReadTokens(result, text)) {
    case Step::NeedsEvents:
      ReadFromEvents(result, text);
      break;
    case Step::NeedsAnchors:
      ReadNodeByNode(result, text);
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
  ReadNodeByNode(result, text);
}

}  // namespace yaml_reader_internal

}  // namespace mau
