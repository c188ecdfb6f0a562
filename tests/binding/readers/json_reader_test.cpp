/*
 * Checks the JSON reader through four entries: copying and in-place, each given a std::string or a
 * C string. RunCases reads every case's text each of these ways and compares the result with one
 * expected text, the tree's dump on success or the error text on failure. Further tests follow a
 * tree built by the reader as it is grown, shrunk, copied and compared. Others cover a null text,
 * how a failed result is filled or kept, the nesting bound and the texts of error codes.
 */
#include "binding/readers/json_reader.h"

#include <gtest/gtest.h>
#include <string>

#include "binding/readers/reader_limits.h"
#include "binding/readers/reader_cases.h"
#include "binding/value_dump.h"

namespace mau {
namespace {

using test::Dump;

using Case = test::ReaderCase;

// Every entry of the reader: the in-place ones decode strings inside the text, so escapes
// and offsets must come out as with the copying ones; the C-string ones see the same text
// when it holds no NUL.
const test::ReadWay kParseJson{
    "ParseJson", [](BindingResult& result, std::string& text) { ParseJson(result, text); }};
// The in-place entry decodes strings inside its own scratch copy of the text, so its escapes and
// offsets must come out as with the copying entry.
const test::ReadWay kParseJsonInPlace{
    "ParseJsonInPlace",
    [](BindingResult& result, std::string& text) { ParseJsonInPlace(result, text); }};
// Passes the const char* overload only a pointer, so the reader gets no length from the
// std::string.
const test::ReadWay kParseJsonText{
    "ParseJson, C string",
    [](BindingResult& result, std::string& text) { ParseJson(result, text.c_str()); }, true};
// text.data() gives a writable char*, so the in-place C-string entry can decode into the
// std::string's own buffer.
const test::ReadWay kParseJsonInPlaceText{
    "ParseJsonInPlace, C string",
    [](BindingResult& result, std::string& text) { ParseJsonInPlace(result, text.data()); },
    true};

// The tree's dump when the parse succeeds, else the error text.
std::string Parse(const std::string& text) { return test::ReadOneWay(kParseJson, text); }

// Each case runs through all four entries, so any difference between the copying and in-place
// decoders, or between the length and C-string forms, fails the case.
void RunCases(std::initializer_list<Case> cases) {
  test::CheckCases(cases, {kParseJson, kParseJsonInPlace, kParseJsonText, kParseJsonInPlaceText});
}

// Forty members in descending name order, then two names again: past the few members
// that are sorted by insertion, the later value of a repeated name must still be the one
// kept, and each name appear once.
Case ManyMembersOutOfOrder() {
  // Two digits keep the names in numeric order when sorted as text: name(7) is "m07", which comes
  // before name(10), "m10".
  const auto name = [](int i) {
    return std::string("m") + char('0' + i / 10) + char('0' + i % 10);
  };
  std::string text = "{";
  // Writes values m39 down to m00, each with its own index. The trailing comma lets the two
  // repeated members follow in the same object.
  for (int i = 39; i >= 0; --i) text += '"' + name(i) + "\":" + std::to_string(i) + ',';
  text += R"("m05":"late","m30":"late"})";
  std::string expected = "{";
  for (int i = 0; i < 40; ++i) {
    if (i > 0) expected += ',';
    // The expected dump lists the names in ascending order. m05 and m30 show "late", the value
    // written last, and every other name shows its index as unsigned.
    expected += name(i) + ':' + (i == 5 || i == 30 ? R"("late")" : "u:" + std::to_string(i));
  }
  return {"many members out of order, two repeated", text, expected + '}'};
}

// In dumps, u:, i: and f: mark unsigned, signed and float numbers, strings stay quoted and object
// members appear sorted by name. So "-0" is signed and dumps as i:0, while 2^64 no longer fits and
// becomes a float.
TEST(JsonReaderTest, Values) {
  RunCases({
      {"null", "null", "null"},
      {"bools", "[true,false]", "[true,false]"},
      {"small unsigned", "7", "u:7"},
      {"largest unsigned", "18446744073709551615", "u:18446744073709551615"},
      {"2^64 is float", "18446744073709551616", "f:1.8446744073709552e+19"},
      {"small negative", "-3", "i:-3"},
      {"minus zero is signed", "-0", "i:0"},
      {"smallest signed", "-9223372036854775808", "i:-9223372036854775808"},
      {"below signed range is float", "-9223372036854775809", "f:-9.223372036854776e+18"},
      {"fraction", "1.0", "f:1"},
      {"exponent", "1e3", "f:1000"},
      {"string", R"("Sable \"the\" mage")", R"("Sable \"the\" mage")"},
      {"escapes and UTF-8", R"("\u00e9\n\ud83d\ude00")", "\"\xc3\xa9\\x0a\xf0\x9f\x98\x80\""},
      {"escaped names and values", R"({"x\"y":"a\\b","\u0041\n":"\t","z":"q\/"})",
       "{A\n:\"\\x09\",x\"y:\"a\\\\b\",z:\"q/\"}"},
      {"string cut at its NUL", R"(["ab\u0000cd"])", R"(["ab"])"},
      {"key cut at its NUL", R"({"ab\u0000cd":1})", "{ab:u:1}"},
      {"whitespace around", " \t\r\n[ 1 ,\n2 ] \n", "[u:1,u:2]"},
      // Long gaps are skipped many bytes at a time, up to the end of the text.
      {"long gaps",
       "\n" + std::string(40, ' ') + "[\t\r\n\n" + std::string(17, ' ') + "1,\n" +
           std::string(7, '\t') + "2" + std::string(31, ' ') + "]" + std::string(9, '\n'),
       "[u:1,u:2]"},
      {"empty containers", R"({"a":[],"b":{}})", "{a:[],b:{}}"},
      {"members ordered by name", R"({"roles":["mage"],"id":103,"name":"Sable"})",
       R"({id:u:103,name:"Sable",roles:["mage"]})"},
      {"nested", R"([{"a":[null,{"b":-1.5}]},[[]]])", "[{a:[null,{b:f:-1.5}]},[[]]]"},
      {"repeated member", R"({"a":1,"a":-2})", "{a:i:-2}"},
      {"repeated member replaces a container", R"({"a":[1,2],"a":{"x":1},"a":[3]})", "{a:[u:3]}"},
      ManyMembersOutOfOrder(),
      {"byte-order mark", "\xEF\xBB\xBF{\"a\":1}", "{a:u:1}"},
      {"byte-order mark, then whitespace", "\xEF\xBB\xBF\r\n [true]", "[true]"},
  });
}

// Offsets count bytes from the start of the text. In "error after a long gap", "[1," takes 3 bytes
// and the spaces 23 more, so the ']' sits at offset 26. In "NUL after a long gap", "[1]" plus 20
// spaces puts the NUL at 23.
TEST(JsonReaderTest, Errors) {
  RunCases({
      {"empty", "", "Error: The document is empty. at offset 0."},
      {"only whitespace", " \t\r\n ", "Error: The document is empty. at offset 5."},
      {"only a long gap", std::string(37, ' ') + "\r\n\t",
       "Error: The document is empty. at offset 40."},
      {"error after a long gap", "[1," + std::string(23, ' ') + "]",
       "Error: Invalid value. at offset 26."},
      {"NUL after a long gap", "[1]" + std::string(20, ' ') + std::string("\0[2]", 4),
       "Error: The document root must not be followed by other values. at offset 23."},
      {"root followed by a value", "[1, 2] 3",
       "Error: The document root must not be followed by other values. at offset 7."},
      {"invalid value", "[1,]", "Error: Invalid value. at offset 3."},
      {"comment", "// no\n1", "Error: Invalid value. at offset 0."},
      {"NaN", "NaN", "Error: Invalid value. at offset 0."},
      {"missing name", "{1:2}", "Error: Missing a name for object member. at offset 1."},
      {"missing colon", R"({"a" 1})",
       "Error: Missing a colon after a name of object member. at offset 5."},
      {"missing comma in object", R"({"a":1 "b":2})",
       "Error: Missing a comma or '}' after an object member. at offset 7."},
      {"trailing comma in object", R"({"a":1,})",
       "Error: Missing a name for object member. at offset 7."},
      {"missing comma in array", "[1 2]",
       "Error: Missing a comma or ']' after an array element. at offset 3."},
      {"bad hex digit", R"("\u12g4")",
       "Error: Incorrect hex digit after \\u escape in string. at offset 1."},
      {"lone surrogate", R"("\ud800x")",
       "Error: The surrogate pair in string is invalid. at offset 1."},
      {"bad escape", R"("\q")", "Error: Invalid escape character in string. at offset 1."},
      {"unterminated string", R"(["abc)",
       "Error: Missing a closing quotation mark in string. at offset 5."},
      {"number too big", "1e400", "Error: Number too big to be stored in double. at offset 0."},
      {"no fraction", "1.", "Error: Miss fraction part in number. at offset 2."},
      {"no exponent", "1e", "Error: Miss exponent in number. at offset 2."},
      {"NUL inside a string object", std::string("[1]\0[2]", 7),
       "Error: The document root must not be followed by other values. at offset 3."},
      // Offsets count from the start of the text, the byte-order mark included.
      {"only a byte-order mark", "\xEF\xBB\xBF", "Error: The document is empty. at offset 3."},
      {"error after a byte-order mark", "\xEF\xBB\xBF[1 2]",
       "Error: Missing a comma or ']' after an array element. at offset 6."},
      {"NUL after a byte-order mark", std::string("\xEF\xBB\xBF[1]\0", 7),
       "Error: The document root must not be followed by other values. at offset 6."},
      {"a second byte-order mark",
       "\xEF\xBB\xBF\xEF\xBB\xBF"
       "1",
       "Error: Invalid value. at offset 3."},
      {"a byte-order mark after whitespace",
       " \xEF\xBB\xBF"
       "1",
       "Error: Invalid value. at offset 1."},
      {"a cut byte-order mark", "\xEF\xBB{}", "Error: Invalid value. at offset 0."},
  });
}

// The reader builds each container whole, in storage of its own; what it built must then
// grow, shrink, copy and go like any other value, its member values staying in place.
TEST(JsonReaderTest, ReadValuesChangeLikeAnyOther) {
  BindingResult result;
  ParseJson(result, R"({"b":[1,2],"a":{"x":"y"},"c":"text","d":[]})");
  ASSERT_TRUE(result.ok());
  BindingValue& tree = result.value();
  // Keeps the address of member b to check that twenty insertions move none of the existing
  // members.
  const BindingValue* b = &tree.Member("b");
  // Twenty new members raise the count from 4 to 24. Removing a and writing it again below leaves
  // 24.
  for (int i = 0; i < 20; ++i) tree.MemberForWriting("m" + std::to_string(i)) = i;
  EXPECT_EQ(&tree.Member("b"), b) << "members stay in place while the structure grows";
  EXPECT_TRUE(tree.RemoveMember("a"));
  tree.MemberForWriting("c") = "changed";
  // Appending twenty elements takes b from 2 to 22. The appended ints dump as signed, while the
  // two parsed elements stay unsigned.
  for (int i = 0; i < 20; ++i) tree.MemberForWriting("b").AppendElement() = i;
  tree.MemberForWriting("d").AppendElement() = "first";
  // a was removed above, so MemberForWriting creates it again, holding only x, now the signed 1.
  tree.MemberForWriting("a").MemberForWriting("x") = 1;
  EXPECT_EQ(tree.size(), 24u);
  EXPECT_EQ(tree.Member("b").size(), 22u);
  EXPECT_EQ(tree.Member("b").Element(1).AsUnsigned(), 2u);
  EXPECT_EQ(tree.Member("b").Element(21).AsSigned(), 19);
  EXPECT_EQ(Dump(tree.Member("a")), "{x:i:1}");
  EXPECT_EQ(tree.Member("c").AsString(), "changed");
  EXPECT_EQ(Dump(tree.Member("d")), R"(["first"])");
  // The copy equals the tree now. Once the twenty m members are removed from the tree, the two
  // must differ.
  const BindingValue copy = tree;
  EXPECT_EQ(copy, tree);
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(tree.RemoveMember("m" + std::to_string(i)));
  EXPECT_EQ(
      Dump(tree),
      R"({a:{x:i:1},b:[u:1,u:2,i:0,i:1,i:2,i:3,i:4,i:5,i:6,i:7,i:8,i:9,i:10,i:11,i:12,i:13,i:14,i:15,i:16,i:17,i:18,i:19],c:"changed",d:["first"]})");
  EXPECT_NE(copy, tree);
}

// A null C string is read as an empty document, with the same error and offset as "".
TEST(JsonReaderTest, NullTextIsEmpty) {
  BindingResult result;
  ParseJson(result, static_cast<const char*>(nullptr));
  EXPECT_EQ(result.ErrorText(), "Error: The document is empty. at offset 0.");
}

// On failure the value is left as a single error member holding the same text as ErrorText.
TEST(JsonReaderTest, FailureLeavesOnlyTheError) {
  BindingResult result;
  ParseJson(result, R"({"id": 103, "name": })");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(Dump(result.value()), R"({error:"Error: Invalid value. at offset 20."})");
}

// A result that has already failed keeps its first error. Parsing the valid "1" into it neither
// clears nor replaces it.
TEST(JsonReaderTest, FailedResultStaysFailed) {
  BindingResult result;
  result.Fail("earlier");
  ParseJson(result, "1");
  EXPECT_EQ(result.ErrorText(), "earlier");
}

TEST(JsonReaderTest, NestingBound) {
  const std::string deepest =
      std::string(kMaxReaderNesting, '[') + std::string(kMaxReaderNesting, ']');
  BindingResult ok;
  ParseJson(ok, deepest);
  EXPECT_TRUE(ok.ok()) << ok.ErrorText();

  for (const char open : {'[', '{'}) {
    SCOPED_TRACE(open);
    std::string tooDeep;
    // For '{' each level is an object opened by {"a":, so the bound is checked through objects as
    // well. The closing "[]" adds one level past the bound.
    for (size_t i = 0; i < kMaxReaderNesting; ++i) tooDeep += open == '[' ? "[" : "{\"a\":";
    tooDeep += "[]";
    // Only the first 47 characters are compared, because the error's offset differs between the
    // array and object shapes.
    EXPECT_EQ(Parse(tooDeep).substr(0, 47), "Error: Terminate parsing due to Handler error. ");
  }
  EXPECT_EQ(Parse(std::string(kMaxReaderNesting + 1, '[')),
            "Error: Terminate parsing due to Handler error. at offset 513.");
  // A megabyte of brackets stops at the bound instead of recursing through it.
  EXPECT_EQ(Parse(std::string(1 << 20, '[')),
            "Error: Terminate parsing due to Handler error. at offset 513.");
}

// Code 17 still has its own text, while 18 already gets the fallback "Unknown error.".
TEST(JsonReaderTest, ErrorTexts) {
  EXPECT_EQ(JsonParseErrorText(0), "No error.");
  EXPECT_EQ(JsonParseErrorText(17), "Unspecific syntax error.");
  EXPECT_EQ(JsonParseErrorText(18), "Unknown error.");
}

}  // namespace
}  // namespace mau
