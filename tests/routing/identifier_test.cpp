#include "routing/identifier.h"

#include <gtest/gtest.h>
#include <string>

#include "routing/request_method.h"
#include "support/test_support.h"

namespace mau {
namespace {

// Casing is ASCII-only whatever locale the host sets: every case gives the same identifier
// under "C" and under a Turkish locale.
TEST(ToIdentifier, SeparatorsBracesAndPrefix) {
  struct Case {
    const char* prefix;
    const char* path;
    const char* expected;
  };
  const Case cases[] = {
      {"", "mau-discord-rp", "MauDiscordRp"},
      {"GET", "items/{id}/tags", "GetItemsByIdTags"},
      {"", "a!b+c.d/e_f", "ABCDEF"},
      {"", "x}y", "Xy"},
      {"", "{id}", "ById"},
      {"p", "", "P"},
      {"", "", ""},
      {"", "already_Capital", "AlreadyCapital"},
      // ASCII letters change, whatever the locale; other bytes stay as they are.
      {"LIST", "istek/\xE7orba-\xFDi", "ListIstek\xE7orba\xFDi"},
  };
  // Under a Turkish locale the C library upper-cases 'i' to a dotted capital I (0xDD) on
  // Linux, and 0xE7 to 0xC7 on both.
  const std::string noTurkish =
      test::RunUnderCAndLocale("tr_TR.ISO-8859-9", "Turkish_Turkey.1254", [&] {
        for (const Case& c : cases) {
          EXPECT_EQ(ToIdentifier(c.prefix, c.path), c.expected) << c.prefix << " " << c.path;
        }
      });
  if (!noTurkish.empty()) GTEST_SKIP() << "ran under \"C\" only: " << noTurkish;
}

TEST(RequestMethod, NamesAndHostCodes) {
  const char* names[] = {"", "DELETE", "GET", "HEAD", "OPTIONS", "PATCH", "POST", "PUT", ""};
  for (uint32_t code = 0; code <= 8; ++code) {
    EXPECT_STREQ(RequestMethodName(static_cast<RequestMethod>(code)), names[code]) << code;
    EXPECT_EQ(RequestMethodFromCode(code), static_cast<RequestMethod>(code));
  }
  EXPECT_EQ(RequestMethodFromCode(9), RequestMethod::None);
  EXPECT_EQ(RequestMethodFromCode(0xFFFFFFFF), RequestMethod::None);
}

}  // namespace
}  // namespace mau
