// The YAML reader's anchor builder: builds the value from the events of libyaml's parser
// node by node into the tree as it grows, keeping the paths of anchored nodes, for texts
// with anchors and aliases. It bounds what aliases copy (the alias budget).
#pragma once

#include <string_view>

#include "binding/value/binding_result.h"

namespace mau::yaml_reader_internal {

// Reads text from libyaml's events node by node; result receives the value or the failure.
void ReadNodeByNode(BindingResult& result, std::string_view text);

}  // namespace mau::yaml_reader_internal
