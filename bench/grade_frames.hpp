#pragma once

// The fixture frames the colour grades are judged and fitted on, and the way they pass through
// the segment chain.

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/process.hpp"
#include "render/segment_filters.hpp"

namespace cinevola {

struct Frames {
  std::string file;  // under the fixtures folder
  std::string seek;  // empty for a photo: seeking a still image gives no frame
  int count;
};

// The frames grade_bench measures the look on.
const std::vector<Frames> FRAME_SET = {
    {"faces/face.png", "", 1},                             // skin, close
    {"faces/woman.png", "", 1},                            // skin against the light
    {"exif/HMD_Nokia_8.3_5G.jpg", "", 1},                  // sky and sea
    {"exif/IMG_20180725_163423-tiny.jpg", "", 1},          // sky, clouds and a field
    {"exif/jolla.jpg", "", 1},                             // saturated orange
    {"exif/iphone_hdr_NO.jpg", "", 1},                     // saturated pink and green
    {"exif/30-type_error.jpg", "", 1},                     // a road at dusk
    {"faces/dog-human.jpg", "", 1},                        // grass and skin
    {"faces/soccer.jpg", "", 1},                           // saturated shirts on grass
    {"faces/jockey.jpg", "", 1},                           // a horse, grass and trees
    {"video/android_hevc_rotation_location.mp4", "0", 2},  // shadows
    {"video/kings_cross_handheld_320x240.mp4", "5", 2},    // a city
    {"video/big_buck_bunny_0_30_cuts.webm", "3", 2},       // pastel sky
    {"video/big_buck_bunny_0_30_cuts.webm", "20", 2},      // saturated animation
    {"video/sample_mpeg4_mp3.avi", "1", 2},                // deep blue sky
};

// More frames the curves are fitted on besides the frame set, so that they do not follow its
// few pictures too closely.
const std::vector<Frames> MORE_FIT_FRAMES = {
    {"exif/Canon_40D.jpg", "", 1},
    {"exif/Nikon_D70.jpg", "", 1},
    {"exif/Kodak_CX7530.jpg", "", 1},
    {"exif/exiftool_GoPro.jpg", "", 1},
    {"exif/Konica_Minolta_DiMAGE_Z3.jpg", "", 1},
    {"faces/solvay_conference_1927_1280x881.jpg", "", 1},
    {"faces/apollo11_crew_Pilots.jpg", "", 1},
    {"faces/a-pen-i-am.jpg", "", 1},
    {"faces/astronaut_visor_lowres.png", "", 1},
    {"video/bbb_642x642_vp9.webm", "1", 2},
    {"video/big_buck_bunny_0_30_cuts.webm", "10", 2},
    {"video/big_buck_bunny_0_30_cuts.webm", "27", 2},
    {"video/kings_cross_handheld_320x240.mp4", "1", 2},
    {"video/android_portrait_4k60_rotation.mp4", "0", 2},
};

// The segment chain into a 1280 x 720 frame without the bars, which would count as picture.
inline std::string look_chain(const std::string& grade_text) {
  return "scale=1280:720:force_original_aspect_ratio=decrease:force_divisible_by=2:" +
         scale_colour_options(false) + ",setsar=1,format=yuv420p" +
         (grade_text.empty() ? "" : "," + grade_text) + "," + std::string(BT709_PARAMS);
}

// The frames through the chain with the grade, in the output format FFmpeg is given ("-f"
// rawvideo with the pixel format, or a container such as yuv4mpegpipe).
inline std::string frames_through(const Frames& frames, const std::string& grade_text,
                                  const std::string& pixel_format,
                                  const std::string& format = "rawvideo") {
  std::vector<std::string> command = {"ffmpeg", "-v", "error", "-nostdin"};
  if (!frames.seek.empty()) command.insert(command.end(), {"-ss", frames.seek});
  command.insert(command.end(),
                 {"-i", (std::filesystem::path(CINEVOLA_FIXTURES_DIR) / frames.file).string(),
                  "-frames:v", std::to_string(frames.count), "-vf", look_chain(grade_text), "-f",
                  format, "-pix_fmt", pixel_format, "-"});
  ProcessOptions spec;
  spec.arguments = command;
  spec.stdout_mode = OutputMode::capture;
  spec.stderr_mode = OutputMode::capture;
  const ProcessResult result = run_process(spec);
  if (result.exit_status != 0 || result.output.empty()) {
    throw std::runtime_error("no frames from " + frames.file + ": " + result.error_output);
  }
  return result.output;
}

}  // namespace cinevola
