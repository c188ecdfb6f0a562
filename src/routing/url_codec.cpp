#include "routing/url_codec.h"

#include <cstring>

namespace mau {
namespace {

unsigned HexValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
  return 16;
}

// Decodes text, whose first escape is at first, into out (room for text.size() bytes);
// returns the decoded length.
size_t DecodeInto(std::string_view text, size_t first, char* out) {
  std::memcpy(out, text.data(), first);
  size_t length = first;
  for (size_t i = first; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      if (text.size() - i > 2) {
        out[length++] =
            static_cast<char>(((HexValue(text[i + 1]) << 4) | HexValue(text[i + 2])) & 0xFFu);
        i += 2;
      }
    } else if (c == '+') {
      out[length++] = ' ';
    } else {
      out[length++] = c;
    }
  }
  return length;
}

size_t FirstEscape(std::string_view text) {
  size_t first = 0;
  while (first < text.size() && text[first] != '%' && text[first] != '+') ++first;
  return first;
}

// Splits query into its pieces and hands each undecoded name and value to add (an empty
// value for a piece without '=').
template <typename Add>
void SplitQuery(std::string_view query, Add add) {
  const size_t nul = query.find('\0');
  if (nul != std::string_view::npos) query = query.substr(0, nul);
  if (query.empty()) return;
  size_t start = 0;
  while (true) {
    const size_t amp = query.find('&', start);
    const std::string_view piece =
        query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    const size_t eq = piece.find('=');
    if (eq == std::string_view::npos) {
      add(piece, piece.substr(piece.size()));  // empty, and never a null view
    } else {
      add(piece.substr(0, eq), piece.substr(eq + 1));
    }
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
}

}  // namespace

std::string UrlDecode(std::string_view text) {
  // Most texts have nothing to decode, and the rest are copied up to their first escape.
  const size_t first = FirstEscape(text);
  if (first == text.size()) return std::string(text);
  std::string out(text.size(), '\0');
  out.resize(DecodeInto(text, first, out.data()));
  return out;
}

std::string_view UrlDecodeView(std::string_view text, std::pmr::memory_resource& memory) {
  const size_t first = FirstEscape(text);
  if (first == text.size()) return text;
  auto* out = static_cast<char*>(memory.allocate(text.size(), 1));
  return std::string_view(out, DecodeInto(text, first, out));
}

QueryParameters ParseQueryString(std::string_view query) {
  QueryParameters out;
  SplitQuery(query, [&out](std::string_view name, std::string_view value) {
    out.insert_or_assign(UrlDecode(name), UrlDecode(value));
  });
  return out;
}

void ParseQueryString(std::string_view query, ParameterViews& out,
                      std::pmr::memory_resource& memory) {
  SplitQuery(query, [&](std::string_view name, std::string_view value) {
    const std::string_view key = UrlDecodeView(name, memory);
    out.insert_or_assign(key, UrlDecodeView(value, memory));
  });
}

}  // namespace mau
