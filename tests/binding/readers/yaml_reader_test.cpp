/*
 * Checks ReadYaml, which turns one YAML document into a BindingResult tree or an error text, using
 * the shared case tables of reader_cases.h. Most tables are read only through kReadYaml. The
 * token-and-event test also reads its table through the internal event-only reader and demands the
 * same outcome from both. The cases cover how plain, quoted and tagged scalars resolve, locale
 * independence, collections, anchors and aliases, parser and structure errors, the nesting bound,
 * the alias expansion limit, and what a failed or already failed result holds.
 */
#include "binding/readers/yaml_reader.h"

#include <chrono>
#include <gtest/gtest.h>
#include <string>

#include "binding/readers/reader_cases.h"
#include "binding/readers/reader_limits.h"
#include "binding/value_dump.h"
#include "support/test_support.h"

namespace mau {
namespace {

using test::Dump;

using Case = test::ReaderCase;

const test::ReadWay kReadYaml{
    "ReadYaml", [](BindingResult& result, std::string& text) { ReadYaml(result, text); }};
// Exposes the event path on its own so a table can be checked against ReadYaml.
const test::ReadWay kReadYamlFromEvents{"ReadYamlFromEvents",
                                        [](BindingResult& result, std::string& text) {
                                          yaml_reader_internal::ReadYamlFromEvents(result, text);
                                        }};

// The tree's dump when the read succeeds, else the error text.
std::string Read(const std::string& text) { return test::ReadOneWay(kReadYaml, text); }

// Reads through kReadYaml only; TokensAndEventsAgree is the one test that adds the event path.
void RunCases(std::initializer_list<Case> cases) { test::CheckCases(cases, {kReadYaml}); }

// Plain numbers resolve to unsigned when not negative and to signed when negative, keeping every
// digit while they fit 64 bits. Only beyond that range do they become float: 18446744073709551615
// stays u:, one more becomes f:. A whole value in exponent form, like 1e18, is still an integer.
// Values overflowing to infinity, inf and nan stay text. A literal block keeps its final line
// break and so stays text, while |- strips it and 12 becomes a number.
TEST(YamlReaderTest, PlainScalars) {
  RunCases({
      {"unsigned", "12", "u:12"},
      {"signed", "-3", "i:-3"},
      {"fraction", "1.5", "f:1.5"},
      {"exponent of a whole number", "1e3", "u:1000"},
      {"hexadecimal", "0x10", "u:16"},
      {"leading zero is decimal", "010", "u:10"},
      {"plus sign", "+7", "u:7"},
      {"negative fraction", "-0.25", "f:-0.25"},
      {"largest unsigned, every digit kept", "18446744073709551615", "u:18446744073709551615"},
      {"beyond 2^53, every digit kept", "9007199254740993", "u:9007199254740993"},
      {"smallest signed", "-9223372036854775808", "i:-9223372036854775808"},
      {"2^64 is float", "18446744073709551616", "f:1.8446744073709552e+19"},
      {"whole exponent form beyond 2^53", "1e18", "u:1000000000000000000"},
      {"beyond 2^53, negative", "-9007199254740993", "i:-9007199254740993"},
      {"below the signed range is float", "-9223372036854775809", "f:-9.223372036854776e+18"},
      {"exponent beyond 64 bits is float", "1e30", "f:1e+30"},
      {"overflow to infinity stays text", "1e400", R"("1e400")"},
      {"negative infinity stays text", "-1e400", R"("-1e400")"},
      {"inf stays text", "inf", R"("inf")"},
      {"nan stays text", "nan", R"("nan")"},
      {"number with trailing text", "12abc", R"("12abc")"},
      {"yes", "yes", "true"},
      {"Off", "Off", "false"},
      {"Y", "Y", "true"},
      {"n", "n", "false"},
      {"TRUE", "TRUE", "true"},
      {"mixed case is text", "tRUE", R"("tRUE")"},
      {"tilde", "~", "null"},
      {"null spellings", "[null, Null, NULL, ~, ]", "[null,null,null,null]"},
      {"empty document", "", "null"},
      {"comment only", "# nothing\n", "null"},
      {"text", "Sable the mage", R"("Sable the mage")"},
      {"literal block keeps its line break", "|\n  12\n", "\"12\\x0a\""},
      {"literal block without line break is a number", "|-\n  12\n", "u:12"},
      {"folded block", ">-\n  yes\n", "true"},
  });
}

// Numbers are read as in the C locale, whatever locale the host has set: under a German one
// strtod itself would take "1,5" and leave "+1.5".
TEST(YamlReaderTest, NumbersWhateverTheLocale) {
  // RunUnderCAndLocale runs the cases under C and under a German locale given by two names. A
  // non-empty return is reported below as having run under C only, and marks the test skipped
  // after the C checks have run. 0x1.8p1 is 1.5 times 2, a whole 3, so it resolves as unsigned
  // like 1e3.
  const std::string noGerman =
      test::RunUnderCAndLocale("de_DE.ISO-8859-1", "German_Germany.1252", [] {
        RunCases({
            {"fraction", "1.5", "f:1.5"},
            {"fraction with a plus sign", "+1.5", "f:1.5"},
            {"comma is text", "1,5", R"("1,5")"},
            {"hexadecimal fraction", "0x1.8p1", "u:3"},
            {"tagged float", "!!float +2.5", "f:2.5"},
            {"tagged float with a comma", "!!float 2,5",
             "Value 2,5 for 'yaml' of type double is in an incorrect format"},
        });
      });
  if (!noGerman.empty()) GTEST_SKIP() << "ran under \"C\" only: " << noGerman;
}

// Quoted scalars never resolve to numbers or booleans. Under !!int a leading zero means octal, so
// 010 is 8 where plain 010 is 10. A tagged value that does not parse or fit fails the whole read
// with a conversion error instead of staying text. !!bool with unknown text gives null, a tag on a
// collection is ignored, and a local tag or !!null fails as unsupported.
TEST(YamlReaderTest, QuotedAndTaggedScalars) {
  RunCases({
      {"single-quoted", "'yes'", R"("yes")"},
      {"double-quoted number", "\"12\"", R"("12")"},
      {"double-quoted empty", "\"\"", R"("")"},
      {"escapes", R"("a\tb\u00e9")", "\"a\\x09b\xc3\xa9\""},
      {"!!str", "!!str 12", R"("12")"},
      {"!!int", "!!int 42", "u:42"},
      {"!!int negative", "!!int -42", "i:-42"},
      {"!!int hexadecimal", "!!int 0x1f", "u:31"},
      {"!!int octal by its leading zero", "!!int 010", "u:8"},
      {"!!int quoted", "!!int '7'", "u:7"},
      {"!!int not a number", "!!int 12abc",
       "Value 12abc for 'yaml' of type uint64_t is in an incorrect format"},
      {"!!int beyond 64 bits", "!!int 18446744073709551616",
       "Value 18446744073709551616 for 'yaml' of type uint64_t is out of range"},
      {"!!int below the signed range", "!!int -9223372036854775809",
       "Value -9223372036854775809 for 'yaml' of type int64_t is out of range"},
      {"!!float", "!!float 2", "f:2"},
      {"!!float not a number", "!!float x",
       "Value x for 'yaml' of type double is in an incorrect format"},
      {"!!float overflow", "!!float 1e400",
       "Value 1e400 for 'yaml' of type double is out of range"},
      {"!!bool true", "!!bool On", "true"},
      {"!!bool false", "!!bool no", "false"},
      {"!!bool other text is empty", "!!bool maybe", "null"},
      {"full tag", "!<tag:yaml.org,2002:int> 5", "u:5"},
      {"local tag", "!champion Sable", "Unsupported YAML tag '!champion'."},
      {"!!null", "!!null ~", "Unsupported YAML tag 'tag:yaml.org,2002:null'."},
      {"tag on a collection is ignored", "!!seq [1]", "[u:1]"},
  });
}

// Keys stay text even when they look like numbers or booleans, while values still resolve. Unlike
// the MessagePack reader's merge, a repeated key replaces the old value outright, mappings
// included: {x: 1} then {y: 2} leaves only y.
TEST(YamlReaderTest, Collections) {
  RunCases({
      {"block mapping", "id: 103\nname: Sable\nroles:\n  - mage\n  - support\n",
       R"({id:u:103,name:"Sable",roles:["mage","support"]})"},
      {"flow", "{a: [1, -2, {b: ~}], c: []}", "{a:[u:1,i:-2,{b:null}],c:[]}"},
      {"members ordered by name", "b: 1\na: 2", "{a:u:2,b:u:1}"},
      {"numeric keys are text", "1: one\ntrue: yes", R"({1:"one",true:true})"},
      {"quoted key", "'a b': 1", "{a b:u:1}"},
      {"!!str key", "!!str 5: x", R"({5:"x"})"},
      {"empty key", "? ''\n: 1\n", "{:u:1}"},
      {"missing value is empty", "a:\nb: 1", "{a:null,b:u:1}"},
      {"repeated key replaces", "a: 1\na: [2]", "{a:[u:2]}"},
      {"repeated key replaces a mapping", "a: {x: 1}\na: {y: 2}", "{a:{y:u:2}}"},
      {"nested sequences", "- - 1\n  - 2\n- []", "[[u:1,u:2],[]]"},
      {"explicit document markers", "---\na: 1\n...\n", "{a:u:1}"},
      {"document end marker, then a comment", "a: 1\n...\n# end\n", "{a:u:1}"},
  });
}

// The reader builds most texts from libyaml's tokens and the rest from its parser's
// events, starting again from the events wherever the tokens take a turn it does not
// follow. Either way must give the same value or the same error.
TEST(YamlReaderTest, TokensAndEventsAgree) {
  // Each case must give the same dump, or the same error with the same line and column, through
  // both ReadYaml and the event-only reader.
  const Case cases[] = {
      {"indentless sequence, then a key", "a:\n- 1\n-\n- 3\nb: x", R"({a:[u:1,null,u:3],b:"x"})"},
      {"indentless sequence of mappings", "a:\n- b: 2\n  c: 3\n- d:\n",
       "{a:[{b:u:2,c:u:3},{d:null}]}"},
      {"empty indentless entry, then a key", "a:\n-\nb: 1", "{a:[null],b:u:1}"},
      {"indentless sequence ending the mapping", "- a:\n  - 1\n  b: 2\n- c:\n  -\n",
       "[{a:[u:1],b:u:2},{c:[null]}]"},
      {"empty block entries", "-\n- 2\n-", "[null,u:2,null]"},
      {"flow in flow", "[1, [2, [3]], {}, [ ]]", "[u:1,[u:2,[u:3]],{},[]]"},
      {"flow mapping with an empty value and trailing commas", "{a: 1, b: , c: [x,],}",
       R"({a:u:1,b:null,c:["x"]})"},
      {"JSON in YAML", R"({"a": 1, "b c": [true, null, "x"]})", R"({a:u:1,b c:[true,null,"x"]})"},
      {"flow in a block sequence", "- [1, 2]\n- {a: b}", R"([[u:1,u:2],{a:"b"}])"},
      {"explicit key", "? a\n: 1", "{a:u:1}"},
      {"block scalars", "a: |\n  x\n  y\nb: >\n  z\n", R"({a:"x\x0ay\x0a",b:"z\x0a"})"},
      {"quoted scalars stay text", "a: '12'\nb: \"true\"", R"({a:"12",b:"true"})"},
      {"multi-line plain scalar", "a: b\n  c", R"({a:"b c"})"},
      {"scalar in an explicit document", "--- 5\n...\n...\n", "u:5"},
      {"empty text", "", "null"},
      {"only a comment", "# nothing\n", "null"},
      {"empty explicit document", "---\n", "null"},
      // Turns the tokens do not take: the events read these from the start.
      {"tag after content", "a: [1, 2]\nb: !!str 3", R"({a:[u:1,u:2],b:"3"})"},
      {"anchor after content", "a: [1]\nb: &x 2\nc: *x", "{a:[u:1],b:u:2,c:u:2}"},
      {"pair in a flow sequence", "[a, b: c]", R"(["a",{b:"c"}])"},
      {"flow mapping entry without a value", "{a, b: 1}", "{a:null,b:u:1}"},
      {"key without a value", "? a\n? b\n: 2", "{a:null,b:u:2}"},
      {"value without a key", "a: 1\n: x",
       "YAML parser error: did not find expected key. At line: 1 col: 0"},
      {"directive", "%YAML 1.1\n---\na: 1", "{a:u:1}"},
      {"second document after content", "a: [1]\n--- b", "Multi-document YAML is not supported."},
      {"unclosed flow mapping after content", "a: 1\nb: {c: 2",
       "YAML parser error: did not find expected ',' or '}'. At line: 2 col: 0"},
      {"first flow entry missing", "[, 1]",
       "YAML parser error: did not find expected node content. At line: 0 col: 1"},
  };
  test::CheckCases(cases, {kReadYaml, kReadYamlFromEvents});
}

// An alias copies the anchored node as it stands when the alias is read, so later changes to the
// anchored path miss the copy. An alias of a key anchor gives the key's text, and as a key an
// alias must come out a string. An alias to a node still being built is a cycle, but an anchor
// redefined inside the node it named is not, because the alias then means the inner definition.
TEST(YamlReaderTest, AnchorsAndAliases) {
  RunCases({
      {"scalar", "a: &x 5\nb: *x", "{a:u:5,b:u:5}"},
      {"mapping copied", "base: &b {hp: 500, mp: 300}\nsable: *b",
       "{base:{hp:u:500,mp:u:300},sable:{hp:u:500,mp:u:300}}"},
      {"sequence element", "[&e [1, 2], *e]", "[[u:1,u:2],[u:1,u:2]]"},
      {"copy is independent of later changes to the anchor's path", "a: &x [1]\nb: *x\na: 2",
       "{a:u:2,b:[u:1]}"},
      {"anchored key", "&k name: Sable\nother: *k", R"({name:"Sable",other:"name"})"},
      {"alias as a key", "a: &k title\n*k : Sable", R"({a:"title",title:"Sable"})"},
      {"alias of an anchored key as a key", "&k id: 1\nx: {*k : 2}", "{id:u:1,x:{id:u:2}}"},
      {"alias of a number as a key", "a: &n 1\n*n : x",
       "Invalid mapping key. Only string scalar keys are allowed. At line: 2 col: 1"},
      {"alias to the same path", "a: &x 1\na: *x", "{a:u:1}"},
      {"cyclic", "a: &x\n  b: *x\n",
       "Cannot deserialize cyclic aliases. Alias \"x\". At line: 2 col: 6"},
      {"cyclic in a sequence", "&s [1, *s]",
       "Cannot deserialize cyclic aliases. Alias \"s\". At line: 1 col: 8"},
      // The anchored path now names a mapping still being built.
      {"cyclic through a repeated key", "a: &x {b: 1}\na: {c: *x}",
       "Cannot deserialize cyclic aliases. Alias \"x\". At line: 2 col: 8"},
      {"undefined", "a: *x\nb: &x 1", "Undefined alias encountered: \"x\". At line: 1 col: 4"},
      // An anchor may be defined again; an alias means its latest definition.
      {"redefined", "a: &x 1\nb: &x 2\nc: *x", "{a:u:1,b:u:2,c:u:2}"},
      {"aliases before and after a redefinition", "a: &x 1\nb: *x\nc: &x [2]\nd: *x",
       "{a:u:1,b:u:1,c:[u:2],d:[u:2]}"},
      {"redefined on keys", "&x a: 1\n&x b: 2\nc: *x", R"({a:u:1,b:u:2,c:"b"})"},
      {"key anchor redefined by a node", "&x a: 1\nb: &x 2\nc: *x", "{a:u:1,b:u:2,c:u:2}"},
      {"node anchor redefined by a key", "a: &x 1\n&x b: 2\nc: *x", R"({a:u:1,b:u:2,c:"b"})"},
      {"redefined inside the node it named: no cycle", "&x [&x 1, *x]", "[u:1,u:1]"},
      {"redefined inside a mapping", "a: &x {b: &x 1, c: *x}\nd: *x", "{a:{b:u:1,c:u:1},d:u:1}"},
      {"the outer definition again after the inner", "&x [&y 1, &x 2, [*x, *y]]",
       "[u:1,u:2,[u:2,u:1]]"},
  });
}

TEST(YamlReaderTest, Errors) {
  RunCases({
      // A second document fails whatever the first holds.
      {"second document", "a: 1\n---\nb: 2", "Multi-document YAML is not supported."},
      {"empty first document", "---\n---\nfoo", "Multi-document YAML is not supported."},
      {"null first document", "--- null\n--- {a: 1}", "Multi-document YAML is not supported."},
      {"empty second document", "a: 1\n---\n", "Multi-document YAML is not supported."},
      {"second document after an end marker", "a: 1\n...\n---\nb: 2",
       "Multi-document YAML is not supported."},
      {"alias into the second document", "--- &x ~\n--- *x",
       "Multi-document YAML is not supported."},
      {"flow sequence as key", "[1, 2]: x", "Unexpected start of sequence. At line: 1 col: 1"},
      {"flow sequence as key, nested", "a:\n  ? [1]\n  : x",
       "Unexpected start of sequence. At line: 2 col: 5"},
      {"mapping as key", "? {a: 1}\n: x", "Unexpected start of mapping. At line: 1 col: 3"},
      {"tagged key", "!!int 1: x",
       "Invalid mapping key. Only string scalar keys are allowed. At line: 1 col: 1"},
      {"unclosed flow sequence", "a: [1, 2",
       "YAML parser error: did not find expected ',' or ']'. At line: 1 col: 0"},
      {"bad indentation", "a: 1\n b: 2",
       "YAML parser error: mapping values are not allowed in this context. At line: 1 col: 2"},
      {"tab indentation", "a:\n\t- 1",
       "YAML parser error: found character that cannot start any token. At line: 1 col: 0"},
      {"invalid UTF-8", "a: \xff",
       "YAML parser error: invalid leading UTF-8 octet. At line: 0 col: 0"},
  });
}

TEST(YamlReaderTest, NestingBound) {
  const std::string deepest =
      std::string(kMaxReaderNesting, '[') + std::string(kMaxReaderNesting, ']');
  BindingResult ok;
  ReadYaml(ok, deepest);
  EXPECT_TRUE(ok.ok()) << ok.ErrorText();

  RunCases({
      {"flow sequences", std::string(kMaxReaderNesting + 1, '['),
       "Nesting is too deep. At line: 1 col: 513"},
      {"block sequences",
       [] {
         std::string text;
         // Line i holds i spaces and a dash, so each line opens a sequence one level deeper than
         // the last, and the final one fails at its dash.
         for (size_t i = 0; i <= kMaxReaderNesting; ++i) text += std::string(i, ' ') + "-\n";
         return text;
       }(),
       "Nesting is too deep. At line: 513 col: 513"},
      // An alias may not carry a deep tree deeper than the bound.
      {"alias below the bound",
       "a: &x " + std::string(kMaxReaderNesting - 1, '[') +
           std::string(kMaxReaderNesting - 1, ']') + "\nb: [*x]",
       "Nesting is too deep. At line: 2 col: 5"},
  });
}

TEST(YamlReaderTest, AMegabyteOfBracketsStopsAtTheBound) {
  // libyaml's scanner takes quadratic time on deep flow collections; the bound must end
  // the read long before the end of the text. The time is printed, not checked.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Read(std::string(1 << 20, '[')), "Nesting is too deep. At line: 1 col: 513");
  std::string mappings;
  while (mappings.size() < (1 << 20)) mappings += "{a: ";
  // Each {a: adds 4 characters and one level, so the brace one past the bound starts at column 4 ×
  // 512 + 1 = 2049.
  EXPECT_EQ(Read(mappings), "Nesting is too deep. At line: 1 col: 2049");
  // The mapping of a: takes one level, so the failing bracket comes one bracket sooner than in the
  // bare case: 3 characters of a: plus 512 brackets puts it at 515.
  EXPECT_EQ(Read("a: " + std::string(1 << 20, '[')), "Nesting is too deep. At line: 1 col: 515");
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // The time goes into the test's recorded properties in gtest's report rather than into an
  // assertion.
  RecordProperty(
      "milliseconds",
      static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
}

TEST(YamlReaderTest, AliasExpansionLimit) {
  // Nine levels of ten aliases each would copy 10^9 scalars.
  std::string text = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
  // Line i + 1 anchors ai as ten aliases of the line before, so each level is one sequence plus
  // ten copies: a1 has 111 nodes, a2 1,111, a3 11,111. The lines before a4 hold about 12,300
  // nodes, seven copies of a3 reach about 90,000, and the eighth passes 100,000. That eighth *a3
  // starts at column 45, after the 9 characters of a4: &a4 [ and seven 5-character entries.
  for (int i = 1; i <= 9; ++i) {
    const std::string prev = "*a" + std::to_string(i - 1);
    text += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [";
    for (int j = 0; j < 10; ++j) text += (j > 0 ? ", " : "") + prev;
    text += "]\n";
  }
  // The running total passes a hundred thousand nodes at the eighth copy of a3 (11,111
  // nodes).
  EXPECT_EQ(Read(text), "Alias expansion limit exceeded. Alias \"a3\". At line: 5 col: 45");

  // Well below the limit, aliases copy freely.
  BindingResult result;
  // Cutting before a4: keeps a0 through a3, around 12,300 nodes, under the limit.
  ReadYaml(result, text.substr(0, text.find("a4:")));
  ASSERT_TRUE(result.ok()) << result.ErrorText();
  // Four Element(9) steps walk a3 through copies of a2, a1 and a0 down to one of the ten x
  // scalars.
  EXPECT_EQ(result.value().Member("a3").Element(9).Element(9).Element(9).Element(9).AsString(),
            "x");
}

// The mapping already held id: 103 when the undefined alias failed; the value left holds only the
// error member.
TEST(YamlReaderTest, FailureLeavesOnlyTheError) {
  BindingResult result;
  ReadYaml(result, "id: 103\nname: *missing\n");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(Dump(result.value()),
            R"({error:"Undefined alias encountered: \"missing\". At line: 2 col: 7"})");
}

// ReadYaml leaves a result that has already failed as it is, keeping its error.
TEST(YamlReaderTest, FailedResultStaysFailed) {
  BindingResult result;
  result.Fail("earlier");
  ReadYaml(result, "1");
  EXPECT_EQ(result.ErrorText(), "earlier");
}

}  // namespace
}  // namespace mau
