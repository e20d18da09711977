#pragma once

// One FFmpeg run per video does all the decoding the map stage needs: it decodes the keyframes
// only, scales them to the analysis width, and feeds one decoded stream to scene-cut detection,
// to the frame sampling whose frames the frame analyser scores while FFmpeg decodes ahead, and
// to the small grey frames of the video's last seconds for the tail scanner. Beside it, a few
// short bursts of consecutive frames are decoded for the camera's shake. Only where the
// keyframes leave a cut's frame or a long stretch unseen is the video decoded once more.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/frame_analysis.hpp"
#include "base/json_io.hpp"
#include "mapping/mapper_settings.hpp"
#include "mapping/media_probe.hpp"
#include "mapping/tail_scanner.hpp"

namespace cinevola {

inline constexpr double PROGRESS_INTERVAL_SECONDS = 3.0;
inline constexpr std::size_t PROGRESS_WINDOW_BYTES = 65536;
inline constexpr std::size_t PROBLEM_LOG_CHARACTERS = 500;
// FFmpeg writes the keyframe pictures to this descriptor of its own.
inline constexpr int KEYFRAME_DESCRIPTOR = 3;
// A scene longer than this is never judged on a single sampled frame.
inline constexpr double SINGLE_FRAME_SCENE_SECONDS = 2.0;
// How far a frame's stored time (rounded to the millisecond) may pass its scene's end.
inline constexpr double FRAME_TIME_SLACK = 0.001;

inline constexpr std::string_view NO_DURATION_PROBLEM =
    "No valid video duration reported by ffprobe.";
inline constexpr std::string_view READ_INCOMPLETE =
    "The video could not be read to its end (a read error or damaged data); its scenes cover "
    "what was read. ";
inline constexpr std::string_view SCENE_DETECTION_FAILED =
    "Scene detection failed; using the full clip. ";

// Seconds in the source's own time; the ranges of one video are in time order and never
// overlap, but gaps remain where a too-short scene was dropped.
struct SceneRange {
  double start = 0.0;
  double end = 0.0;
  bool operator==(const SceneRange&) const = default;
};

struct VideoPassResult {
  std::vector<SceneRange> ranges;
  // The hard cuts found, in seconds; every one is a scene boundary or lies in a dropped piece.
  std::vector<double> cuts;
  // Frame records of the sampled frames in time order, each with "t" and, after the first,
  // "motion".
  std::vector<Json> frames;
  std::optional<std::string> problem;
  std::optional<ScanFrames> tail_keyframes;
};

// The files a pass writes into its work folder.
inline constexpr std::string_view TAIL_FILE = "tail.gray";
inline constexpr std::string_view BURST_FILE = "bursts.bgr";

// The FFmpeg command of a pass and what shapes its outputs.
struct VideoPassCommand {
  bool scoring = false;
  int width = 0;
  int height = -2;  // -2 lets FFmpeg keep the aspect when frames are not scored
  std::optional<int> tail_rows;
  // Where the bursts of consecutive frames measured for camera shake start (scored videos only).
  std::vector<double> burst_times;
  std::vector<std::string> arguments;
};

// The start of every keyframe decode of the map stage: "ffmpeg ... -i PATH".
std::vector<std::string> keyframe_input_arguments(const std::filesystem::path& path,
                                                  const DecodeSettings& decode);

// The scale filter of a keyframe decode to `width` × `height` (-2: keep the aspect).
std::string keyframe_scaler(int width, int height, const DecodeSettings& decode);

// The command for the video. Frames are scored when an analyser is given and the display size
// is known; FFmpeg writes the tail frames (when the tail scan is on) and the frames of the shake
// bursts (when frames are scored) to TAIL_FILE and BURST_FILE in `work_folder`.
VideoPassCommand video_pass_command(const std::filesystem::path& path, const ProbeRecord& probe,
                                    const MapperSettings& settings, bool have_analyser,
                                    const std::filesystem::path& work_folder);

// Runs the pass; without an analyser no frame is sampled. An error of the analyser leaves the
// pass (FFmpeg is stopped and the temporary files removed).
VideoPassResult analyse_video(const std::filesystem::path& path, const ProbeRecord& probe,
                              const MapperSettings& settings, FrameAnalyzer* analyser);

enum class TimeSign { non_negative, any };

// Every time logged for the named showinfo instance ("showinfo@kf"), in log order. A line counts
// when it opens with the whole name ("[showinfo@kf @ 0x...]") before its first "pts_time:", and
// that time is digits with an optional fraction; negative times are skipped unless `sign` is any.
std::vector<double> showinfo_times(std::string_view log, std::string_view instance,
                                   TimeSign sign = TimeSign::non_negative);

// Scene ranges from the hard cuts: every cut is a boundary; a piece shorter than the least
// scene length (or than the least gap, or the least tail for the last piece) is dropped and
// leaves a gap; long scenes are split. Without any piece long enough, the longest one.
std::vector<SceneRange> cut_scenes(const std::vector<double>& cuts, double duration,
                                   const SceneDetectionSettings& settings);

// Least time between two regularly sampled frames of a video of `duration` seconds.
double sampling_spacing(double duration, const FrameBeautySettings& beauty);

// Times at which to sample further frames, rising: a scene longer than
// SINGLE_FRAME_SCENE_SECONDS gets a second frame, a scene without any gets one or two (when
// `sample_every_scene`), and stretches longer than twice the spacing are filled.
std::vector<double> gap_sample_times(const std::vector<SceneRange>& ranges,
                                     const std::vector<double>& sampled, double spacing,
                                     bool sample_every_scene);

// Each range cut into the fewest equal parts no longer than `longest` (0 or less: unchanged).
std::vector<SceneRange> split_long_scenes(const std::vector<SceneRange>& ranges, double longest);

// One JSON list of frame records per range, from a JSON list of frame records: each record goes
// to the range holding its "t", keeping the records' order. Records outside every range show
// another shot (a piece dropped between cuts) and are left out.
std::vector<Json> assign_frames(const std::vector<SceneRange>& ranges, const Json& frames);

struct ScenePassProgress {
  std::optional<double> last_attempt;  // monotonic seconds; none before the first offer
  double last_fraction = -1.0;
};

// Prints "Progress NAME FRACTION" when at least PROGRESS_INTERVAL_SECONDS passed since the last
// offer and the last sampled frame's time in the log's final PROGRESS_WINDOW_BYTES gives a new
// fraction of the duration. `log_descriptor` is read by position, so FFmpeg's appending to the
// same file is undisturbed.
void report_scene_pass_progress(int log_descriptor, std::string_view name, double duration,
                                ScenePassProgress& state);

}  // namespace cinevola
