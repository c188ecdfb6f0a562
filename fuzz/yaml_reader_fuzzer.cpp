// Fuzzes the YAML reader with arbitrary text: any input must end in a value or a clear
// error within the nesting and alias bounds, and every value it builds must copy into an
// equal tree. The reader builds each container at its end event; reading node by node
// into the growing tree (its way for a text with anchors) must reach the same value or the
// same error.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "binding/binding_result.h"
#include "binding/yaml_reader.h"
#include "same_tree.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  mau::BindingResult result;
  mau::ReadYaml(result, text);
  mau::BindingResult nodeByNode;
  mau::yaml_reader_internal::ReadYamlNodeByNode(nodeByNode, text);
  if (nodeByNode.ok() != result.ok() || !mau::fuzz::SameTree(nodeByNode.value(), result.value())) {
    std::abort();
  }
  if (!result.ok()) {
    if (result.ErrorText().empty()) std::abort();
    return 0;
  }
  const mau::BindingValue copy = result.value();
  if (!mau::fuzz::SameTree(copy, result.value())) std::abort();
  return 0;
}
