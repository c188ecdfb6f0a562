// The YAML reader's token builder: builds the value from libyaml's tokens on a StackTree,
// doing the event parser's part itself, for what most texts are: one document of
// collections and untagged scalars.
#pragma once

#include <string_view>

#include "binding/readers/yaml_read.h"
#include "binding/value/binding_result.h"

namespace mau::yaml_reader_internal {

// Reads text from libyaml's tokens: Step::Ended when result holds the value or the failure
// (out of memory); Step::NeedsEvents when the text must be read again from the events
// (ReadEvents), at anything the builder does not take and at a scanner error;
// Step::NeedsAnchors at an anchor or an alias, when it must be read again node by node
// (ReadNodeByNode).
[[nodiscard]] Step ReadTokens(BindingResult& result, std::string_view text);

}  // namespace mau::yaml_reader_internal
