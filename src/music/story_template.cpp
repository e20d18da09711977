/*
 * Loads a story template from a JSON file, checks it and returns it with every chapter's rhythm
 * given in seconds. load_template first resolves the file and, when it is missing, lists the
 * folder's templates. It then checks the tempo before the chapters, because chapter_pattern turns
 * beat patterns into seconds with that tempo. Chapters are checked in order and the first problem
 * raises InvalidValue naming the chapter. chapter_names only reads back names from a template that
 * load_template already checked.
 */
#include "music/story_template.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "base/data_folder.hpp"
#include "base/failure.hpp"
#include "base/quoted_values.hpp"
#include "base/text.hpp"

namespace cinevola {
namespace {

// Only a string can match, so a grade or transition written as a number or an object is rejected.
template <std::size_t N>
bool is_one_of(const Json& value, const std::array<std::string_view, N>& names) {
  return value.is_string() &&
         std::find(names.begin(), names.end(), value.get<std::string>()) != names.end();
}

// Sorts a copy because the constant arrays are not in alphabetical order, so error messages always
// list the names the same way.
template <std::size_t N>
std::string sorted_names(const std::array<std::string_view, N>& names) {
  std::vector<std::string> sorted(names.begin(), names.end());
  std::sort(sorted.begin(), sorted.end());
  return quoted_list(sorted);
}

// With the error_code overload, a folder that cannot be read gives an empty list instead of
// throwing. Only regular files ending in .json count, listed by sorted stem, so "beach.json" is
// shown as beach.
std::string available_templates(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (entry.path().extension() == ".json" && entry.is_regular_file(error)) {
      names.push_back(entry.path().stem().string());
    }
  }
  std::sort(names.begin(), names.end());
  return join(names, ", ");
}

// The value of an optional number field; none when present but not a number.
std::optional<double> number_field(const Json& object, const char* key, double fallback) {
  // A missing key gives the fallback and a key of the wrong type gives none, so callers can accept
  // an absent field but reject a malformed one.
  if (!object.contains(key)) return fallback;
  if (!object[key].is_number()) return std::nullopt;
  return object[key].get<double>();
}

// The chapter's rhythm in seconds; empty when it has none or holds something else than numbers.
std::vector<double> chapter_pattern(const Json& chapter, double tempo_bpm) {
  // One non-number anywhere empties the whole pattern, and load_template then rejects the chapter.
  const auto numbers = [](const Json& list, double scale) {
    std::vector<double> values;
    for (const Json& value : list) {
      if (!value.is_number()) return std::vector<double>();
      values.push_back(value.get<double>() * scale);
    }
    return values;
  };
  // pattern_seconds wins only when it is a non-empty array; an empty list falls through to
  // pattern_beats.
  if (chapter.contains("pattern_seconds") && chapter["pattern_seconds"].is_array() &&
      !chapter["pattern_seconds"].empty()) {
    return numbers(chapter["pattern_seconds"], 1.0);
  }
  if (chapter.contains("pattern_beats") && chapter["pattern_beats"].is_array()) {
    std::vector<double> values;
    for (const Json& beats : chapter["pattern_beats"]) {
      if (!beats.is_number()) return {};
      // Beats become seconds at the template tempo: 2 beats at 120 bpm give 2 × 60 / 120 = 1.0 s.
      // The tempo is already known to be positive here.
      values.push_back(beats.get<double>() * 60.0 / tempo_bpm);
    }
    return values;
  }
  return {};
}

}  // namespace

std::filesystem::path templates_folder() {
  return data_folder() / "templates";
}

Json load_template(const std::string& name, const std::filesystem::path& folder) {
  // A name with an extension is used as a path as it stands and `folder` is ignored: "trip.json"
  // opens trip.json, while "trip" opens folder/trip.json.
  const std::filesystem::path path = std::filesystem::path(name).has_extension()
                                         ? std::filesystem::path(name)
                                         : folder / (name + ".json");
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) {
    throw InvalidValue("Unknown template '" + name +
                       "' (available: " + available_templates(folder) + ")");
  }
  Json story = read_json_file(path);
  const std::string file = path.filename().string();

  // A document that is not an object, or has no tempo (fallback 0), fails the same positive-tempo
  // check below.
  const std::optional<double> tempo =
      story.is_object() ? number_field(story, "tempo_bpm", 0.0) : std::nullopt;
  if (!tempo || *tempo <= 0.0 || !story.contains("chapters") || !story["chapters"].is_array() ||
      story["chapters"].empty()) {
    throw InvalidValue("Template " + file +
                       " needs a positive tempo_bpm and a non-empty chapter list");
  }
  if (story.contains("grade") && !is_one_of(story["grade"], GRADES)) {
    throw InvalidValue("Template " + file + " has an unknown grade; use one of " +
                       sorted_names(GRADES));
  }

  std::size_t position = 0;
  // Iterated by non-const reference because each chapter gets its pattern_seconds written back.
  for (Json& chapter : story["chapters"]) {
    ++position;
    if (!chapter.is_object() || !chapter.contains("name") || !chapter["name"].is_string()) {
      throw InvalidValue("Template " + file + " chapter " + std::to_string(position) +
                         " needs a name");
    }
    const std::string chapter_name = chapter["name"].get<std::string>();
    const std::vector<double> pattern = chapter_pattern(chapter, *tempo);
    const std::optional<double> share = number_field(chapter, "share", 0.0);
    const bool transition_known =
        !chapter.contains("transition_in") || is_one_of(chapter["transition_in"], TRANSITIONS);
    // A zero or negative pattern entry, a missing share (fallback 0) or an unknown transition_in
    // all give the same message.
    if (!transition_known || pattern.empty() ||
        *std::min_element(pattern.begin(), pattern.end()) <= 0.0 || !share || *share <= 0.0) {
      throw InvalidValue("Template " + file + " chapter '" + chapter_name +
                         "' needs share > 0, pattern_seconds and a transition_in of " +
                         sorted_names(TRANSITIONS));
    }
    // min_seconds is optional; only its type is checked here.
    if (!number_field(chapter, "min_seconds", 0.0)) {
      throw InvalidValue("Template " + file + " chapter '" + chapter_name +
                         "' has a min_seconds that is not a number");
    }
    // Written back so later code reads pattern_seconds alone, even for chapters written in beats.
    chapter["pattern_seconds"] = pattern;
  }

  if (story.contains("transition_between") &&
      !is_one_of(story["transition_between"], TRANSITIONS)) {
    throw InvalidValue("Template " + file + " has an unknown transition_between; use one of " +
                       sorted_names(TRANSITIONS));
  }
  // The fallback only lets a missing fit_bonus pass; lay_on_beats applies the default itself.
  if (!number_field(story, "fit_bonus", DEFAULT_FIT_BONUS)) {
    throw InvalidValue("Template " + file + " has a fit_bonus that is not a number");
  }
  if (story.contains("photos") && !story["photos"].is_object()) {
    throw InvalidValue("Template " + file + " has photos settings that are not an object");
  }
  return story;
}

std::vector<std::string> chapter_names(const Json& story_template) {
  std::vector<std::string> names;
  for (const Json& chapter : story_template["chapters"]) {
    names.push_back(chapter["name"].get<std::string>());
  }
  return names;
}

}  // namespace cinevola
