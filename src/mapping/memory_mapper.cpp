/*
 * Builds the memory map, a JSON document of assets, scenes, aliases, people and unreadable files
 * for one footage folder. The build first checks the map path, then lists the media and turns
 * reference photos into face vectors. Next it probes and analyses every file through an analysis
 * cache kept beside the map. MapContents then turns each file, in listing order, into assets and
 * scenes. Photos are linked to video scenes and people are attached only when those analysers are
 * on, and the map is written last. A single `unreadable` array is filled by the listing, by
 * MapContents and by the analysis problems, and ends up both in the map and in the printed
 * summary.
 */
#include "mapping/memory_mapper.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <set>

#include "analysis/face_tracker.hpp"
#include "analysis/media_matching.hpp"
#include "base/failure.hpp"
#include "base/files.hpp"
#include "base/numbers.hpp"
#include "base/output.hpp"
#include "base/render_outputs.hpp"
#include "base/text.hpp"
#include "mapping/analysis_cache.hpp"
#include "mapping/analysis_scheduler.hpp"
#include "mapping/ids.hpp"
#include "mapping/mapper_settings.hpp"
#include "mapping/video_pass.hpp"
#include "settings/scoring_config.hpp"

namespace cinevola {
namespace {

// Written to the map as "schema_version".
constexpr int MEMORY_MAP_VERSION = 6;
// The printed summary names at most this many unreadable files and marks any further ones with "
// ...".
constexpr std::size_t LISTED_UNREADABLE = 5;

// "2026-12-16T04:30:00.123456+00:00"
std::string utc_now_iso() {
  // Flooring to microseconds truncates the clock instead of rounding it, so the written time never
  // lies later than the actual moment.
  return utc_iso_text(
      std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now()),
      SubSeconds::ALWAYS);
}

// In this file the stage is always one of "probe", "photo" or "analysis".
Json unreadable_entry(const std::string& file, const char* stage, const std::string& message) {
  return {{"file", file}, {"stage", stage}, {"message", message}};
}

// The number with leading zeros to at least `width` digits.
std::string zero_padded(std::size_t number, std::size_t width) {
  const std::string digits = std::to_string(number);
  // A number wider than `width` is left as it is: (7, 4) gives "0007" and (12345, 4) gives
  // "12345".
  return std::string(width > digits.size() ? width - digits.size() : 0, '0') + digits;
}

// Assets are counted from 1 in the order they are added, so the third asset is "asset-0003".
std::string legacy_asset_id(std::size_t number) {
  return "asset-" + zero_padded(number, 4);
}

void print_unreadable_summary(const Json& unreadable) {
  std::vector<std::string> entries;
  // Entries are listed in the order they were recorded: misnamed files first, then the files in
  // listing order.
  for (std::size_t i = 0; i < unreadable.size() && i < LISTED_UNREADABLE; ++i) {
    entries.push_back(printable(unreadable[i]["file"].get<std::string>()) + " (" +
                      unreadable[i]["stage"].get<std::string>() + ")");
  }
  std::string listed = join(entries, ", ");
  if (unreadable.size() > LISTED_UNREADABLE) listed += " ...";
  print_line("  " + std::to_string(unreadable.size()) +
             " file(s) could not be read completely and are skipped or mapped as one scene "
             "without signals: " +
             listed);
}

// The scenes of one analysed video, from its cache entry.
class VideoScenes {
 public:
  // The scenes object only holds references, so it must not outlive the cache entry, the ids or
  // the column list. add_video uses it as a temporary for one statement.
  VideoScenes(const Json& entry, const std::string& asset, const Json& capture_time,
              const std::vector<std::string>& audio_columns)
      : entry_(entry), asset_(asset), capture_time_(capture_time), audio_columns_(audio_columns) {}

  void add_to(Json& scenes, Json& aliases, const std::string& legacy_asset) const {
    // Each range is a [start, end] pair in seconds, and each one becomes one scene.
    std::vector<SceneRange> ranges;
    for (const Json& range : entry_["ranges"]) {
      ranges.push_back({range[0].get<double>(), range[1].get<double>()});
    }
    // The result is indexed by range number below, so it must hold one frame list for each range.
    const std::vector<Json> frames_per_range = assign_frames(ranges, entry_["frames"]);
    for (std::size_t i = 0; i < ranges.size(); ++i) {
      const auto [start, end] = ranges[i];
      // Start and duration are rounded to milliseconds: a range from 12.34567 to 20.0 gives start
      // 12.346 and duration 7.654.
      Json scene = {{"id", scene_id(asset_, start)},
                    {"asset_id", asset_},
                    {"media_type", "video"},
                    {"start_seconds", round_to(start, 3)},
                    {"duration_seconds", round_to(end - start, 3)},
                    {"capture_time", capture_time_}};
      if (!frames_per_range[i].empty()) scene["beauty"] = {{"frames", frames_per_range[i]}};
      if (Json rows = sound_rows(start, end); !rows.empty()) {
        scene["audio"] = {{"columns", audio_columns_}, {"rows", std::move(rows)}};
      }
      if (Json runs = blank_runs(start, end); !runs.empty()) scene["blank_runs"] = std::move(runs);
      // The old-style id points to the new scene id, for example "asset-0002-scene-003" for the
      // third range of the second asset.
      aliases[legacy_asset + "-scene-" + zero_padded(i + 1, 3)] = scene["id"];
      scenes.push_back(std::move(scene));
    }
  }

 private:
  // A row belongs to the scene when its time falls in [start, end), so a row stamped exactly at a
  // boundary goes to the later scene. When the audio is missing or not an array, the scene has no
  // rows and so no "audio" key.
  Json sound_rows(double start, double end) const {
    Json rows = Json::array();
    if (!entry_.contains("audio") || !entry_["audio"].is_array()) return rows;
    for (const Json& row : entry_["audio"]) {
      // A row is [time, score of each sound column].
      if (row.empty()) continue;
      const double t = row.at(0).get<double>();
      if (start <= t && t < end) rows.push_back(row);
    }
    return rows;
  }

  // Runs are clipped to the scene and rounded to hundredths: a run from 8 to 14 in a scene from 10
  // to 20 gives 10 to 14. The strict comparisons leave out a run that only touches the scene's
  // edge.
  Json blank_runs(double start, double end) const {
    Json runs = Json::array();
    if (!entry_.contains("tail") || !entry_["tail"].is_object()) return runs;
    for (const Json& run : entry_["tail"]["runs"]) {
      const double run_start = run.at("start").get<double>();
      const double run_end = run.at("end").get<double>();
      if (run_start < end && run_end > start) {
        runs.push_back({{"start", round_to(std::max(run_start, start), 2)},
                        {"end", round_to(std::min(run_end, end), 2)},
                        {"drop", run.at("drop")}});
      }
    }
    return runs;
  }

  const Json& entry_;
  const std::string& asset_;
  const Json& capture_time_;
  const std::vector<std::string>& audio_columns_;
};

// The map is written in place of a regular file only.
void require_map_path(const std::filesystem::path& output_map) {
  // symlink_status does not follow links, so a link is rejected even when it points to a regular
  // file. A path that does not exist yet passes, because exists() is false for it.
  std::error_code status_error;
  const auto map_status = std::filesystem::symlink_status(output_map, status_error);
  if (std::filesystem::exists(map_status) && !std::filesystem::is_regular_file(map_status)) {
    throw EngineFailure(FailureCode::ACCESS_DENIED,
                        "The memory map's path " + output_map.string() +
                            " is not a regular file (a link, device or folder); choose another");
  }
}

// The footage's media files, after telling what was skipped; misnamed files join `unreadable`.
MediaListing footage_listing(const std::filesystem::path& input_folder,
                             const std::filesystem::path& output_map, Json& unreadable) {
  std::error_code error;
  // Because the error_code form is used, a path whose status cannot be read is reported as missing
  // instead of throwing.
  if (!std::filesystem::is_directory(input_folder, error)) {
    throw EngineFailure(FailureCode::INPUT_MISSING,
                        "Input folder does not exist: " + input_folder.string());
  }
  // The output folder may lie inside the footage, or be the footage folder itself: the
  // program's own films are no footage.
  MediaListing listing = list_media(input_folder, output_map.parent_path());
  if (!listing.unsupported.empty()) {
    print_line("Skipped files of unsupported types: " + format_unsupported(listing.unsupported));
  }
  for (const std::filesystem::path& folder : listing.unreadable_folders) {
    print_line("Skipped a folder that cannot be read: " + printable(folder.string()));
  }
  for (const std::filesystem::path& file : listing.misnamed) {
    // Misnamed files get neither an asset nor a scene, only this entry with a path relative to the
    // footage folder.
    unreadable.push_back(unreadable_entry(
        file.lexically_relative(input_folder).generic_string(), "probe",
        "The file name is not valid UTF-8 text (common in old zip archives); rename the file "
        "to use it."));
  }
  // The build fails here even when misnamed files were found, since none of them can be mapped;
  // the message then says how many there were.
  if (listing.files.empty()) {
    throw EngineFailure(
        FailureCode::NO_MEDIA,
        "No supported photos or videos found in " + input_folder.string() +
            (listing.misnamed.empty() ? ""
                                      : " (" + std::to_string(listing.misnamed.size()) +
                                            " file(s) have names that are not valid UTF-8 text; "
                                            "rename them)"));
  }
  return listing;
}

void require_face_analysis_for(const References& references, const MapperSettings& settings) {
  // An empty reference list is always accepted; references with face analysis switched off are a
  // settings error.
  if (references.empty() || settings.analysers.faces) return;
  throw EngineFailure(FailureCode::SETTINGS_INVALID,
                      "--reference needs face analysis, which is switched off "
                      "(mapper.faces.enabled or --no-faces); remove one of them");
}

// One vector per reference photo, in the order given, from a face analyser in this process.
std::vector<ReferenceFace> reference_faces(const References& references,
                                           const MapperSettings& settings,
                                           const ModelFiles& models) {
  std::vector<ReferenceFace> faces;
  if (references.empty()) return faces;
  std::optional<std::filesystem::path> recogniser;
  // The recogniser model is passed to the analyser only when recognition is enabled; the detector
  // model is always needed.
  if (settings.faces.recognise) recogniser = models.at("sface");
  FaceAnalyzer analyser(settings.faces, models.at("yunet"), recogniser);
  // References are handled in the order given, and the first photo with no usable face stops the
  // whole build.
  for (const auto& [name, photo] : references) {
    std::optional<FaceVector> vector = analyser.reference_vector(photo);
    if (!vector) {
      throw EngineFailure(FailureCode::SETTINGS_INVALID,
                          "No usable face found in the reference photo for '" + name + "' (" +
                              printable(photo.filename().string()) +
                              "); use a clear photo of one person facing the camera");
    }
    faces.push_back({name, std::move(*vector)});
  }
  return faces;
}

// Links photos to the video scenes that show the same view; drops the embeddings.
void link_photos(Json& document, const MapperSettings& settings) {
  // The count returned by link_photos_to_videos is printed as is.
  const std::size_t linked =
      link_photos_to_videos(document.at("scenes"), settings.photo_video_similarity);
  print_line(std::to_string(linked) + " photos repeat video frames.");
}

// Finds the people of the footage and writes their names into "people_local.json" beside the
// map; into the map itself only when the settings let labels leave the computer.
void find_people(Json& document, const MapperSettings& settings,
                 const std::vector<ReferenceFace>& references,
                 const std::filesystem::path& output_map) {
  People people = attach_people(document.at("scenes"), settings.people, references);
  // Labels reach the map only when uploading is allowed, and only for persons whose id is in the
  // name table. Either way, the names are written to the local file.
  if (settings.people.upload_labels) {
    for (Json& person : people.people) {
      const auto name = people.names.find(person.at("id").get<std::string>());
      if (name != people.names.end()) person["label"] = *name;
    }
  }
  document["people"] = std::move(people.people);
  // The folder is created here because this file is written before the map itself.
  std::filesystem::create_directories(output_map.parent_path());
  write_json_file(output_map.parent_path() / "people_local.json",
                  Json{{"labels", std::move(people.names)}}, JSON_DOCUMENT);
}

// The map's assets, scenes and aliases, built file by file in the listing's order.
class MapContents {
 public:
  MapContents(const std::filesystem::path& input_folder,
              const std::vector<std::string>& audio_columns, Json& unreadable)
      : input_folder_(input_folder), audio_columns_(audio_columns), unreadable_(unreadable) {}

  // An unprobed file gets no asset and no scene, only an unreadable entry.
  void add_unprobed(const std::filesystem::path& file, const std::string& error) {
    unreadable_.push_back(unreadable_entry(relative(file), "probe", error));
  }

  // `photo_result` is the photo's analysis, or null when it was not analysed.
  void add_photo(const std::filesystem::path& file, const ProbeRecord& probe,
                 const std::optional<Json>* photo_result) {
    const auto [asset, legacy, capture_time] = add_asset(file, probe, false);
    ++photo_count_;
    Json scene = {{"id", scene_id(asset, 0.0)},  {"asset_id", asset},
                  {"media_type", "photo"},       {"start_seconds", 0.0},
                  {"duration_seconds", nullptr}, {"capture_time", capture_time}};
    // There are three cases. A null pointer means the photo was not analysed, so it gets no beauty
    // score and no entry. An empty result means decoding failed, which is recorded as unreadable.
    // Otherwise every key of the result is copied into a single frame at time 0.
    if (photo_result) {
      if (!*photo_result) {
        unreadable_.push_back(unreadable_entry(
            relative(file), "photo", "The photo could not be decoded; it has no beauty score."));
      } else {
        Json frame = {{"t", 0.0}};
        for (const auto& [key, value] : (*photo_result)->items()) frame[key] = value;
        scene["beauty"] = {{"frames", Json::array({std::move(frame)})}};
      }
    }
    // A photo's only scene takes the "-scene-001" alias.
    aliases_[legacy + "-scene-001"] = scene["id"];
    scenes_.push_back(std::move(scene));
  }

  void add_video(const std::filesystem::path& file, const ProbeRecord& probe,
                 AnalysisCache& cache) {
    const auto [asset, legacy, capture_time] = add_asset(file, probe, true);
    ++video_count_;
    // A video with no probed duration adds nothing to the total minutes.
    video_seconds_ += probe.duration_seconds.value_or(0.0);
    const Json* entry = cache.find(video_cache_key(file, cache.fingerprint()));
    // A probed video with no cache entry is treated as a program error, not as a user-facing
    // failure.
    if (!entry) throw std::logic_error("no analysis result for " + relative(file));
    // "problem" wins over "warning" when both are present, and only a string value is recorded as
    // unreadable.
    const Json& problem =
        entry->contains("problem") ? (*entry)["problem"] : entry->value("warning", Json());
    if (problem.is_string()) {
      unreadable_.push_back(
          unreadable_entry(relative(file), "analysis", problem.get<std::string>()));
    }
    VideoScenes(*entry, asset, capture_time, audio_columns_).add_to(scenes_, aliases_, legacy);
  }

  // The assets, aliases and scenes are moved into the result, so this must be called once, after
  // every file has been added. `unreadable` is copied instead, because the caller still prints its
  // summary.
  Json document(const Json& config) {
    Json document = Json::object();
    document["schema_version"] = MEMORY_MAP_VERSION;
    document["generated_at"] = utc_now_iso();
    // The configuration's own schema version is recorded, or null when it has none; a
    // configuration without "mapper" throws here.
    document["scoring_config"] = {{"schema_version", config.value("schema_version", Json())},
                                  {"mapper", config.at("mapper")}};
    document["source_folder"] = std::filesystem::absolute(input_folder_).string();
    document["trip_summary"] = {
        {"video_count", video_count_},
        {"photo_count", photo_count_},
        {"total_video_duration_minutes", round_to(video_seconds_ / 60.0, 2)},
        {"scene_count", scenes_.size()}};
    document["assets"] = std::move(assets_);
    document["id_aliases"] = std::move(aliases_);
    // Left empty here; find_people fills it when face analysis is on.
    document["people"] = Json::array();
    document["scenes"] = std::move(scenes_);
    document["unreadable"] = unreadable_;
    return document;
  }

 private:
  struct AddedAsset {
    std::string id;
    std::string legacy_id;
    Json capture_time;
  };

  std::string relative(const std::filesystem::path& file) const {
    return file.lexically_relative(input_folder_).generic_string();
  }

  // The legacy id comes from the count before this asset is added, so the n-th asset is
  // "asset-000n". asset_id is given the ids issued so far, and the new id joins them. file_size
  // and canonical throw when the file has gone or cannot be resolved.
  AddedAsset add_asset(const std::filesystem::path& file, const ProbeRecord& probe, bool is_video) {
    const std::string relative_path = relative(file);
    const std::uint64_t size = std::filesystem::file_size(file);
    const std::string legacy = legacy_asset_id(assets_.size() + 1);
    const std::string asset = asset_id(relative_path, size, probe.duration_seconds, &given_ids_);
    given_ids_.insert(asset);
    aliases_[legacy] = asset;

    Json record = {{"id", asset},
                   {"path", std::filesystem::canonical(file).string()},
                   {"relative_path", relative_path},
                   {"filename", file.filename().string()},
                   {"media_type", is_video ? "video" : "photo"},
                   {"size_bytes", size}};
    const Json probe_fields = probe.to_json();
    // Probe fields are copied over the record, so a probe field named like one set above would
    // replace it.
    for (const auto& [key, value] : probe_fields.items()) record[key] = value;
    // The probe's capture time is copied out so that every scene of this asset carries the same
    // value.
    Json capture_time = record["capture_time"];
    assets_.push_back(std::move(record));
    return {asset, legacy, std::move(capture_time)};
  }

  const std::filesystem::path& input_folder_;
  const std::vector<std::string>& audio_columns_;
  Json& unreadable_;
  Json assets_ = Json::array();
  Json scenes_ = Json::array();
  Json aliases_ = Json::object();
  std::set<std::string> given_ids_;
  long long video_count_ = 0;
  long long photo_count_ = 0;
  double video_seconds_ = 0.0;
};

}  // namespace

void set_reference(References& references, const std::string& name,
                   const std::filesystem::path& photo) {
  // An existing name keeps its place and only gets the new photo; a new name is appended, so the
  // order given is kept.
  auto existing = std::find_if(references.begin(), references.end(),
                               [&](const auto& entry) { return entry.first == name; });
  if (existing != references.end()) {
    existing->second = photo;
  } else {
    references.emplace_back(name, photo);
  }
}

AnalyserSwitches layers_asked_for(const std::vector<std::string>& set_paths,
                                  const References& references) {
  const auto named = [&](const char* path) {
    return std::find(set_paths.begin(), set_paths.end(), path) != set_paths.end();
  };
  AnalyserSwitches asked;
  // A layer counts as asked for only when its enabled setting was named explicitly; giving any
  // reference also asks for faces.
  asked.faces = named("mapper.faces.enabled") || !references.empty();
  asked.concepts = named("mapper.concepts.enabled");
  asked.audio = named("mapper.audio.enabled");
  return asked;
}

References parse_references(const std::vector<std::string>& texts) {
  References references;
  for (const std::string& text : texts) {
    // The text is split at the first '=', so a photo path may itself contain '='. The name is
    // trimmed, but the photo text is passed to user_path untrimmed. For example, "Ann = a.jpg"
    // gives the name "Ann" and the photo " a.jpg".
    const std::size_t equals = text.find('=');
    const std::string name = std::string(trim(std::string_view(text).substr(0, equals)));
    const std::string photo = equals == std::string::npos ? std::string() : text.substr(equals + 1);
    if (equals == std::string::npos || name.empty() || trim(photo).empty()) {
      throw InvalidValue("--reference must look like NAME=PHOTO, got '" + text + "'");
    }
    set_reference(references, name, user_path(photo));
  }
  return references;
}

MediaListing list_media(const std::filesystem::path& folder,
                        const std::filesystem::path& excluded) {
  namespace fs = std::filesystem;
  MediaListing listing;
  std::vector<std::pair<std::string, fs::path>> keyed;
  std::error_code error;
  // An empty `excluded`, which is the case when the map path has no folder part, excludes nothing.
  const std::optional<fs::path> excluded_folder =
      excluded.empty() ? std::nullopt
                       : std::optional<fs::path>(fs::weakly_canonical(excluded, error));
  // Folders that cannot be opened are passed over instead of throwing; they are still reported
  // below through the access check.
  fs::recursive_directory_iterator entries(folder, fs::directory_options::skip_permission_denied);
  for (; entries != fs::recursive_directory_iterator(); ++entries) {
    const fs::directory_entry& entry = *entries;
    // Directory symlinks fall through to the regular-file check, which rejects them, so linked
    // folders are never descended into.
    if (entry.is_directory(error) && !entry.is_symlink(error)) {
      // The output folder and render output folders are not entered, so the program's own films
      // are not listed as footage.
      if ((excluded_folder && fs::equivalent(entry.path(), *excluded_folder, error)) ||
          is_render_output_folder(entry.path())) {
        entries.disable_recursion_pending();
      } else if (::access(entry.path().c_str(), R_OK | X_OK) != 0) {
        listing.unreadable_folders.push_back(entry.path());
      }
      continue;
    }
    // Pipes, devices and sockets are never media: reading one could block for ever.
    if (!entry.is_regular_file(error)) continue;
    const std::string extension = file_extension(entry.path());
    if (MEDIA_EXTENSIONS.contains(extension)) {
      if (is_rendered_film(entry.path())) continue;
      if (!is_valid_utf8(entry.path().string())) {
        listing.misnamed.push_back(entry.path());
      } else {
        // Sorting by the lower-cased path gives an order that ignores case, and the stable sort
        // keeps paths that differ only in case in iteration order.
        keyed.emplace_back(ascii_lower_case(entry.path().string()), entry.path());
      }
    } else if (UNSUPPORTED.contains(extension)) {
      ++listing.unsupported[extension];
    }
  }
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [key, path] : keyed) listing.files.push_back(std::move(path));
  return listing;
}

std::filesystem::path build_memory_map(const std::filesystem::path& input_folder,
                                       const std::filesystem::path& output_map,
                                       std::optional<Json> config, const References& references,
                                       const ModelAccess& models) {
  // Checked before any work: the cache beside it would be written first.
  require_map_path(output_map);
  // With no configuration given, the default one is loaded.
  if (!config) config = load_config(std::nullopt, std::nullopt);
  MapperSettings settings = read_mapper_settings(*config);

  Json unreadable = Json::array();
  const MediaListing listing = footage_listing(input_folder, output_map, unreadable);
  // Checked after listing but before any model is fetched or any reference photo is read.
  require_face_analysis_for(references, settings);
  // A layer left out for want of its models changes the configuration the map records, and
  // with it the cache's fingerprint.
  const ModelFiles model_files = prefetch_models(settings, *config, models);
  // Reference photos are turned into vectors before any footage is analysed, so a bad photo fails
  // the build early.
  const std::vector<ReferenceFace> faces_to_name =
      reference_faces(references, settings, model_files);
  AnalysisCache cache(output_map.parent_path() / "analysis_cache.json",
                      analysis_fingerprint(*config));

  const FootageAnalysis footage =
      probe_and_analyse(listing.files, settings, *config, model_files, cache);
  const std::vector<ProbeOutcome>& probes = footage.probes;
  const PhotoResults& photo_results = footage.photos;

  MapContents contents(input_folder, settings.audio_columns, unreadable);
  // `probes` is indexed like listing.files.
  for (std::size_t index = 0; index < listing.files.size(); ++index) {
    const std::filesystem::path& file = listing.files[index];
    if (!probes[index].record) {
      contents.add_unprobed(file, probes[index].error);
    } else if (!is_video_file(file)) {
      const auto result = photo_results.find(index);
      contents.add_photo(file, *probes[index].record,
                         result == photo_results.end() ? nullptr : &result->second);
    } else {
      contents.add_video(file, *probes[index].record, cache);
    }
  }
  Json document = contents.document(*config);
  // Photos are linked to videos before people are attached.
  if (settings.analysers.concepts) link_photos(document, settings);
  if (settings.analysers.faces) find_people(document, settings, faces_to_name, output_map);

  std::filesystem::create_directories(output_map.parent_path());
  // The map is written last, after people_local.json, and only when every earlier step has
  // succeeded.
  write_json_file(output_map, document, JSON_DOCUMENT);
  print_line("Memory map: " + printable(output_map.string()));
  if (!unreadable.empty()) print_unreadable_summary(unreadable);
  return output_map;
}

}  // namespace cinevola
