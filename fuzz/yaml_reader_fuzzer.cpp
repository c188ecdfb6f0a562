// Fuzzes the YAML reader with arbitrary text: any input must end in a value or a clear
// error within the nesting and alias bounds, and every value it builds must copy into an
// equal tree. The reader builds from libyaml's tokens what it can and reads the rest from
// the parser's events: reading every text from the events must reach the same value or the
// same error text. Reading node by node into the growing tree (the way for a text with
// anchors) must reach the same value or an error too.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "binding/value/binding_result.h"
#include "binding/readers/yaml_reader.h"
#include "same_tree.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  mau::BindingResult result;
  mau::ReadYaml(result, text);
  mau::BindingResult fromEvents;
  mau::yaml_reader_internal::ReadYamlFromEvents(fromEvents, text);
  if (fromEvents.ok() != result.ok() || fromEvents.ErrorText() != result.ErrorText() ||
      !mau::fuzz::SameTree(fromEvents.value(), result.value())) {
    std::abort();
  }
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
