/*
 * Turns one planned clip into a normalised segment file. prepare_segment reads the clip, its asset
 * and the film's style into a SegmentJob that holds the filter request and a cache key.
 * render_segment then looks that key up in the resume folder and returns the stored segment when
 * its marker still matches. Otherwise it writes the title file, runs FFmpeg into a partial file
 * named after this process, validates the result, and finish_segment moves the file into place
 * before writing its marker. A single SourceColours is shared by the render threads, so each video
 * source is probed only once.
 */
#include "render/segments.hpp"

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>

#include "base/failure.hpp"
#include "base/files.hpp"
#include "base/hashing.hpp"
#include "base/media_tools.hpp"
#include "base/numbers.hpp"
#include "base/text.hpp"

namespace cinevola {
namespace {

// Key texts: ", " between elements and every character beyond ASCII escaped.
constexpr JsonStyle KEY_STYLE{-1, ", ", ": ", true, false, false};

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The end of the trimmed text, cut by utf8_tail to `count`; render_segment uses it to keep only
// the last 1500 of FFmpeg's error output in a message.
std::string tail_of(std::string_view text, std::size_t count) {
  return std::string(utf8_tail(trim(text), count));
}

}  // namespace

// emplace keeps the first asset for an id, so a later asset with the same id is ignored.
AssetIndex index_assets(const std::vector<MapAsset>& assets) {
  AssetIndex index;
  for (const MapAsset& asset : assets) index.emplace(asset.id, asset);
  return index;
}

Json SegmentRecord::to_report_json() const {
  Json report = check.to_json();
  report["source_resolution"] = source_resolution;
  report["cached"] = cached;
  report["render_seconds"] = render_seconds;
  return report;
}

SourceColour probe_source_colour(const MediaTools& tools, const std::filesystem::path& path) {
  const Json document =
      tools.probe({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                   "stream=width,height,color_space,color_transfer", "-of", "json", path.string()},
                  FailureCode::RENDER_FAILED, "ffprobe output for " + path.filename().string());
  // A file without a video stream gives no streams and so the default SourceColour, with both
  // flags false.
  const Json streams = document.value("streams", Json::array());
  if (!streams.is_array() || streams.empty()) return {};
  const Json& stream = streams[0];
  const std::string transfer = stream.value("color_transfer", "");
  const std::string matrix = stream.value("color_space", "");
  // The smaller side counts as the line count, so a portrait 1080x1920 video counts as 1080 lines;
  // a missing size gives 0 and never counts as HD.
  const long long lines = std::min(stream.value("width", 0LL), stream.value("height", 0LL));
  SourceColour colour;
  // These are FFmpeg's names for the HLG and PQ transfers.
  colour.hdr = transfer == "arib-std-b67" || transfer == "smpte2084";
  colour.untagged_hd = (matrix.empty() || matrix == "unknown") && lines >= 720;
  return colour;
}

SourceColour SourceColours::of(const MediaTools& tools, const std::filesystem::path& source) const {
  {
    // The lock is released before probing, so one slow ffprobe does not hold up the other threads'
    // lookups.
    std::lock_guard lock(mutex_);
    const auto found = known_.find(source);
    if (found != known_.end()) return found->second;
  }
  // Probed outside the lock: two threads meeting a new source both probe it, and agree.
  const SourceColour colour = probe_source_colour(tools, source);
  std::lock_guard lock(mutex_);
  // emplace leaves alone an entry that another thread stored in the meantime; this thread returns
  // its own probe of the same file.
  known_.emplace(source, colour);
  return colour;
}

bool is_hdr(const MediaTools& tools, const std::filesystem::path& path) {
  return probe_source_colour(tools, path).hdr;
}

Json stream_signature(const MediaTools& tools, const std::filesystem::path& path) {
  return stream_signature(probe_output(tools, path));
}

// weakly_canonical resolves links, so two paths to one file give one identity. Touching, resizing
// or replacing the file changes the identity and therefore the segment key. file_size and
// last_write_time throw when the file is gone.
Json source_identity(const std::filesystem::path& path) {
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(path);
  const auto modified = std::chrono::file_clock::to_sys(std::filesystem::last_write_time(resolved));
  const long long nanoseconds =
      std::chrono::duration_cast<std::chrono::nanoseconds>(modified.time_since_epoch()).count();
  return Json::array({resolved.string(),
                      static_cast<long long>(std::filesystem::file_size(resolved)), nanoseconds});
}

void require_source(const std::filesystem::path& source) {
  // The error_code overload does not throw; a failed status reports a file that does not exist,
  // which is then refused as missing.
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(source, error);
  if (!std::filesystem::exists(status)) {
    throw EngineFailure(FailureCode::SOURCE_MISSING,
                        "Source file does not exist: " + source.string());
  }
  if (!std::filesystem::is_regular_file(status)) {
    throw EngineFailure(
        FailureCode::SOURCE_MISSING,
        "Source file is not a regular file (a pipe, device or folder): " + source.string());
  }
}

// KEY_STYLE fixes the JSON text, so equal parts always hash to the same key; 24 hex digits keep 96
// bits of the digest.
std::string key_of(const Json& parts) {
  return sha1_hex(to_json_text(parts, KEY_STYLE)).substr(0, 24);
}

namespace {
Json profile_value(const std::optional<long long>& value) {
  return value ? Json(*value) : Json();
}
Json profile_value(const std::optional<std::string>& value) {
  return value ? Json(*value) : Json();
}
}  // namespace

// RENDER_VERSION comes first, so raising it gives every old segment a new key. An unset crf or
// preset enters the key as null.
std::string segment_key(const std::filesystem::path& source, const PlanClip& clip,
                        bool blurred_fill, const RenderProfile& profile, const std::string& intro,
                        double fade_in, double fade_out, const std::string& grade,
                        const Json& picture) {
  const Json identity = source_identity(source);
  return key_of(
      Json::array({RENDER_VERSION, identity[0], identity[1], identity[2], clip.start_seconds,
                   clip.duration_seconds, clip.media_type, blurred_fill, profile.width,
                   profile.height, profile_value(profile.crf), profile_value(profile.preset), intro,
                   Json::array({fade_in, fade_out}), grade, picture}));
}

// The process id keeps two processes that render the same key into one folder from writing the
// same partial file.
std::filesystem::path partial_path(const std::filesystem::path& folder, const std::string& key) {
  return folder / (key + "." + std::to_string(::getpid()) + ".partial.mp4");
}

// hit.path is always key.mp4, even on a miss, because render_segment writes there. Validation is
// filled only when both files exist and the marker's size equals the video's current size, so a
// truncated or replaced video counts as a miss.
ResumeHit resume_lookup(const std::filesystem::path& folder, const std::string& key) {
  ResumeHit hit{folder / (key + ".mp4"), std::nullopt};
  const std::filesystem::path marker = folder / (key + ".json");
  std::error_code error;
  if (!std::filesystem::is_regular_file(hit.path, error) ||
      !std::filesystem::is_regular_file(marker, error)) {
    return hit;
  }
  try {
    const Json stored = read_json_file(marker);
    const auto size = std::filesystem::file_size(hit.path);
    if (stored.is_object() && stored.contains("validation") && stored.contains("size") &&
        stored["size"].is_number_integer() && stored["size"].get<long long>() >= 0 &&
        static_cast<std::uintmax_t>(stored["size"].get<long long>()) == size) {
      hit.validation = CheckResult::from_json(stored["validation"]);
      // Markers written before the signature was kept have none: the join probes the file.
      hit.validation->stream_signature = stored.value("stream_signature", Json());
    }
  } catch (const std::exception&) {
    // An unreadable marker counts as none: the segment is made again.
  }
  return hit;
}

void finish_segment(const std::filesystem::path& partial, const std::filesystem::path& path,
                    const CheckResult& validation) {
  // The rename comes before the marker. A stop between the two leaves a video without a marker,
  // which resume_lookup treats as a miss.
  std::filesystem::rename(partial, path);
  const Json marker = {{"size", static_cast<long long>(std::filesystem::file_size(path))},
                       {"validation", validation.to_json()},
                       {"stream_signature", validation.stream_signature}};
  // The marker is the video's own name with .json, matching the name resume_lookup reads.
  write_json_file(std::filesystem::path(path).replace_extension(".json"), marker, JSON_ONE_LINE);
}

// Each end is rounded on the running total, not per clip. If FILM_FRAME_RATE were 30, three clips
// of 1.01 s would end at 30.3, 60.6 and 90.9 frames, rounded to 30, 61 and 91. They would get 30,
// 31 and 30 frames, that is 1.0, 1.033333 and 1.0 s.
std::vector<PlanClip> on_whole_frames(std::vector<PlanClip> clips) {
  double planned_end = 0.0;
  long long frames_before = 0;
  for (PlanClip& clip : clips) {
    planned_end += clip.duration_seconds;
    const long long frames_after = round_to_whole(planned_end * FILM_FRAME_RATE);
    // FFmpeg keeps every frame that starts before the duration's end: the microsecond at or just
    // below the last frame's end keeps exactly these frames.
    const long long microseconds =
        (frames_after - frames_before) * 1000000 / static_cast<long long>(FILM_FRAME_RATE);
    clip.duration_seconds = static_cast<double>(microseconds) / 1e6;
    frames_before = frames_after;
  }
  return clips;
}

SegmentJob prepare_segment(const MediaTools& tools, const SourceColours& colours,
                           const PlanClip& clip, const MapAsset& asset, const FilmStyle& film,
                           const RenderProfile& profile, const std::filesystem::path& resume_folder,
                           std::size_t index, const PhotoCue& photo) {
  SegmentJob job;
  job.source = asset.path;
  job.name = job.source.filename().string();
  require_source(job.source);
  job.duration = clip.duration_seconds;
  // Written as a negation so that a NaN duration is refused as well.
  if (!(job.duration > 0.0)) {
    throw EngineFailure(FailureCode::PLAN_INVALID, "Invalid clip duration for " + job.name + ": " +
                                                       format_number(job.duration));
  }
  job.start = clip.start_seconds;
  job.is_photo = clip.media_type == ClipMedia::PHOTO;
  const auto [width, height] = asset.displayed_size();
  job.source_resolution = std::to_string(width) + "x" + std::to_string(height);
  // An unknown has_audio counts as no sound, so segment_command adds a silent track.
  job.with_source_sound = !job.is_photo && asset.has_audio.value_or(false);
  // Only the first clip carries the title; every other key gets an empty intro.
  job.title = index == 0 ? film.title : std::string();

  VideoFilterRequest& filters = job.filters;
  // Still photos keep their older look: only a portrait one is set on its blurred copy.
  const bool still_photo = job.is_photo && profile.photo_motion == PhotoMotion::STILL;
  // Other pictures, moving photos included, choose by how much room the fit leaves at the sides.
  filters.blurred_fill = still_photo
                             ? asset.is_portrait()
                             : needs_blurred_fill(width, height, profile.width, profile.height);
  filters.duration = job.duration;
  filters.width = profile.width;
  filters.height = profile.height;
  filters.fade_in = clip.fade_in;
  filters.fade_out = clip.fade_out;
  filters.grade = film.grade;
  if (index == 0) filters.title_file = resume_folder / "intro.txt";
  Json picture;
  if (job.is_photo) {
    // A photo is one image repeated for the clip's length in frames.
    filters.loop_frames = round_to_whole(job.duration * FILM_FRAME_RATE);
    if (!still_photo && filters.loop_frames > 1) {
      filters.move =
          photo_move(focus_in_frame(photo.focus, width, height, profile.width, profile.height),
                     job.duration, photo.ordinal);
      // The move's filter text enters the key, so changing the move makes a new segment.
      picture = Json::array({"ken_burns", move_filter(*filters.move, profile.width, profile.height,
                                                      filters.loop_frames)});
    }
  } else {
    // Photos are never probed and keep hdr and untagged_hd false.
    const SourceColour colour = colours.of(tools, job.source);
    filters.hdr = colour.hdr;
    filters.untagged_hd = colour.untagged_hd;
  }
  job.key = segment_key(job.source, clip, filters.blurred_fill, profile, job.title, filters.fade_in,
                        filters.fade_out, film.grade, picture);
  return job;
}

std::vector<std::string> segment_command(const SegmentJob& job, const RenderProfile& profile,
                                         int threads, const std::filesystem::path& output) {
  const std::string duration = format_number(job.duration);
  std::vector<std::string> command = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y"};
  if (job.is_photo) {
    // A photo is read as a single image at 30 frames a second; the filters' loop_frames repeat it
    // for the clip.
    command.insert(command.end(), {"-f", "image2", "-framerate", "30"});
    const std::vector<std::string> input = literal_input(job.source.string());
    command.insert(command.end(), input.begin(), input.end());
  } else {
    // -ss before -i seeks the input itself rather than decoding up to the start.
    command.insert(command.end(), {"-ss", format_number(job.start), "-i", job.source.string()});
  }
  if (!job.with_source_sound) {
    // Input 1 is silent stereo at 48 kHz, exactly the segment's duration, so every segment has an
    // audio track.
    command.insert(command.end(), {"-f", "lavfi", "-t", duration, "-i",
                                   "anullsrc=channel_layout=stereo:sample_rate=48000"});
  }
  const VideoFilters filters = video_filters(job.filters);
  if (filters.graph) {
    command.insert(command.end(), {"-filter_complex", *filters.graph, "-map", "[v]"});
  } else {
    command.insert(command.end(), {"-vf", join(filters.filters, ","), "-map", "0:v:0"});
  }
  if (job.with_source_sound) {
    // aresample's async and first_pts align the source sound to the start. apad extends short
    // audio and atrim cuts it to the duration, so video and sound end together.
    command.insert(command.end(),
                   {"-map", "0:a:0", "-af",
                    "aresample=48000:async=1:first_pts=0,apad,atrim=duration=" + duration});
  } else {
    command.insert(command.end(), {"-map", "1:a:0"});
  }
  command.insert(command.end(), {"-t", duration});
  for (std::string& argument : encode_args(profile, threads))
    command.push_back(std::move(argument));
  command.push_back(output.string());
  return command;
}

SegmentRecord render_segment(const MediaTools& tools, const SourceColours& colours,
                             const PlanClip& clip, const MapAsset& asset, const FilmStyle& film,
                             const RenderProfile& profile,
                             const std::filesystem::path& resume_folder, std::size_t index,
                             int threads, const PhotoCue& photo) {
  const auto started = std::chrono::steady_clock::now();
  const SegmentJob job =
      prepare_segment(tools, colours, clip, asset, film, profile, resume_folder, index, photo);

  const ResumeHit hit = resume_lookup(resume_folder, job.key);
  // A stored segment reports cached and 0 render seconds.
  if (hit.validation) return {*hit.validation, job.source_resolution, true, hit.path, 0.0};

  const std::filesystem::path partial = partial_path(resume_folder, job.key);
  // The title file is written only on a miss, just before FFmpeg reads it.
  if (job.filters.title_file) write_drawn_text(*job.filters.title_file, job.title);

  const ProcessResult result = tools.run_to_end({segment_command(job, profile, threads, partial)});
  if (result.exit_status != 0) {
    std::string detail(trim(result.error_output));
    // A negative status is taken as the signal that ended FFmpeg; for -9 the message says "killed
    // by signal 9" when FFmpeg printed nothing.
    if (result.exit_status < 0 && detail.empty()) {
      detail = "killed by signal " + std::to_string(-result.exit_status) +
               " (likely out of memory; set render.parallel_segments to 1)";
    }
    throw EngineFailure(ffmpeg_failure(result.error_output, result.exit_status),
                        "FFmpeg failed for " + job.name + " at " + format_fixed(job.start, 2) +
                            "s for " + format_fixed(job.duration, 2) +
                            "s: " + tail_of(detail, 1500));
  }

  CheckResult check;
  try {
    // Validation comes before finish_segment, so a partial file that fails is never moved into
    // place or given a marker.
    check = validate_output(tools, partial, job.duration, false, profile.width, profile.height);
  } catch (const std::exception& error) {
    throw EngineFailure(classify(error), "Rendered clip validation failed for " + job.name +
                                             " at " + format_fixed(job.start, 2) +
                                             "s: " + error.what());
  }
  finish_segment(partial, hit.path, check);
  // render_seconds is rounded to one decimal place.
  return {check, job.source_resolution, false, hit.path, round_to(seconds_since(started), 1)};
}

}  // namespace cinevola
