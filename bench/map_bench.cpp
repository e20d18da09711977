// The map stage's throughput against its floors, on a library like a phone's.
//
// The library (by default 200 photos of 12 megapixels with camera EXIF, and 32 clips of 1080p30
// H.264 with AAC sound, 5 seconds to 3 minutes long, a keyframe every 30 frames) is generated on
// the first run into the build folder and reused. Each case runs the real `map` tool beside its
// floor in the same round, three rounds, and the table gives the medians:
//
//   photos   the map, default settings, --workers 1 and 2, against the program's own reduced
//            decode and frame analysis on 2 worker processes, without probing;
//   clips    the map (the same three ways) against a bare keyframe decode scaled to the analysis
//   width, 2 at a time; again    a second map of the unchanged library against the first; cache
//   writing the cache entries of 1000 clips as a map does, appending after every one.
//
// The maps run with beauty only, the layer that needs no downloaded models; map_layers_bench
// weighs the other layers. Wall and CPU seconds (this process's children) are printed for every
// run, as the machine may be shared. Options: --photos=N --clips=N --longest_clip_seconds=S
// --rounds=N.

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/data_folder.hpp"
#include "base/files.hpp"
#include "base/output.hpp"
#include "base/process.hpp"
#include "base/termination.hpp"
#include "base/worker_pool.hpp"
#include "bench_media.hpp"
#include "mapping/analysis_cache.hpp"
#include "mapping/analysis_scheduler.hpp"
#include "mapping/mapper_settings.hpp"
#include "mapping/video_pass.hpp"
#include "settings/scoring_config.hpp"

namespace cinevola {
namespace {

namespace fs = std::filesystem;

const fs::path LIBRARY_FOLDER = CINEVOLA_BENCH_LIBRARY_DIR;
const fs::path RUN_FOLDER = fs::temp_directory_path() / "cinevola-map-bench";
const fs::path BEAUTY_ONLY = RUN_FOLDER / "beauty_only.json";
constexpr int PHOTO_WIDTH = 4000;
constexpr int PHOTO_HEIGHT = 3000;
constexpr std::size_t CACHED_CLIPS = 1000;

struct Options {
  int photos = 200;
  int clips = 32;
  int shortest_clip_seconds = 5;
  int longest_clip_seconds = 180;
  int rounds = 3;
};

struct Usage {
  double wall = 0.0;
  double cpu = 0.0;
};

template <typename Body>
Usage measured(Body body) {
  const double cpu_before = cpu_seconds(RUSAGE_CHILDREN);
  const auto start = std::chrono::steady_clock::now();
  body();
  return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
          cpu_seconds(RUSAGE_CHILDREN) - cpu_before};
}

// A photo with the detail of a real one: a fractal or a cellular pattern, enlarged, coloured
// and grained, at a phone's JPEG quality, then given a camera's EXIF block.
void make_photo(const fs::path& output, int index) {
  if (fs::exists(output)) return;
  const fs::path plain = output.parent_path() / ("plain-" + output.filename().string());
  const std::string source =
      index % 3 == 0 ? fmt::format("mandelbrot=size=1000x750:start_scale={}:start_x={}:maxiter=300",
                                   0.5 + 0.05 * (index % 20), -0.75 + 0.001 * index)
      : index % 3 == 1
          ? fmt::format("cellauto=size=1000x750:rule={}:random_fill_ratio=0.5:random_seed={}",
                        18 + 4 * (index % 10), index)
          : fmt::format("life=size=1000x750:ratio=0.3:mold=20:random_seed={}", index);
  make_once(plain, {"-f", "lavfi", "-i", source, "-frames:v", "1", "-vf",
                    fmt::format("scale={}:{}:flags=bicubic,gblur=sigma=1.5,hue=h={}:s=1.5,noise="
                                "alls=18:allf=u,format=yuvj420p",
                                PHOTO_WIDTH, PHOTO_HEIGHT, (index * 37) % 360),
                    "-q:v", "2", "-f", "image2"});
  const int minute = index % 60;
  const int hour = 8 + (index / 60) % 12;
  run_checked({"exiftool", "-q", "-overwrite_original", "-Make=Phonemaker", "-Model=Phone 12",
               "-Orientation#=1", "-ExposureTime=1/120", "-FNumber=1.8", "-ISO=50",
               "-FocalLength=4.2",
               fmt::format("-DateTimeOriginal=2024:07:12 {:02d}:{:02d}:00", hour, minute),
               fmt::format("-GPSLatitude={}", 43.7 + 0.001 * index), "-GPSLatitudeRef=N",
               fmt::format("-GPSLongitude={}", 7.25 + 0.001 * index), "-GPSLongitudeRef=E",
               plain.string()});
  fs::rename(plain, output);
}

// A clip with motion: moving test patterns or evolving cellular patterns in daylight colours
// (on black they would look like a lens covered to the end, which the tail scan decodes densely),
// grained, with sound.
void make_clip(const fs::path& output, int index, int seconds) {
  const std::string source =
      index % 2 == 0
          ? "testsrc2=size=1920x1080:rate=30"
          : fmt::format("life=size=480x270:rate=30:mold=10:random_seed={}:life_color=#f2e6c8:"
                        "death_color=#3c6e91:mold_color=#5a8c3c,scale=1920:1080:flags=neighbor",
                        index);
  make_once(output, {"-f",
                     "lavfi",
                     "-t",
                     std::to_string(seconds),
                     "-i",
                     source,
                     "-f",
                     "lavfi",
                     "-t",
                     std::to_string(seconds),
                     "-i",
                     fmt::format("sine=frequency={}", 220 + 10 * index),
                     "-vf",
                     "noise=alls=6:allf=t,format=yuv420p",
                     "-c:v",
                     "libx264",
                     "-preset",
                     "veryfast",
                     "-crf",
                     "21",
                     "-g",
                     "30",
                     "-keyint_min",
                     "30",
                     "-sc_threshold",
                     "0",
                     "-c:a",
                     "aac",
                     "-b:a",
                     "128k",
                     "-shortest"});
}

struct Library {
  fs::path photos;
  fs::path clips;
  std::vector<fs::path> photo_files;
  std::vector<fs::path> clip_files;
};

Library make_library(const Options& options) {
  Library library{
      LIBRARY_FOLDER / fmt::format("{}-photos", options.photos),
      LIBRARY_FOLDER / fmt::format("{}-clips-{}s", options.clips, options.longest_clip_seconds),
      {},
      {}};
  for (int index = 0; index < options.photos; ++index) {
    library.photo_files.push_back(library.photos / fmt::format("IMG_{:04d}.jpg", index + 1));
    make_photo(library.photo_files.back(), index);
  }
  for (int index = 0; index < options.clips; ++index) {
    const int seconds = options.clips == 1
                            ? options.longest_clip_seconds
                            : options.shortest_clip_seconds +
                                  (options.longest_clip_seconds - options.shortest_clip_seconds) *
                                      index / (options.clips - 1);
    library.clip_files.push_back(library.clips / fmt::format("VID_{:04d}.mp4", index + 1));
    make_clip(library.clip_files.back(), index, seconds);
  }
  return library;
}

Usage map_folder(const fs::path& folder, const fs::path& output, std::optional<int> workers) {
  std::vector<std::string> command = {(program_folder() / "map").string(), folder.string(),
                                      (output / "memory_map.json").string(), "--config",
                                      BEAUTY_ONLY.string()};
  if (workers) command.insert(command.end(), {"--workers", std::to_string(*workers)});
  return measured([&] { run_checked(command); });
}

Usage fresh_map(const fs::path& folder, std::optional<int> workers) {
  fs::remove_all(RUN_FOLDER / "map");
  return map_folder(folder, RUN_FOLDER / "map", workers);
}

// The program's own reduced decode and frame analysis of every photo on 2 worker processes.
Usage photo_floor(const Library& library) {
  WorkerPoolOptions options;
  options.executable = program_folder() / "cinevola";
  options.worker_arguments = {std::string(ANALYSIS_WORKER_ARGUMENT)};
  options.setup = {
      {"config", load_config(BEAUTY_ONLY, std::nullopt)}, {"threads", 1}, {"models", Json::object()}};
  options.workers = 2;
  std::vector<Json> jobs;
  for (const fs::path& photo : library.photo_files) {
    jobs.push_back({{"kind", "photo"}, {"path", photo.string()}, {"stored_width", PHOTO_WIDTH}});
  }
  return measured([&] {
    run_worker_pool(options, jobs, [](std::size_t, JobOutcome outcome) {
      if (!outcome.result) throw std::runtime_error(outcome.error);
    });
  });
}

// FFmpeg decoding every clip's keyframes and scaling them to the analysis width, 2 at a time.
Usage clip_floor(const Library& library) {
  const MapperSettings settings = read_mapper_settings(load_config(std::nullopt, std::nullopt));
  std::atomic<std::size_t> next{0};
  const auto decode_clips = [&] {
    for (std::size_t i = next++; i < library.clip_files.size(); i = next++) {
      std::vector<std::string> command =
          keyframe_input_arguments(library.clip_files[i], settings.decode);
      command.insert(command.end(),
                     {"-vf", keyframe_scaler(settings.analysis_width, -2, settings.decode), "-an",
                      "-f", "null", "-"});
      run_checked(command);
    }
  };
  return measured([&] {
    std::thread other(decode_clips);
    decode_clips();
    other.join();
  });
}

// Stores the cache entries of 1000 clips (taken from a real map's cache) as a map stores them,
// with a journal append after every one, then writes the file.
double cache_writing_seconds(const fs::path& cache_with_clips) {
  const Json real = read_json_file(cache_with_clips);
  std::vector<Json> entries;
  for (const auto& [key, entry] : real.items()) {
    if (entry.contains("ranges")) entries.push_back(entry);
  }
  if (entries.empty()) return 0.0;
  const fs::path folder = RUN_FOLDER / "cache";
  fs::remove_all(folder);
  fs::create_directories(folder);
  AnalysisCache cache(folder / "analysis_cache.json", "F", std::chrono::milliseconds(0));
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t index = 0; index < CACHED_CLIPS; ++index) {
    const std::string key = fmt::format("v4|/footage/VID_{:05d}.mp4|1|1|F", index);
    cache.store(key, entries[index % entries.size()]);
    cache.save_if_due();
  }
  cache.save();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct Row {
  std::string work;
  std::string floor;
  std::vector<double> work_wall;
  std::vector<double> floor_wall;
};

void print_usage(const std::string& what, const Usage& usage) {
  print_line(fmt::format("  {:<34} wall {:7.2f} s   cpu {:7.2f} s", what, usage.wall, usage.cpu));
}

void record(Row& row, const Usage& work, const Usage& floor) {
  print_usage(row.work, work);
  print_usage(row.floor, floor);
  row.work_wall.push_back(work.wall);
  row.floor_wall.push_back(floor.wall);
}

void run_bench(const Options& options) {
  fs::create_directories(RUN_FOLDER);
  write_json_file(BEAUTY_ONLY,
                  Json{{"mapper",
                        {{"faces", {{"enabled", false}}},
                         {"concepts", {{"enabled", false}}},
                         {"audio", {{"enabled", false}}}}}},
                  JSON_DOCUMENT);
  print_line("Making the library (only what is missing) in " + LIBRARY_FOLDER.string());
  const Library library = make_library(options);
  std::vector<Row> rows = {
      {"photos, default settings", "photo floor (2 processes)", {}, {}},
      {"photos, --workers 1", "photo floor (2 processes)", {}, {}},
      {"photos, --workers 2", "photo floor (2 processes)", {}, {}},
      {"clips, default settings", "bare keyframe decode, 2 at a time", {}, {}},
      {"clips, --workers 1", "bare keyframe decode, 2 at a time", {}, {}},
      {"clips, --workers 2", "bare keyframe decode, 2 at a time", {}, {}},
      {"photos, second map", "photos, first map", {}, {}},
      {"clips, second map", "clips, first map", {}, {}},
  };
  std::vector<double> cache_seconds;
  for (int round = 1; round <= options.rounds; ++round) {
    print_line(fmt::format("Round {} of {}", round, options.rounds));
    record(rows[0], fresh_map(library.photos, std::nullopt), photo_floor(library));
    record(rows[1], fresh_map(library.photos, 1), photo_floor(library));
    const Usage first_photos = fresh_map(library.photos, 2);
    record(rows[2], first_photos, photo_floor(library));
    record(rows[6], map_folder(library.photos, RUN_FOLDER / "map", 2), first_photos);
    record(rows[3], fresh_map(library.clips, std::nullopt), clip_floor(library));
    record(rows[4], fresh_map(library.clips, 1), clip_floor(library));
    const Usage first_clips = fresh_map(library.clips, 2);
    record(rows[5], first_clips, clip_floor(library));
    record(rows[7], map_folder(library.clips, RUN_FOLDER / "map", 2), first_clips);
    cache_seconds.push_back(cache_writing_seconds(RUN_FOLDER / "map" / "analysis_cache.json"));
    print_line(fmt::format("  {:<34} wall {:7.3f} s", "writing 1000 clips' cache entries",
                           cache_seconds.back()));
  }
  print_line(fmt::format("Medians of {} rounds: {} photos, {} clips", options.rounds,
                         options.photos, options.clips));
  print_line(
      fmt::format("{:<26} {:>9} {:<34} {:>9} {:>7}", "work", "wall s", "floor", "wall s", "ratio"));
  for (const Row& row : rows) {
    const double work = median(row.work_wall);
    const double floor = median(row.floor_wall);
    print_line(fmt::format("{:<26} {:>9.2f} {:<34} {:>9.2f} {:>6.3f}x", row.work, work, row.floor,
                           floor, work / floor));
  }
  print_line(fmt::format("photos per second (default settings): {:.1f}",
                         options.photos / median(rows[0].work_wall)));
  print_line(fmt::format("writing 1000 clips' cache entries: {:.3f} s", median(cache_seconds)));
}

Options parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    const auto value = [&](std::string_view name) -> std::optional<int> {
      if (!argument.starts_with(name)) return std::nullopt;
      return std::stoi(argument.substr(name.size()));
    };
    if (auto photos = value("--photos=")) {
      options.photos = *photos;
    } else if (auto clips = value("--clips=")) {
      options.clips = *clips;
    } else if (auto seconds = value("--longest_clip_seconds=")) {
      options.longest_clip_seconds = std::max(options.shortest_clip_seconds, *seconds);
    } else if (auto rounds = value("--rounds=")) {
      options.rounds = std::max(1, *rounds);
    } else {
      throw std::invalid_argument("unknown option " + argument);
    }
  }
  return options;
}

}  // namespace
}  // namespace cinevola

int main(int argc, char** argv) {
  cinevola::end_promptly_on_signals();
  try {
    cinevola::run_bench(cinevola::parse_options(argc, argv));
  } catch (const std::exception& error) {
    cinevola::print_error_line(std::string("map_bench: ") + error.what());
    return 1;
  }
  return 0;
}
