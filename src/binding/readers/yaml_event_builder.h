// The YAML reader's event builder: builds the value from the events of libyaml's parser on
// a StackTree, for every text without anchors and aliases.
#pragma once

#include <string_view>

#include "binding/readers/yaml_read.h"
#include "binding/value/binding_result.h"

namespace mau::yaml_reader_internal {

// Reads text from libyaml's events: Step::Ended when result holds the value or the failure
// (libyaml's own messages included), Step::NeedsAnchors at the first anchor or alias, when
// the text must be read again node by node (ReadNodeByNode).
[[nodiscard]] Step ReadEvents(BindingResult& result, std::string_view text);

}  // namespace mau::yaml_reader_internal
