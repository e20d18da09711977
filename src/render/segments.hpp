#pragma once

// One planned video or photo clip made into a normalised segment, and the resume folder in which
// finished segments outlive an interrupted render.

#include <cstddef>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json_io.hpp"
#include "base/media_tools.hpp"
#include "render/output_checks.hpp"
#include "render/photo_motion.hpp"
#include "render/render_profile.hpp"
#include "render/segment_filters.hpp"
#include "settings/memory_map.hpp"
#include "settings/movie_plan.hpp"

namespace cinevola {

// What the film as a whole gives every segment.
struct FilmStyle {
  std::string title;  // drawn over the first clip
  std::string grade = NO_GRADE;
};

// The memory map's assets by id.
using AssetIndex = std::map<std::string, MapAsset>;
AssetIndex index_assets(const std::vector<MapAsset>& assets);

struct SegmentRecord {
  CheckResult check;
  std::string source_resolution;
  bool cached = false;
  std::filesystem::path path;
  double render_seconds = 0.0;

  // The report's fields: the check, then source_resolution, cached and render_seconds.
  Json to_report_json() const;
};

struct SourceColour {
  bool hdr = false;
  // No colour matrix tag on a frame of 720 lines or more.
  bool untagged_hd = false;
};

// One ffprobe of the first video stream's size and colour tags.
SourceColour probe_source_colour(const MediaTools& tools, const std::filesystem::path& path);

// Each source's colour, probed once however many clips a render takes from it; safe to share
// between the render threads.
class SourceColours {
 public:
  SourceColour of(const MediaTools& tools, const std::filesystem::path& source) const;

 private:
  mutable std::mutex mutex_;
  mutable std::map<std::filesystem::path, SourceColour> known_;
};
// HLG or PQ transfer.
bool is_hdr(const MediaTools& tools, const std::filesystem::path& path);

// The file's stream signature (see output_checks), probed.
Json stream_signature(const MediaTools& tools, const std::filesystem::path& path);

// The file's identity in a segment key: resolved path, size and modification time.
Json source_identity(const std::filesystem::path& path);
// A planned source must still be a regular file, checked before anything opens it: FFmpeg
// would wait for ever on a pipe put in its place. Raises EngineFailure "source_missing".
void require_source(const std::filesystem::path& source);

// The first 24 hexadecimal digits of the SHA-1 of the array's JSON text.
std::string key_of(const Json& parts);

// `blurred_fill` tells a picture set on its blurred copy from one between black bars, whatever
// made the choice; `picture` describes what is done to a photo beyond its fit (null for none).
std::string segment_key(const std::filesystem::path& source, const PlanClip& clip,
                        bool blurred_fill, const RenderProfile& profile, const std::string& intro,
                        double fade_in, double fade_out, const std::string& grade,
                        const Json& picture);

struct ResumeHit {
  std::filesystem::path path;
  std::optional<CheckResult> validation;
};
ResumeHit resume_lookup(const std::filesystem::path& folder, const std::string& key);

// Moves the partial file into place, then writes its marker.
void finish_segment(const std::filesystem::path& partial, const std::filesystem::path& path,
                    const CheckResult& validation);

// "{key}.{process id}.partial.mp4" in the resume folder.
std::filesystem::path partial_path(const std::filesystem::path& folder, const std::string& key);

// The clips with each "duration_seconds" made a whole number of frames, so that every clip ends
// on the frame nearest its planned end in the film: rounding each clip on its own would let the
// cuts drift off the beat as the film goes on.
std::vector<PlanClip> on_whole_frames(std::vector<PlanClip> clips);

// A single photo's place in the film's series of single photos (from 0) and where its subject
// lies in the picture.
struct PhotoCue {
  std::size_t ordinal = 0;
  FocusPoint focus;
};

// Everything a segment's FFmpeg run needs, read from the clip, its asset and the film.
struct SegmentJob {
  std::filesystem::path source;
  std::string name;  // the source's file name, for messages
  bool is_photo = false;
  bool with_source_sound = false;
  double start = 0.0;
  double duration = 0.0;
  std::string source_resolution;
  std::string key;
  std::string title;  // empty but for the first clip
  VideoFilterRequest filters;
};

// Steps before FFmpeg: the source must be a regular file and the duration be positive
// (EngineFailure "source_missing" or "plan_invalid"); a video source's colour is looked up in
// `colours`. The title file is named but not written.
SegmentJob prepare_segment(const MediaTools& tools, const SourceColours& colours,
                           const PlanClip& clip, const MapAsset& asset, const FilmStyle& film,
                           const RenderProfile& profile, const std::filesystem::path& resume_folder,
                           std::size_t index, const PhotoCue& photo = {});

// The whole FFmpeg command writing the job's segment to `output`.
std::vector<std::string> segment_command(const SegmentJob& job, const RenderProfile& profile,
                                         int threads, const std::filesystem::path& output);

SegmentRecord render_segment(const MediaTools& tools, const SourceColours& colours,
                             const PlanClip& clip, const MapAsset& asset, const FilmStyle& film,
                             const RenderProfile& profile,
                             const std::filesystem::path& resume_folder, std::size_t index,
                             int threads, const PhotoCue& photo = {});

}  // namespace cinevola
