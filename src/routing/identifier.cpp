#include "routing/identifier.h"

#include "platform/format.h"

namespace mau {

namespace {
// ASCII letters only, whatever locale the host has set: std::toupper would make 'i' a
// dotted capital I under a Turkish locale, and change bytes above 0x7F under others.
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

std::string ToIdentifier(std::string_view prefix, std::string_view path) {
  std::string working;
  if (!prefix.empty()) {
    std::string rest(prefix.substr(1));
    for (char& c : rest) c = Lower(c);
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
        identifier += capitalise ? Upper(c) : c;
        capitalise = false;
        break;
    }
  }
  return identifier;
}

}  // namespace mau
