#include "routing/url_codec.h"

#include <cstddef>
#include <gtest/gtest.h>
#include <map>
#include <memory_resource>
#include <string>
#include <utility>
#include <vector>

namespace mau {
namespace {

TEST(UrlDecode, EscapesPlusAndMalformedInput) {
  struct Case {
    std::string text;
    std::string decoded;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"%41%4", "A4"},
      {"a+b", "a b"},
      {"%zz", std::string(1, '\x10')},  // both digits count as 16: (16 * 16 | 16) & 0xFF
      {"%4g", std::string(1, '\x50')},  // 4 * 16 | 16
      {"%", ""},
      {"%2", "2"},
      {"a%2Fb%2f", "a/b/"},
      {"%00x", std::string("\0x", 2)},
      {"%e2%82%ac", "\xe2\x82\xac"},
  };
  for (const Case& c : cases) EXPECT_EQ(UrlDecode(c.text), c.decoded) << c.text;
}

TEST(ParseQueryString, PiecesNamesAndValues) {
  using Pairs = std::map<std::string, std::string>;
  struct Case {
    std::string query;
    Pairs pairs;
  };
  const Case cases[] = {
      {"", {}},
      {"a=1&a=2", {{"a", "2"}}},
      {"a=1&", {{"a", "1"}, {"", ""}}},
      {"flag", {{"flag", ""}}},
      {"k=v=w", {{"k", "v=w"}}},
      {"&&", {{"", ""}}},
      {"a%20b=c+d&x=%3D", {{"a b", "c d"}, {"x", "="}}},
      {std::string("a=1&b=2\0&c=3", 12), {{"a", "1"}, {"b", "2"}}},
  };
  for (const Case& c : cases) {
    const QueryParameters parsed = ParseQueryString(c.query);
    EXPECT_EQ(Pairs(parsed.begin(), parsed.end()), c.pairs) << c.query;
  }
}

// The dispatcher's views must bind the same pairs in the same order as the maps of texts:
// the order decides which of two failing arguments a call reports. A small buffer makes the
// longer queries spill into memory from upstream.
TEST(ParseQueryString, ViewsKeepPairsAndOrder) {
  using Ordered = std::vector<std::pair<std::string, std::string>>;
  std::string many;
  for (int i = 0; i < 40; ++i)
    many += "name" + std::to_string(i) + "=v%2" + std::to_string(i % 10) + "&";
  const std::string queries[] = {
      "",
      "a=1&a=2",
      "a=1&",
      "&&",
      "a%20b=c+d&x=%3D",
      std::string("a=1&b=2\0&c=3", 12),
      "limit=25&verbose&section=x&item=%41%4&zz=%",
      many,
  };
  for (const std::string& query : queries) {
    SCOPED_TRACE(query);
    alignas(std::max_align_t) std::byte buffer[64];
    std::pmr::monotonic_buffer_resource memory(buffer, sizeof(buffer));
    ParameterViews views(&memory);
    ParseQueryString(query, views, memory);
    const QueryParameters texts = ParseQueryString(query);
    EXPECT_EQ(Ordered(views.begin(), views.end()), Ordered(texts.begin(), texts.end()));
  }
}

}  // namespace
}  // namespace mau
