/*
 * Exercises the contract machinery on a sample contract and on one-field contracts: sanitize
 * either returns a cleaned document with flags or throws a ContractError, and the error text is
 * compared whole. Dropping follows one rule. An unknown field, an out-of-set value or an overlong
 * text loses only that field, unless the field is required, when its enclosing object goes as
 * well. Missing required fields, wrong types and unsupported versions refuse the whole document
 * instead. The file also checks check_references, describe, and the generated manual against the
 * committed docs/contracts.md.
 */
#include "settings/contracts.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>

#include "base/failure.hpp"
#include "base/files.hpp"
#include "base/json_io.hpp"
#include "base/process.hpp"
#include "contract_helpers.hpp"

namespace cinevola::contracts {
namespace {

// Shared by fields that must be present; a missing one refuses the document.
const FieldRulesOptions REQUIRED{.required = true};

// A small contract that holds every kind of field the machinery treats differently.
const Contract SAMPLE{
    .name = "sample",
    .versions = {2},
    .spec = Obj({
        {"schema_version", Int(REQUIRED)},
        {"title", Str({.one_of = {"a", "b"}})},
        {"items", List(Obj({
                      {"kind", Str({.required = true, .one_of = {"x", "y"}})},
                      {"id", Str({.required = true})},
                      {"label", Str({.max_length = 4})},
                      {"n", Int()},
                  }))},
        {"grid", List(List(Num()))},
        {"scores", Map(Num())},
        {"free", Anything()},
        {"extra", Obj({{"known", Int()}}, {.open = true})},
    }),
    .hint = "make a new sample",
};

// fields is spliced after "schema_version": 2, so it must start with a comma or be empty.
Sanitized sanitized_sample(std::string_view fields) {
  return SAMPLE.sanitize(parse(R"({"schema_version": 2)" + std::string(fields) + "}"));
}

// Builds the document the same way as sanitized_sample, but returns the refusal text.
std::string sample_refusal(std::string_view fields) {
  return refusal(SAMPLE, parse(R"({"schema_version": 2)" + std::string(fields) + "}"));
}

TEST(ContractError, TextNamesCodePathMessageAndHint) {
  // what() joins the parts as [code] path: message (hint).
  const ContractError full(Code::TOO_LONG, "a.b", "is long", "shorten it");
  EXPECT_STREQ(full.what(), "[too_long] a.b: is long (shorten it)");
  EXPECT_EQ(full.code(), Code::TOO_LONG);
  EXPECT_EQ(full.path(), "a.b");
  EXPECT_EQ(full.message(), "is long");
  EXPECT_EQ(full.hint(), "shorten it");
  // An empty path prints as document, and a missing hint leaves no parentheses.
  EXPECT_STREQ(ContractError(Code::WRONG_TYPE, "", "must be a list").what(),
               "[wrong_type] document: must be a list");
  // A document error, although it is an invalid value too.
  const InvalidValue& as_invalid = full;
  EXPECT_EQ(classify(as_invalid), FailureCode::DOCUMENT_INVALID);
}

// ALL_CODES fixes the order, and code_value gives each code's text.
TEST(ContractCodes, ValuesInTheirFixedOrder) {
  std::vector<std::string_view> values;
  for (Code code : ALL_CODES) values.push_back(code_value(code));
  EXPECT_EQ(values, (std::vector<std::string_view>{
                        "missing_field", "wrong_type", "version_mismatch", "not_a_document",
                        "unknown_field", "unknown_value", "too_long", "dangling_reference"}));
}

// One field rule, the value placed under it, and the wrong_type message expected.
struct KindCase {
  FieldRules spec;
  Json value;
  std::string refusal;  // empty: the value is kept unchanged
};

TEST(Sanitize, EachKindAcceptsItsOwnValuesOnly) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double infinity = std::numeric_limits<double>::infinity();
  // 18446744073709551615 is 2^64 - 1 and still passes as a whole number. 2.0 and 2e3 are refused
  // because of how they are written, whatever their value. NaN and infinity are built with
  // Json(...) because JSON text cannot spell them.
  const std::vector<KindCase> cases = {
      {Int(), parse("2"), ""},
      {Int(), parse("-7"), ""},
      {Int(), parse("18446744073709551615"), ""},
      {Int(), parse("2.0"), "must be a whole number"},
      {Int(), parse("2e3"), "must be a whole number"},
      {Int(), parse("true"), "must be a whole number"},
      {Int(), parse("\"2\""), "must be a whole number"},
      {Num(), parse("2"), ""},  // kept as written: still a whole number afterwards
      {Num(), parse("2.5"), ""},
      {Num(), parse("1e-06"), ""},
      {Num(), parse("\"1.5\""), "must be a number"},
      {Num(), parse("false"), "must be a number"},
      {Num(), Json(nan), "must be a number"},
      {Num(), Json(infinity), "must be a number"},
      {Bool(), parse("true"), ""},
      {Bool(), parse("1"), "must be true or false"},
      {Str(), parse("\"\""), ""},
      {Str(), parse("5"), "must be text"},
      {List(Int()), parse("{}"), "must be a list"},
      {Map(Int()), parse("[]"), "must be an object"},
      {Obj({}), parse("[1]"), "must be an object"},
      {Anything(), parse(R"({"z": [1, {"y": null}], "a": "é"})"), ""},
      {Anything(), parse("3.25"), ""},
      // Null is judged before the kind, for every kind.
      {Int(), parse("null"), "is null but must be a whole number"},
      {Num(), parse("null"), "is null but must be a number"},
      {Str(), parse("null"), "is null but must be text"},
      {Bool(), parse("null"), "is null but must be true or false"},
      {Anything(), parse("null"), "is null but must be a value"},
      {List(Int()), parse("null"), "is null but must be a list"},
      {Map(Int()), parse("null"), "is null but must be an object"},
      {Obj({}), parse("null"), "is null but must be an object"},
      {Str({.nullable = true}), parse("null"), ""},
      {Obj({{"k", Int()}}, {.nullable = true}), parse("null"), ""},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const KindCase& test = cases[i];
    SCOPED_TRACE("case " + std::to_string(i) + ": " + std::string(test.spec.kind()));
    // Each case sits alone under field v of a contract with no versions and no hint, so no
    // schema_version is needed and refusals end without a hint.
    const Contract contract{.name = "one", .versions = {}, .spec = Obj({{"v", test.spec}})};
    Json document = Json::object();
    document["v"] = test.value;
    if (test.refusal.empty()) {
      const Sanitized result = contract.sanitize(document);
      EXPECT_TRUE(result.flags.empty());
      // Compared as written: 2 must not come back as 2.0.
      EXPECT_EQ(to_json_text(result.document.at("v"), JSON_ONE_LINE),
                to_json_text(test.value, JSON_ONE_LINE));
    } else {
      // Every refusal in the table is wrong_type at path v.
      EXPECT_EQ(refusal(contract, document), "[wrong_type] v: " + test.refusal);
    }
  }
}

TEST(Sanitize, FlagsCountEachCodeAndPathOnceSortedByCodeThenPath) {
  // Traced: zz is unknown. Title c is outside a and b, so only title goes. Item 0 flags z and
  // loses label (7 characters, over 4). Kind w drops item 1 whole. Item 2 flags z again, plus a.
  // The 1025-character score key is over the key limit. Counts add up per code and path, so
  // items[].z reaches 2.
  const Sanitized result = sanitized_sample(R"(,
    "zz": 1, "title": "c",
    "items": [
      {"kind": "x", "id": "1", "z": 1, "label": "toolong"},
      {"kind": "w", "id": "2"},
      {"kind": "y", "id": "3", "z": 2, "a": 3},
      {"kind": "y", "id": "4", "label": "ok"}
    ],
    "scores": {")" + std::string(1025, 'k') +
                                            R"(": 1, "kept": 2})");
  // The codes come as too_long, unknown_field, unknown_value, which is not their ALL_CODES order.
  // Within a code the paths run in byte order: items[].a, then items[].z, then zz.
  EXPECT_EQ(result.flags, (std::vector<Flag>{
                              {Code::TOO_LONG, "items[].label", 1},
                              {Code::TOO_LONG, "scores.*", 1},
                              {Code::UNKNOWN_FIELD, "items[].a", 1},
                              {Code::UNKNOWN_FIELD, "items[].z", 2},
                              {Code::UNKNOWN_FIELD, "zz", 1},
                              {Code::UNKNOWN_VALUE, "items[].kind", 1},
                              {Code::UNKNOWN_VALUE, "title", 1},
                          }));
  // What survives: no title, three items stripped of unknown and overlong fields, and scores with
  // only kept.
  EXPECT_EQ(result.document, parse(R"({"schema_version": 2,
    "items": [{"kind": "x", "id": "1"}, {"kind": "y", "id": "3"},
              {"kind": "y", "id": "4", "label": "ok"}],
    "scores": {"kept": 2}})"));
  // flags_to_json writes each flag as an object of code, path and count.
  EXPECT_EQ(flags_to_json({result.flags[0]}),
            parse(R"([{"code": "too_long", "path": "items[].label", "count": 1}])"));
}

TEST(Sanitize, DroppedRequiredFieldDropsItsObjectOptionalFieldOnlyItself) {
  // Kind w drops item 0 whole, n included, while item 1 only loses its overlong label.
  const Sanitized result = sanitized_sample(R"(,
    "items": [{"kind": "w", "id": "1", "n": 1}, {"kind": "x", "id": "2", "label": "toolong"}])");
  EXPECT_EQ(result.document.at("items"), parse(R"([{"kind": "x", "id": "2"}])"));
  // The object goes at once: its missing "id" is no error, and its later fields are not read.
  EXPECT_EQ(
      sanitized_sample(R"(, "items": [{"kind": "w", "n": "x", "q": 1}])").document.at("items"),
      Json::array());
}

TEST(Sanitize, MissingRequiredFieldNamesTheFirstDeclaredOne) {
  // A missing required field refuses rather than drops. {"n": 1} lacks both kind and id, and kind
  // is named because it is declared first; the item note counts from 0.
  EXPECT_EQ(sample_refusal(R"(, "items": [{"kind": "x", "id": "1"}, {"n": 1}])"),
            "[missing_field] items[].kind: is required (item 1) (make a new sample)");
  EXPECT_EQ(sample_refusal(R"(, "items": [{"kind": "x"}])"),
            "[missing_field] items[].id: is required (item 0) (make a new sample)");
  // An empty list has no item that could miss a field.
  EXPECT_EQ(refusal(SAMPLE, parse(R"({"schema_version": 2, "items": []})")), "accepted");
}

TEST(Sanitize, ErrorsInListsNameTheItemInnermostFirst) {
  // "x" is item 2 of the inner list, which is item 1 of grid, so the note for the innermost list
  // comes first.
  EXPECT_EQ(sample_refusal(R"(, "grid": [[1], [2, 3, "x"]])"),
            "[wrong_type] grid[][]: must be a number (item 2) (item 1) (make a new sample)");
  // Map values carry the path .* and no item note.
  EXPECT_EQ(sample_refusal(R"(, "scores": {"a": 1, "b": "x"})"),
            "[wrong_type] scores.*: must be a number (make a new sample)");
  EXPECT_EQ(sample_refusal(R"(, "items": [{"kind": "x", "id": "1", "n": 1.5}])"),
            "[wrong_type] items[].n: must be a whole number (item 0) (make a new sample)");
}

TEST(Sanitize, VersionIsComparedByValueBeforeTheFieldsAreChecked) {
  struct VersionCase {
    std::string version;  // JSON text, empty for none
    std::string refusal;
  };
  // Absent and null versions both count as missing. A version of the wrong type is printed as
  // written, with text in single quotes.
  const std::vector<VersionCase> cases = {
      {"2", "accepted"},
      {"", "[missing_field] schema_version: is required in a sample (make a new sample)"},
      {"null", "[missing_field] schema_version: is required in a sample (make a new sample)"},
      {"3",
       "[version_mismatch] schema_version: sample version 3 is not supported (supported: 2) "
       "(make a new sample)"},
      {"\"2\"",
       "[version_mismatch] schema_version: sample version '2' is not supported "
       "(supported: 2) (make a new sample)"},
      {"2.5",
       "[version_mismatch] schema_version: sample version 2.5 is not supported "
       "(supported: 2) (make a new sample)"},
      {"true",
       "[version_mismatch] schema_version: sample version true is not supported "
       "(supported: 2) (make a new sample)"},
      // Equal by value, so the version check passes; the field's own type then refuses it.
      {"2.0", "[wrong_type] schema_version: must be a whole number (make a new sample)"},
  };
  for (const VersionCase& test : cases) {
    SCOPED_TRACE(test.version);
    // Title zz is outside its set and would only be flagged, so every refusal below shows the
    // version is judged before the fields.
    const Json document =
        parse(test.version.empty() ? R"({"title": "zz"})"
                                   : R"({"title": "zz", "schema_version": )" + test.version + "}");
    EXPECT_EQ(refusal(SAMPLE, document), test.refusal);
  }
}

TEST(Sanitize, OnlyAnObjectIsADocument) {
  // The contract's name takes the place of the path for any top-level value that is not an object.
  for (const char* text : {"[]", "\"{}\"", "null", "3"}) {
    EXPECT_EQ(refusal(SAMPLE, parse(text)), "[not_a_document] sample: must be a JSON object")
        << text;
  }
}

TEST(Sanitize, RootDroppedByARequiredTopLevelFieldIsRefused) {
  const Contract modes{.name = "modes",
                       .versions = {},
                       .spec = Obj({{"mode", Str({.required = true, .one_of = {"on", "off"}})}}),
                       .hint = "pick on or off"};
  // Dropping a required top-level field would drop the root itself, so the unknown value refuses
  // the document under the contract's name.
  EXPECT_EQ(refusal(modes, parse(R"({"mode": "maybe"})")),
            "[unknown_value] modes: has a value outside its closed set at the top level (pick "
            "on or off)");
  // When the same field is absent, the usual missing_field refusal results.
  EXPECT_EQ(refusal(modes, parse(R"({})")), "[missing_field] mode: is required (pick on or off)");
}

TEST(Sanitize, OpenObjectKeepsUndeclaredFieldsButChecksDeclaredOnes) {
  // The undeclared other is kept with its nested null and raises no flag, while the declared known
  // is still type-checked.
  const Sanitized result =
      sanitized_sample(R"(, "extra": {"other": [1, {"x": null}], "known": 2})");
  EXPECT_TRUE(result.flags.empty());
  EXPECT_EQ(result.document.at("extra"), parse(R"({"other": [1, {"x": null}], "known": 2})"));
  EXPECT_EQ(sample_refusal(R"(, "extra": {"known": "2"})"),
            "[wrong_type] extra.known: must be a whole number (make a new sample)");
}

TEST(Sanitize, LengthLimitsCountCharactersNotBytes) {
  struct LengthCase {
    std::string label;
    bool kept;
  };
  // é is two bytes in UTF-8, so four of them take 8 bytes yet fit the 4-character label.
  const std::string e_acute = "\xC3\xA9";
  const std::vector<LengthCase> labels = {
      {"abcd", true},
      {"abcde", false},
      {e_acute + e_acute + e_acute + e_acute, true},
      {e_acute + e_acute + e_acute + e_acute + e_acute, false},
  };
  for (const LengthCase& test : labels) {
    SCOPED_TRACE(test.label);
    Json document = parse(R"({"schema_version": 2, "items": [{"kind": "x", "id": "1"}]})");
    document["items"][0]["label"] = test.label;
    const Sanitized result = SAMPLE.sanitize(document);
    EXPECT_EQ(result.document["items"][0].contains("label"), test.kept);
    EXPECT_EQ(result.flags.size(), test.kept ? 0u : 1u);
  }

  // A key of 1024 é (2048 bytes) is kept like 1024 k; one more character drops either key, and the
  // two drops share one flag counted 2.
  std::string wide_key;
  for (int i = 0; i < 1024; ++i) wide_key += e_acute;
  Json scores = Json::object();
  scores[std::string(1024, 'k')] = 1;
  scores[std::string(1025, 'k')] = 2;
  scores[wide_key] = 3;
  scores[wide_key + "k"] = 4;
  Json document = parse(R"({"schema_version": 2})");
  document["scores"] = scores;
  const Sanitized result = SAMPLE.sanitize(document);
  EXPECT_EQ(result.document["scores"].size(), 2u);
  EXPECT_EQ(result.document["scores"].at(std::string(1024, 'k')), 1);
  EXPECT_EQ(result.document["scores"].at(wide_key), 3);
  EXPECT_EQ(result.flags, (std::vector<Flag>{{Code::TOO_LONG, "scores.*", 2}}));
}

TEST(Sanitize, OverlongTextOutsideItsClosedSetCountsAsTooLongOnly) {
  Json document = parse(R"({"schema_version": 2})");
  // NAME_LIMIT + 1 characters, which is also outside a and b.
  document["title"] = std::string(NAME_LIMIT + 1, 'c');
  EXPECT_EQ(SAMPLE.sanitize(document).flags, (std::vector<Flag>{{Code::TOO_LONG, "title", 1}}));
}

TEST(Sanitize, LeavesItsInputAloneAndKeepsTheInputsFieldOrder) {
  const Json input = parse(R"({"scores": {"b": 1, "a": 2}, "zz": true,
    "items": [{"n": 1, "id": "1", "kind": "x", "label": "toolong"}], "schema_version": 2})");
  const Json copy = input;
  // The input must compare equal afterwards. The result keeps the input's field order (scores,
  // items, schema_version) rather than the declared order, minus zz and the overlong label.
  const Sanitized result = SAMPLE.sanitize(input);
  EXPECT_EQ(input, copy);
  EXPECT_EQ(to_json_text(result.document, JSON_ONE_LINE),
            R"({"scores": {"b": 1, "a": 2}, "items": [{"n": 1, "id": "1", "kind": "x"}], )"
            R"("schema_version": 2})");
}

TEST(Sanitize, ErrorsKeepAHintOfTheirOwn) {
  // Only an error without a hint takes the contract's.
  const Contract bare{.name = "bare", .versions = {}, .spec = Obj({{"n", Int()}})};
  // bare has no hint, so the text ends after the message.
  EXPECT_EQ(refusal(bare, parse(R"({"n": "1"})")), "[wrong_type] n: must be a whole number");
}

TEST(FieldRules, EqualityIgnoresTheDescription) {
  // doc does not take part in equality; max_length, one_of, open, required and the kind all do.
  EXPECT_EQ(Str({.max_length = 9, .doc = "one"}), Str({.max_length = 9, .doc = "two"}));
  EXPECT_EQ(Obj({{"a", List(Int({.doc = "x"}))}}), Obj({{"a", List(Int())}}));
  EXPECT_NE(Str({.max_length = 9}), Str({.max_length = 8}));
  EXPECT_NE(Str({.one_of = {"a"}}), Str());
  EXPECT_NE(Obj({{"a", Int()}}), Obj({{"a", Int()}}, {.open = true}));
  EXPECT_NE(Obj({{"a", Int()}}), Obj({{"a", Int(REQUIRED)}}));
  EXPECT_NE(List(Int()), Map(Int()));
  // Str defaults to NAME_LIMIT, while Int has no length limit.
  EXPECT_EQ(Str().max_length(), NAME_LIMIT);
  EXPECT_EQ(Int().max_length(), std::nullopt);
}

TEST(CheckReferences, NamesTheFirstClipWhoseAssetOrMemberAssetIsMissing) {
  const Json map = parse(R"({"assets": [{"id": "a1"}, {"id": "a2"}]})");
  // Member assets are checked too; here they name a1, which the map holds.
  EXPECT_NO_THROW(check_references(
      parse(
          R"({"clips": [{"asset_id": "a1"}, {"asset_id": "a2", "members": [{"asset_id": "a1"}]}]})"),
      map));
  const Json plan = parse(R"({"clips": [
    {"asset_id": "a1"},
    {"asset_id": "a2", "members": [{"asset_id": "a1"}, {"asset_id": "a9"}]},
    {"asset_id": "a7"}]})");
  try {
    // a9, a member of the second clip, is the one reported; a7 in the third clip is not, so
    // checking stops at the first missing asset.
    check_references(plan, map);
    // Reached only when nothing was thrown.
    FAIL() << "a9 is not in the map";
  } catch (const ContractError& error) {
    EXPECT_EQ(error.code(), Code::DANGLING_REFERENCE);
    EXPECT_STREQ(error.what(),
                 "[dangling_reference] clips[2].asset_id: a9 is not an asset of the memory map "
                 "(plan and map belong together; re-plan against this map)");
  }
}

TEST(Describe, OneLinePerFieldDepthFirstWithNotesAndDescriptions) {
  const Contract shapes{
      .name = "shapes",
      .versions = {},
      .spec = Obj({
          {"name", Str({.required = true, .max_length = TEXT_LIMIT, .doc = "What it is called."})},
          {"colour", Str({.nullable = true, .one_of = {"red", "blue"}})},
          {"sizes", Map(Num())},
          {"rows", List(List(Obj({{"hidden", Int()}})))},
          {"tags", List(Str())},
          {"boxes", List(Obj({
                             {"w", Int(REQUIRED)},
                             {"inner", Obj({{"deep", Bool({.nullable = true})}})},
                         }),
                         {.doc = "Boxes in order."})},
          {"extra", Anything()},
      }),
      .hint = "draw it again",
  };
  // Nested fields indent two spaces per level. A list of lists is not described further, so hidden
  // does not appear. The default text limit is not printed, but TEXT_LIMIT shows as 4096. Num
  // prints as float.
  EXPECT_EQ(describe(shapes),
            "## shapes\n"
            "\n"
            "No version field; if it cannot be used: draw it again.\n"
            "\n"
            "- `name`: str, required, at most 4096 characters. What it is called.\n"
            "- `colour`: str, may be null, one of red, blue\n"
            "- `sizes`: map of text to float\n"
            "- `rows`: list of lists\n"
            "- `tags`: list of str\n"
            "- `boxes`: list of objects. Boxes in order.\n"
            "  - `w`: int, required\n"
            "  - `inner`: object\n"
            "    - `deep`: bool, may be null\n"
            "- `extra`: any\n");
  // A versioned contract lists its versions on the line where an unversioned one says No version
  // field.
  EXPECT_TRUE(describe(SAMPLE).starts_with(
      "## sample\n\nVersions 2; if it cannot be used: make a new sample.\n\n"
      "- `schema_version`: int, required\n"));
}

std::string read_text(const std::filesystem::path& path) {
  // Binary mode makes the comparison byte for byte.
  std::ifstream stream(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

TEST(ContractsManualMedia, ToolPrintsTheManualThatIsCommitted) {
  ProcessOptions spec;
  // The tool's output must equal contracts_markdown() and also the committed docs/contracts.md.
  spec.arguments = {(std::filesystem::path(CINEVOLA_BIN_DIR) / "contracts").string()};
  spec.stdout_mode = OutputMode::capture;
  spec.stderr_mode = OutputMode::capture;
  const ProcessResult result = run_process(spec);
  ASSERT_EQ(result.exit_status, 0) << result.error_output;
  EXPECT_EQ(result.output, contracts_markdown());
  EXPECT_EQ(result.output,
            read_text(std::filesystem::path(CINEVOLA_SOURCE_DIR) / "docs" / "contracts.md"))
      << "docs/contracts.md is out of date: run the contracts tool and commit its output";
}

TEST(ContractsManualMedia, HoldsTheFourContractsInOrder) {
  const std::string manual = contracts_markdown();
  EXPECT_TRUE(manual.starts_with("# Contracts\n\n"));
  // Exactly one trailing newline.
  EXPECT_TRUE(manual.ends_with("\n") && !manual.ends_with("\n\n"));
  std::size_t previous = 0;
  for (const Contract& contract : CONTRACTS) {
    // Searching for a newline plus the description, and then checking the byte before it, requires
    // a blank line before each contract. at must keep growing, so the contracts appear in
    // CONTRACTS order.
    const std::size_t at = manual.find("\n" + describe(contract));
    ASSERT_NE(at, std::string::npos) << contract.name;
    EXPECT_GT(at, previous) << contract.name;
    EXPECT_EQ(manual[at - 1], '\n') << "a blank line before " << contract.name;
    previous = at;
  }
  // Every code and the parameters manual must be named in backticks.
  for (Code code : ALL_CODES) {
    EXPECT_NE(manual.find("`" + std::string(code_value(code)) + "`"), std::string::npos);
  }
  EXPECT_NE(manual.find("`docs/parameters.md`"), std::string::npos);
}

}  // namespace
}  // namespace cinevola::contracts
