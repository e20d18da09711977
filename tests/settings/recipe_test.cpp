/*
 * Tests recipe resolution, recipe diffs and the versioned recipe history. Small helpers wrap a
 * layers array into a schema 1 recipe and resolve it against the shipped configuration or against
 * a temporary profile folder, so each test states only its layers. The resolve tests pin exact
 * error texts, layer order, tier rules, the patch size limit, how profile values are neutralised,
 * and how free-form maps merge. The RecipeStore tests drive one history file through propose,
 * add_layer, revert and diff_versions, then reopen it to check what reached the disk and how
 * damaged files are refused.
 */
#include "settings/recipe.hpp"

#include <gtest/gtest.h>

#include "base/files.hpp"
#include "config_fixture.hpp"
#include "settings/contracts.hpp"

namespace cinevola {
namespace {

// Json::parse throws on malformed text, so every layers literal in these tests must itself be
// valid JSON.
Json recipe_of(const std::string& layers) {
  return {{"schema_version", 1}, {"layers", Json::parse(layers)}};
}

// Most tests use the shipped profiles; the ones that need particular profiles pass a ProfileFolder
// source instead.
Resolved resolved(const std::string& layers, const ConfigSource& source = shipped_source()) {
  return resolve(recipe_of(layers), source);
}

// Returns the RecipeError text, or the marker "(resolved)" when resolution succeeds; any other
// exception type, such as a contract error, escapes and fails the calling test.
std::string resolve_error(const std::string& layers,
                          const ConfigSource& source = shipped_source()) {
  try {
    resolved(layers, source);
  } catch (const RecipeError& error) {
    return error.what();
  }
  return "(resolved)";
}

// `count` settable parameters of the patch layer, each at a value it accepts.
Json patch_settings(std::size_t count) {
  // Order matters: patch_settings(n) takes the first n entries, so 12 stays within the patch limit
  // and 13 adds render.music_volume as the one too many. Every value is inside its parameter's
  // accepted range.
  const std::vector<std::pair<const char*, Json>> settings = {
      {"decision.clip_limits.min_video_seconds", 2.5},
      {"decision.clip_limits.max_video_seconds", 7.0},
      {"decision.duplicates.max_clips_per_asset", 2},
      {"decision.duplicates.seconds_per_extra_clip", 20.0},
      {"decision.duplicates.min_gap_seconds", 5.0},
      {"decision.duplicates.max_hamming_distance", 6},
      {"decision.duplicates.reuse_penalty", 0.2},
      {"decision.photos.share", 0.3},
      {"decision.photos.seconds", 4.0},
      {"decision.grouping.gps_radius_meters", 200.0},
      {"decision.grouping.max_time_gap_minutes", 30.0},
      {"render.crf", 20},
      {"render.music_volume", 0.6},
  };
  Json set = Json::object();
  // at() throws std::out_of_range when count exceeds the 13 listed settings.
  for (std::size_t i = 0; i < count; ++i) set[settings.at(i).first] = settings.at(i).second;
  return set;
}

// The message format is "[code] path: message", and an empty path is shown as "recipe". A recipe
// error is also an InvalidValue and is classified as invalid settings.
TEST(RecipeError, NamesCodePathAndMessage) {
  const RecipeError error(RecipeCode::WRONG_TIER, "render.crf", "is wrong");
  EXPECT_STREQ(error.what(), "[wrong_tier] render.crf: is wrong");
  EXPECT_STREQ(RecipeError(RecipeCode::UNKNOWN_FIELD, "", "odd").what(),
               "[unknown_field] recipe: odd");
  EXPECT_EQ(classify(error), FailureCode::SETTINGS_INVALID);
  EXPECT_NE(dynamic_cast<const InvalidValue*>(&error), nullptr);
}

// Each pair is a layers text and the exact message it must produce. The layer indices in these
// messages are one-based: the profile "nope" sits in the second layer and is reported as
// layers[2].
TEST(Resolve, RefusesBrokenLayersWithThePreciseRule) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"([{"name": "basic", "colour": "red"}])",
       "[unknown_field] layers[].colour: is not part of a recipe (unknown_field); a recipe is a "
       "request, so what the program does not know is refused instead of ignored"},
      {R"([{"name": "draft"}])",
       "[unknown_field] layers[].name: is not part of a recipe (unknown_value); a recipe is a "
       "request, so what the program does not know is refused instead of ignored"},
      {R"([{"name": "basic"}, {"name": "auto"}])",
       "[layer_order] layers: layers must come in the order auto, basic, medium, advanced, patch "
       "(later layers override earlier ones)"},
      {R"([{"name": "patch"}, {"name": "advanced", "set": {"mapper.workers": 2}}])",
       "[layer_order] layers: layers must come in the order auto, basic, medium, advanced, patch "
       "(later layers override earlier ones)"},
      {R"([{"name": "patch", "set": {"decision.nonsense": 1}}])",
       "[unknown_parameter] decision.nonsense: is not a parameter (see docs/parameters.md)"},
      {R"([{"name": "basic", "set": {"mapper.analysis_width": 800}}])",
       "[wrong_tier] mapper.analysis_width: is an advanced parameter, which the basic layer may "
       "not set"},
      {R"([{"name": "basic", "set": {"render.crf": 20}}])",
       "[wrong_tier] render.crf: is a medium parameter, which the basic layer may not set"},
      {R"([{"name": "patch", "set": {"mapper.workers": 2}}])",
       "[wrong_tier] mapper.workers: is an internal parameter, which the patch layer may not set"},
      {R"([{"name": "auto", "set": {"render.parallel_segments": 2}}])",
       "[wrong_tier] render.parallel_segments: is an internal parameter, which the auto layer "
       "may not set"},
      {R"([{"name": "medium", "set": {"render.crf": "best"}}])",
       "[invalid_value] layers[1]: Config key render.crf must be a number"},
      {R"([{"name": "basic"}, {"name": "basic", "profile": "nope"}])",
       "[invalid_value] layers[2]: Unknown profile 'nope' (available: calm)"},
      {R"([{"name": "medium", "set": {"render.crf": 60}}])",
       "[invalid_value] render.crf: must be at most 51"},
      {R"([{"name": "basic", "set": {"decision.clip_limits.min_video_seconds": 9}}])",
       "[invalid_value] decision.clip_limits.min_video_seconds: "
       "decision.clip_limits.min_video_seconds must be below "
       "decision.clip_limits.max_video_seconds"},
      {R"([{"name": "basic", "set": {"mapper.faces.enabled": false}},
           {"name": "patch", "set": {"decision.signals.people": 0.3}}])",
       "[ineffective] decision.signals.people: has no effect because mapper.faces.enabled is "
       "off; remove it from the config or change that setting"},
  };
  // Holding only calm.json makes the "available: calm" list in the unknown-profile message
  // predictable.
  ProfileFolder profiles({{"calm.json", Json::object()}});
  const ConfigSource source = profiles.source();
  for (const auto& [layers, message] : cases) {
    EXPECT_EQ(resolve_error(layers, source), message) << layers;
  }
}

// A document that is not a recipe at all, or that has another schema_version, fails the contract
// check with ContractError rather than a RecipeError.
TEST(Resolve, RefusesWhatIsNotARecipeThroughItsContract) {
  EXPECT_THROW(resolve(Json::array(), shipped_source()), contracts::ContractError);
  EXPECT_THROW(resolve({{"schema_version", 2}, {"layers", Json::array()}}, shipped_source()),
               contracts::ContractError);
  // A questionnaire answer of the wrong type breaks the document, not a setting.
  try {
    resolved(R"([{"name": "basic", "questionnaire": {"movie_length_minutes": "ten"}}])");
    ADD_FAILURE() << "resolved";
  } catch (const contracts::ContractError& error) {
    // A mistyped questionnaire answer is a document error, not a settings error, and its path
    // points into the questionnaire.
    EXPECT_EQ(classify(error), FailureCode::DOCUMENT_INVALID);
    EXPECT_EQ(error.path(), "layers[].questionnaire.movie_length_minutes");
  }
}

// The limit counts keys in one patch's set. In the refused case, 13 settings plus
// decision.nonsense give 14, and the count is checked before the unknown name would be reported.
TEST(Resolve, APatchMayChangeTwelveParametersAndNoMore) {
  Json layers = Json::array({{{"name", "patch"}, {"set", patch_settings(12)}}});
  EXPECT_EQ(resolve({{"schema_version", 1}, {"layers", layers}}, shipped_source())
                .config["render"]["crf"],
            20);
  // Thirteen are refused before any of them is looked at, even an unknown one.
  layers[0]["set"] = patch_settings(13);
  // This unknown name would have raised unknown_parameter if it were examined; the expected
  // too_many_changes error shows the count comes first.
  layers[0]["set"]["decision.nonsense"] = 1;
  // The basic layer placed in front makes the patch the second layer, hence layers[2].set in the
  // message.
  layers.insert(layers.begin(), Json{{"name", "basic"}});
  try {
    resolve({{"schema_version", 1}, {"layers", layers}}, shipped_source());
    ADD_FAILURE() << "resolved";
  } catch (const RecipeError& error) {
    EXPECT_STREQ(error.what(),
                 "[too_many_changes] layers[2].set: a patch may change at most 12 parameters, "
                 "this one changes 14; split it");
  }
  // Other layers have no such limit.
  EXPECT_EQ(resolved(R"([{"name": "advanced", "set": )" +
                     to_json_text(patch_settings(13), JSON_ONE_LINE) + "}]")
                .config["render"]["music_volume"],
            0.6);
}

// The auto layer's calm profile sets the template to "slow", and the basic layer's explicit
// "quick" overrides it. Questionnaire answers merge by key: the second basic layer replaces only
// movie_length_minutes (3 becomes 4) and keeps template "t".
TEST(Resolve, LaterLayersWinAndEachLayerSaysWhatItTouched) {
  ProfileFolder profiles({{"calm.json", Json::parse(R"({"decision": {"template": "slow",
      "clip_limits": {"max_video_seconds": 9.0}}, "render": {"crf": 18}})")}});
  const Resolved result = resolved(R"([
      {"name": "auto", "profile": "calm", "note": "chosen from the library: calm footage"},
      {"name": "basic", "profile": null, "set": {"decision.template": "quick"},
       "questionnaire": {"template": "t", "movie_length_minutes": 3}},
      {"name": "basic", "questionnaire": {"movie_length_minutes": 4}},
      {"name": "patch", "note": "shorter", "set": {"decision.clip_limits.max_video_seconds": 9.0,
                                                   "decision.photos.share": 0.4}}])",
                                   profiles.source());
  EXPECT_EQ(result.config["decision"]["template"], "quick");
  EXPECT_EQ(result.questionnaire, Json::parse(R"({"template": "t", "movie_length_minutes": 4})"));
  // A layer lists every path it sets even when the value does not change: the patch sets
  // max_video_seconds to 9.0, the value the profile already gave, and the path still appears under
  // patch.
  EXPECT_EQ(result.summary(), Json::parse(R"({"layers": [
      {"name": "auto", "note": "chosen from the library: calm footage",
       "paths": ["decision.clip_limits.max_video_seconds", "decision.template"]},
      {"name": "basic", "note": "",
       "paths": ["decision.template", "questionnaire.movie_length_minutes",
                 "questionnaire.template"]},
      {"name": "basic", "note": "", "paths": ["questionnaire.movie_length_minutes"]},
      {"name": "patch", "note": "shorter",
       "paths": ["decision.clip_limits.max_video_seconds", "decision.photos.share"]}]})"));
}

TEST(Resolve, ProfilesAndTheAutoLayerAreNeutralisedWhereExplicitValuesAreRefused) {
  ProfileFolder profiles(
      {{"faces.json", Json::parse(R"({"decision": {"signals": {"people": 0.3}}})")}});
  const ConfigSource source = profiles.source();
  for (const std::string layers :
       {R"([{"name": "basic", "profile": "faces"},
             {"name": "basic", "set": {"mapper.faces.enabled": false}}])",
        R"([{"name": "auto", "set": {"decision.signals.people": 0.3}},
            {"name": "basic", "set": {"mapper.faces.enabled": false}}])"}) {
    const Resolved result = resolved(layers, source);
    EXPECT_EQ(result.config["decision"]["signals"]["people"], 0.0) << layers;
    EXPECT_EQ(result.layers[0]["paths"], Json::array({"decision.signals.people"})) << layers;
  }
  // Switching faces on in the same recipe lets the explicit value act.
  const Resolved faces_on = resolved(R"([
      {"name": "basic", "set": {"mapper.faces.enabled": true}},
      {"name": "patch", "set": {"decision.signals.people": 0.3}}])");
  EXPECT_EQ(faces_on.config["decision"]["signals"]["people"], 0.3);
}

// A patch of a map merges key by key: beach and people take the new weights, while sunset (0.15)
// and screenshot (-1.0) keep their shipped values. The layer records the map's path once, not each
// key.
TEST(Resolve, APatchOfAFreeFormMapChangesOnlyTheKeysItNames) {
  const Resolved result = resolved(R"([
      {"name": "advanced", "set": {"mapper.concepts.enabled": true}},
      {"name": "patch", "set": {"decision.signals.concept_weights": {"beach": 0.5,
                                                                      "people": 0.2}}}])");
  const Json& weights = result.config["decision"]["signals"]["concept_weights"];
  EXPECT_EQ(weights["beach"], 0.5);
  EXPECT_EQ(weights["people"], 0.2);
  EXPECT_EQ(weights["sunset"], 0.15);
  EXPECT_EQ(weights["screenshot"], -1.0);
  EXPECT_EQ(result.layers[1]["paths"], Json::array({"decision.signals.concept_weights"}));
}

// Parameters come first in manifest order (decision before render), then questionnaire answers
// sorted by key. The integer 6 is reported as 6.0, a missing answer shows as null, and the
// unchanged style "x" is left out.
TEST(Diff, ListsParametersInManifestOrderThenAnswersByKey) {
  const Resolved before =
      resolved(R"([{"name": "basic", "questionnaire": {"template": "a", "style": "x"}}])");
  const Resolved after = resolved(R"([{"name": "basic",
      "set": {"render.music_volume": 0.5, "decision.clip_limits.max_video_seconds": 6},
      "questionnaire": {"template": "b", "movie_length_minutes": 2, "style": "x"}}])");
  EXPECT_EQ(diff(before, after, shipped_source()), Json::parse(R"([
      {"path": "decision.clip_limits.max_video_seconds", "from": 8.0, "to": 6.0},
      {"path": "render.music_volume", "from": 0.7, "to": 0.5},
      {"path": "questionnaire.movie_length_minutes", "from": null, "to": 2},
      {"path": "questionnaire.template", "from": "a", "to": "b"}])"));
  // A recipe compared with itself yields an empty array, not null.
  EXPECT_EQ(diff(after, after, shipped_source()), Json::array());
}

// The history file sits in an "out" folder that does not exist yet, so the store must create it on
// its first write. Each call to store() opens a fresh RecipeStore, which is how the tests check
// what was read back from disk.
class RecipeStoreTest : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return folder_.path() / "out" / "recipe.json"; }
  RecipeStore store() const { return RecipeStore(file(), shipped_source()); }
  std::string bytes() const { return read_file(file()); }

  // Builds a single patch layer that sets only max_video_seconds; the note key is added only when
  // a note is given.
  static Json patch(double max_seconds, const std::string& note = "") {
    Json layer = {{"name", "patch"},
                  {"set", {{"decision.clip_limits.max_video_seconds", max_seconds}}}};
    if (!note.empty()) layer["note"] = note;
    return layer;
  }

 private:
  TempFolder folder_;
};

// A new version is added only when the resolved settings differ from the current version, with one
// exception: the very first proposal is always stored.
TEST_F(RecipeStoreTest, KeepsAVersionOnlyForAnEffectiveChange) {
  RecipeStore history = store();
  EXPECT_EQ(history.current(), empty_recipe());
  // The first proposal is always kept, even when it changes nothing.
  const StoreResult first = history.propose(empty_recipe(), "start");
  EXPECT_EQ(first.id(), 1);
  EXPECT_EQ(first.changes, Json::array());

  // add_layer appends the layer to the current recipe and proposes the result, so the change is
  // measured from the shipped default of 8.0 to 6.0.
  const StoreResult second = history.add_layer(patch(6.0, "caf\u00e9 shorter"), "shorter clips");
  EXPECT_EQ(second.id(), 2);
  EXPECT_EQ(second.changes, Json::parse(R"([{"path": "decision.clip_limits.max_video_seconds",
                                             "from": 8.0, "to": 6.0}])"));
  const std::string kept = bytes();

  // The same settings in another form: a different note, an integer for a decimal.
  Json same = history.current();
  same["layers"][0]["note"] = "another note";
  same["layers"][0]["set"]["decision.clip_limits.max_video_seconds"] = 6;
  // Settings are compared after resolution, so a different note and the integer 6 in place of 6.0
  // count as no change. The existing version 2 comes back with its old reason, and the file is not
  // rewritten.
  const StoreResult again = history.propose(same, "again");
  EXPECT_EQ(again.id(), 2);
  EXPECT_EQ(again.version["reason"], "shorter clips");
  EXPECT_EQ(again.changes, Json::array());
  EXPECT_EQ(bytes(), kept);

  // What was kept reads back; the file has one-space indentation, the note's é as it is.
  EXPECT_EQ(store().versions(), history.versions());
  EXPECT_EQ(store().current(), history.current());
  // The file is indented by one space per level, and the é in the note is written as UTF-8 rather
  // than escaped.
  EXPECT_NE(kept.find("\n \"versions\": [\n  {\n   \"id\": 1,"), std::string::npos) << kept;
  EXPECT_NE(kept.find("caf\u00e9 shorter"), std::string::npos);
  EXPECT_TRUE(kept.ends_with("]\n}\n"));
}

TEST_F(RecipeStoreTest, ARefusedProposalLeavesTheHistoryUntouched) {
  RecipeStore history = store();
  // A patch may not set an internal parameter, so this is refused before any file or folder is
  // created.
  EXPECT_THROW(
      history.propose(recipe_of(R"([{"name": "patch", "set": {"mapper.workers": 2}}])"), "speed"),
      RecipeError);
  EXPECT_FALSE(std::filesystem::exists(file())) << "nothing is written for a refusal";
  history.add_layer(patch(6.0), "shorter");
  const std::string kept = bytes();
  // A basic layer after a patch breaks the layer order, and 0.1 falls outside the clip length
  // range; both are refused with the history left byte for byte as it was.
  EXPECT_THROW(history.add_layer({{"name", "basic"}}, "out of order"), RecipeError);
  EXPECT_THROW(history.add_layer(patch(0.1), "too short"), RecipeError);
  EXPECT_EQ(bytes(), kept);
  EXPECT_EQ(history.versions().size(), 1u);
}

// A second name for the old file shows whether it was rewritten in place (a crash half way
// would break it) or replaced by a complete new file in one step.
TEST_F(RecipeStoreTest, ReplacesTheHistoryInOneStepInsteadOfRewritingIt) {
  RecipeStore history = store();
  history.add_layer(patch(6.0), "a");
  const std::string old_bytes = bytes();
  const std::filesystem::path old_name = file().parent_path() / "old.json";
  // Both names now share one file. If the store replaces the file, old_name keeps the first
  // version's bytes; if it rewrites in place, old_name changes too.
  std::filesystem::create_hard_link(file(), old_name);
  history.add_layer(patch(5.0), "b");
  EXPECT_EQ(read_file(old_name), old_bytes);
  EXPECT_NE(bytes(), old_bytes);
  EXPECT_EQ(store().versions().size(), 2u);
}

TEST_F(RecipeStoreTest, RevertAddsTheOldRecipeAsANewVersion) {
  RecipeStore history = store();
  history.add_layer(patch(6.0), "a");
  history.add_layer(patch(5.0), "b");
  // Reverting copies version 1 forward as version 3, so the change is measured from the current
  // 5.0 back to 6.0.
  const StoreResult reverted = history.revert(1);
  EXPECT_EQ(reverted.id(), 3);
  EXPECT_EQ(reverted.version["reason"], "revert to version 1");
  EXPECT_EQ(reverted.changes, Json::parse(R"([{"path": "decision.clip_limits.max_video_seconds",
                                                "from": 5.0, "to": 6.0}])"));
  EXPECT_EQ(history.revert(2).id(), 4);
  EXPECT_EQ(history.revert(1).id(), 5);
  EXPECT_EQ(history.versions()[0]["reason"], "a") << "old versions stay as they were";
  // Version 5 is already current, so reverting to it changes nothing and adds no version; the
  // count stays at five.
  EXPECT_EQ(history.revert(5).changes, Json::array());
  EXPECT_EQ(history.versions().size(), 5u);

  // Version 2 held 5.0, and version 5 is a copy of version 1 at 6.0.
  EXPECT_EQ(history.diff_versions(2, 5),
            Json::parse(R"([{"path": "decision.clip_limits.max_video_seconds",
                             "from": 5.0, "to": 6.0}])"));
  const auto error = [&](const auto& call) {
    try {
      call();
    } catch (const RecipeError& refused) {
      return std::string(refused.what());
    }
    return std::string("(accepted)");
  };
  // Only revert's message states the valid range; diff_versions rejects id 0 without one.
  EXPECT_EQ(error([&] { history.revert(6); }),
            "[unknown_version] version 6: there is no such version (versions 1 to 5)");
  EXPECT_EQ(error([&] { history.diff_versions(1, 0); }),
            "[unknown_version] version 0: there is no such version");
}

// A reason of 600 two-byte characters is cut to 500 characters, which is 1000 bytes, without
// splitting a character; the kept text is a prefix of the original.
TEST_F(RecipeStoreTest, CutsLongReasonsByCharacters) {
  RecipeStore history = store();
  std::string reason;
  for (int i = 0; i < 600; ++i) reason += "\u00e9";
  const StoreResult kept = history.propose(empty_recipe(), reason);
  const std::string stored = kept.version["reason"].get<std::string>();
  EXPECT_EQ(stored.size(), 1000u) << "500 two-byte characters";
  EXPECT_TRUE(reason.starts_with(stored));
}

// Opening reads the file at once, so each failure is thrown from store(). An unsupported schema
// raises a RecipeError, a version entry that lacks fields raises a document failure, and truncated
// JSON raises a syntax error.
TEST_F(RecipeStoreTest, OpeningRefusesOtherVersionsAndDamagedHistories) {
  std::filesystem::create_directories(file().parent_path());
  write_file_atomic(file(), R"({"schema_version": 2, "versions": []})");
  try {
    store();
    ADD_FAILURE() << "opened";
  } catch (const RecipeError& error) {
    EXPECT_STREQ(error.what(),
                 "[unknown_version] schema_version: the recipe history recipe.json has an "
                 "unsupported version");
  }
  write_file_atomic(file(), R"({"schema_version": 1, "versions": [{"id": 1}]})");
  try {
    store();
    ADD_FAILURE() << "opened";
  } catch (const EngineFailure& error) {
    EXPECT_EQ(error.code(), FailureCode::DOCUMENT_INVALID);
  }
  write_file_atomic(file(), "{\"schema_version\": 1, ");
  EXPECT_THROW(store(), JsonSyntaxError);
}

// A recipe kept by an older program may name a parameter that is gone; it must not block every
// later proposal.
TEST_F(RecipeStoreTest, AStoredRecipeThatNoLongerResolvesDoesNotLockTheHistory) {
  std::filesystem::create_directories(file().parent_path());
  write_file_atomic(file(), R"({"schema_version": 1, "versions": [{"id": 1, "reason": "old",
      "recipe": {"schema_version": 1, "layers": [{"name": "patch",
                                                   "set": {"decision.retired": 1}}]}}]})");
  RecipeStore history = store();
  const StoreResult result = history.propose(
      {{"schema_version", 1}, {"layers", Json::array({patch(6.0)})}}, "fresh start");
  EXPECT_EQ(result.id(), 2);
  EXPECT_EQ(result.changes, Json::parse(R"([{"path": "decision.clip_limits.max_video_seconds",
                                             "from": 8.0, "to": 6.0}])"))
      << "described against the defaults";
}

}  // namespace
}  // namespace cinevola
