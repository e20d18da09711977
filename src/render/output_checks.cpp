/*
 * Checks what FFmpeg wrote. validate_output makes sure the file exists and is not empty, probes it
 * with ffprobe, and compares three things with what was asked: the container's length, the video
 * stream's own frame count and its dimensions. For the final film it also compares the two stream
 * lengths and decodes the whole file. Small helpers read the probe's JSON and turn missing or
 * mistyped fields into fallbacks, so a gap in ffprobe's output fails a check instead of raising a
 * JSON exception. CheckResult moves what a passed check saw to and from JSON, and concat_list
 * writes the concat demuxer's quoted list.
 */
#include "render/output_checks.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>

#include "base/failure.hpp"
#include "base/numbers.hpp"
#include "base/text.hpp"

namespace cinevola {
namespace {

[[noreturn]] void fail(const std::string& message) {
  throw EngineFailure(FailureCode::RENDER_INVALID, message);
}

// Returns a pointer into `probe`, so it is valid only while that Json lives. It gives nullptr when
// there is no streams array or no stream of the kind, and only the first matching stream counts.
const Json* first_stream(const Json& probe, std::string_view kind) {
  if (!probe.contains("streams") || !probe["streams"].is_array()) return nullptr;
  for (const Json& stream : probe["streams"]) {
    if (stream.is_object() && stream.value("codec_type", "") == kind) return &stream;
  }
  return nullptr;
}

// ffprobe writes durations as texts; a missing or empty one is 0.
double duration_of(const Json& object, double fallback) {
  if (!object.contains("duration")) return fallback;
  const Json& value = object["duration"];
  if (value.is_number()) return value.get<double>();
  // A value that is neither a number nor non-empty text gives the fallback, as does text that stod
  // cannot read.
  if (!value.is_string() || value.get<std::string>().empty()) return fallback;
  try {
    return std::stod(value.get<std::string>());
  } catch (const std::exception&) {
    return fallback;
  }
}

// The video stream's own frames: its frame count, else its own length at the film's rate.
long long frames_of(const Json& video, double container_duration) {
  // ffprobe writes nb_frames as text; a missing, empty or unreadable count falls through to the
  // length below.
  const Json count = video.value("nb_frames", Json());
  if (count.is_string() && !count.get<std::string>().empty()) {
    try {
      return std::stoll(count.get<std::string>());
    } catch (const std::exception&) {
      // Not a count: the stream's length says the same.
    }
  }
  // The stream's own duration is used, else the container's. For example, a 4.02 s stream gives
  // round(120.6) = 121 frames.
  return round_to_whole(duration_of(video, container_duration) * FILM_FRAME_RATE);
}

long long integer_of(const Json& stream, const char* key) {
  const Json value = stream.value(key, Json());
  // Only integer JSON values count. Anything else gives 0, which then fails the exact dimension
  // check in validate_output.
  return value.is_number_integer() ? value.get<long long>() : 0;
}

std::string text_of(const Json& stream, const char* key) {
  const Json value = stream.value(key, Json());
  return value.is_string() ? value.get<std::string>() : std::string();
}

}  // namespace

Json CheckResult::to_json() const {
  return {{"duration_seconds", duration_seconds},
          {"width", width},
          {"height", height},
          {"video_codec", video_codec},
          {"audio_codec", audio_codec},
          {"audio_duration_seconds", audio_duration_seconds},
          {"final", final}};
}

CheckResult CheckResult::from_json(const Json& map) {
  try {
    // The signature is not part of the map, so a result read back holds null there.
    return {map.at("duration_seconds").get<double>(),
            map.at("width").get<long long>(),
            map.at("height").get<long long>(),
            map.at("video_codec").get<std::string>(),
            map.at("audio_codec").get<std::string>(),
            map.at("audio_duration_seconds").get<double>(),
            map.at("final").get<bool>(),
            Json()};
  } catch (const Json::exception& error) {
    // A missing key or a wrong type in the map surfaces here as InvalidValue.
    throw InvalidValue(std::string("not a check result: ") + error.what());
  }
}

Json probe_output(const MediaTools& tools, const std::filesystem::path& path) {
  // A probe that fails is reported as RENDER_FAILED, while the checks below report RENDER_INVALID.
  return tools.probe({"ffprobe", "-v", "error", "-print_format", "json", "-show_format",
                      "-show_streams", path.string()},
                     FailureCode::RENDER_FAILED, "ffprobe output for " + path.filename().string());
}

Json stream_signature(const Json& probe) {
  // The fixed key order lets two signatures be compared as arrays, position by position.
  static constexpr std::array<const char*, 11> KEYS = {
      "profile",     "level",          "pix_fmt",         "width",        "height",   "color_range",
      "color_space", "color_transfer", "color_primaries", "r_frame_rate", "time_base"};
  const Json* video = first_stream(probe, "video");
  Json signature = Json::array();
  for (const char* key : KEYS)
    signature.push_back(video == nullptr ? Json() : video->value(key, Json()));
  return signature;
}

CheckResult validate_output(const MediaTools& tools, const std::filesystem::path& path,
                            double expected_duration, bool final, long long width,
                            long long height) {
  const std::string name = path.filename().string();
  std::error_code error;
  // The error_code overloads do not throw. An error set by either call also fails the check, since
  // file_size then returns an error value instead of a size.
  if (!std::filesystem::is_regular_file(path, error) ||
      std::filesystem::file_size(path, error) == 0 || error) {
    fail("FFmpeg produced an empty output: " + path.string());
  }

  const Json probe = probe_output(tools, path);
  const Json* video = first_stream(probe, "video");
  const Json* audio = first_stream(probe, "audio");
  // The container's length is used. A probe with no format section gives 0, which fails the
  // duration check below.
  const double duration = duration_of(probe.value("format", Json::object()), 0.0);
  if (video == nullptr) fail("Rendered segment has no video stream: " + path.string());
  if (audio == nullptr) fail("Rendered segment has no audio stream: " + path.string());

  // For example, 5 s expected gives max(0.75, 0.4) = 0.75, so 4.25 to 5.75 s passes. For 20 s the
  // tolerance is 1.6 s.
  const double tolerance = std::max(0.75, 0.08 * expected_duration);
  // Written as !(duration > 0.0) so that a NaN duration also fails.
  if (!(duration > 0.0) || std::abs(duration - expected_duration) > tolerance) {
    fail("Unexpected segment duration for " + name + ": expected about " +
         format_fixed(expected_duration, 2) + "s, got " + format_fixed(duration, 2) + "s");
  }
  // The sound alone can give the file its length: a source cut short since it was planned
  // leaves a picture that ends early and freezes in the film.
  const long long frames = frames_of(*video, duration);
  // For example, 10 s expected with a 0.8 s tolerance: 270 frames is 9.0 s, below 9.2, and fails;
  // 280 frames is 9.33 s and passes.
  if (static_cast<double>(frames) / FILM_FRAME_RATE < expected_duration - tolerance) {
    fail("The picture of " + name + " ends early: " + std::to_string(frames) +
         " frames of video for " + format_fixed(expected_duration, 2) + "s (" +
         std::to_string(round_to_whole(expected_duration * FILM_FRAME_RATE)) + " frames)");
  }

  const long long found_width = integer_of(*video, "width");
  const long long found_height = integer_of(*video, "height");
  // The dimensions must match exactly, so a stream that lacks either value reports 0 and fails.
  if (found_width != width || found_height != height) {
    fail("Unexpected output dimensions in " + name + ": " + std::to_string(found_width) + "x" +
         std::to_string(found_height));
  }

  // The audio stream's own length is used, else the container's.
  const double audio_duration = duration_of(*audio, duration);
  if (final) {
    const double video_duration = duration_of(*video, duration);
    // For example, 30.00 s of audio against 30.40 s of video passes, while 30.60 s fails.
    if (std::abs(audio_duration - video_duration) > 0.5) {
      fail("Audio and video durations differ in " + name);
    }
    // Every frame of the first video and first audio stream is decoded into the null muxer. Only
    // the exit status and stderr matter, so no output is kept.
    ToolRun decode;
    decode.arguments = {"ffmpeg",      "-hide_banner", "-loglevel", "error", "-i",
                        path.string(), "-map",         "0:v:0",     "-map",  "0:a:0",
                        "-f",          "null",         "-"};
    decode.keep_output = false;
    const ProcessResult decoded = tools.run_to_end(decode);
    if (decoded.exit_status != 0) {
      // Only the last 1000 bytes of the trimmed stderr are shown, cut on a UTF-8 boundary.
      fail("Output decode validation failed for " + name + ": " +
           std::string(trim(utf8_tail(trim(decoded.error_output), 1000))));
    }
  }

  return {duration,
          found_width,
          found_height,
          text_of(*video, "codec_name"),
          text_of(*audio, "codec_name"),
          audio_duration,
          final,
          stream_signature(probe)};
}

// Each path becomes one line of the form file '...', in the order given. An empty vector gives an
// empty list.
std::string concat_list(const std::vector<std::filesystem::path>& paths) {
  std::string list;
  for (const std::filesystem::path& path : paths) {
    // Only the system's own separator becomes a slash: on POSIX a backslash is a name character.
    const std::string written = path.generic_string();
    // This check runs before any text is added, so a refused path leaves no partial list.
    if (written.find_first_of("\r\n") != std::string::npos) {
      // The list is read line by line: no escape can carry a line break.
      throw EngineFailure(FailureCode::RENDER_FAILED,
                          "A concat list cannot name a path with a line break: " + written);
    }
    list += "file '";
    for (char c : written) {
      // A quote closes the quoted text, adds an escaped quote and reopens it. For example,
      // it's.mp4 becomes file 'it'\''s.mp4'.
      if (c == '\'') {
        list += "'\\''";
      } else {
        list += c;
      }
    }
    list += "'\n";
  }
  return list;
}

}  // namespace cinevola
