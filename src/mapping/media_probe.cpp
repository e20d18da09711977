/*
 * Turns a media file into a ProbeRecord. JPEG photos of a kind whose ffprobe fields are known are
 * probed in-process from their first bytes; every other file is probed by running ffprobe and
 * parsing its JSON. Both routes meet in record_from_ffprobe. It reads duration, size, rotation,
 * codecs and bit rate from the format and from the first video and audio streams. It takes the
 * capture time from tags, from EXIF or from the file's modification time, and the location from
 * EXIF GPS or from a location tag. ProbeRecord::to_json and from_json store a record with every
 * field present, writing absent values as null.
 */
#include "mapping/media_probe.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <fstream>

#include "base/failure.hpp"
#include "base/media_tools.hpp"
#include "base/numbers.hpp"
#include "base/text.hpp"
#include "mapping/jpeg_probe.hpp"
#include "mapping/media_types.hpp"

namespace cinevola {
namespace {

// The number written by `count` digits at `position`, or -1.
int digits_at(std::string_view text, std::size_t position, std::size_t count) {
  // A field that runs past the end gives -1, like a non-digit, so callers treat any negative value
  // as not there.
  if (position + count > text.size()) return -1;
  int number = 0;
  for (std::size_t i = position; i < position + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    // Only ASCII digits are taken, and at most four, so the int cannot overflow.
    number = number * 10 + (text[i] - '0');
  }
  return number;
}

// Whether a time text begins with a real date ("YYYY-MM-DD", or with ":" as in EXIF) and, when
// more follows, a real clock time ("THH:MM" or " HH:MM", seconds optional). Cameras write
// "0000:00:00 00:00:00" and worse when their clock was never set.
bool possible_time(std::string_view text) {
  const int year = digits_at(text, 0, 4);
  const int month = digits_at(text, 5, 2);
  const int day = digits_at(text, 8, 2);
  // The tests short-circuit in order: text[4] and text[7] are read only after the day digits have
  // proved the text is at least 10 characters long. A year of 0 fails, so "0000:00:00" is
  // rejected.
  if (year < 1 || month < 1 || month > 12 || day < 1 || (text[4] != '-' && text[4] != ':') ||
      text[7] != text[4]) {
    return false;
  }
  using namespace std::chrono;
  // The last day of that month in that year, so leap years count: 2024-02-29 passes and 2023-02-29
  // fails.
  const year_month_day_last last{std::chrono::year(year),
                                 month_day_last(std::chrono::month(static_cast<unsigned>(month)))};
  if (static_cast<unsigned>(day) > static_cast<unsigned>(last.day())) return false;
  if (text.size() == 10) return true;
  if (text[10] != 'T' && text[10] != ' ') return false;
  const int hour = digits_at(text, 11, 2);
  const int minute = digits_at(text, 14, 2);
  // text[13] is read only after the minute digits have proved the text is at least 16 characters
  // long.
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || text.size() < 16 || text[13] != ':') {
    return false;
  }
  // Seconds are checked only when a colon follows the minutes, and 60 is let through; anything
  // else after them, such as ".000000Z", goes unchecked.
  if (text.size() > 16 && text[16] == ':') {
    const int second = digits_at(text, 17, 2);
    if (second < 0 || second > 60) return false;
  }
  return true;
}

bool possible_location(const GeoLocation& location) {
  // Only the ranges are checked, so 0,0 counts as a possible location.
  return std::abs(location.latitude) <= 90.0 && std::abs(location.longitude) <= 180.0;
}

// Tags that hold a capture time, in order of preference.
constexpr std::array<std::string_view, 4> CAPTURE_TIME_TAGS = {
    "creation_time", "date_time_original", "datetimeoriginal", "com.apple.quicktime.creationdate"};

const Json& empty_object() {
  // A function-local static gives one shared empty object for the whole program, so the references
  // that object_field and first_stream return never dangle.
  static const Json EMPTY = Json::object();
  return EMPTY;
}

const Json& object_field(const Json& parent, std::string_view key) {
  if (!parent.is_object()) return empty_object();
  const auto found = parent.find(key);
  // A key whose value is not an object is treated like a missing key.
  return found != parent.end() && found->is_object() ? *found : empty_object();
}

const Json& array_field(const Json& parent, std::string_view key) {
  // A separate empty array, so that looping over a missing "streams" does nothing.
  static const Json EMPTY = Json::array();
  if (!parent.is_object()) return EMPTY;
  const auto found = parent.find(key);
  return found != parent.end() && found->is_array() ? *found : EMPTY;
}

// The first stream of the kind, or an empty object when there is none.
const Json& first_stream(const Json& streams, std::string_view codec_type) {
  // Streams that are not objects, or that lack a string codec_type, are skipped; the first match
  // wins.
  for (const Json& stream : streams) {
    if (!stream.is_object()) continue;
    const auto type = stream.find("codec_type");
    if (type != stream.end() && type->is_string() && type->get<std::string>() == codec_type) {
      return stream;
    }
  }
  return empty_object();
}

std::optional<std::string> text_field(const Json& object, std::string_view key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

std::optional<double> parse_double(std::string_view text) {
  text = trim(text);
  // The text is trimmed and one leading '+' is dropped, because from_chars rejects it; "+12.5"
  // reads as 12.5.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double value = 0.0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Trailing text, NaN or infinity make the value absent: "12.5s" and "inf" give nothing.
  if (error != std::errc{} || end != text.data() + text.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

// A number that ffprobe writes as text ("12.500000"); text that is no number reads as absent.
std::optional<double> number_field(const Json& object, std::string_view key) {
  const auto found = object.find(key);
  if (found == object.end()) return std::nullopt;
  // JSON numbers are taken as they are and strings are parsed; booleans and other kinds count as
  // absent.
  if (found->is_number()) return found->get<double>();
  if (found->is_string()) return parse_double(found->get<std::string>());
  return std::nullopt;
}

// A whole number, written by ffprobe as a number (sizes) or as text (bit rates).
std::optional<long long> whole_field(const Json& object, std::string_view key) {
  const auto found = object.find(key);
  if (found == object.end()) return std::nullopt;
  // Only integer JSON numbers are taken; a floating number such as 1920.0 counts as absent.
  if (found->is_number_integer()) return found->get<long long>();
  if (!found->is_string()) return std::nullopt;
  // The copy keeps the trimmed view pointing into a string that is still alive.
  const std::string held = found->get<std::string>();
  const std::string_view text = trim(held);
  long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Empty text, or text with anything after the digits such as "1920 px", counts as absent.
  if (text.empty() || error != std::errc{} || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

long long rotation_of(const Json& video_stream) {
  const auto side_data = video_stream.find("side_data_list");
  if (side_data == video_stream.end() || !side_data->is_array()) return 0;
  for (const Json& entry : *side_data) {
    // Only the first side-data entry with a "rotation" key counts; if its value is not numeric,
    // the result is 0 and later entries are not tried.
    if (!entry.is_object() || !entry.contains("rotation")) continue;
    const std::optional<double> rotation = number_field(entry, "rotation");
    return rotation ? round_to_whole(*rotation) : 0;
  }
  return 0;
}

std::optional<std::string> first_tag(const MergedTags& tags, std::string_view key) {
  for (const auto& [name, value] : tags) {
    // Names match exactly, and merged_tags stores them in lower case, so keys must be given in
    // lower case.
    if (name == key) return value;
  }
  return std::nullopt;
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_sign(char c) {
  return c == '+' || c == '-';
}

std::size_t digit_run(std::string_view text, std::size_t from) {
  std::size_t end = from;
  while (end < text.size() && is_digit(text[end])) ++end;
  // The length of the run of digits that starts at `from`; it is 0 at the end of the text or when
  // that character is not a digit.
  return end - from;
}

// The end of an optional fraction (a point and at least one digit) starting at `from`.
std::size_t fraction_end(std::string_view text, std::size_t from) {
  if (from < text.size() && text[from] == '.') {
    const std::size_t digits = digit_run(text, from + 1);
    // A point with no digits after it is not part of the fraction, so the end stays on the point.
    if (digits > 0) return from + 1 + digits;
  }
  return from;
}

// The path as an ffprobe argument: a relative name that begins with "-" or holds ":" would be
// read as an option or a protocol.
std::string path_argument(const std::filesystem::path& path) {
  const std::string text = path.string();
  // "-clip.mp4" becomes "./-clip.mp4" and "a:b.mov" becomes "./a:b.mov"; absolute paths are left
  // unchanged.
  if (path.is_relative() && (text.starts_with('-') || text.find(':') != std::string::npos)) {
    return "./" + text;
  }
  return text;
}

Json optional_json(const auto& value) {
  // An empty optional becomes JSON null, otherwise its value.
  if (!value) return nullptr;
  return *value;
}

}  // namespace

MergedTags merged_tags(const Json& ffprobe_output) {
  MergedTags tags;
  // Tag names are lower-cased, and values that are not strings are skipped.
  const auto add = [&tags](const Json& source) {
    const Json& source_tags = object_field(source, "tags");
    for (const auto& [key, value] : source_tags.items()) {
      if (!value.is_string()) continue;
      const std::string name = ascii_lower_case(key);
      const auto found = std::find_if(tags.begin(), tags.end(),
                                      [&name](const auto& tag) { return tag.first == name; });
      // A repeated name keeps its first position but takes the later value.
      if (found == tags.end()) {
        tags.emplace_back(name, value.get<std::string>());
      } else {
        found->second = value.get<std::string>();
      }
    }
  };
  // The format goes first and then the streams in order, so a stream overrides the format, and the
  // last stream that holds a tag wins.
  add(object_field(ffprobe_output, "format"));
  for (const Json& stream : array_field(ffprobe_output, "streams")) add(stream);
  return tags;
}

std::optional<GeoLocation> parse_iso6709(std::optional<std::string_view> text) {
  if (!text || text->empty()) return std::nullopt;
  const std::string_view value = *text;
  // Every sign is tried as a latitude start, so leading text is skipped. In
  // "+48.8577+002.2950+035.000/", latitude "+48.8577" ends at index 8, where the longitude
  // "+002.2950" begins, and the altitude is ignored.
  for (std::size_t start = 0; start < value.size(); ++start) {
    if (!is_sign(value[start])) continue;
    // Latitude: a sign, 1 or 2 digits (more means degrees and minutes run together).
    const std::size_t latitude_digits = digit_run(value, start + 1);
    // Three or more digits (degrees and minutes run together) reject this start, and the scan
    // moves on to the next sign.
    if (latitude_digits == 0 || latitude_digits > 2) continue;
    const std::size_t longitude_start = fraction_end(value, start + 1 + latitude_digits);
    if (longitude_start >= value.size() || !is_sign(value[longitude_start])) continue;
    // Longitude: a sign and 1 to 3 digits; whatever follows them (an altitude) is ignored.
    const std::size_t longitude_digits = digit_run(value, longitude_start + 1);
    if (longitude_digits == 0) continue;
    // With more than three longitude digits, only the first three are kept and no fraction is read
    // after them.
    std::size_t longitude_end = longitude_start + 1 + std::min<std::size_t>(longitude_digits, 3);
    if (longitude_digits <= 3) longitude_end = fraction_end(value, longitude_end);

    const auto latitude = parse_double(value.substr(start, longitude_start - start));
    const auto longitude =
        parse_double(value.substr(longitude_start, longitude_end - longitude_start));
    if (!latitude || !longitude) continue;
    return GeoLocation{*latitude, *longitude};
  }
  return std::nullopt;
}

std::string utc_iso_time(std::filesystem::file_time_type time) {
  using namespace std::chrono;
  // The filesystem clock is converted to the system clock, so the time counts from the Unix epoch.
  const auto system_time = file_clock::to_sys(time);
  // To the nearest microsecond, ties to even.
  const long long nanoseconds =
      duration_cast<std::chrono::nanoseconds>(system_time.time_since_epoch()).count();
  // Division truncates toward zero, so a time before 1970 leaves a negative remainder; it is moved
  // into 0..999 with micros one lower. For example, -1500 ns gives micros -2 with a remainder of
  // 500.
  long long micros = nanoseconds / 1000;
  long long remainder = nanoseconds % 1000;
  if (remainder < 0) {
    remainder += 1000;
    --micros;
  }
  // Ties go to the even microsecond: 1500 ns becomes 2 µs, 2500 ns stays 2 µs, and -1500 ns stays
  // -2 µs.
  if (remainder > 500 || (remainder == 500 && micros % 2 != 0)) ++micros;
  return utc_iso_text(sys_time<microseconds>{microseconds(micros)}, SubSeconds::WHEN_NOT_ZERO);
}

namespace {

ProbeRecord record_from_ffprobe(const Json& ffprobe_output, const std::filesystem::path& path,
                                const ExifRecord& exif) {
  const Json& format = object_field(ffprobe_output, "format");
  const Json& streams = array_field(ffprobe_output, "streams");
  const Json& video = first_stream(streams, "video");
  const Json& audio = first_stream(streams, "audio");

  ProbeRecord record;
  // The format's duration wins; the video stream's is used only when the format has no numeric
  // duration.
  record.duration_seconds = number_field(format, "duration");
  if (!record.duration_seconds) record.duration_seconds = number_field(video, "duration");
  record.width = whole_field(video, "width");
  record.height = whole_field(video, "height");
  record.rotation = rotation_of(video);
  record.display_width = record.width;
  record.display_height = record.height;
  // A rotation of 90, 270 or -90 swaps the display size, but only when both dimensions are known
  // and non-zero: 1920x1080 rotated by 90 displays as 1080x1920.
  if (record.width.value_or(0) != 0 && record.height.value_or(0) != 0 &&
      record.rotation % 180 != 0) {
    std::swap(record.display_width, record.display_height);
  }
  record.video_codec = text_field(video, "codec_name");
  record.pixel_format = text_field(video, "pix_fmt");
  record.video_bitrate_bps = whole_field(video, "bit_rate");
  // The stream's bit rate wins, and a stream value of 0 still blocks the format's, so that case
  // ends with no bit rate after the reset below.
  if (!record.video_bitrate_bps) record.video_bitrate_bps = whole_field(format, "bit_rate");
  if (record.video_bitrate_bps == 0) record.video_bitrate_bps.reset();
  record.audio_codec = text_field(audio, "codec_name");
  // first_stream gives the shared empty object when there is no audio stream, so emptiness means
  // no audio.
  record.has_audio = !audio.empty();
  record.container = text_field(format, "format_name");

  const MergedTags tags = merged_tags(ffprobe_output);
  // Keys are tried in order of preference, and a value that is not a possible time, such as
  // "0000:00:00 00:00:00", falls through to the next key.
  for (const std::string_view key : CAPTURE_TIME_TAGS) {
    const std::optional<std::string> value = first_tag(tags, key);
    if (value && !value->empty() && possible_time(*value)) {
      record.capture_time = *value;
      record.capture_time_source = CAPTURE_SOURCE_EMBEDDED;
      break;
    }
  }
  // This runs after the tag loop, so a possible EXIF time replaces any time found in the tags.
  if (exif.capture_time && possible_time(*exif.capture_time)) {
    record.capture_time = *exif.capture_time;
    record.capture_time_source = CAPTURE_SOURCE_EXIF;
  }
  if (record.capture_time_source.empty()) {
    // Used only when neither tags nor EXIF gave a time; this last_write_time overload throws
    // filesystem_error when the file cannot be read.
    record.capture_time = utc_iso_time(std::filesystem::last_write_time(path));
    record.capture_time_source = CAPTURE_SOURCE_MTIME;
  }

  // EXIF GPS wins when it is in range. Otherwise, tags whose lower-cased name contains "location"
  // are tried in merged order, and the source records the name of the tag that matched.
  if (exif.location && possible_location(*exif.location)) {
    record.location = exif.location;
    record.location_source = LOCATION_SOURCE_EXIF_GPS;
  } else {
    for (const auto& [key, value] : tags) {
      if (key.find("location") == std::string::npos) continue;
      if (const auto location = parse_iso6709(value); location && possible_location(*location)) {
        record.location = location;
        record.location_source = std::string(LOCATION_SOURCE_VIDEO_TAG) + key;
        break;
      }
    }
  }
  return record;
}

}  // namespace

ProbeRecord probe_record_from_ffprobe(const Json& ffprobe_output,
                                      const std::filesystem::path& path) {
  const std::string extension = file_extension(path);
  const bool is_jpeg = extension == ".jpg" || extension == ".jpeg";
  // Only .jpg and .jpeg files have their EXIF read, again from the path.
  return record_from_ffprobe(ffprobe_output, path, is_jpeg ? read_jpeg_exif(path) : ExifRecord{});
}

namespace {

// The first bytes of a file (at most EXIF_READ_LIMIT) and its size; nothing when unreadable.
std::optional<std::pair<std::vector<std::uint8_t>, std::uintmax_t>> file_head(
    const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::error_code error;
  // The error_code overload reports a failure here instead of throwing, so an unreadable file
  // gives nothing.
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (!file || error) return std::nullopt;
  // The buffer is capped: a 5,000,000-byte photo reads only its first 1,000,000 bytes, while
  // `size` still reports 5,000,000.
  std::vector<std::uint8_t> data(std::min<std::uintmax_t>(size, EXIF_READ_LIMIT));
  file.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()));
  if (file.bad()) return std::nullopt;
  // A short read sets failbit but not badbit; gcount trims the buffer to the bytes that arrived.
  data.resize(static_cast<std::size_t>(file.gcount()));
  return std::pair{std::move(data), size};
}

}  // namespace

std::optional<ProbeRecord> probe_jpeg_in_process(const std::filesystem::path& path) {
  const std::string extension = file_extension(path);
  // Other extensions go straight to ffprobe.
  if (extension != ".jpg" && extension != ".jpeg") return std::nullopt;
  const auto head = file_head(path);
  if (!head) return std::nullopt;
  const std::optional<Json> output =
      jpeg_ffprobe_output(head->first, head->second, path_argument(path));
  if (!output) return std::nullopt;
  // The EXIF comes from the same bytes, so the file is read only once.
  return record_from_ffprobe(*output, path, read_jpeg_exif_data(head->first));
}

ProbeRecord probe_with_ffprobe(const std::filesystem::path& path) {
  std::vector<std::string> command = {"ffprobe", "-v",           "error",        "-print_format",
                                      "json",    "-show_format", "-show_streams"};
  const std::vector<std::string> input = literal_input(path_argument(path));
  command.insert(command.end(), input.begin(), input.end());
  // A JPEG that the in-process route turned down gets its EXIF read from the path inside
  // probe_record_from_ffprobe.
  return probe_record_from_ffprobe(SystemMediaTools().probe(command, FailureCode::ANALYSIS_FAILED,
                                                            "ffprobe output for " + path.string()),
                                   path);
}

ProbeRecord probe_media(const std::filesystem::path& path) {
  // The in-process route is tried first, and whenever it gives nothing, ffprobe is run.
  if (std::optional<ProbeRecord> record = probe_jpeg_in_process(path)) return std::move(*record);
  return probe_with_ffprobe(path);
}

Json ProbeRecord::to_json() const {
  // The location is written as a latitude and longitude object, or null.
  Json location_json = nullptr;
  if (location) {
    location_json = Json::object();
    location_json["latitude"] = location->latitude;
    location_json["longitude"] = location->longitude;
  }
  Json value = Json::object();
  value["duration_seconds"] = optional_json(duration_seconds);
  value["width"] = optional_json(width);
  value["height"] = optional_json(height);
  value["display_width"] = optional_json(display_width);
  value["display_height"] = optional_json(display_height);
  // Rotation, has_audio, capture_time and capture_time_source always hold a value; the other
  // fields may be null.
  value["rotation"] = rotation;
  value["video_codec"] = optional_json(video_codec);
  value["pixel_format"] = optional_json(pixel_format);
  value["video_bitrate_bps"] = optional_json(video_bitrate_bps);
  value["audio_codec"] = optional_json(audio_codec);
  value["has_audio"] = has_audio;
  value["container"] = optional_json(container);
  value["capture_time"] = capture_time;
  value["capture_time_source"] = capture_time_source;
  value["location"] = std::move(location_json);
  value["location_source"] = optional_json(location_source);
  return value;
}

namespace {

// Reads one field of a stored record; a missing field or null gives the empty optional.
template <typename T>
std::optional<T> stored(const Json& value, std::string_view key) {
  const auto found = value.find(key);
  if (found == value.end() || found->is_null()) return std::nullopt;
  // A double field accepts any JSON number, including integers, and a long long field only
  // integers; a mismatch raises InvalidValue instead of converting.
  const bool matches = [&] {
    if constexpr (std::is_same_v<T, std::string>) return found->is_string();
    if constexpr (std::is_same_v<T, bool>) return found->is_boolean();
    if constexpr (std::is_same_v<T, long long>) return found->is_number_integer();
    if constexpr (std::is_same_v<T, double>) return found->is_number();
  }();
  if (!matches) throw InvalidValue("probe record field " + std::string(key) + " has a wrong type");
  return found->get<T>();
}

// Reads a field that every record holds a value for.
template <typename T>
T required(const Json& value, std::string_view key) {
  std::optional<T> found = stored<T>(value, key);
  // A null value fails here as well as a missing one.
  if (!found) throw InvalidValue("probe record field " + std::string(key) + " has no value");
  return std::move(*found);
}

}  // namespace

ProbeRecord ProbeRecord::from_json(const Json& value) {
  if (!value.is_object()) throw InvalidValue("a probe record must be an object");
  // to_json writes every field, absent values as null: a record without one was not written so.
  static const Json every_field = ProbeRecord().to_json();
  for (const auto& [key, unused] : every_field.items()) {
    if (!value.contains(key)) throw InvalidValue("probe record lacks the field " + key);
  }
  ProbeRecord record;
  record.duration_seconds = stored<double>(value, "duration_seconds");
  record.width = stored<long long>(value, "width");
  record.height = stored<long long>(value, "height");
  record.display_width = stored<long long>(value, "display_width");
  record.display_height = stored<long long>(value, "display_height");
  record.rotation = required<long long>(value, "rotation");
  record.video_codec = stored<std::string>(value, "video_codec");
  record.pixel_format = stored<std::string>(value, "pixel_format");
  record.video_bitrate_bps = stored<long long>(value, "video_bitrate_bps");
  record.audio_codec = stored<std::string>(value, "audio_codec");
  record.has_audio = required<bool>(value, "has_audio");
  record.container = stored<std::string>(value, "container");
  record.capture_time = required<std::string>(value, "capture_time");
  record.capture_time_source = required<std::string>(value, "capture_time_source");
  const auto location = value.find("location");
  if (location != value.end() && !location->is_null()) {
    // A null location is allowed, but an object must hold numeric, non-null latitude and
    // longitude.
    if (!location->is_object()) throw InvalidValue("probe record field location is no object");
    const auto latitude = stored<double>(*location, "latitude");
    const auto longitude = stored<double>(*location, "longitude");
    if (!latitude || !longitude) {
      throw InvalidValue("probe record field location needs a latitude and a longitude");
    }
    record.location = GeoLocation{*latitude, *longitude};
  }
  record.location_source = stored<std::string>(value, "location_source");
  return record;
}

}  // namespace cinevola
