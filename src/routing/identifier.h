// Identifiers derived from names and paths: "mau-discord-rp" becomes MauDiscordRp and
// ("GET", "items/{id}/tags") becomes GetItemsByIdTags. The plug-in's type-name prefix and
// the identifiers of routes come from here.
#pragma once

#include <string>
#include <string_view>

namespace mau {

// Separators (! + - . / _) are dropped and capitalise the next character, '{' becomes
// "By", '}' is dropped, and the first character is capitalised. A non-empty prefix is put
// in front as its first character, the rest in lower case, and a '/'. Casing changes ASCII
// letters only, whatever the process's locale; other bytes pass through as they are.
std::string ToIdentifier(std::string_view prefix, std::string_view path);

// The case of ASCII letters, whatever locale the host has set: std::toupper would make 'i'
// a dotted capital I under a Turkish locale, and change bytes above 0x7F under others.
// Identifiers and header names are cased with these.
inline char AsciiUpper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
inline char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace mau
