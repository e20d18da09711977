// The render stage against the floor of its design.
//
// The floor is the same source windows only scaled to the frame size and encoded with the same
// x264 settings, one after another, with nothing else: no grade, fades, title, sound, cards,
// checks, join or mix. The goal is a whole render within 1.10 times the floor, with a join that
// copies the pictures. The library (1080p clips with sound, made from FFmpeg's test sources) is
// generated on the first run into the system's temporary folder and kept for later runs.
//
// CINEVOLA_RENDER_BENCH_SECONDS sets the film's length in clip seconds (default 180: 45 clips
// of 4 seconds). Counters per run: render and floor wall seconds, their ratio, and the share of
// the render spent after the last segment (cards, join, mix and the film's check). On a shared
// machine the wall times follow the neighbours' load; the CPU seconds of the child processes
// (user and system, FFmpeg included) give a steadier ratio.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/data_folder.hpp"
#include "base/files.hpp"
#include "base/json_io.hpp"
#include "base/media_tools.hpp"
#include "base/process.hpp"

namespace cinevola {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const fs::path MEDIA_FOLDER = fs::temp_directory_path() / "cinevola-render-bench";
constexpr double CLIP_SECONDS = 4.0;
constexpr int SOURCE_SECONDS = 30;
const std::vector<std::string> SOURCES = {"testsrc2", "smptehdbars", "mandelbrot",
                                          "cellauto", "life",        "rgbtestsrc"};

double film_seconds() {
  const char* written = std::getenv("CINEVOLA_RENDER_BENCH_SECONDS");
  return written ? std::stod(written) : 180.0;
}

fs::path source_path(std::size_t index) {
  return MEDIA_FOLDER / "library" / (SOURCES[index] + ".mp4");
}

void make_library() {
  fs::create_directories(MEDIA_FOLDER / "library");
  for (std::size_t index = 0; index < SOURCES.size(); ++index) {
    const fs::path output = source_path(index);
    if (fs::exists(output)) continue;
    const fs::path partial = output.parent_path() / ("partial-" + output.filename().string());
    run({"ffmpeg",
         "-v",
         "error",
         "-nostdin",
         "-y",
         "-f",
         "lavfi",
         "-t",
         std::to_string(SOURCE_SECONDS),
         "-i",
         SOURCES[index] + "=size=1920x1080:rate=30",
         "-f",
         "lavfi",
         "-t",
         std::to_string(SOURCE_SECONDS),
         "-i",
         "sine=f=330:sample_rate=48000",
         "-vf",
         "format=yuv420p",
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
        true);
    fs::rename(partial, output);
  }
  const fs::path music = MEDIA_FOLDER / "music.m4a";
  if (!fs::exists(music)) {
    run({"ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
         "sine=f=220:sample_rate=48000:d=120", "-c:a", "aac", music.string()},
        true);
  }
}

// User and system seconds of every finished child process, their own children included.
double children_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  const auto seconds = [](const timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Window {
  std::size_t source;
  double start;
};

std::vector<Window> windows() {
  std::vector<Window> result;
  const auto count = static_cast<std::size_t>(film_seconds() / CLIP_SECONDS);
  const auto per_source = static_cast<std::size_t>(SOURCE_SECONDS / (CLIP_SECONDS + 1.0));
  for (std::size_t i = 0; i < count; ++i) {
    result.push_back({i % SOURCES.size(), static_cast<double>((i / SOURCES.size()) % per_source) *
                                              (CLIP_SECONDS + 1.0)});
  }
  return result;
}

// A memory map and a plan of the windows, as the earlier stages would write them.
void write_documents(const fs::path& folder) {
  Json assets = Json::array();
  Json scenes = Json::array();
  for (std::size_t index = 0; index < SOURCES.size(); ++index) {
    const std::string id = "a00000000" + std::to_string(index);
    assets.push_back({{"id", id},
                      {"path", source_path(index).string()},
                      {"relative_path", source_path(index).filename().string()},
                      {"filename", source_path(index).filename().string()},
                      {"media_type", "video"},
                      {"size_bytes", static_cast<long long>(fs::file_size(source_path(index)))},
                      {"duration_seconds", SOURCE_SECONDS},
                      {"width", 1920},
                      {"height", 1080},
                      {"has_audio", true}});
  }
  Json clips = Json::array();
  const std::vector<Window> all = windows();
  for (std::size_t i = 0; i < all.size(); ++i) {
    const std::string id = "a00000000" + std::to_string(all[i].source);
    const std::string scene =
        id + "-t" + std::to_string(static_cast<long long>(all[i].start * 1000));
    scenes.push_back({{"id", scene},
                      {"asset_id", id},
                      {"media_type", "video"},
                      {"start_seconds", all[i].start},
                      {"duration_seconds", CLIP_SECONDS}});
    const bool first = i == 0;
    const bool last = i + 1 == all.size();
    clips.push_back({{"scene_id", scene},
                     {"asset_id", id},
                     {"source", source_path(all[i].source).filename().string()},
                     {"media_type", "video"},
                     {"start_seconds", all[i].start},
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
  write_json_file(
      folder / "movie_plan.json",
      {{"schema_version", 5},
       {"grade", "none"},
       {"target_length_seconds", length},
       {"estimated_length_seconds", length},
       {"scoring_config",
        {{"decision",
          {{"clip_limits", {{"min_video_seconds", 1.0}, {"max_video_seconds", 30.0}}},
           {"duplicates",
            {{"max_clips_per_asset", 100},
             {"seconds_per_extra_clip", 1.0},
             {"treat_identical_files_as_one", true}}}}}}},
       {"render_profile", {{"width", 1920}, {"height", 1080}, {"crf", 18}, {"preset", "medium"}}},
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
  const double cpu_started = children_cpu_seconds();
  for (const Window& window : windows()) {
    run({"ffmpeg",
         "-v",
         "error",
         "-nostdin",
         "-y",
         "-ss",
         std::to_string(window.start),
         "-i",
         source_path(window.source).string(),
         "-t",
         std::to_string(CLIP_SECONDS),
         "-an",
         "-vf",
         "scale=" + std::to_string(encoding.width) + ":" + std::to_string(encoding.height),
         "-c:v",
         "libx264",
         "-preset",
         encoding.preset,
         "-crf",
         std::to_string(encoding.crf),
         "-pix_fmt",
         "yuv420p",
         (MEDIA_FOLDER / "floor.mp4").string()},
        true);
  }
  return {std::chrono::duration<double>(Clock::now() - started).count(),
          children_cpu_seconds() - cpu_started};
}

// Runs the render tool and notes when its last segment line arrives.
Times render_times(bool draft) {
  const fs::path out = MEDIA_FOLDER / (draft ? "out-draft" : "out");
  fs::remove_all(out);
  fs::create_directories(out);
  write_documents(out);
  ProcessSpec spec;
  spec.arguments = {(program_folder() / "render").string(),
                    (out / "memory_map.json").string(),
                    (out / "movie_plan.json").string(),
                    (out / "film.mp4").string(),
                    "--music",
                    (MEDIA_FOLDER / "music.m4a").string()};
  if (draft) spec.arguments.push_back("--draft");
  spec.stdout_mode = OutputMode::pipe;
  spec.stderr_mode = OutputMode::inherit;
  const auto started = Clock::now();
  const double cpu_started = children_cpu_seconds();
  ChildProcess child(spec);
  const std::string last = "Rendered and validated " + std::to_string(windows().size()) + "/";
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
  const double cpu = children_cpu_seconds() - cpu_started;
  const Json report = read_json_file(out / "film_render_report.json");
  if (report["picture_join"] != "copy")
    throw std::runtime_error("the join re-encoded the pictures");
  const auto ended = Clock::now();
  return {std::chrono::duration<double>(ended - started).count(), cpu,
          std::chrono::duration<double>(ended - segments_done).count()};
}

void measure(benchmark::State& state, bool draft) {
  make_library();
  const Encoding encoding =
      draft ? Encoding{1280, 720, 23, "veryfast"} : Encoding{1920, 1080, 18, "medium"};
  for (auto _ : state) {
    const Times floor = floor_times(encoding);
    const Times render = render_times(draft);
    state.counters["floor_s"] = floor.wall;
    state.counters["render_s"] = render.wall;
    state.counters["ratio"] = render.wall / floor.wall;
    state.counters["floor_cpu_s"] = floor.cpu;
    state.counters["render_cpu_s"] = render.cpu;
    state.counters["cpu_ratio"] = render.cpu / floor.cpu;
    state.counters["after_segments_share"] = render.after_segments / render.wall;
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
