#pragma once

// Checks on every file FFmpeg writes for the film, the machine's memory (which bounds the heavy
// segment jobs) and the list the concat demuxer reads.

#include <filesystem>
#include <string>
#include <vector>

#include "base/json_io.hpp"
#include "base/media_tools.hpp"

namespace cinevola {

// What a passed check saw. Stored in segment markers and in the render report.
struct CheckResult {
  double duration_seconds = 0.0;
  long long width = 0;
  long long height = 0;
  std::string video_codec;
  std::string audio_codec;
  double audio_duration_seconds = 0.0;
  bool final = false;
  // The picture's stream signature (below): kept in a segment's marker beside the check, not
  // in the check's map; null when not known.
  Json stream_signature;

  Json to_json() const;
  // Raises InvalidValue for a map that lacks a field or holds a wrong type.
  static CheckResult from_json(const Json& map);
};

// ffprobe's description of the file's format and streams.
Json probe_output(const MediaTools& tools, const std::filesystem::path& path);

// The first video stream's values in a probe that must agree for a join by stream copy.
Json stream_signature(const Json& probe);

// The film's frame rate: every segment is a whole number of its frames.
inline constexpr double FILM_FRAME_RATE = 30.0;

// The first failed check raises EngineFailure "render_invalid". The file's length and its
// picture's own frames must both match the expected length; `final` adds the film's checks:
// stream lengths that agree and a full decode.
CheckResult validate_output(const MediaTools& tools, const std::filesystem::path& path,
                            double expected_duration, bool final = false, long long width = 1920,
                            long long height = 1080);

// Physical memory in decimal gigabytes; 8.0 when it cannot be read.
double physical_memory_gb();

// The concat demuxer's list of the files, in order; a relative path is read from the list's
// folder. A path with a line break cannot be listed (EngineFailure "render_failed").
std::string concat_list(const std::vector<std::filesystem::path>& paths);

}  // namespace cinevola
