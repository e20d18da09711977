#pragma once

// The app's run control: the footage and music folders, the output folder of a run, the engine
// started as a child of its own, its output read into a log and into the progress model, the
// stall watch, and the run statistics written beside the film. The window calls into it.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/app_progress.hpp"
#include "app/watchdog.hpp"
#include "base/json_io.hpp"
#include "base/process.hpp"
#include "mapping/media_types.hpp"

namespace cinevola {

inline constexpr double WATCH_INTERVAL_SECONDS = 5.0;
inline constexpr std::uintmax_t MIN_FREE_BYTES = 5000000000;
inline constexpr int MOVIE_MINUTES = 15;
inline constexpr std::size_t MAX_TRACKS = 12;
inline const ExtensionSet MUSIC_EXTENSIONS = {".aac", ".m4a", ".mp3", ".ogg", ".wav", ".flac"};
inline constexpr std::chrono::milliseconds POLL_PERIOD{150};

// Every file below the folder, sorted component by component, without the ones whose path
// inside the folder has a component that begins with ".".
std::vector<std::filesystem::path> visible_files(const std::filesystem::path& folder);
bool has_footage(const std::filesystem::path& folder);
std::vector<std::filesystem::path> list_tracks(const std::filesystem::path& folder);
// At most `limit` tracks spread evenly over the list.
std::vector<std::filesystem::path> choose_tracks(const std::vector<std::filesystem::path>& tracks,
                                                 std::size_t limit = MAX_TRACKS);
// The user's videos folder (Movies on macOS), then Cinevola.
std::filesystem::path default_output_base();
// "BASE/FOOTAGE_NAME 2024-07-14 18.05.09", with " (2)", " (3)"... when that folder exists.
std::filesystem::path output_dir_for(const std::filesystem::path& footage,
                                     std::chrono::system_clock::time_point now,
                                     const std::filesystem::path& base);

// Where and how a run starts: the real program by default; tests change the parts they need.
struct RunSettings {
  std::filesystem::path program;      // the executable started with "--pipeline"
  std::filesystem::path data_folder;  // holds "promo_config.json" and perhaps "bin"
  std::filesystem::path output_base;
  int movie_minutes = MOVIE_MINUTES;
  double watch_interval_seconds = WATCH_INTERVAL_SECONDS;
  double quiet_seconds = QUIET_SECONDS;
  double stall_seconds = STALL_SECONDS;

  static RunSettings defaults();
};

std::vector<std::string> pipeline_command(const RunSettings& settings,
                                          const std::filesystem::path& footage,
                                          const std::vector<std::filesystem::path>& tracks,
                                          const std::filesystem::path& output);
// The variables set over the app's own environment for the engine: UTF-8 text.
std::vector<std::pair<std::string, std::optional<std::string>>> child_environment();
// True when the disk holding the folder has MIN_FREE_BYTES free, or when that cannot be known.
bool enough_disk_space(const std::filesystem::path& folder);
bool enough_free_bytes(std::optional<std::uintmax_t> available);

// Runs the engine on the arguments after "--pipeline", with the shipped tools found first.
int run_pipeline(const std::vector<std::string>& arguments);

// What the statistics are made of, besides the output folder's documents.
struct RunFacts {
  std::optional<int> return_code;
  std::optional<ParsedFailureLine> failure;
  Json watch = Json::object();
  double total_seconds = 0.0;
  // Stage names with their seconds, in the order they were first seen.
  std::vector<std::pair<std::string, double>> stage_seconds;
  SkippedCounts unsupported;
  std::size_t tracks_given = 0;
};
// The run statistics; nothing in them names a path or a file.
Json run_statistics(const RunFacts& facts, const std::filesystem::path& output);

struct RunShared;

// The app's state that belongs to running. All of it lives on the window thread; a reader
// thread per run shares only the queue of lines with it.
class App {
 public:
  explicit App(RunSettings settings = RunSettings::defaults());
  App(const App&) = delete;
  App& operator=(const App&) = delete;
  // A run still going is killed and its reader joined.
  ~App();

  // False (the earlier choice kept) when the folder holds no footage or no music.
  bool choose_footage(const std::filesystem::path& folder);
  bool choose_music(const std::filesystem::path& folder);

  const std::optional<std::filesystem::path>& footage() const { return footage_; }
  const std::optional<std::filesystem::path>& music_folder() const { return music_folder_; }
  const std::vector<std::filesystem::path>& tracks() const { return tracks_; }
  bool running() const { return running_; }
  // Both folders chosen and no run in progress.
  bool ready() const;

  // Starts a run; a run that cannot start shows its failure and leaves the app ready.
  void start();
  // Drains the lines, looks at the watch, and ends the run when the engine has ended. True when
  // the run ended on this poll.
  bool poll();
  // Stops a running engine's whole tree; the window closes afterwards, and the run is neither
  // read nor recorded any more.
  void quit();

  const PipelineProgress& progress() const { return progress_; }
  WatchState watch_state() const { return watch_ ? watch_->state() : WatchState::moving; }
  // The status, the percentage line and the bar's fraction as the window shows them.
  std::string status_text() const;
  std::string percent_text() const;
  // The finished film, once a run has made one.
  const std::optional<std::filesystem::path>& film() const { return film_; }
  const std::filesystem::path& output_folder() const { return output_; }
  // The engine's process id while it runs.
  std::optional<long long> engine_pid() const;

 private:
  double seconds_now() const;
  void look(double now);
  void end_run(double now);
  void save_statistics(double total_seconds);

  RunSettings settings_;
  std::optional<std::filesystem::path> footage_;
  std::optional<std::filesystem::path> music_folder_;
  std::vector<std::filesystem::path> tracks_;
  PipelineProgress progress_;
  std::shared_ptr<RunShared> shared_;
  std::thread reader_;
  bool running_ = false;
  bool child_finished_ = false;
  double started_ = 0.0;
  std::vector<std::pair<RunStage, double>> stage_starts_;
  std::filesystem::path output_;
  std::size_t tracks_given_ = 0;
  std::optional<ProgressWatch> watch_;
  long long line_count_ = 0;
  double next_look_ = 0.0;
  bool stalled_ = false;
  bool quitting_ = false;
  std::optional<int> return_code_;
  std::string final_status_;
  std::string final_percent_;
  std::optional<std::filesystem::path> film_;
};

}  // namespace cinevola
