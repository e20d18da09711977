// The render stage against the floor of its design.
//
// The floor is the same source windows (and photos) only scaled to the frame size and encoded
// with the same x264 preset and CRF, one bare FFmpeg command per planned window written here
// (none of the program's command builders): no grade, fades, title, motion, sound, cards, checks,
// join or mix. A photo is decoded once and held for its clip's frames, as the render does. The
// goal is a whole render within 1.15 times the floor for a minute's film and 1.10 times for three
// minutes, with a join that copies the pictures. The library (1080p clips with sound, a 4:3 clip
// whose picture wanders as a hand-held camera's does, and phone-sized photos of three shapes,
// made from FFmpeg's test sources) is generated on the first run into the system's temporary
// folder and kept for later runs.
//
// Beside the render, in the same round, its segment commands (noted by a stand-in for ffmpeg on
// the render's search path) are run again whole and with one part removed at a time: the grade,
// the fades, the colour conversions (the scale's matrix and range options, the pixel format and
// the colour tags outside the grade), the photos' motion, the sound and the blurred fill (a
// picture narrower than the frame fitted between black bars instead). What a part costs is the
// whole replay's CPU less the replay without it (the least of two runs of each), so it includes
// what the encoder spends on the picture the part changes: a graded frame's contrast and
// vignette, a photo's motion (a still picture costs the encoder almost nothing), the fill's
// blurred sides. The film's check (its full decode) is run again on its own.
//
// CINEVOLA_RENDER_BENCH_SECONDS sets the film's length in clip seconds (default 180: 45 clips
// of 4 seconds, every fourth a photo). CINEVOLA_RENDER_BENCH_GRADE sets the plan's grade (default
// "cinematic", the dearest). CINEVOLA_RENDER_BENCH_PHOTO_MOTION sets the plan's photo motion
// ("ken_burns" or "still"; unset: the program's default). Counters per run: render and floor wall
// seconds, their ratio, the share of the render spent after the last segment (cards, join, mix
// and the film's check), and the CPU seconds (user and system of the whole process tree, FFmpeg
// included, steadier than wall time on a shared machine) of the floor, the render, the film's
// check (with its share of the render), the replayed segments and each part, with each part's
// share of the replayed segments; and the replayed CPU of the 4:3 clips' segments with the fill's
// share of it, what the fill costs a video narrower than the frame.

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/data_folder.hpp"
#include "base/files.hpp"
#include "base/json_io.hpp"
#include "base/media_tools.hpp"
#include "base/numbers.hpp"
#include "base/process.hpp"
#include "bench_media.hpp"
#include "render/grades.hpp"
#include "render/segment_filters.hpp"

namespace cinevola {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const fs::path MEDIA_FOLDER = fs::temp_directory_path() / "cinevola-render-bench";
constexpr double CLIP_SECONDS = 4.0;
// Long enough for 56 distinct windows: a plan may use each scene once.
constexpr int SOURCE_SECONDS = 40;
struct VideoSource {
  std::string pattern;  // the lavfi source
  int width;
  int height;
  // The picture wanders about, as a hand-held camera's does, so that the whole frame changes
  // from frame to frame as it does in real footage.
  bool hand_held = false;
};
const std::vector<VideoSource> SOURCES = {
    {"testsrc2", 1920, 1080},      {"smptehdbars", 1920, 1080}, {"mandelbrot", 1920, 1080},
    {"cellauto", 1920, 1080},      {"life", 1920, 1080},        {"rgbtestsrc", 1920, 1080},
    {"testsrc2", 1440, 1080, true}};
// How far a hand-held picture wanders from its centre, in pixels across and down.
constexpr int WANDER_X = 80;
constexpr int WANDER_Y = 60;
// Every PHOTO_EVERY-th clip shows a photo of its own (a plan shows each photo once): 4:3,
// portrait 3:4 and 16:9 in turn, at a phone camera's size.
constexpr std::size_t PHOTO_EVERY = 4;
struct PhotoShape {
  int width;
  int height;
};
constexpr std::array<PhotoShape, 3> PHOTO_SHAPES = {{{4032, 3024}, {3024, 4032}, {4032, 2268}}};

double film_seconds() {
  const char* written = std::getenv("CINEVOLA_RENDER_BENCH_SECONDS");
  return written ? std::stod(written) : 180.0;
}

fs::path source_path(std::size_t index) {
  const VideoSource& source = SOURCES[index];
  return MEDIA_FOLDER / "library" /
         fmt::format("{}-{}x{}{}-{}s.mp4", source.pattern, source.width, source.height,
                     source.hand_held ? "-hand-held" : "", SOURCE_SECONDS);
}

std::size_t clip_count() {
  return static_cast<std::size_t>(film_seconds() / CLIP_SECONDS);
}

bool is_photo_clip(std::size_t clip) {
  return clip % PHOTO_EVERY == PHOTO_EVERY - 1;
}

const PhotoShape& photo_shape(std::size_t photo) {
  return PHOTO_SHAPES[photo % PHOTO_SHAPES.size()];
}

fs::path photo_path(std::size_t photo) {
  const PhotoShape& shape = photo_shape(photo);
  return MEDIA_FOLDER / "library" /
         ("photo-" + std::to_string(photo) + "-" + std::to_string(shape.width) + "x" +
          std::to_string(shape.height) + ".jpg");
}

void make_photos() {
  for (std::size_t clip = 0, photo = 0; clip < clip_count(); ++clip) {
    if (!is_photo_clip(clip)) continue;
    const std::size_t number = photo++;
    const fs::path output = photo_path(number);
    const PhotoShape& shape = photo_shape(number);
    const std::string& source = SOURCES[number % SOURCES.size()].pattern;
    if (fs::exists(output)) continue;
    const fs::path partial = output.parent_path() / ("partial-" + output.filename().string());
    SystemMediaTools().run({"ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                            source + "=size=" + std::to_string(shape.width) + "x" +
                                std::to_string(shape.height) + ":rate=1",
                            // Photos of one source and shape would be the same file, which a plan
                            // may show only once: each turns the hue its own way.
                            "-vf", "hue=h=" + std::to_string(number * 29), "-frames:v", "1", "-q:v",
                            "3", "-f", "image2", partial.string()},
                           FailureCode::RENDER_FAILED);
    fs::rename(partial, output);
  }
}

// The lavfi source and the filters of a library video: a hand-held one is cut from a larger
// picture by a window that drifts about its centre.
std::pair<std::string, std::string> video_generation(const VideoSource& source) {
  if (!source.hand_held) {
    return {fmt::format("{}=size={}x{}:rate=30", source.pattern, source.width, source.height),
            "format=yuv420p"};
  }
  return {fmt::format("{}=size={}x{}:rate=30", source.pattern, source.width + 2 * WANDER_X,
                      source.height + 2 * WANDER_Y),
          fmt::format("crop={}:{}:'{}+{}*sin(1.3*t)':'{}+{}*sin(1.7*t)',format=yuv420p",
                      source.width, source.height, WANDER_X, WANDER_X, WANDER_Y, WANDER_Y)};
}

void make_library() {
  fs::create_directories(MEDIA_FOLDER / "library");
  make_photos();
  for (std::size_t index = 0; index < SOURCES.size(); ++index) {
    const fs::path output = source_path(index);
    if (fs::exists(output)) continue;
    const auto [pattern, filters] = video_generation(SOURCES[index]);
    const fs::path partial = output.parent_path() / ("partial-" + output.filename().string());
    SystemMediaTools().run({"ffmpeg",
                            "-v",
                            "error",
                            "-nostdin",
                            "-y",
                            "-f",
                            "lavfi",
                            "-t",
                            std::to_string(SOURCE_SECONDS),
                            "-i",
                            pattern,
                            "-f",
                            "lavfi",
                            "-t",
                            std::to_string(SOURCE_SECONDS),
                            "-i",
                            "sine=f=330:sample_rate=48000",
                            "-vf",
                            filters,
                            "-c:v",
                            "libx264",
                            "-preset",
                            "veryfast",
                            "-crf",
                            "20",
                            "-colorspace",
                            "bt709",
                            "-color_primaries",
                            "bt709",
                            "-color_trc",
                            "bt709",
                            "-c:a",
                            "aac",
                            partial.string()},
                           FailureCode::RENDER_FAILED);
    fs::rename(partial, output);
  }
  const fs::path music = MEDIA_FOLDER / "music.m4a";
  if (!fs::exists(music)) {
    SystemMediaTools().run({"ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                            "sine=f=220:sample_rate=48000:d=120", "-c:a", "aac", music.string()},
                           FailureCode::RENDER_FAILED);
  }
}

// A video window, or a photo (`source` then numbers the photo).
struct Shot {
  bool photo;
  std::size_t source;
  double start;
};

std::vector<Shot> shots() {
  std::vector<Shot> result;
  const auto per_source = static_cast<std::size_t>(SOURCE_SECONDS / (CLIP_SECONDS + 1.0));
  std::size_t videos = 0;
  std::size_t photos = 0;
  for (std::size_t i = 0; i < clip_count(); ++i) {
    if (is_photo_clip(i)) {
      result.push_back({true, photos++, 0.0});
      continue;
    }
    result.push_back({false, videos % SOURCES.size(),
                      static_cast<double>(videos / SOURCES.size()) * (CLIP_SECONDS + 1.0)});
    ++videos;
  }
  if (videos > per_source * SOURCES.size()) {
    throw std::runtime_error("the library holds too few distinct windows for this film");
  }
  return result;
}

fs::path shot_path(const Shot& shot) {
  return shot.photo ? photo_path(shot.source) : source_path(shot.source);
}

std::string shot_asset_id(const Shot& shot) {
  return (shot.photo ? "b" : "a") + fmt::format("{:010d}", shot.source);
}

std::string plan_grade() {
  const char* grade = std::getenv("CINEVOLA_RENDER_BENCH_GRADE");
  return grade ? grade : "cinematic";
}

Json render_profile() {
  Json profile = {{"width", 1920}, {"height", 1080}, {"crf", 18}, {"preset", "medium"}};
  if (const char* motion = std::getenv("CINEVOLA_RENDER_BENCH_PHOTO_MOTION")) {
    profile["photo_motion"] = motion;
  }
  return profile;
}

// A memory map and a plan of the shots, as the earlier stages would write them.
void write_documents(const fs::path& folder) {
  Json assets = Json::array();
  Json scenes = Json::array();
  for (std::size_t index = 0; index < SOURCES.size(); ++index) {
    const std::string id = shot_asset_id({false, index, 0.0});
    assets.push_back({{"id", id},
                      {"path", source_path(index).string()},
                      {"relative_path", source_path(index).filename().string()},
                      {"filename", source_path(index).filename().string()},
                      {"media_type", "video"},
                      {"size_bytes", static_cast<long long>(fs::file_size(source_path(index)))},
                      {"duration_seconds", SOURCE_SECONDS},
                      {"width", SOURCES[index].width},
                      {"height", SOURCES[index].height},
                      {"has_audio", true}});
  }
  Json clips = Json::array();
  const std::vector<Shot> all = shots();
  for (std::size_t i = 0; i < all.size(); ++i) {
    const Shot& shot = all[i];
    const std::string id = shot_asset_id(shot);
    const std::string media_type = shot.photo ? "photo" : "video";
    const std::string scene = id + "-t" + std::to_string(static_cast<long long>(shot.start * 1000));
    if (shot.photo) {
      const PhotoShape& shape = photo_shape(shot.source);
      assets.push_back({{"id", id},
                        {"path", shot_path(shot).string()},
                        {"relative_path", shot_path(shot).filename().string()},
                        {"filename", shot_path(shot).filename().string()},
                        {"media_type", "photo"},
                        {"size_bytes", static_cast<long long>(fs::file_size(shot_path(shot)))},
                        {"width", shape.width},
                        {"height", shape.height}});
      // Focus points off the centre, as faces and salient regions mostly are.
      const double across = 0.3 + 0.1 * static_cast<double>(shot.source % 5);
      scenes.push_back({{"id", scene},
                        {"asset_id", id},
                        {"media_type", "photo"},
                        {"start_seconds", 0.0},
                        {"duration_seconds", nullptr},
                        {"beauty", {{"frames", {{{"t", 0.0}, {"focus", {across, 0.4}}}}}}}});
    } else {
      scenes.push_back({{"id", scene},
                        {"asset_id", id},
                        {"media_type", "video"},
                        {"start_seconds", shot.start},
                        {"duration_seconds", CLIP_SECONDS}});
    }
    const bool first = i == 0;
    const bool last = i + 1 == all.size();
    clips.push_back({{"scene_id", scene},
                     {"asset_id", id},
                     {"source", shot_path(shot).filename().string()},
                     {"media_type", media_type},
                     {"start_seconds", shot.start},
                     {"duration_seconds", CLIP_SECONDS},
                     {"chapter", "arrival"},
                     {"original_gain", 0.4},
                     {"music_gain", 1.0},
                     {"fade_in", first ? 0.5 : 0.0},
                     {"fade_out", last ? 0.5 : 0.0},
                     {"transition_in", first ? "fade" : "cut"}});
  }
  const double length = CLIP_SECONDS * static_cast<double>(all.size());
  write_json_file(folder / "memory_map.json",
                  {{"schema_version", 6}, {"assets", assets}, {"scenes", scenes}}, JSON_DOCUMENT);
  write_json_file(folder / "movie_plan.json",
                  {{"schema_version", 5},
                   {"grade", plan_grade()},
                   {"target_length_seconds", length},
                   {"estimated_length_seconds", length},
                   {"scoring_config",
                    {{"decision",
                      {{"clip_limits", {{"min_video_seconds", 1.0}, {"max_video_seconds", 30.0}}},
                       {"duplicates",
                        {{"max_clips_per_asset", 100},
                         {"seconds_per_extra_clip", 1.0},
                         {"treat_identical_files_as_one", true}}}}}}},
                   {"render_profile", render_profile()},
                   {"clips", clips}},
                  JSON_DOCUMENT);
}

struct Encoding {
  int width;
  int height;
  int crf;
  std::string preset;
};

struct Times {
  double wall = 0.0;
  double cpu = 0.0;
  double after_segments = 0.0;
};

Times floor_times(const Encoding& encoding) {
  const auto started = Clock::now();
  const double cpu_started = cpu_seconds(RUSAGE_CHILDREN);
  const std::string duration = format_number(CLIP_SECONDS);
  const std::string scale =
      "scale=" + std::to_string(encoding.width) + ":" + std::to_string(encoding.height);
  const std::string photo_frames = std::to_string(round_to_whole(CLIP_SECONDS * 30.0));
  for (const Shot& shot : shots()) {
    std::vector<std::string> command = {"ffmpeg", "-v", "error", "-nostdin", "-y"};
    // A photo is decoded once and held for the clip's frames.
    if (shot.photo) {
      command.insert(command.end(),
                     {"-framerate", "30", "-i", shot_path(shot).string(), "-vf",
                      scale + ",loop=loop=-1:size=1:start=0", "-frames:v", photo_frames});
    } else {
      command.insert(command.end(), {"-ss", format_number(shot.start), "-t", duration, "-i",
                                     shot_path(shot).string(), "-vf", scale});
    }
    command.insert(command.end(),
                   {"-c:v", "libx264", "-preset", encoding.preset, "-crf",
                    std::to_string(encoding.crf), "-an", (MEDIA_FOLDER / "floor.mp4").string()});
    run_checked(command);
  }
  return {std::chrono::duration<double>(Clock::now() - started).count(),
          cpu_seconds(RUSAGE_CHILDREN) - cpu_started};
}

using Command = std::vector<std::string>;

// The segment commands among those the render ran: each writes a partial segment file.
std::vector<Command> segment_commands(const fs::path& log) {
  std::vector<Command> commands;
  std::istringstream lines(read_file(log));
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    Command command = parse_json(line).get<Command>();
    if (command.back().ends_with(".partial.mp4")) commands.push_back(std::move(command));
  }
  return commands;
}

// The film's check: the command that decodes the finished film, reading it where it now lies.
Command verify_command(const fs::path& log, const fs::path& film) {
  std::istringstream lines(read_file(log));
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    Command command = parse_json(line).get<Command>();
    if (command.size() < 3 || command.back() != "-" || command[command.size() - 2] != "null") {
      continue;
    }
    for (std::size_t i = 0; i + 1 < command.size(); ++i) {
      if (command[i] == "-i") command[i + 1] = film.string();
    }
    return command;
  }
  throw std::runtime_error("the render did not decode its film");
}

// Runs the render tool with ffmpeg noting its commands, and notes when its last segment line
// arrives.
Times render_times(bool draft, std::vector<Command>* segments, Command* verify) {
  const fs::path out = MEDIA_FOLDER / (draft ? "out-draft" : "out");
  fs::remove_all(out);
  fs::create_directories(out);
  write_documents(out);
  const fs::path log = out / "ffmpeg_commands.jsonl";
  const std::optional<fs::path> real_ffmpeg = find_executable("ffmpeg");
  if (!real_ffmpeg) throw std::runtime_error("ffmpeg is not on the search path");
  ProcessOptions spec;
  spec.arguments = {(program_folder() / "render").string(),
                    (out / "memory_map.json").string(),
                    (out / "movie_plan.json").string(),
                    (out / "film.mp4").string(),
                    "--music",
                    (MEDIA_FOLDER / "music.m4a").string()};
  if (draft) spec.arguments.push_back("--draft");
  const char* path = std::getenv("PATH");
  spec.environment = {
      {"PATH", std::string(CINEVOLA_COMMAND_RECORDER_DIR) + ":" + (path ? path : "/usr/bin:/bin")},
      {"CINEVOLA_BENCH_REAL_FFMPEG", fs::absolute(*real_ffmpeg).string()},
      {"CINEVOLA_BENCH_COMMAND_LOG", log.string()}};
  spec.stdout_mode = OutputMode::pipe;
  spec.stderr_mode = OutputMode::inherit;
  const auto started = Clock::now();
  const double cpu_started = cpu_seconds(RUSAGE_CHILDREN);
  ChildProcess child(spec);
  const std::string last = "Rendered and validated " + std::to_string(shots().size()) + "/";
  std::string seen;
  Clock::time_point segments_done = started;
  std::array<std::byte, 4096> buffer{};
  while (const std::size_t read = child.read_output(buffer)) {
    seen.append(reinterpret_cast<const char*>(buffer.data()), read);
    if (segments_done == started && seen.find(last) != std::string::npos) {
      segments_done = Clock::now();
    }
  }
  if (child.wait().exit_status != 0) throw std::runtime_error("the render failed");
  const double cpu = cpu_seconds(RUSAGE_CHILDREN) - cpu_started;
  const Json report = read_json_file(out / "film_render_report.json");
  if (report["picture_join"] != "copy")
    throw std::runtime_error("the join re-encoded the pictures");
  const auto ended = Clock::now();
  *segments = segment_commands(log);
  *verify = verify_command(log, out / "film.mp4");
  if (segments->size() != shots().size()) {
    throw std::runtime_error("the render ran " + std::to_string(segments->size()) +
                             " segment commands for " + std::to_string(shots().size()) + " clips");
  }
  return {std::chrono::duration<double>(ended - started).count(), cpu,
          std::chrono::duration<double>(ended - segments_done).count()};
}

// The picture's filters: the argument after "-vf" or "-filter_complex".
std::string& filter_argument(Command& command) {
  for (std::size_t i = 0; i + 1 < command.size(); ++i) {
    if (command[i] == "-vf" || command[i] == "-filter_complex") return command[i + 1];
  }
  throw std::runtime_error("a segment command without filters");
}

std::string erased(std::string text, const std::string& part) {
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at)) {
    text.erase(at, part.size());
  }
  return text;
}

Command without_grade(Command command) {
  const std::string grade = grade_filter(plan_grade());
  if (!grade.empty()) filter_argument(command) = erased(filter_argument(command), "," + grade);
  return command;
}

// A photo's move over the frame (the held picture stays).
Command without_photo_motion(Command command) {
  static const std::regex MOVE(R"(,perspective=[^,\[]*)");
  filter_argument(command) = std::regex_replace(filter_argument(command), MOVE, "");
  return command;
}

// The picture fitted between black bars, as the render fits one as wide as the frame, in place of
// the blurred copy behind it.
Command without_fill(Command command) {
  static const std::regex FILL(
      R"(split=2\[background\]\[foreground\];\[background\][^\[]*\[blurred\];)"
      R"(\[foreground\](scale=([0-9]+):([0-9]+):force_original_aspect_ratio=decrease):([^\[]*))"
      R"(\[fit\];\[blurred\]\[fit\]overlay=\(W-w\)/2:\(H-h\)/2)");
  filter_argument(command) =
      std::regex_replace(filter_argument(command), FILL,
                         "$1:force_divisible_by=2:$4,pad=$2:$3:(ow-iw)/2:(oh-ih)/2:color=black");
  if (filter_argument(command).find("[blurred]") != std::string::npos) {
    throw std::runtime_error("the fill's graph is no longer the one this bench takes apart");
  }
  return command;
}

Command without_fades(Command command) {
  static const std::regex FADE(R"(,fade=t=(in|out):st=[0-9.]+:d=[0-9.]+)");
  filter_argument(command) = std::regex_replace(filter_argument(command), FADE, "");
  return command;
}

// The scale's matrix and range options, the pixel format filters and the colour tags, outside the
// grade (whose own conversions are the grade's cost).
Command without_conversions(Command command) {
  std::string& filters = filter_argument(command);
  const std::string grade = grade_filter(plan_grade());
  const std::size_t at = grade.empty() ? std::string::npos : filters.find(grade);
  const auto strip = [](std::string text) {
    for (const bool untagged_hd : {true, false}) {
      text = erased(text, ":" + scale_colour_options(untagged_hd));
    }
    text = erased(text, ",format=yuv420p");
    return erased(text, "," + std::string(BT709_PARAMS));
  };
  if (at == std::string::npos) {
    filters = strip(filters);
  } else {
    filters = strip(filters.substr(0, at)) + grade + strip(filters.substr(at + grade.size()));
  }
  return command;
}

// No sound input, filter, stream or encoder: the silence input of photos and mute videos goes too.
Command without_sound(const Command& command) {
  Command silent;
  for (std::size_t i = 0; i < command.size(); ++i) {
    const std::string& argument = command[i];
    const std::string next = i + 1 < command.size() ? command[i + 1] : "";
    if (argument == "-f" && next == "lavfi" && i + 5 < command.size() &&
        command[i + 5].starts_with("anullsrc")) {
      i += 5;  // -f lavfi -t D -i anullsrc=...
    } else if ((argument == "-map" && next.find(":a:") != std::string::npos) || argument == "-af" ||
               argument == "-c:a" || argument == "-b:a" || argument == "-ar" || argument == "-ac") {
      ++i;
    } else {
      silent.push_back(argument);
    }
  }
  silent.insert(silent.end() - 1, "-an");
  return silent;
}

// The title file lies in the render's resume folder, which a finished render removes.
void restore_title_files(const std::vector<Command>& commands) {
  static const std::regex TITLE_FILE(R"(textfile='([^']+)')");
  for (const Command& command : commands) {
    for (const std::string& argument : command) {
      std::smatch found;
      if (!std::regex_search(argument, found, TITLE_FILE)) continue;
      const fs::path title = found[1].str();
      fs::create_directories(title.parent_path());
      write_file_atomic(title, "Our Family | Family Memories");
    }
  }
}

// CPU seconds of one run of the command.
double replay_cpu(const Command& command) {
  const double started = cpu_seconds(RUSAGE_CHILDREN);
  run_checked(command);
  return cpu_seconds(RUSAGE_CHILDREN) - started;
}

// Whether the command renders a window of a library video narrower than the frame.
bool narrow_video(const Command& command, const Encoding& encoding) {
  for (std::size_t index = 0; index < SOURCES.size(); ++index) {
    const VideoSource& source = SOURCES[index];
    if (needs_blurred_fill(source.width, source.height, encoding.width, encoding.height) &&
        std::find(command.begin(), command.end(), source_path(index).string()) != command.end()) {
      return true;
    }
  }
  return false;
}

// Each segment command is run whole and with each part removed, by turns and twice, and the
// least CPU of each is kept: on a shared machine a command's CPU time drifts by more than a
// small part costs.
void count_parts(benchmark::State& state, const std::vector<Command>& segments,
                 const Encoding& encoding) {
  restore_title_files(segments);
  const std::map<std::string, std::function<Command(const Command&)>> variants = {
      {"whole", [](const Command& command) { return command; }},
      {"grade", without_grade},
      {"fades", without_fades},
      {"conversions", without_conversions},
      {"photo_motion", without_photo_motion},
      {"sound", without_sound},
      {"fill", without_fill}};
  constexpr int ROUNDS = 2;
  std::map<std::string, double> totals;
  std::map<std::string, double> narrow_totals;
  for (const Command& command : segments) {
    std::map<std::string, double> least;
    for (int round = 0; round < ROUNDS; ++round) {
      for (const auto& [name, edit] : variants) {
        Command edited = edit(command);
        edited.back() = (MEDIA_FOLDER / "replay.mp4").string();
        const double cpu = replay_cpu(edited);
        if (round == 0 || cpu < least[name]) least[name] = cpu;
      }
    }
    for (const auto& [name, cpu] : least) totals[name] += cpu;
    if (narrow_video(command, encoding)) {
      for (const auto& [name, cpu] : least) narrow_totals[name] += cpu;
    }
  }
  const double whole = totals["whole"];
  state.counters["segments_cpu_s"] = whole;
  for (const auto& [name, without] : totals) {
    if (name == "whole") continue;
    state.counters[name + "_cpu_s"] = whole - without;
    state.counters[name + "_share"] = (whole - without) / whole;
  }
  if (narrow_totals.empty()) throw std::runtime_error("the film shows no narrow video");
  state.counters["narrow_video_segments_cpu_s"] = narrow_totals["whole"];
  state.counters["narrow_video_fill_cpu_s"] = narrow_totals["whole"] - narrow_totals["fill"];
  state.counters["narrow_video_fill_share"] =
      (narrow_totals["whole"] - narrow_totals["fill"]) / narrow_totals["whole"];
}

void measure(benchmark::State& state, bool draft) {
  make_library();
  const Encoding encoding =
      draft ? Encoding{1280, 720, 23, "veryfast"} : Encoding{1920, 1080, 18, "medium"};
  for (auto _ : state) {
    const Times floor = floor_times(encoding);
    std::vector<Command> segments;
    Command verify;
    const Times render = render_times(draft, &segments, &verify);
    state.counters["floor_s"] = floor.wall;
    state.counters["render_s"] = render.wall;
    state.counters["ratio"] = render.wall / floor.wall;
    state.counters["floor_cpu_s"] = floor.cpu;
    state.counters["render_cpu_s"] = render.cpu;
    state.counters["cpu_ratio"] = render.cpu / floor.cpu;
    state.counters["after_segments_share"] = render.after_segments / render.wall;
    const double verify_cpu = std::min(replay_cpu(verify), replay_cpu(verify));
    state.counters["verify_cpu_s"] = verify_cpu;
    state.counters["verify_share"] = verify_cpu / render.cpu;
    count_parts(state, segments, encoding);
    state.SetIterationTime(render.wall);
  }
}

void BM_Render(benchmark::State& state) {
  measure(state, false);
}
void BM_RenderDraft(benchmark::State& state) {
  measure(state, true);
}

BENCHMARK(BM_Render)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_RenderDraft)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace cinevola

BENCHMARK_MAIN();
