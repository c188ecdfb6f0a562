// The case tables of the JSON and YAML reader tests: each case is a named text and what
// reading it must give, the value's dump (binding/value_dump.h) or the error text, and it is
// read each of the ways the test names.
//
//   const mau::test::ReadWay kYaml{"ReadYaml",
//       [](mau::BindingResult& result, std::string& text) { mau::ReadYaml(result, text); }};
//   mau::test::CheckCases({{"unsigned", "12", "u:12"}}, {kYaml});
#pragma once

#include <gtest/gtest.h>
#include <initializer_list>
#include <span>
#include <string>

#include "binding/value/binding_result.h"
#include "binding/value_dump.h"

namespace mau::test {

struct ReaderCase {
  const char* name;
  std::string text;
  std::string expected;  // dump of the value, or the error text
};

// One way of reading a text. read gets a copy of the case's text, which it may change (the
// in-place readers decode inside it).
struct ReadWay {
  const char* name;
  void (*read)(BindingResult& result, std::string& text);
  bool skipsTextsWithNul = false;  // the C-string entries end a text at its first NUL
};

// The dump of what way reads from text, or the error text.
inline std::string ReadOneWay(const ReadWay& way, const std::string& text) {
  std::string copy = text;
  BindingResult result;
  way.read(result, copy);
  return DumpOrError(result);
}

// Reads every case each way; every way must give the case's expected outcome.
inline void CheckCases(std::span<const ReaderCase> cases, std::initializer_list<ReadWay> ways) {
  for (const ReaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (const ReadWay& way : ways) {
      if (way.skipsTextsWithNul && c.text.find('\0') != std::string::npos) continue;
      EXPECT_EQ(ReadOneWay(way, c.text), c.expected) << "read by " << way.name;
    }
  }
}

inline void CheckCases(std::initializer_list<ReaderCase> cases,
                       std::initializer_list<ReadWay> ways) {
  CheckCases(std::span<const ReaderCase>(cases.begin(), cases.size()), ways);
}

}  // namespace mau::test
