/*
 * Checks how to_json_text writes a Json value in each JsonStyle, and how parse_json,
 * read_json_file, read_settings_file and write_json_file read and write documents. The document,
 * history and one-line forms keep insertion order and raw UTF-8, and differ in indentation and
 * spacing. The canonical form sorts keys, drops whitespace and escapes non-ASCII text. The ASCII
 * document form escapes that text but keeps the document layout. Failures are checked for their
 * exception type, the code classify gives them and the file name in their message.
 */
#include "base/json_io.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include "base/failure.hpp"
#include "base/files.hpp"
#include "temp_folder.hpp"

namespace cinevola {
namespace {

// "b" comes before "a" so order-keeping and sorting differ. 1.0 against 1 shows float and integer
// text apart. 18446744073709551615 is the largest unsigned 64-bit value.
const Json SAMPLE = Json::parse(R"({
  "b": 1, "a": [1.0, 0.1, 1e-06, 1e16, -3, 18446744073709551615, true, null],
  "text": "caf\u00e9 \ud83c\udfac \"q\" \\ \n\t\u0001\u007f",
  "empty_list": [], "empty_object": {}, "nested": {"z": {"y": []}}
})");

TEST(JsonText, DocumentFormKeepsOrderAndNonAscii) {
  EXPECT_EQ(to_json_text(SAMPLE, JSON_DOCUMENT),
            "{\n"
            "  \"b\": 1,\n"
            "  \"a\": [\n"
            "    1.0,\n"
            "    0.1,\n"
            "    1e-06,\n"
            "    1e+16,\n"
            "    -3,\n"
            "    18446744073709551615,\n"
            "    true,\n"
            "    null\n"
            "  ],\n"
            "  \"text\": \"caf\xC3\xA9 \xF0\x9F\x8E\xAC \\\"q\\\" \\\\ \\n\\t\\u0001\x7F\",\n"
            "  \"empty_list\": [],\n"
            "  \"empty_object\": {},\n"
            "  \"nested\": {\n"
            "    \"z\": {\n"
            "      \"y\": []\n"
            "    }\n"
            "  }\n"
            "}\n");
}

TEST(JsonText, HistoryFormUsesOneSpace) {
  // Same layout as the document form but indented by one space per level.
  EXPECT_EQ(to_json_text(Json::parse(R"({"layers": [{"name": "basic"}]})"), JSON_HISTORY),
            "{\n \"layers\": [\n  {\n   \"name\": \"basic\"\n  }\n ]\n}\n");
}

TEST(JsonText, OneLineForm) {
  // One line with ", " and ": " separators, no final newline, and non-ASCII left raw.
  EXPECT_EQ(to_json_text(Json::parse(R"({"k": [1, 2.5, {"x": "é"}], "e": {}})"), JSON_ONE_LINE),
            "{\"k\": [1, 2.5, {\"x\": \"\xC3\xA9\"}], \"e\": {}}");
}

TEST(JsonText, CanonicalFormSortsKeysAndEscapes) {
  EXPECT_EQ(to_json_text(SAMPLE, JSON_CANONICAL),
            "{\"a\":[1.0,0.1,1e-06,1e+16,-3,18446744073709551615,true,null],\"b\":1,"
            "\"empty_list\":[],\"empty_object\":{},\"nested\":{\"z\":{\"y\":[]}},"
            "\"text\":\"caf\\u00e9 \\ud83c\\udfac \\\"q\\\" \\\\ \\n\\t\\u0001\\u007f\"}");
  // Keys sort by code point, which is UTF-8 byte order: "Z" < "a" < "é".
  EXPECT_EQ(to_json_text(Json::parse(R"({"é": 1, "a": 2, "Z": 3})"), JSON_CANONICAL),
            "{\"Z\":3,\"a\":2,\"\\u00e9\":1}");
}

TEST(JsonText, AsciiDocumentEscapesNonAscii) {
  EXPECT_EQ(to_json_text(Json{{"name", "Zoë"}}, JSON_ASCII_DOCUMENT),
            "{\n  \"name\": \"Zo\\u00eb\"\n}\n");
}

TEST(JsonText, MalformedUtf8BecomesReplacementCharacterWhenEscaping) {
  // An invalid byte inside the string and a lead byte cut off at its end.
  Json value = std::string(
      "a\xFF"
      "b\xC3");
  EXPECT_EQ(to_json_text(value, JSON_CANONICAL), "\"a\\ufffdb\\ufffd\"");
}

// A file name from an old archive holds bytes that are no UTF-8; a document holding it must
// still read back.
TEST(JsonText, MalformedUtf8IsReplacedInEveryForm) {
  // Per the expected text below, the lone byte after "caf" gives one U+FFFD, the valid pair stays
  // é, the three-byte sequence gives three and the two-byte one two.
  const Json value = {{"file", "caf\xE9 \xC3\xA9 \xED\xA0\x80 \xC0\xAF.jpg"}};
  for (const JsonStyle& style : {JSON_DOCUMENT, JSON_ONE_LINE, JSON_CANONICAL}) {
    // Whatever the style, the written text must parse back, with the same replacements.
    const Json read = parse_json(to_json_text(value, style));
    EXPECT_EQ(read["file"], "caf\uFFFD \u00E9 \uFFFD\uFFFD\uFFFD \uFFFD\uFFFD.jpg");
  }
}

TEST(JsonParse, NumbersBeyondADoubleAreInvalidValues) {
  try {
    // 1e400 does not fit a double, so parsing raises InvalidValue classed SETTINGS_INVALID, and
    // the name passed to parse_json appears in the message.
    parse_json(R"({"x": 1e400})", "config.json");
    FAIL() << "no error";
  } catch (const InvalidValue& error) {
    EXPECT_EQ(classify(error), FailureCode::SETTINGS_INVALID);
    EXPECT_NE(std::string(error.what()).find("config.json"), std::string::npos);
  }
}

TEST(JsonFiles, SettingsFilesHaveASizeLimit) {
  TempFolder folder;
  // The text is SETTINGS_FILE_LIMIT + 2 bytes, just past the limit, while "[1]" reads normally.
  write_file_atomic(folder.path() / "big.json", "[" + std::string(SETTINGS_FILE_LIMIT, ' ') + "]");
  EXPECT_THROW(read_settings_file(folder.path() / "big.json"), InvalidValue);
  write_file_atomic(folder.path() / "small.json", "[1]");
  EXPECT_EQ(read_settings_file(folder.path() / "small.json"), Json::array({1}));
}

TEST(JsonText, RefusesNonFiniteNumbers) {
  // NaN and infinity have no JSON form, so writing either throws std::domain_error in any style.
  EXPECT_THROW(to_json_text(Json{{"x", std::nan("")}}, JSON_DOCUMENT), std::domain_error);
  EXPECT_THROW(to_json_text(Json::array({std::numeric_limits<double>::infinity()}), JSON_ONE_LINE),
               std::domain_error);
}

TEST(JsonParse, RefusesNestingDeepEnoughToExhaustTheStack) {
  // 100000 nested arrays raise a syntax error instead of recursing that deep, while 1000 levels
  // parse, so the depth limit lies between.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_THROW(parse_json(deep, "deep.json"), JsonSyntaxError);
  const std::string fine = std::string(1000, '[') + std::string(1000, ']');
  EXPECT_NO_THROW(parse_json(fine));
  // Brackets inside strings are text, escaped quotes included.
  const std::string quoted = "[\"" + std::string(5000, '[') + "\\\"\"]";
  EXPECT_EQ(parse_json(quoted)[0].get<std::string>().size(), 5001u);
}

TEST(JsonFiles, RoundTripAndErrors) {
  TempFolder folder;
  const auto path = folder.path() / "doc.json";
  // Written in document form, then read back both as a value and as raw text.
  write_json_file(path, SAMPLE, JSON_DOCUMENT);
  EXPECT_EQ(read_json_file(path), SAMPLE);
  EXPECT_EQ(read_file(path), to_json_text(SAMPLE, JSON_DOCUMENT));
  // Only the document is left: the partial file was moved into place.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);

  write_file_atomic(folder.path() / "bad.json", "{\"a\": [1, 2");
  try {
    read_json_file(folder.path() / "bad.json");
    FAIL() << "no error";
  } catch (const JsonSyntaxError& error) {
    EXPECT_NE(std::string(error.what()).find("bad.json"), std::string::npos) << error.what();
    // A syntax error in a document file is DOCUMENT_INVALID and names the file.
    EXPECT_EQ(classify(error), FailureCode::DOCUMENT_INVALID);
  }
  try {
    read_json_file(folder.path() / "missing.json");
    FAIL() << "no error";
  } catch (const std::filesystem::filesystem_error& error) {
    EXPECT_EQ(classify(error), FailureCode::SOURCE_MISSING);
  }
}

}  // namespace
}  // namespace cinevola
