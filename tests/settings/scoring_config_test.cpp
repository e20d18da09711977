/*
 * Tests the scoring configuration: merging an override into the shipped defaults, reading override
 * files, finding profiles by name or by path, and loading a whole configuration as profile, then
 * config file, then the checks between settings. Most tests take the defaults, the manifest and
 * the free-form map names from shipped_source(); the profile tests build their own source from a
 * ProfileFolder so the available names are known. merge_error and invalid_value_text turn an
 * InvalidValue into its message, so each refusal is compared as exact text. WorkingFolder changes
 * the process's current folder for one scope, which relative profile paths depend on. The last
 * test runs the scoring_config executable and checks that its output parses back to the shipped
 * defaults.
 */
#include "settings/scoring_config.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "base/failure.hpp"
#include "base/json_paths.hpp"
#include "base/process.hpp"
#include "config_fixture.hpp"

namespace cinevola {
namespace {

// Gives the message of the InvalidValue that merging this override into the shipped defaults
// throws, or "(merged)" when the merge goes through. Any other exception type is not caught and
// fails the test by itself.
std::string merge_error(const Json& override_config) {
  const ConfigSource& source = shipped_source();
  try {
    // The merged result is thrown away; only whether the merge throws matters here.
    merge_config(source.default_config, override_config, source.free_form_keys);
  } catch (const InvalidValue& error) {
    return error.what();
  }
  return "(merged)";
}

// Same idea as merge_error for any callable: the InvalidValue message, or "(accepted)" if the call
// returns. Other exception types pass through, which is why JsonSyntaxError and filesystem_error
// are checked with EXPECT_THROW instead.
template <typename Call>
std::string invalid_value_text(Call call) {
  try {
    call();
  } catch (const InvalidValue& error) {
    return error.what();
  }
  return "(accepted)";
}

// Runs a test step in another working folder and comes back.
class WorkingFolder {
 public:
  // The old folder is saved before switching because current_path is shared by the whole process;
  // without the restore in the destructor, later tests would resolve relative paths against a
  // temporary folder.
  explicit WorkingFolder(const std::filesystem::path& folder)
      : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~WorkingFolder() { std::filesystem::current_path(previous_); }

 private:
  std::filesystem::path previous_;
};

// Collecting the keys into a vector checks their order, not just their presence: schema_version
// comes first, then the sections in manifest order.
TEST(DefaultConfig, IsTheVersionThenTheManifestDefaults) {
  const ConfigSource& source = shipped_source();
  std::vector<std::string> keys;
  for (const auto& item : source.default_config.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"schema_version", "mapper", "decision", "render"}));
  EXPECT_EQ(source.default_config["schema_version"], 1);
  EXPECT_EQ(get_path(source.default_config, "decision.clip_limits.min_video_seconds"), 2.0);
  // These are the map names whose entries may be new keys; every other object refuses keys the
  // defaults lack.
  EXPECT_EQ(source.free_form_keys, (std::set<std::string>{"audio_weights", "concept_weights"}));
}

// Each case pairs an override with the exact text it must produce, "(merged)" marking one that
// must pass. The type names in messages are "str" and "list", and a closed map such as
// metric_weights refuses a new key while concept_weights takes one.
TEST(MergeConfig, RefusesTheFirstBadKeyWithItsMessage) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {R"({"decision": {"clip_limits": {"min_video_secs": 2}}})",
       "Unknown config key: decision.clip_limits.min_video_secs"},
      {R"({"colour": "red"})", "Unknown config key: colour"},
      {R"({"mapper": {"workers": "4"}})", "Config key mapper.workers must be a number"},
      {R"({"mapper": {"workers": true}})", "Config key mapper.workers must be a number"},
      {R"({"mapper": {"faces": {"enabled": 1}}})",
       "Config key mapper.faces.enabled must be true or false"},
      {R"({"mapper": {"faces": [true]}})", "Config key mapper.faces must be an object"},
      {R"({"decision": {"template": 5}})", "Config key decision.template must be of type str"},
      {R"({"mapper": {"concepts": {"vocabulary": "beach"}}})",
       "Config key mapper.concepts.vocabulary must be of type list"},
      // A closed map refuses new keys at merge time; a free-form one takes them.
      {R"({"decision": {"metric_weights": {"sharpness": 1.0}}})",
       "Unknown config key: decision.metric_weights.sharpness"},
      {R"({"decision": {"signals": {"concept_weights": {"volcano": 1.0}}}})", "(merged)"},
      // The first bad key in the override's order wins.
      {R"({"render": {"crf": "x"}, "colour": 1})", "Config key render.crf must be a number"},
  };
  // Streaming the override text makes a failing case name its own input.
  for (const auto& [override_text, message] : cases) {
    EXPECT_EQ(merge_error(Json::parse(override_text)), message) << override_text;
  }
}

// A number takes the kind of the default it replaces: 2.0 in an integer setting becomes the
// integer 2, and 3 in a float setting becomes 3.0. The merge takes -700 unchanged, so range limits
// are not applied at this step.
TEST(MergeConfig, NumbersTakeTheKindOfTheSettingTheyReplace) {
  const ConfigSource& source = shipped_source();
  const Json merged = merge_config(
      source.default_config, Json::parse(R"({"mapper": {"workers": 2.0, "analysis_width": -700},
                      "decision": {"clip_limits": {"min_video_seconds": 3}}})"),
      source.free_form_keys);
  EXPECT_TRUE(get_path(merged, "mapper.workers").is_number_integer());
  EXPECT_EQ(get_path(merged, "mapper.workers"), 2);
  EXPECT_EQ(get_path(merged, "mapper.analysis_width"), -700);
  // A fraction where a whole number belongs is refused, not cut off.
  for (const char* fraction :
       {R"({"mapper": {"workers": 2.7}})", R"({"mapper": {"analysis_width": 640.5}})"}) {
    // 2.7 would become 2 if it were cut off; the merge throws InvalidValue instead, and so does
    // 640.5.
    EXPECT_THROW(merge_config(source.default_config, Json::parse(fraction), source.free_form_keys),
                 InvalidValue)
        << fraction;
  }
  const Json& seconds = get_path(merged, "decision.clip_limits.min_video_seconds");
  EXPECT_TRUE(seconds.is_number_float());
  // One-line printing shows the decimal point, so "3.0" proves the integer 3 was stored as a
  // float.
  EXPECT_EQ(to_json_text(seconds, JSON_ONE_LINE), "3.0");
  // Far beyond any whole number: held at the end of the range, where the limits refuse it.
  const Json huge =
      merge_config(source.default_config, Json::parse(R"({"mapper": {"workers": 1e300}})"),
                   source.free_form_keys);
  // 1e300 does not fit an int64, so it is clamped to the largest int64 value rather than wrapping
  // or throwing here.
  EXPECT_EQ(get_path(huge, "mapper.workers"), std::numeric_limits<std::int64_t>::max());
}

// Overriding a map changes only the entries the override names. concept_weights grows by exactly
// one, so one of beach and people was new; sunset keeps 0.15 and the first entry stays scenery. In
// the closed metric_weights map, symmetry becomes 2.0 and balance keeps 1.0.
TEST(MergeConfig, MapsKeepTheEntriesTheOverrideDoesNotName) {
  const ConfigSource& source = shipped_source();
  const Json base = source.default_config;
  const Json merged = merge_config(
      base,
      Json::parse(R"({"decision": {"signals": {"concept_weights": {"beach": 0.5, "people": 0.2}},
                                   "metric_weights": {"symmetry": 2.0}}})"),
      source.free_form_keys);
  const Json& concepts = get_path(merged, "decision.signals.concept_weights");
  EXPECT_EQ(concepts["beach"], 0.5);
  EXPECT_EQ(concepts["sunset"], 0.15);
  EXPECT_EQ(concepts.size(), get_path(base, "decision.signals.concept_weights").size() + 1);
  EXPECT_EQ(concepts.items().begin().key(), "scenery") << "existing keys keep their place";
  EXPECT_EQ(get_path(merged, "decision.metric_weights.symmetry"), 2.0);
  EXPECT_EQ(get_path(merged, "decision.metric_weights.balance"), 1.0);
  // base is a copy of the defaults taken before the merge, so equality shows merge_config left its
  // input unchanged.
  EXPECT_EQ(base, source.default_config) << "the base is not changed";

  // Free-form names match wherever they stand.
  const Json nested =
      merge_config(Json::parse(R"({"a": {"concept_weights": {"x": 1}}})"),
                   Json::parse(R"({"a": {"concept_weights": {"y": 2}}})"), source.free_form_keys);
  EXPECT_EQ(nested, Json::parse(R"({"a": {"concept_weights": {"x": 1, "y": 2}}})"));
}

// read_override refuses a document that is not an object and a schema_version other than 1, naming
// only the file's base name; in the v2 case the version message wins over the unknown key colour.
// Broken JSON and a missing file surface as their own exception types, and schema_version 1.0 is
// accepted and returned as written.
TEST(ReadOverride, RefusesWhatIsNotAPartialConfiguration) {
  TempFolder folder;
  // Returning the path lets each case write its file and pass it to read_override in one
  // expression.
  const auto write = [&](const std::string& name, const std::string& text) {
    write_file_atomic(folder.path() / name, text);
    return folder.path() / name;
  };
  EXPECT_EQ(invalid_value_text([&] { read_override(write("list.json", "[1]")); }),
            "list.json must contain a JSON object");
  EXPECT_EQ(invalid_value_text(
                [&] { read_override(write("v2.json", R"({"schema_version": 2, "colour": 1})")); }),
            "Unsupported config schema_version in v2.json; expected 1");
  EXPECT_THROW(read_override(write("broken.json", "{")), JsonSyntaxError);
  EXPECT_THROW(read_override(folder.path() / "missing.json"), std::filesystem::filesystem_error);
  EXPECT_EQ(read_override(write("v1.json", R"({"schema_version": 1.0})")),
            Json::parse(R"({"schema_version": 1.0})"));
}

// A bare name is looked up as name.json in the profiles folder; notes.txt is not offered, and the
// listing shows a before b although they were given b first. A name with an extension is taken as
// a path from the current folder, so missing.json fails with the unknown-profile message and
// my.json is read once the current folder holds it.
TEST(LoadProfile, ANameIsAProfileFileAndAnExtensionMakesAPath) {
  ProfileFolder profiles({{"b.json", Json::parse(R"({"render": {"crf": 20}})")},
                          {"a.json", Json::object()},
                          {"notes.txt", Json("not a profile")}});
  const ConfigSource source = profiles.source();
  EXPECT_EQ(load_profile("b", source), Json::parse(R"({"render": {"crf": 20}})"));
  EXPECT_EQ(invalid_value_text([&] { load_profile("nope", source); }),
            "Unknown profile 'nope' (available: a, b)");
  EXPECT_EQ(invalid_value_text([&] { load_profile("missing.json", source); }),
            "Unknown profile 'missing.json' (available: a, b)");

  TempFolder work;
  write_file_atomic(work.path() / "my.json", R"({"render": {"crf": 30}})");
  // Needed because my.json is resolved against the current folder; the old folder comes back when
  // the test ends.
  WorkingFolder inside(work.path());
  EXPECT_EQ(load_profile("my.json", source), Json::parse(R"({"render": {"crf": 30}})"));
}

TEST(LoadConfig, ProfileThenConfigFileThenTheChecks) {
  ProfileFolder profiles({{"faces.json", Json::parse(R"({"mapper": {"faces": {"enabled": false}},
                                                   "decision": {"signals": {"people": 0.3},
                                                   "clip_limits": {"max_video_seconds": 6.0}}})")}});
  const ConfigSource source = profiles.source();
  TempFolder folder;
  const auto config_file = [&](const std::string& text) {
    write_file_atomic(folder.path() / "config.json", text);
    return std::optional<std::filesystem::path>(folder.path() / "config.json");
  };

  // A profile's setting that cannot act is neutralised, not refused.
  const Json from_profile = load_config(std::nullopt, "faces", source);
  EXPECT_EQ(get_path(from_profile, "decision.signals.people"), 0.0);
  EXPECT_EQ(get_path(from_profile, "decision.clip_limits.max_video_seconds"), 6.0);

  // The config file is laid over the profile, and its own values must be able to act.
  const Json both = load_config(
      config_file(R"({"decision": {"clip_limits": {"max_video_seconds": 7}}})"), "faces", source);
  EXPECT_EQ(get_path(both, "decision.clip_limits.max_video_seconds"), 7.0);
  // The same conflicting pair coming from the config file is refused with a message naming both
  // settings.
  EXPECT_EQ(invalid_value_text([&] {
              load_config(config_file(R"({"mapper": {"faces": {"enabled": false}},
                                          "decision": {"signals": {"people": 0.3}}})"),
                          std::nullopt, source);
            }),
            "decision.signals.people has no effect because mapper.faces.enabled is off; remove it "
            "from the config or change that setting");
  // With faces off, people 0.0 from the config file passes, since that value already has no
  // effect.
  EXPECT_EQ(get_path(load_config(config_file(R"({"mapper": {"faces": {"enabled": false}},
                                                 "decision": {"signals": {"people": 0.0}}})"),
                                 std::nullopt, source),
                     "decision.signals.people"),
            0.0)
      << "the off value itself is accepted";
  // The config turns faces on, so the profile's 0.3 is kept instead of neutralised.
  const Json faces_on =
      load_config(config_file(R"({"mapper": {"faces": {"enabled": true}}})"), "faces", source);
  EXPECT_EQ(get_path(faces_on, "decision.signals.people"), 0.3);

  // A min_video_seconds of 9 that is not below the max in effect is refused after merging.
  EXPECT_EQ(invalid_value_text([&] {
              load_config(config_file(R"({"decision": {"clip_limits": {"min_video_seconds": 9}}})"),
                          std::nullopt, source);
            }),
            "decision.clip_limits.min_video_seconds must be below "
            "decision.clip_limits.max_video_seconds");
  // load_config reports an unknown profile with the same message as load_profile, listing only
  // this source's profiles.
  EXPECT_EQ(invalid_value_text([&] { load_config(std::nullopt, "nope", source); }),
            "Unknown profile 'nope' (available: faces)");
  // With neither profile nor config file, the result is the defaults after neutralise, so even the
  // defaults go through that step.
  EXPECT_EQ(load_config(std::nullopt, std::nullopt, source), [&] {
    Json defaults = source.default_config;
    neutralise(*source.manifest, defaults);
    return defaults;
  }());
}

// The shipped presets, with every analysis off (the defaults) and with every analysis on.
TEST(ShippedProfiles, EachNamesItsTemplateAndHoldsWhateverTheAnalysesAre) {
  // Each shipped profile must name its template both with the default analyses and with faces,
  // concepts and audio turned on by a config file.
  TempFolder folder;
  const std::filesystem::path everything_on = folder.path() / "all_on.json";
  write_file_atomic(everything_on, R"({"mapper": {"faces": {"enabled": true},
      "concepts": {"enabled": true}, "audio": {"enabled": true}}})");
  const std::vector<std::pair<std::string, std::string>> templates = {
      {"fun", "adventure_trailer"}, {"peaceful", "relaxed_holiday"}, {"promo", "promo_highlights"}};
  for (const auto& [profile, template_name] : templates) {
    for (const std::optional<std::filesystem::path>& config :
         {std::optional<std::filesystem::path>(), std::optional(everything_on)}) {
      const Json loaded = load_config(config, profile, shipped_source());
      EXPECT_EQ(get_path(loaded, "decision.template"), template_name) << profile;
    }
  }
  // Loads a profile with no config file and reads one setting as a double for the comparisons
  // below.
  const auto setting = [](const std::string& profile, const char* path) {
    return get_path(load_config(std::nullopt, profile, shipped_source()), path).get<double>();
  };
  EXPECT_LT(setting("fun", "decision.clip_limits.max_video_seconds"),
            setting("peaceful", "decision.clip_limits.max_video_seconds"));
  EXPECT_GT(setting("fun", "render.music_volume"), setting("peaceful", "render.music_volume"));
}

// The shipped promo_config.json is loaded over the promo profile; the template still comes from
// the profile and the width comes out as 1920.
TEST(ShippedProfiles, TheAppsConfigFileGoesWithThePromoProfile) {
  const Json config = load_config(SHIPPED_DATA / "promo_config.json", "promo", shipped_source());
  EXPECT_EQ(get_path(config, "decision.template"), "promo_highlights");
  EXPECT_EQ(get_path(config, "render.width"), 1920);
}

// Runs the scoring_config executable with no arguments; the output uses two-space indentation,
// starts with schema_version and parses back to the shipped defaults.
TEST(ScoringConfigToolMedia, PrintsTheDefaultConfiguration) {
  ProcessOptions spec;
  spec.arguments = {(std::filesystem::path(CINEVOLA_BIN_DIR) / "scoring_config").string()};
  spec.stdout_mode = OutputMode::capture;
  spec.stderr_mode = OutputMode::capture;
  const ProcessResult result = run_process(spec);
  EXPECT_EQ(result.exit_status, 0) << result.error_output;
  EXPECT_TRUE(result.output.starts_with("{\n  \"schema_version\": 1,\n  \"mapper\": {\n"));
  EXPECT_TRUE(result.output.ends_with("}\n"));
  EXPECT_EQ(parse_json(result.output), shipped_source().default_config);
}

}  // namespace
}  // namespace cinevola
