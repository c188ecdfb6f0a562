// The YAML reader's scalar rules, shared by its three builders: the tags it knows, and how
// a scalar's text, tag and style become a value (null, number, bool or string spellings,
// and the tagged conversions). Mapping keys are not resolved here: a builder takes a key's
// text as it is.
#pragma once

#include <yaml.h>

#include <cstddef>
#include <string_view>

#include "binding/value/binding_result.h"
#include "binding/value/binding_value.h"

namespace mau::yaml_reader_internal {

inline constexpr std::string_view kTagStr = "tag:yaml.org,2002:str";
inline constexpr std::string_view kTagInt = "tag:yaml.org,2002:int";
inline constexpr std::string_view kTagFloat = "tag:yaml.org,2002:float";
inline constexpr std::string_view kTagBool = "tag:yaml.org,2002:bool";

// libyaml's text of an anchor or a tag; the empty text for none.
inline std::string_view TextOf(const yaml_char_t* text) {
  return text != nullptr ? std::string_view(reinterpret_cast<const char*>(text)) : "";
}

// Resolves a scalar that is not a mapping key into target, a value of the tree being read:
// tagged with tag (kTagStr, kTagInt, kTagFloat, kTagBool; any other fails), or by its
// spelling when untagged and plain or block. False after failing result, which only a
// tagged scalar does.
bool ResolveScalar(BindingResult& result, BindingValue& target, const char* text, size_t length,
                   bool tagged, std::string_view tag, yaml_scalar_style_t style);

}  // namespace mau::yaml_reader_internal
