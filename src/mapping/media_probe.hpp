#pragma once

// One flat probe record per media file: ffprobe's streams, sizes, codecs and container tags,
// and for JPEG photos the EXIF capture time and position. Probing keeps no state and may run
// on several threads at once.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json_io.hpp"
#include "mapping/exif_reader.hpp"

namespace cinevola {

inline constexpr std::string_view CAPTURE_SOURCE_EMBEDDED = "embedded_metadata";
inline constexpr std::string_view CAPTURE_SOURCE_MTIME = "filesystem_mtime_fallback";
inline constexpr std::string_view LOCATION_SOURCE_VIDEO_TAG = "video_tag:";

struct ProbeRecord {
  std::optional<double> duration_seconds;
  std::optional<long long> width;  // stored orientation
  std::optional<long long> height;
  std::optional<long long> display_width;  // as shown, after rotation
  std::optional<long long> display_height;
  long long rotation = 0;
  std::optional<std::string> video_codec;
  std::optional<std::string> pixel_format;
  std::optional<long long> video_bitrate_bps;
  std::optional<std::string> audio_codec;
  bool has_audio = false;
  std::optional<std::string> container;
  std::string capture_time;  // ISO 8601
  std::string capture_time_source;
  std::optional<GeoLocation> location;
  std::optional<std::string> location_source;

  bool operator==(const ProbeRecord&) const = default;

  // The record's fields in their fixed order, absent values as null.
  Json to_json() const;
  // The reverse of to_json; a missing field or one of the wrong type raises InvalidValue.
  static ProbeRecord from_json(const Json& value);
};

// Lower-cased tag keys with their texts: the format's tags, then each stream's in stream order.
// A key keeps the place where it first appeared and the value of its last appearance.
using MergedTags = std::vector<std::pair<std::string, std::string>>;

// Probes the file: a JPEG photo in-process when its header is of a kind whose ffprobe record is
// known exactly, anything else with ffprobe. ffprobe failing raises ToolRunError, output that is
// not JSON raises JsonSyntaxError, and a file whose modification time cannot be read when it is
// needed raises std::filesystem::filesystem_error.
ProbeRecord probe_media(const std::filesystem::path& path);

// The record ffprobe would give a JPEG photo, read from its header and EXIF block; nothing when
// the file is no such photo or only ffprobe can tell.
std::optional<ProbeRecord> probe_jpeg_in_process(const std::filesystem::path& path);

// The record from ffprobe's output, whatever the file.
ProbeRecord probe_with_ffprobe(const std::filesystem::path& path);

// The record for ffprobe's JSON output of the file; the file itself is read only for the EXIF
// block of a JPEG and for the modification time when nothing else gives a capture time.
ProbeRecord probe_record_from_ffprobe(const Json& ffprobe_output,
                                      const std::filesystem::path& path);

MergedTags merged_tags(const Json& ffprobe_output);

// A signed latitude (1 or 2 digits) directly followed by a signed longitude (1 to 3 digits),
// each with an optional fraction, at the leftmost place in the text where they occur.
std::optional<GeoLocation> parse_iso6709(std::optional<std::string_view> text);

// "2024-06-01T10:20:30+00:00", with six fractional digits when there is a fraction.
std::string utc_iso_time(std::filesystem::file_time_type time);

}  // namespace cinevola
