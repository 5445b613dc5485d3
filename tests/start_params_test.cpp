/*
 * Tests decode_start_params, which decodes a JSON body into a StartParams path and arg, or into a
 * StartParamsError whose message names the fault and where it lies. An object needs both string
 * fields exactly once, in any order, and ignores other fields however deeply nested. A two-element
 * array of strings is read as path, then arg.
 */
#include <gtest/gtest.h>

#include <variant>

#include "service/start_params.h"

namespace norvale {
namespace {

struct Accepted {
  std::string body;
  std::string path;
  std::string arg;
};

TEST(StartParams, AcceptsObjectsAndTwoStringArrays) {
  const Accepted cases[] = {
      {R"({"path":"C:\\core.exe","arg":"-c x"})", "C:\\core.exe", "-c x"},
      {R"({"arg":"","path":"p"})", "p", ""},
      {R"( {"path":"p","extra":{"nested":[1,null,{"path":5}]},"arg":"a"} )"
       "\r\n\t",
       "p", "a"},
      {R"(["p","a"])", "p", "a"},
      {R"({"path":"\u00e9\ud83d\ude00","arg":"x"})", "\xc3\xa9\xf0\x9f\x98\x80", "x"},
  };
  for (const Accepted& c : cases) {
    auto decoded = decode_start_params(c.body);
    ASSERT_TRUE(std::holds_alternative<StartParams>(decoded))
        << c.body << " -> " << std::get<StartParamsError>(decoded).message;
    EXPECT_EQ(std::get<StartParams>(decoded).path, c.path);
    EXPECT_EQ(std::get<StartParams>(decoded).arg, c.arg);
  }
}

struct Refused {
  std::string body;
  std::string message;
};

TEST(StartParams, RefusalsNameTheFaultAndItsPosition) {
  // The value 5, the ninth character of its body, is reported at column 9. A missing field is
  // reported at the closing brace or bracket, and a nested array at its opening bracket. The
  // 21-byte length keeps the NUL, where a plain C string would end, and the reader stops there
  // with a syntax error even though a valid array came first.
  const Refused cases[] = {
      {R"({"path":"p"})", "missing field `arg` at line 1 column 12"},
      {"{\n  \"arg\": \"a\"\n}", "missing field `path` at line 3 column 1"},
      {R"({"path":"p","path":"q","arg":"a"})", "duplicate field `path` at line 1 column 18"},
      {R"({"path":null,"arg":"a"})", "invalid type: null, expected a string at line 1 column 12"},
      {R"({"path":5,"arg":"a"})",
       "invalid type: integer `5`, expected a string at line 1 column 9"},
      {R"({"path":"p","arg":-1.5e3})",
       "invalid type: floating point `-1.5e3`, expected a string at line 1 column 24"},
      {R"({"path":true,"arg":"a"})",
       "invalid type: boolean `true`, expected a string at line 1 column 12"},
      {R"({"path":["p"],"arg":"a"})",
       "invalid type: sequence, expected a string at line 1 column 9"},
      {R"(["p"])",
       "invalid length 1, expected struct StartParams with 2 elements at line 1 column 5"},
      {R"(["p","a","b"])",
       "trailing element in array, expected struct StartParams with 2 elements at line 1 column "
       "12"},
      {R"(["p",7])", "invalid type: integer `7`, expected a string at line 1 column 6"},
      {R"("p")", "invalid type: string \"p\", expected struct StartParams at line 1 column 3"},
      {"5", "invalid type: integer `5`, expected struct StartParams at line 1 column 1"},
      {std::string("[\"p\",\"a\"]\n\0{\"path\":1}", 21),
       "syntax error while parsing value - unexpected NUL byte at line 2 column 1"},
  };
  for (const Refused& c : cases) {
    auto decoded = decode_start_params(c.body);
    ASSERT_TRUE(std::holds_alternative<StartParamsError>(decoded)) << c.body;
    EXPECT_EQ(std::get<StartParamsError>(decoded).message, c.message) << c.body;
  }
}

TEST(StartParams, SyntaxErrorsCarryTheReadersFaultAndPosition) {
  // Malformed JSON yields a message that begins with syntax error and gives a line-1 position. The
  // cases include an empty body, trailing content, a trailing comma, a raw byte inside a string
  // and single quotes.
  for (const char* body : {"", "{", R"({"path":"p","arg":"a"} x)", R"({"path":"p","arg":"a",})",
                           "{\"path\":\"\xff\",\"arg\":\"a\"}", R"({'path':'p'})"}) {
    auto decoded = decode_start_params(body);
    ASSERT_TRUE(std::holds_alternative<StartParamsError>(decoded)) << body;
    const std::string& message = std::get<StartParamsError>(decoded).message;
    EXPECT_TRUE(message.starts_with("syntax error")) << message;
    EXPECT_NE(message.find(" at line 1 column "), std::string::npos) << message;
  }
}

}  // namespace
}  // namespace norvale
