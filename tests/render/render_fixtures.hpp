/*
 * Builds test media from FFmpeg's lavfi sources and reads back what was written, each run going
 * through SystemMediaTools().run with RENDER_FAILED. make_video writes an H.264 picture with
 * optional AAC sound, and make_photo writes a single-frame image. probe runs ffprobe with
 * -count_frames, which decodes every frame, and stream_of and video_frames pick from its JSON.
 * plane_mean decodes one frame and averages one colour plane.
 */
#pragma once

// Media made with FFmpeg's synthetic sources for the render tests, and measurements of what the
// render wrote.

#include <filesystem>
#include <string>
#include <vector>

#include "base/json_io.hpp"
#include "base/media_tools.hpp"

namespace cinevola::render_test {

// CINEVOLA_BIN_DIR is defined by the build; the font lives under it.
inline const std::filesystem::path BIN_DIR = CINEVOLA_BIN_DIR;
inline const std::filesystem::path FONT = BIN_DIR / "fonts" / "DejaVuSans.ttf";

struct VideoSpec {
  int width = 320;
  int height = 180;
  double seconds = 2.0;
  bool with_sound = true;
  double sound_seconds = 0.0;  // 0: as long as the picture
  bool tagged = true;          // BT.709 tags on the stream
  std::string source = "testsrc2";
};

inline void make_video(const std::filesystem::path& output, const VideoSpec& spec) {
  const std::string size = std::to_string(spec.width) + "x" + std::to_string(spec.height);
  // Options follow '=' after a bare source and ':' after one that has its own. testsrc2 gives
  // testsrc2=s=320x180:r=30:d=2.000000, while color=c=red gives color=c=red:s=...
  std::vector<std::string> command = {"ffmpeg",
                                      "-v",
                                      "error",
                                      "-nostdin",
                                      "-y",
                                      "-f",
                                      "lavfi",
                                      "-i",
                                      spec.source +
                                          (spec.source.find('=') == std::string::npos ? "=" : ":") +
                                          "s=" + size + ":r=30:d=" + std::to_string(spec.seconds)};
  if (spec.with_sound) {
    // A sound length of 0 or less means as long as the picture.
    const double sound = spec.sound_seconds > 0 ? spec.sound_seconds : spec.seconds;
    command.insert(command.end(), {"-f", "lavfi", "-i",
                                   "sine=f=440:sample_rate=48000:d=" + std::to_string(sound)});
  }
  // The picture is converted to BT.709 even when the tags are left out, as cameras do.
  command.insert(command.end(), {"-vf", "scale=out_color_matrix=bt709:out_range=tv,format=yuv420p",
                                 "-c:v", "libx264", "-preset", "ultrafast"});
  // tagged changes only the stream's colour metadata, not its pixels.
  if (spec.tagged) {
    command.insert(command.end(),
                   {"-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709"});
  }
  // An audio codec is set only when a sound input was added.
  if (spec.with_sound) command.insert(command.end(), {"-c:a", "aac"});
  command.push_back(output.string());
  SystemMediaTools().run(command, FailureCode::RENDER_FAILED);
}

inline void make_photo(const std::filesystem::path& output, int width, int height,
                       const std::string& source = "testsrc2") {
  // -frames:v 1 with image2 and -update 1 writes one picture to the single named file.
  SystemMediaTools().run({"ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                          source + "=s=" + std::to_string(width) + "x" + std::to_string(height),
                          "-frames:v", "1", "-f", "image2", "-update", "1", output.string()},
                         FailureCode::RENDER_FAILED);
}

inline Json probe(const std::filesystem::path& path) {
  return parse_json(SystemMediaTools()
                        .run({"ffprobe", "-v", "error", "-print_format", "json", "-show_format",
                              "-show_streams", "-count_frames", path.string()},
                             FailureCode::RENDER_FAILED)
                        .output);
}

inline Json stream_of(const Json& probed, const std::string& kind) {
  for (const Json& stream : probed["streams"]) {
    if (stream["codec_type"] == kind) return stream;
  }
  // A missing stream kind gives a null Json.
  return Json();
}

inline long long video_frames(const std::filesystem::path& path) {
  // ffprobe prints counts as strings, hence stoll; nb_read_frames is present because probe passes
  // -count_frames.
  return std::stoll(stream_of(probe(path), "video")["nb_read_frames"].get<std::string>());
}

// Mean of one plane (0 = Y, 1 = U, 2 = V) of the frame at `seconds`, over the crop
// "w:h:x:y" of the frame (the whole frame when empty).
inline double plane_mean(const std::filesystem::path& path, double seconds, int plane,
                         const std::string& crop = "") {
  // The crop runs first. yuv444p then brings U and V to full size like Y, so each raw byte is one
  // 8-bit sample.
  std::string filter = crop.empty() ? "" : "crop=" + crop + ",";
  filter += "format=yuv444p,extractplanes=" + std::string(plane == 0   ? "y"
                                                          : plane == 1 ? "u"
                                                                       : "v");
  // -ss before -i seeks the input, then one frame's raw plane goes to standard output.
  const std::string bytes =
      SystemMediaTools()
          .run({"ffmpeg", "-v", "error", "-nostdin", "-ss", std::to_string(seconds), "-i",
                path.string(), "-frames:v", "1", "-vf", filter, "-f", "rawvideo", "-"},
               FailureCode::RENDER_FAILED)
          .output;
  double sum = 0.0;
  for (unsigned char c : bytes) sum += c;
  // Empty output gives -1, which no mean of 8-bit samples can be.
  return bytes.empty() ? -1.0 : sum / static_cast<double>(bytes.size());
}

}  // namespace cinevola::render_test
