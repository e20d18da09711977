/*
 * Tests ClipTokenizer against token ids known for a CLIP tokenizer file. It also checks that
 * tokenizer files the class cannot follow, and text it cannot encode, fail with MODEL_UNAVAILABLE.
 * The fixture file is loaded once and shared. A small two-letter tokenizer written as JSON is
 * altered one part at a time to reach each refusal.
 */
#include "analysis/clip_tokenizer.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "base/failure.hpp"
#include "base/files.hpp"
#include "temp_folder.hpp"

namespace cinevola {
namespace {

const std::filesystem::path TOKENIZER_FILE =
    std::filesystem::path(CINEVOLA_FIXTURES_DIR) / "models" / "tokenizer.json";

struct KnownIds {
  std::string text;
  std::vector<std::int64_t> ids;
};

// Ids published by other CLIP ViT-B/32 tokenizers' test suites for these texts, and the
// decomposed spelling of one of them, which must normalise to the composed one.
const std::vector<KnownIds> KNOWN = {
    {"a photo of a cat", {49406, 320, 1125, 539, 320, 2368, 49407}},
    {"a photo of a dog", {49406, 320, 1125, 539, 320, 1929, 49407}},
    {"Hello, world!", {49406, 3306, 267, 1002, 256, 49407}},
    {"", {49406, 49407}},
    {"    \t\n", {49406, 49407}},
    {"Golden Retriever in SNOW", {49406, 3878, 28394, 530, 2583, 49407}},
    {"neon street at night!!", {49406, 13919, 2012, 536, 930, 748, 49407}},
    {"don't STOP", {49406, 847, 713, 1691, 49407}},
    {"it's 2024", {49406, 585, 568, 273, 271, 273, 275, 49407}},
    {"under_score", {49406, 1798, 318, 4431, 49407}},
    {"x²", {49406, 343, 41175, 49407}},
    {"café  crème", {49406, 15304, 1075, 12138, 614, 49407}},
    {"cafe\u0301  cre\u0300me", {49406, 15304, 1075, 12138, 614, 49407}},
    {"Special characters: !@#$%^&*()",
     {49406, 1689, 6564, 281, 0, 31, 2, 3, 4, 61, 5, 9, 8475, 49407}},
    {"😀 😃 😄", {49406, 7334, 8520, 7624, 49407}},
    {"你好世界", {49406, 47466, 254, 29290, 121, 19759, 244, 163, 243, 490, 49407}},
    {"東京タワー", {49406, 48338, 21078, 105, 34941, 2429, 107, 30391, 49407}},
    {"A very long sentence that goes on and on and should definitely exceed the normal context "
     "length to see how the tokenizer handles truncation when we have way too many tokens",
     {49406, 320,   1070,  1538, 12737, 682,   2635, 525,  537,  525,   537,   1535,
      4824,  32521, 518,   5967, 13089, 10130, 531,  862,  829,  518,   32634, 23895,
      22124, 16163, 21367, 827,  649,   720,   923,  1256, 1346, 23562, 49407}},
    {"This is a test\nI was born in 92000, and this is falsé.\n生活的真谛是\nHi  Hello\nHi   "
     "Hello\n\n \n  \n Hello\n<s>\nhi<s>there\nThe following string should be properly encoded: "
     "Hello.\nBut ird and ปี   ird   ด\nHey how are you doing",
     {49406, 589,   533,  320,   1628, 328,  739,  2683,  530,  280,   273,  271,  271,
      271,   267,   537,  589,   533,  2778, 82,   4166,  269,  33375, 162,  112,  119,
      163,   248,   226,  41570, 164,  108,  249,  42891, 363,  1883,  3306, 1883, 3306,
      3306,  283,   338,  285,   1883, 283,  338,  285,   997,  518,   3473, 9696, 1535,
      655,   12560, 524,  33703, 281,  3306, 269,  767,   2770, 537,   1777, 505,  20278,
      2770,  38825, 2189, 829,   631,  592,  1960, 49407}},
};

const ClipTokenizer& fixture_tokenizer() {
  // Parsed on first use and kept for every test in the process, so the fixture file is read once.
  static const ClipTokenizer tokenizer(TOKENIZER_FILE);
  return tokenizer;
}

// Returns the code of the EngineFailure the action throws. If nothing is thrown, it records a test
// failure and returns UNEXPECTED. Exceptions of other types pass through.
FailureCode failure_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const EngineFailure& failure) {
    return failure.code();
  }
  ADD_FAILURE() << "no failure";
  return FailureCode::UNEXPECTED;
}

TEST(ClipTokenizer, EncodesTextsAsTheModelsOwnTokenizerDoes) {
  for (const KnownIds& known : KNOWN) {
    EXPECT_EQ(fixture_tokenizer().encode(known.text), known.ids) << known.text;
  }
}

TEST(ClipTokenizer, ReadsMergesWrittenAsOneText) {
  // The fixture stores each merge as a two-item array. Rewriting every merge as "left right" text
  // checks that both forms give the same ids.
  nlohmann::json document = nlohmann::json::parse(read_file(TOKENIZER_FILE));
  nlohmann::json& merges = document["model"]["merges"];
  ASSERT_TRUE(merges.front().is_array());
  for (nlohmann::json& merge : merges) {
    merge = merge[0].get<std::string>() + " " + merge[1].get<std::string>();
  }
  TempFolder folder;
  const std::filesystem::path file = folder.path() / "tokenizer.json";
  std::ofstream(file) << document.dump();

  const ClipTokenizer tokenizer(file);
  for (const KnownIds& known : KNOWN) EXPECT_EQ(tokenizer.encode(known.text), known.ids);
}

// A tokenizer of two letters that the tests change into kinds it cannot follow.
nlohmann::json small_tokenizer() {
  return nlohmann::json::parse(R"({
    "added_tokens": [],
    "normalizer": {"type": "Sequence", "normalizers": [{"type": "NFC"}, {"type": "Lowercase"}]},
    "pre_tokenizer": {"type": "ByteLevel", "add_prefix_space": false, "use_regex": true},
    "post_processor": {"type": "RobertaProcessing", "cls": ["<s>", 3], "sep": ["</s>", 4]},
    "model": {"type": "BPE", "vocab": {"a": 0, "b</w>": 1, "ab</w>": 2}, "merges": ["a b</w>"],
              "end_of_word_suffix": "</w>", "unk_token": null}})");
}

TEST(ClipTokenizer, AFileOfAnotherKindIsUnavailable) {
  TempFolder folder;
  const auto tokenizer_of = [&](const std::string& name, const std::string& text) {
    std::ofstream(folder.path() / name) << text;
    return ClipTokenizer(folder.path() / name);
  };
  // NFC and Lowercase turn "AB" into "ab", which splits into a and b</w> under the end-of-word
  // suffix. The merge joins them into ab</w> (id 2), and the post processor wraps that in cls 3
  // and sep 4.
  EXPECT_EQ(tokenizer_of("small.json", small_tokenizer().dump()).encode("AB"),
            (std::vector<std::int64_t>{3, 2, 4}));

  // Each variant changes one part to a kind the tokenizer does not follow: the model type, an
  // added Strip normalizer, or the pre-tokenizer.
  nlohmann::json word_piece = small_tokenizer();
  word_piece["model"]["type"] = "WordPiece";
  nlohmann::json stripping = small_tokenizer();
  stripping["normalizer"]["normalizers"].push_back({{"type", "Strip"}});
  nlohmann::json whitespace = small_tokenizer();
  whitespace["pre_tokenizer"] = {{"type", "Whitespace"}};
  // Truncated JSON and every variant must fail while the file is being loaded.
  for (const auto& [name, text] :
       std::vector<std::pair<std::string, std::string>>{{"truncated.json", "{\"model\": "},
                                                        {"word_piece.json", word_piece.dump()},
                                                        {"stripping.json", stripping.dump()},
                                                        {"whitespace.json", whitespace.dump()}}) {
    EXPECT_EQ(failure_of([&] { tokenizer_of(name, text); }), FailureCode::MODEL_UNAVAILABLE)
        << name;
  }
  EXPECT_EQ(failure_of([&] { ClipTokenizer(folder.path() / "missing.json"); }),
            FailureCode::MODEL_UNAVAILABLE);
  // "c" matches no vocab entry and unk_token is null, so the file loads but encoding fails.
  EXPECT_EQ(failure_of([&] { tokenizer_of("small.json", small_tokenizer().dump()).encode("c"); }),
            FailureCode::MODEL_UNAVAILABLE);
}

}  // namespace
}  // namespace cinevola
