#include "Corvane/core/ndjson.h"

#include <gtest/gtest.h>

namespace corvane::app::NDJSON {
namespace {

using Lines = std::vector<std::string>;

TEST(LineBufferTest, Framing) {
  LineBuffer b;
  EXPECT_EQ(b.append("{\"a\":1}\r\n"), Lines{"{\"a\":1}"});
  EXPECT_EQ(b.append("x\r\r\n"), Lines{"x\r"});
  EXPECT_EQ(b.append("\n \t \n\r\n"), Lines{});
  EXPECT_EQ(b.append("par"), Lines{});
  EXPECT_EQ(b.append("t"), Lines{});
  EXPECT_EQ(b.append("s\nnext\n  kept  \ntail"), (Lines{"parts", "next", "  kept  "}));
  EXPECT_EQ(b.pending(), "tail");
}

TEST(LineBufferTest, Limit) {
  LineBuffer b(8);
  EXPECT_EQ(b.append("12345678"), Lines{});
  EXPECT_EQ(b.pending().size(), 8u);
  EXPECT_EQ(b.append("9"), Lines{});
  EXPECT_EQ(b.pending(), "");
  // The tail of the discarded line comes out as a line of its own; a complete line is never
  // refused for its length.
  EXPECT_EQ(b.append("end\n0123456789abc\n"), (Lines{"end", "0123456789abc"}));
}

TEST(LineBufferTest, DefaultLimitIsSixteenMiB) {
  LineBuffer b;
  std::string chunk(65536, 'x');
  for (int i = 0; i < 256; ++i) b.append(chunk);
  EXPECT_EQ(b.pending().size(), 16777216u);
  b.append("x");
  EXPECT_EQ(b.pending().size(), 0u);
}

TEST(NDJSONTest, EncodeRequest) {
  EXPECT_EQ(*encodeRequest(1, "subscribe", std::nullopt), "{\"id\":1,\"method\":\"subscribe\"}\n");
  EXPECT_EQ(*encodeRequest(3, "baseline", TextMap{{"reset", "true"}}),
            "{\"id\":3,\"method\":\"baseline\",\"params\":{\"reset\":\"true\"}}\n");
  EXPECT_EQ(*encodeRequest(4, "restore", TextMap{{"key", "a/b \"c\"\n"}, {"channel", "é"}}),
            "{\"id\":4,\"method\":\"restore\",\"params\":{\"channel\":\"é\",\"key\":\"a/b "
            "\\\"c\\\"\\n\"}}\n");
  EXPECT_EQ(*encodeRequest(5, "x", TextMap{}), "{\"id\":5,\"method\":\"x\",\"params\":{}}\n");
  EXPECT_FALSE(encodeRequest(6, "\xff", std::nullopt).has_value());
}

TEST(NDJSONTest, Decode) {
  struct Case {
    const char* line;
    std::optional<Incoming> want;  // none: fails
  } cases[] = {
      {R"({"event":"alert","id":4,"data":{"b":1,"a":"x/y"}})",
       Event{"alert", R"({"a":"x/y","b":1})"}},
      {R"({"event":"status"})", Event{"status", "null"}},
      {R"({"event":"status","data":3})", Event{"status", "3"}},
      {R"({"event":5,"id":4})", Response{4, std::nullopt, std::nullopt}},
      {R"({"id":7,"error":null,"result":[]})", Response{7, "[]", std::nullopt}},
      {R"({"id":7})", Response{7, std::nullopt, std::nullopt}},
      {R"({"id":7,"error":12})", Response{7, std::nullopt, "12"}},
      {R"({"id":7,"error":"","result":{}})", Response{7, "{}", ""}},
      {R"({"id":7.9,"result":null})", Response{7, "null", std::nullopt}},
      {R"({"id":"4","result":{}})", std::nullopt},
      {R"({})", std::nullopt},
      {R"({"error":"refusé : appelant non autorisé","id":null})", std::nullopt},
      {R"([1])", std::nullopt},
      {R"("text")", std::nullopt},
      {"null", std::nullopt},
      {"{\"id\":1,\"result\":\"\xc3\"}", std::nullopt},
      {"{\"id\":1,", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto got = decode(c.line);
    if (!c.want) {
      EXPECT_FALSE(got.has_value());
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error().text;
    EXPECT_EQ(*got, *c.want);
  }
  EXPECT_EQ(decode("[]").error().text, kNotAnObject);
  EXPECT_EQ(decode("{}").error().text, kUnknownMessage);
}

// A reply's result is handed on as received: the line is accepted exactly when the full parser
// accepts it, and the result's text reads as the parser's result.
TEST(NDJSONTest, ReplyAcceptedExactlyAsTheParserDoes) {
  const std::string lines[] = {
      R"({"id":1,"result":{"b":[1,-2.5e3,0,true,false,null],"a":"x\/y\u00e9\ud83d\ude00\n"}})",
      " \t{ \"id\" : 1 ,\r\n\"result\" : [ { } , [ ] , \"\" ] } \n",
      "\xEF\xBB\xBF{\"id\":1,\"result\":\"caf\xC3\xA9 \xE2\x80\xA6 \xF0\x9F\x98\x80\"}",
      R"({"id":1,"result":1,"result":{"later":2}})",
      R"({"id":1,"error":{"code":3},"result":null})",
      R"({"id":1,"r\u0065sult":2})",
      R"({"id":-0.5e1})",
      "{\"id\":1,\"result\":\"\xC0\x80\"}",          // overlong
      "{\"id\":1,\"result\":\"\xED\xA0\x80\"}",      // surrogate in UTF-8
      "{\"id\":1,\"result\":\"\xF4\x90\x80\x80\"}",  // past U+10FFFF
      "{\"id\":1,\"result\":\"\xE2\x80\"}",          // cut short
      "{\"id\":1,\"result\":\"\xF5\x80\x80\x80\"}",
      "{\"id\":1,\"result\":\"\x80\"}",
      "{\"id\":1,\"result\":\"tab\there\"}",
      R"({"id":1,"result":"\ud800"})",
      R"({"id":1,"result":"\udc00\ud800"})",
      R"({"id":1,"result":"\ud800\u0041"})",
      R"({"id":1,"result":"\x"})",
      R"({"id":1,"result":"\u12g4"})",
      R"({"id":1,"result":01})",
      R"({"id":1,"result":1.})",
      R"({"id":1,"result":.5})",
      R"({"id":1,"result":-})",
      R"({"id":1,"result":1e})",
      R"({"id":1,"result":1e400})",
      R"({"id":1,"result":+1})",
      R"({"id":1,"result":[1,]})",
      R"({"id":1,"result":{"a":1,}})",
      R"({"id":1,"result":{"a"}})",
      R"({"id":1,"result":nul})",
      R"({"id":1,"result":True})",
      R"({"id":1,"result":[]}})",
      R"({"id":1,"result":[]} x)",
      R"({"id":1,"result":[})",
      R"({"id":1,"result":"open)",
      R"({'id':1})",
  };
  for (const auto& line : lines) {
    SCOPED_TRACE(line);
    auto parsed = parseJSON(line);
    auto got = decode(line);
    ASSERT_EQ(got.has_value(), parsed.has_value());
    if (!got) continue;
    const auto& r = std::get<Response>(*got);
    auto res = parsed->find("result");
    ASSERT_EQ(r.result.has_value(), res != parsed->end());
    if (r.result) EXPECT_EQ(*parseJSON(*r.result), *res);
  }
}

TEST(NDJSONTest, DeepNestingIsRefusedNotACrash) {
  std::string deep =
      "{\"id\":1,\"result\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
  EXPECT_FALSE(decode(deep).has_value());
  std::string deepest =
      "{\"id\":1,\"result\":" + std::string(255, '[') + std::string(255, ']') + "}";
  EXPECT_TRUE(decode(deepest).has_value());
  std::string tooDeep =
      "{\"id\":1,\"result\":" + std::string(256, '[') + std::string(256, ']') + "}";
  EXPECT_FALSE(decode(tooDeep).has_value());
}

}  // namespace
}  // namespace corvane::app::NDJSON
