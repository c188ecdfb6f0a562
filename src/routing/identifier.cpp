/*
 * Turns an optional prefix and a path into one capitalised identifier by dropping separators and
 * braces and capitalising what follows them.
 */
#include "routing/identifier.h"

#include "platform/format.h"

namespace mau {

std::string ToIdentifier(std::string_view prefix, std::string_view path) {
  std::string working;
  if (!prefix.empty()) {
    std::string rest(prefix.substr(1));
    for (char& c : rest) c = AsciiLower(c);
    // For "GET" and "items/{id}", working becomes "Get/items/{id}", and the loop below yields
    // "GetItemsById".
    working = FormatText("%1%2/", prefix[0], rest);
  }
  working.append(path);

  std::string identifier;
  identifier.reserve(working.size() + 8);
  bool capitalise = true;
  for (const char c : working) {
    switch (c) {
      case '!':
      case '+':
      case '-':
      case '.':
      case '/':
      case '_':
        capitalise = true;
        break;
      case '{':
        identifier += "By";
        capitalise = true;
        break;
      case '}':
        break;
      default:
        identifier += capitalise ? AsciiUpper(c) : c;
        capitalise = false;
        break;
    }
  }
  return identifier;
}

}  // namespace mau
