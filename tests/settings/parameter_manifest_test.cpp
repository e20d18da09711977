/*
 * Tests the parameter manifest loader and every check built on it. Each test writes small topic
 * files into a temporary folder through ManifestFolder, loads them into a shared Manifest, and
 * compares the exact texts from entry checks, reference checks, value checks and rules. The same
 * loaded manifest then feeds default_sections, the switch logic (depends_on with off_value, and
 * active_when), neutralising, override flattening and lint. The last group loads the shipped
 * data/parameters folder and checks it against a catalogue of paths the engine reads and against a
 * YAMNet class map. load_manifest keeps folders it has loaded, which the caching test relies on.
 */
#include "settings/parameter_manifest.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "base/failure.hpp"
#include "base/json_paths.hpp"
#include "manifest_fixture.hpp"

namespace cinevola {
namespace {

// Writes the files into a fresh folder and returns the ManifestError text, or "(loaded)" when
// loading succeeds. Other exception types, such as a JSON syntax error, are not caught here and
// reach the test.
std::string load_error(const std::vector<std::pair<std::string, Json>>& files) {
  ManifestFolder folder(files);
  try {
    folder.load();
  } catch (const ManifestError& error) {
    return error.what();
  }
  return "(loaded)";
}

// Puts one entry alone in a topic file named t.json. This is why every expected entry message
// below starts with "t.json:".
std::string entry_error(const Json& entry) {
  return load_error({{"t.json", topic("T", {entry})}});
}

// Switches two levels deep, a condition on a text, and the two kinds of map.
std::vector<std::pair<std::string, Json>> switch_files() {
  // The faces entries form a two-step chain: min_recognition_px hangs on recognise, which hangs on
  // enabled. decision.signals.people in b.json names a switch declared in a.json, so references
  // must resolve across the whole folder. decision.template guards cut_seconds with a list of
  // allowed texts and guards title with "non_empty". weights has open keys and columns has closed
  // keys.
  return {
      {"a.json",
       topic("Faces",
             {parameter("mapper.faces.enabled", "bool", false),
              parameter("mapper.faces.recognise", "bool", true,
                        {{"depends_on", {"mapper.faces.enabled"}}, {"off_value", false}}),
              parameter("mapper.faces.min_recognition_px", "int", 40,
                        {{"depends_on", {"mapper.faces.recognise"}}, {"off_value", 40}})})},
      {"b.json",
       topic("Story",
             {parameter("decision.template", "str", "trailer"),
              parameter("decision.trailer.cut_seconds", "float", 1.0,
                        {{"active_when", {{"decision.template", {"trailer", "tr\u00e8s"}}}}}),
              parameter("decision.title", "str", "x",
                        {{"active_when", {{"decision.template", "non_empty"}}}}),
              parameter("decision.signals.people", "float", 0.1,
                        {{"depends_on", {"mapper.faces.enabled"}}, {"off_value", 0.0}}),
              parameter("decision.weights", "map[str->number]", {{"a", 1}}),
              parameter("decision.columns", "map[str->list[str]]", {{"x", {"y"}}},
                        {{"closed_keys", true}})})},
  };
}

// A load failure counts as invalid settings and derives from InvalidValue, so a handler for
// InvalidValue also catches manifest faults.
TEST(ManifestError, IsASettingsError) {
  const ManifestError error("t.json: broken");
  EXPECT_EQ(classify(error), FailureCode::SETTINGS_INVALID);
  EXPECT_NE(dynamic_cast<const InvalidValue*>(&error), nullptr);
}

TEST(ManifestEntryCheck, RefusesFaultyEntriesWithTheirExactMessage) {
  // One message covers all three closed sets. The bad type case and the bad cost case therefore
  // both expect this same text.
  const std::string closed_sets =
      "t.json:decision.x: type, tier and cost must come from the closed sets ('int', 'float', "
      "'bool', 'str', 'list[str]', 'map[str->number]', 'map[str->list[str]]') ('basic', 'medium', "
      "'advanced', 'internal') ('remap', 'rebuild', 'replan', 'rerender', 'none')";
  // Entry messages start with the file and the entry path, or "?" when the path is absent. Unknown
  // fields are listed sorted (alpha before zeta). Missing fields follow the fixed order path,
  // type, default, tier, cost, effect. An empty depends_on counts as none. The default and the
  // off_value must each pass the entry's own limits: 1 with an exclusive minimum of 1 fails, and
  // 0.5 fails type int.
  const std::vector<std::pair<Json, std::string>> cases = {
      {parameter("decision.x", "int", 1, {{"zeta", 1}, {"alpha", 2}}),
       "t.json:decision.x: unknown field(s) ['alpha', 'zeta']"},
      {{{"path", "decision.x"}, {"type", "int"}},
       "t.json:decision.x: missing field(s) ['default', 'tier', 'cost', 'effect']"},
      {{{"type", "int"}, {"default", 1}},
       "t.json:?: missing field(s) ['path', 'tier', 'cost', 'effect']"},
      {parameter("decision.x", "integer", 1), closed_sets},
      {parameter("decision.x", "int", 1, {{"cost", "cheap"}}), closed_sets},
      {parameter("decision.x", "int", 1, {{"min", 3}, {"max", 2}}),
       "t.json:decision.x: min is above max"},
      {parameter("decision.x", "int", 1, {{"safe", {2, 1}}}),
       "t.json:decision.x: safe must be [low, high]"},
      {parameter("decision.x", "int", 1, {{"safe", {1}}}),
       "t.json:decision.x: safe must be [low, high]"},
      {parameter("decision.x", "int", 1, {{"min", 1}, {"min_exclusive", true}}),
       "t.json:decision.x: the default breaks its own rule (decision.x must be greater than 1)"},
      {parameter("decision.x", "int", 1, {{"off_value", 0}}),
       "t.json:decision.x: an off_value needs depends_on (the switch that turns it off)"},
      {parameter("decision.x", "int", 1, {{"off_value", 0}, {"depends_on", Json::array()}}),
       "t.json:decision.x: an off_value needs depends_on (the switch that turns it off)"},
      {parameter("decision.x", "int", 1,
                 {{"off_value", 0.5}, {"depends_on", {"decision.x"}}, {"min", 0}}),
       "t.json:decision.x: the off_value breaks its own rule (decision.x must be of type int)"},
      // Faults that would otherwise break later steps.
      {parameter("x", "int", 1),
       "t.json:x: path must be a dotted path inside mapper, render or decision"},
      {parameter("decision.x", "int", 1, {{"min", "0"}}),
       "t.json:decision.x: min must be a number"},
      {parameter("decision.x", "int", 1, {{"depends_on", "decision.y"}}),
       "t.json:decision.x: depends_on must be a list of texts"},
  };
  // The entry is streamed on failure because several cases expect the same message.
  for (const auto& [entry, message] : cases) EXPECT_EQ(entry_error(entry), message) << entry;
}

// A duplicate path is reported with its file name. Reference and rule faults are found after all
// files are merged, so their messages start only with the entry path or the rule id.
TEST(ManifestLoading, RefusesBrokenReferencesAndRules) {
  const Json base =
      topic("T", {parameter("decision.a", "int", 1), parameter("decision.b", "int", 2)});
  // Copies the valid base topic and appends one entry, so each case adds exactly one fault.
  const auto with = [&](Json entry) {
    Json document = base;
    document["parameters"].push_back(std::move(entry));
    return document;
  };
  // Wraps a single rule into the document shape expected in rules.json.
  const auto rules = [](Json rule) { return Json{{"rules", {std::move(rule)}}}; };
  EXPECT_EQ(load_error({{"t.json", with(parameter("decision.a", "int", 3))}}),
            "t.json: duplicate parameter decision.a");
  EXPECT_EQ(load_error({{"t.json",
                         with(parameter("decision.c", "int", 1, {{"implies", {"decision.z"}}}))}}),
            "decision.c: implies names unknown parameter decision.z");
  EXPECT_EQ(load_error({{"t.json", with(parameter("decision.c", "int", 1,
                                                  {{"active_when", {{"decision.z", "on"}}}}))}}),
            "decision.c: active_when names unknown parameter decision.z");
  EXPECT_EQ(load_error({{"t.json", base},
                        {"rules.json", rules({{"id", "r1"}, {"op", "gt"}, {"message", "m"}})}}),
            "rule r1: unknown op");
  EXPECT_EQ(load_error({{"t.json", base},
                        {"rules.json", rules({{"id", "r1"},
                                              {"op", "lt"},
                                              {"a", "decision.a"},
                                              {"b", "decision.z"},
                                              {"message", "m"}})}}),
            "rule r1: b names unknown parameter decision.z");
  // A sum over an unknown path would fail every validation later.
  EXPECT_EQ(load_error({{"t.json", base},
                        {"rules.json", rules({{"id", "r1"},
                                              {"op", "sum_positive"},
                                              {"paths", {"decision.a", "decision.q"}},
                                              {"message", "m"}})}}),
            "rule r1: paths names unknown parameter decision.q");
  // No declared path may sit below another parameter's path, because that place already belongs to
  // the parent's value.
  EXPECT_EQ(load_error({{"t.json", with(parameter("decision.a.deeper", "int", 1))}}),
            "decision.a.deeper: lies inside the value of parameter decision.a");
  // Two switches that each depend on the other form a cycle. The message names decision.b, the
  // second entry, as the one leading back.
  EXPECT_EQ(load_error({{"t.json", topic("T", {parameter("decision.a", "bool", true,
                                                         {{"depends_on", {"decision.b"}}}),
                                               parameter("decision.b", "bool", true,
                                                         {{"depends_on", {"decision.a"}}})})}}),
            "decision.b: depends_on leads back to decision.a");
}

// The expected order shows files are read sorted by name (a, b, c), and notes.txt is ignored,
// presumably because it is not .json. Both a.json and c.json declare the topic First.
TEST(ManifestLoading, KeepsFileAndEntryOrderAndReplacesARepeatedTopic) {
  ManifestFolder folder({
      {"b.json",
       topic("Second", {parameter("decision.z", "int", 1), parameter("decision.y", "int", 2)})},
      {"a.json", topic("First", {parameter("render.x", "int", 3)}, "")},
      {"c.json", topic("First", {parameter("mapper.w", "int", 4)}, "Again.")},
      {"notes.txt", "not a manifest file"},
  });
  const auto manifest = folder.load();
  // Paths keep file order and entry order within a file. render.x from a.json stays declared even
  // though its topic was replaced later.
  EXPECT_EQ(manifest->paths,
            (std::vector<std::string>{"render.x", "decision.z", "decision.y", "mapper.w"}));
  // A repeated topic keeps the position of its first appearance but takes the later file's
  // description and paths.
  ASSERT_EQ(manifest->topics.size(), 2u);
  EXPECT_EQ(manifest->topics[0].name, "First");
  EXPECT_EQ(manifest->topics[0].description, "Again.");
  EXPECT_EQ(manifest->topics[0].paths, std::vector<std::string>{"mapper.w"});
  // An entry records the name of the topic that declared it.
  EXPECT_EQ(manifest->entry("decision.y")["topic"], "Second");
  EXPECT_TRUE(manifest->rules.empty());
  // default_sections nests each default under its dotted path. Sections appear in the order their
  // first path was declared: render, then decision, then mapper.
  EXPECT_EQ(to_json_text(default_sections(*manifest), JSON_ONE_LINE),
            R"({"render": {"x": 3}, "decision": {"z": 1, "y": 2}, "mapper": {"w": 4}})");
}

// A failed load is not kept: after the file is rewritten, the next load of the same folder reads
// it again and succeeds.
TEST(ManifestLoading, KeepsLoadedFoldersAndRetriesAFailedOne) {
  ManifestFolder folder({{"t.json", Json("{ not json")}});
  EXPECT_THROW(folder.load(), JsonSyntaxError);
  write_file_atomic(folder.path() / "t.json",
                    to_json_text(topic("T", {parameter("decision.a", "int", 1)}), JSON_DOCUMENT));
  const auto first = folder.load();
  EXPECT_EQ(first->paths.size(), 1u);
  // Adding "." and a trailing empty component still names the same folder and returns the same
  // shared pointer, so kept folders are matched on a normalised path.
  EXPECT_EQ(load_manifest(folder.path() / "." / ""), first);
  std::filesystem::remove(folder.path() / "t.json");
  // Deleting the only file has no effect on the result, because the kept manifest is returned
  // without reading the folder.
  EXPECT_EQ(folder.load(), first) << "a kept folder is not read again";
}

// value_problem returns an optional message; value_or("") maps an accepted value to the empty text
// used in the table.
TEST(ManifestValueCheck, AppliesEachLimitWithItsMessage) {
  struct Case {
    Json entry;
    Json value;
    std::string problem;  // empty: accepted
  };
  // Notable cases: int refuses true and 2.0, but float accepts the integer 2. multiple_of 0.1
  // accepts 0.3 although that division is not exact in binary floating point, while 0.25 is
  // refused. Enum choices and unknown keys are listed sorted. When a map has both value_min and
  // value_max, one "between" message is used. A closed map may give an existing key an empty list.
  const std::vector<Case> cases = {
      {parameter("p", "int", 5, {{"min", 1}, {"min_exclusive", true}}), 1,
       "p must be greater than 1"},
      {parameter("p", "int", 5, {{"min", 1}}), 0, "p must be at least 1"},
      {parameter("p", "float", 0.5, {{"max", 1.0}}), 1.5, "p must be at most 1.0"},
      {parameter("p", "float", 0.5, {{"max", 1.0}, {"max_exclusive", true}}), 1.0,
       "p must be below 1.0"},
      {parameter("p", "float", 0.5, {{"min", 1e-06}}), 0.0, "p must be at least 1e-06"},
      {parameter("p", "int", 5), true, "p must be of type int"},
      {parameter("p", "int", 5), 2.0, "p must be of type int"},
      {parameter("p", "float", 0.5), 2, ""},
      {parameter("p", "float", 0.5), "2", "p must be of type float"},
      {parameter("p", "int", 4, {{"multiple_of", 2}}), 3, "p must be a multiple of 2"},
      {parameter("p", "float", 0.2, {{"multiple_of", 0.1}}), 0.3, ""},
      {parameter("p", "float", 0.2, {{"multiple_of", 0.1}}), 0.25, "p must be a multiple of 0.1"},
      {parameter("p", "str", "b", {{"enum", {"c", "a", "b"}}}), "d",
       "p must be one of ['a', 'b', 'c']"},
      {parameter("p", "int", 30, {{"enum", {30}}}), 60, "p must be one of [30]"},
      {parameter("p", "str", "{}.", {{"must_contain", "{}"}}), "a photo", "p must contain {}"},
      {parameter("p", "list[str]", {"a"}, {{"must_contain", "a"}}), {"b"}, "p must contain a"},
      {parameter("p", "list[str]", {"a"}), {"a", " "}, "p must be a list of non-empty strings"},
      {parameter("p", "list[str]", {"a"}), Json::array(), ""},
      {parameter("p", "list[str]", {"a"}, {{"non_empty", true}}), Json::array(),
       "p must be a non-empty list of non-empty strings"},
      {parameter("p", "list[str]", {"a"}), {"a", 1}, "p must be of type list[str]"},
      {parameter("p", "map[str->number]", {{"a", 1}}, {{"value_min", 0}, {"value_max", 2.5}}),
       {{"a", 3}},
       "p values must be between 0 and 2.5"},
      {parameter("p", "map[str->number]", {{"a", 1}}, {{"value_min", 0}}),
       {{"a", -1}},
       "p values must be at least 0"},
      {parameter("p", "map[str->number]", {{"a", 1}}, {{"value_max", 2}}),
       {{"a", 3}},
       "p values must be at most 2"},
      {parameter("p", "map[str->number]", {{"a", 1}}, {{"sum_positive", true}}),
       {{"a", 0}, {"b", 0}},
       "p must have a positive sum"},
      {parameter("p", "map[str->number]", {{"a", 1}}),
       {{"a", true}},
       "p must be of type map[str->number]"},
      {parameter("p", "map[str->number]", {{"a", 1}}, {{"closed_keys", true}}),
       {{"z", 1}, {"b", 1}},
       "p has unknown keys: ['b', 'z']"},
      {parameter("p", "map[str->list[str]]", {{"a", {"x"}}}, {{"closed_keys", true}}),
       {{"a", Json::array()}},
       ""},
      {parameter("p", "map[str->list[str]]", {{"a", {"x"}}}),
       {{"a", "x"}},
       "p must be of type map[str->list[str]]"},
  };
  for (const Case& c : cases) {
    // The case is streamed on failure so the failing entry and value can be seen.
    EXPECT_EQ(value_problem(c.entry, c.value).value_or(""), c.problem)
        << c.entry << " with " << c.value;
  }
}

// validate_config reports only the first fault it finds. Values are judged in manifest order (low,
// high, list, map), and only then are the rules judged in file order.
TEST(ManifestValidation, ReportsTheFirstValueInManifestOrderThenTheRules) {
  ManifestFolder folder({
      {"t.json", topic("T", {parameter("decision.low", "float", 1.0),
                             parameter("decision.high", "float", 2.0),
                             parameter("decision.list", "list[str]", {"a", "b"}),
                             parameter("decision.map", "map[str->number]", {{"a", 1}})})},
      {"rules.json",
       {{"rules",
         {{{"id", "order"},
           {"op", "lt"},
           {"a", "decision.low"},
           {"b", "decision.high"},
           {"message", "decision.low must be below decision.high"}},
          {{"id", "positive"},
           {"op", "sum_positive"},
           {"paths", {"decision.low", "decision.high"}},
           {"message", "decision.low and decision.high must add up to more than 0"}},
          {{"id", "subset"},
           {"op", "keys_subset"},
           {"map", "decision.map"},
           {"of", "decision.list"},
           {"message", "decision.map names unknown items"}}}}}},
  });
  const auto manifest = folder.load();
  const Json defaults = default_sections(*manifest);
  // The defaults must pass every value check and every rule.
  EXPECT_NO_THROW(validate_config(*manifest, defaults));

  // Copies the defaults, applies the changes, optionally erases one key under decision, and
  // returns the InvalidValue text, or "(valid)" when the config passes.
  const auto problem = [&](const std::vector<std::pair<std::string, Json>>& changes,
                           std::string_view removed = "") {
    Json config = defaults;
    for (const auto& [path, value] : changes) set_path(config, path, value);
    if (!removed.empty()) config["decision"].erase(std::string(removed));
    try {
      validate_config(*manifest, config);
    } catch (const InvalidValue& error) {
      return std::string(error.what());
    }
    return std::string("(valid)");
  };
  // Both map and high are wrong, but high is declared before map, so its message wins.
  EXPECT_EQ(problem({{"decision.map", "x"}, {"decision.high", "y"}}),
            "decision.high must be of type float");
  // With low 2.0 and high 2.0, the lt rule fails because the comparison is strict.
  EXPECT_EQ(problem({{"decision.low", 2.0}}), "decision.low must be below decision.high");
  // Here -3.0 is below 4.0, so the lt rule holds and the message comes from the sum_positive rule.
  EXPECT_EQ(problem({{"decision.low", -3.0}, {"decision.high", 4.0}}),
            "decision.low and decision.high must add up to more than 0");
  // Zeros break both the lt rule and the sum rule; the first rule in the file is reported.
  EXPECT_EQ(problem({{"decision.low", 0.0}, {"decision.high", 0.0}}),
            "decision.low must be below decision.high");
  // keys_subset appends the offending keys, sorted, to the rule message. b and a are in the list;
  // c and z are not.
  EXPECT_EQ(problem({{"decision.map", {{"z", 1}, {"b", 1}, {"c", 1}}}}),
            "decision.map names unknown items: ['c', 'z']");
  // Erasing a required path is reported as missing rather than as a type fault.
  EXPECT_EQ(problem({}, "high"), "decision.high is missing");
}

// inactive_reason names the switch that keeps a setting from acting, or returns nullopt when
// nothing blocks it.
TEST(ManifestSwitches, GivesTheReasonASettingCannotAct) {
  ManifestFolder folder(switch_files());
  const auto manifest = folder.load();
  Json config = default_sections(*manifest);
  // The outer switch is on by default but hangs on the inner one, which is off.
  EXPECT_EQ(inactive_reason(*manifest, config, "mapper.faces.min_recognition_px"),
            "mapper.faces.enabled is off");
  // The default template "trailer" is among the allowed texts, so cut_seconds can act.
  EXPECT_EQ(inactive_reason(*manifest, config, "decision.trailer.cut_seconds"), std::nullopt);

  set_path(config, "mapper.faces.enabled", true);
  set_path(config, "mapper.faces.recognise", false);
  // Once enabled is on, the reason moves to the next switch in the chain.
  EXPECT_EQ(inactive_reason(*manifest, config, "mapper.faces.min_recognition_px"),
            "mapper.faces.recognise is off");
  set_path(config, "mapper.faces.recognise", true);
  EXPECT_EQ(inactive_reason(*manifest, config, "mapper.faces.min_recognition_px"), std::nullopt);

  set_path(config, "decision.template", "");
  // For a list condition, the message gives the current text and then each allowed text, quoted in
  // JSON form.
  EXPECT_EQ(inactive_reason(*manifest, config, "decision.trailer.cut_seconds"),
            "decision.template is \"\", not \"trailer\" or \"tr\\u00e8s\"");
  // A "non_empty" condition reports only the current text.
  EXPECT_EQ(inactive_reason(*manifest, config, "decision.title"), "decision.template is \"\"");
  set_path(config, "decision.template", "calm");
  EXPECT_EQ(inactive_reason(*manifest, config, "decision.title"), std::nullopt);
}

TEST(ManifestSwitches, NeutralisesWhatCannotActAndRefusesExplicitValues) {
  ManifestFolder folder(switch_files());
  const auto manifest = folder.load();
  Json config = default_sections(*manifest);
  set_path(config, "decision.template", "");
  set_path(config, "decision.trailer.cut_seconds", 4.0);

  // neutral_value is the off_value when one is declared and otherwise the default, as with
  // cut_seconds, which gives 1.0.
  EXPECT_EQ(neutral_value(manifest->entry("decision.signals.people")), 0.0);
  EXPECT_EQ(neutral_value(manifest->entry("decision.trailer.cut_seconds")), 1.0);

  // Explicit values are judged before neutralising; an explicit off value is accepted.
  Json explicit_off = config;
  set_path(explicit_off, "decision.signals.people", 0.0);
  set_path(explicit_off, "mapper.faces.recognise", false);
  // Both paths sit under a switch that is off, but each explicit value equals its off_value, so
  // neither is refused.
  EXPECT_NO_THROW(reject_ineffective(*manifest, explicit_off,
                                     {"decision.signals.people", "mapper.faces.recognise"}));
  // min_recognition_px holds 40, which equals its off_value, so it passes. The other two paths
  // hold values their off state does not allow, so the first of them in sorted order is reported.
  try {
    reject_ineffective(*manifest, config,
                       {"mapper.faces.min_recognition_px", "decision.trailer.cut_seconds",
                        "decision.signals.people"});
    FAIL() << "an explicit value that cannot act was accepted";
  } catch (const InvalidValue& error) {
    // Paths are judged in sorted order; the default 0.1 differs from the off value 0.0.
    EXPECT_STREQ(error.what(),
                 "decision.signals.people has no effect because mapper.faces.enabled is off; "
                 "remove it from the config or change that setting");
  }
  // cut_seconds has no off_value, so any explicit value is refused while the template condition
  // fails.
  EXPECT_THROW(reject_ineffective(*manifest, config, {"decision.trailer.cut_seconds"}),
               InvalidValue);
  // This value equals the off_value, so it is accepted here as well.
  EXPECT_NO_THROW(reject_ineffective(*manifest, config, {"mapper.faces.min_recognition_px"}));

  // neutralise writes the neutral value into each inactive setting that has an off_value and
  // returns the paths it actually changed, in manifest order. min_recognition_px already holds 40
  // and is not listed.
  const std::vector<std::string> changed = neutralise(*manifest, config);
  EXPECT_EQ(changed,
            (std::vector<std::string>{"mapper.faces.recognise", "decision.signals.people"}));
  EXPECT_EQ(get_path(config, "mapper.faces.recognise"), false);
  EXPECT_EQ(get_path(config, "decision.signals.people"), 0.0);
  EXPECT_EQ(get_path(config, "decision.trailer.cut_seconds"), 4.0) << "no off value: left alone";
  // A second pass finds nothing left to change.
  EXPECT_TRUE(neutralise(*manifest, config).empty());
}

// flatten_override drops schema_version and turns nested objects into dotted keys. It stops at a
// declared map parameter (weights stays an object) and follows undeclared keys down to their
// leaves, arrays included.
TEST(ManifestOverrides, FlattensAndCollectsTheExplicitPaths) {
  ManifestFolder folder(switch_files());
  const auto manifest = folder.load();
  EXPECT_EQ(to_json_text(flatten_override(*manifest, Json::parse(R"({"schema_version": 1,
              "decision": {"signals": {"people": 2}}})")),
                         JSON_ONE_LINE),
            R"({"decision.signals.people": 2})");
  EXPECT_EQ(
      to_json_text(flatten_override(*manifest, Json::parse(R"({"decision": {"nonsense": 3,
              "weights": {"b": 2}, "deeper": {"x": {"y": [1]}}}})")),
                   JSON_ONE_LINE),
      R"({"decision.nonsense": 3, "decision.weights": {"b": 2}, "decision.deeper.x.y": [1]})");

  // explicit_paths keeps only declared paths, so typo and schema_version are dropped. An empty map
  // such as columns still counts as explicitly given.
  const Json partial = Json::parse(R"({"schema_version": 1, "mapper": {"faces": {"enabled": true,
      "typo": 1}}, "decision": {"weights": {"a": 2, "b": 3}, "columns": {}}})");
  EXPECT_EQ(
      explicit_paths(*manifest, partial),
      (std::set<std::string>{"decision.columns", "decision.weights", "mapper.faces.enabled"}));
}

TEST(ManifestHelpers, NamesFreeFormMapsAndWalksDottedPaths) {
  ManifestFolder folder(switch_files());
  // Only maps without closed_keys are free-form, and they are named by their last path segment, so
  // columns is left out.
  EXPECT_EQ(free_form_keys(*folder.load()), std::set<std::string>{"weights"});

  Json config = Json::object();
  // set_path creates the missing objects along the way.
  set_path(config, "decision.music.gain", 0.5);
  set_path(config, "decision.music.ramp", 1.0);
  EXPECT_EQ(to_json_text(config, JSON_ONE_LINE),
            R"({"decision": {"music": {"gain": 0.5, "ramp": 1.0}}})");
  EXPECT_EQ(get_path(config, "decision.music.ramp"), 1.0);
  // find_path returns null both for a missing leaf and for a path that runs through a number.
  EXPECT_EQ(find_path(config, "decision.music.fade"), nullptr);
  EXPECT_EQ(find_path(config, "decision.music.gain.x"), nullptr);
  // get_path throws out_of_range for a missing path, while set_path throws InvalidValue when it
  // would have to go through a non-object.
  EXPECT_THROW(get_path(config, "decision.tempo"), std::out_of_range);
  EXPECT_THROW(set_path(config, "decision.music.gain.x", 1), InvalidValue);
}

TEST(ManifestLint, AsksBasicAndMediumControlsForTheirManualTexts) {
  ManifestFolder folder(
      {{"t.json", topic("T", {
                                 parameter("decision.a", "int", 1, {{"effect", "Too short."}}),
                                 parameter("decision.b", "int", 1,
                                           {{"tier", "basic"}, {"raise", ""}, {"synonyms", {"b"}}}),
                                 parameter("decision.c", "bool", true, {{"tier", "medium"}}),
                                 parameter("decision.d", "bool", true,
                                           {{"tier", "basic"}, {"synonyms", {"d"}}}),
                                 parameter("decision.e", "int", 1,
                                           {{"tier", "medium"},
                                            {"raise", "More."},
                                            {"lower", "Less."},
                                            {"synonyms", {"e"}}}),
                             })}});
  // Messages follow manifest order. The "Too short." effect is flagged. An empty raise counts as
  // missing for a basic control. A medium control needs synonyms. decision.d, a basic bool without
  // raise or lower, draws no message.
  EXPECT_EQ(lint(*folder.load()),
            (std::vector<std::string>{"decision.a: effect is too short to explain anything",
                                      "decision.b: a basic control needs 'raise'",
                                      "decision.b: a basic control needs 'lower'",
                                      "decision.c: a medium control needs 'synonyms'"}));
}

// ---- The shipped manifest ----

std::shared_ptr<const Manifest> shipped() {
  // Loads the data/parameters folder below the source tree; repeat calls reuse the kept manifest.
  return load_manifest(SHIPPED_PARAMETERS);
}

// The shipped defaults must validate both before and after neutralising, and lint must report
// nothing.
TEST(ShippedManifest, DefaultsValidateBeforeAndAfterNeutralisingAndTheManualsAreComplete) {
  const auto manifest = shipped();
  Json config = default_sections(*manifest);
  EXPECT_NO_THROW(validate_config(*manifest, config));
  neutralise(*manifest, config);
  EXPECT_NO_THROW(validate_config(*manifest, config));
  EXPECT_EQ(lint(*manifest), std::vector<std::string>{});

  // Every number says what raising and lowering it does, not only the basic and medium ones.
  for (const std::string& path : manifest->paths) {
    const Json& entry = manifest->entry(path);
    // Skips non-numbers and numbers limited to an enum, since those have a fixed set of values.
    if ((entry["type"] != "int" && entry["type"] != "float") || entry.contains("enum")) continue;
    EXPECT_TRUE(entry.contains("raise") && entry.contains("lower")) << path;
  }
}

TEST(ShippedManifest, DeclaresEveryPathTheEngineReadsWithAFittingTypeAndNoOther) {
  // Maps each catalogue kind to the manifest types that can serve it; a "number" may be declared
  // int or float.
  const std::map<std::string, std::set<std::string>> fitting = {
      {"whole", {"int"}},
      {"number", {"int", "float"}},
      {"bool", {"bool"}},
      {"text", {"str"}},
      {"list", {"list[str]"}},
      {"number_map", {"map[str->number]"}},
      {"list_map", {"map[str->list[str]]"}},
  };
  // Each catalogue line gives a path and a kind separated by whitespace; blank lines and lines
  // starting with # are skipped.
  std::ifstream catalogue(std::filesystem::path(CINEVOLA_SOURCE_DIR) /
                          "tests/settings/catalogue_paths.txt");
  ASSERT_TRUE(catalogue);
  const auto manifest = shipped();
  std::set<std::string> listed;
  std::string line;
  while (std::getline(catalogue, line)) {
    if (line.empty() || line.front() == '#') continue;
    std::istringstream fields(line);
    std::string path, kind;
    fields >> path >> kind;
    // An unknown kind stops the test, because the type check below could not be judged.
    ASSERT_TRUE(fitting.count(kind)) << line;
    listed.insert(path);
    // An undeclared path is recorded as a failure, and the loop goes on to the next catalogue
    // line.
    const Json* entry = manifest->find(path);
    if (!entry) {
      ADD_FAILURE() << path << " is not declared";
      continue;
    }
    EXPECT_TRUE(fitting.at(kind).count((*entry)["type"].get<std::string>()))
        << path << " is declared as " << (*entry)["type"] << " for a " << kind;
  }
  // The reverse check: every declared path must appear in the catalogue.
  for (const std::string& path : manifest->paths)
    EXPECT_TRUE(listed.count(path)) << path << " is read by nobody";
}

TEST(ShippedManifest, SoundGroupsAreTheSoundColumnsMadeOfRealYamnetClasses) {
  // The class map is a CSV whose first line is a header.
  std::ifstream class_map(std::filesystem::path(CINEVOLA_FIXTURES_DIR) /
                          "models/yamnet_class_map.csv");
  ASSERT_TRUE(class_map);
  // index,mid,display_name; a display name holding a comma is quoted.
  std::set<std::string> names;
  std::string line;
  // Reads and discards the header line.
  std::getline(class_map, line);
  while (std::getline(class_map, line)) {
    // Strips the carriage return that CRLF line endings leave behind.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t second_comma = line.find(',', line.find(',') + 1);
    std::string name = line.substr(second_comma + 1);
    if (name.size() >= 2 && name.front() == '"') name = name.substr(1, name.size() - 2);
    names.insert(name);
  }
  // The map must yield 521 distinct display names.
  ASSERT_EQ(names.size(), 521u);

  // The default groups map each column name to a list of class names.
  const Json& groups = shipped()->entry("mapper.audio.groups")["default"];
  std::vector<std::string> columns;
  for (const auto& group : groups.items()) {
    columns.push_back(group.key());
    EXPECT_FALSE(group.value().empty()) << group.key();
    for (const Json& name : group.value()) {
      EXPECT_TRUE(names.count(name.get<std::string>())) << group.key() << ": " << name;
    }
  }
  // The comparison is order-sensitive, so the columns must keep this declared order.
  EXPECT_EQ(columns, (std::vector<std::string>{"music", "singing", "birds", "bells", "joy",
                                               "speech", "wind", "ambience"}));
}

// The shipped manifest must follow the same switch logic as the small test folders.
TEST(ShippedManifest, SwitchingALayerOffRefusesWhatHangsOnItButAcceptsItsOffValue) {
  const auto manifest = shipped();
  Json config = default_sections(*manifest);
  set_path(config, "mapper.faces.enabled", false);
  set_path(config, "mapper.faces.min_recognition_px", 60);
  EXPECT_EQ(inactive_reason(*manifest, config, "mapper.faces.min_recognition_px"),
            "mapper.faces.enabled is off");
  EXPECT_THROW(reject_ineffective(*manifest, config, {"mapper.faces.min_recognition_px"}),
               InvalidValue);
  set_path(config, "decision.signals.wind_penalty", 0.0);
  set_path(config, "mapper.audio.enabled", false);
  // wind_penalty is set explicitly to 0.0 after audio is switched off, and it is expected to be
  // accepted, as an explicit off value is.
  EXPECT_NO_THROW(reject_ineffective(*manifest, config, {"decision.signals.wind_penalty"}));

  // With every layer off, the neutralised configuration still passes every check and rule.
  for (const char* layer : {"beauty", "faces", "concepts", "audio", "tail"}) {
    // Builds mapper.<layer>.enabled for each listed layer.
    set_path(config, std::string("mapper.") + layer + ".enabled", false);
  }
  neutralise(*manifest, config);
  EXPECT_NO_THROW(validate_config(*manifest, config));
  // Neutralising leaves concept_weights as an empty object once its layer is off.
  EXPECT_EQ(get_path(config, "decision.signals.concept_weights"), Json::object());
}

}  // namespace
}  // namespace cinevola
