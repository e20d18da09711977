/*
 * Drives one engine run for the desktop window and holds the helpers it needs. App takes a footage
 * folder and a music folder, then start creates a new output folder and launches this executable
 * with "--pipeline" as a child in its own session, with stdout and stderr merged. A reader thread
 * copies the child's output into app.log and into the locked queue of RunShared, ending it with an
 * empty marker. The window thread calls poll, which drains the queue into PipelineProgress,
 * watches for a stalled run through look and records when each stage began; at the end marker,
 * end_run collects the exit status, sets the result text and writes run_stats.json.
 */
#include "app/launcher.hpp"

#include <algorithm>
#include <array>
#include <ctime>
#include <deque>
#include <fstream>
#include <mutex>

#include "app/launcher_platform.hpp"
#include "app/window_text.hpp"
#include "base/data_folder.hpp"
#include "base/numbers.hpp"
#include "base/program_identity.hpp"
#include "base/text.hpp"
#include "engine/main.hpp"

namespace cinevola {

namespace fs = std::filesystem;

// What the window thread and a run's reader thread share: the child and the queue of its lines,
// where an empty optional marks the end of the run.
struct RunShared {
  // The child is made from spec together with the shared state, and both threads reach it through
  // the shared_ptr.
  explicit RunShared(const ProcessOptions& spec) : child(spec) {}

  void push(std::optional<std::string> line) {
    const std::lock_guard lock(mutex);
    lines.push_back(std::move(line));
  }
  // Swaps the whole queue out under the lock, so each line is handed over once and the lock is
  // held only for the swap.
  std::deque<std::optional<std::string>> take_all() {
    const std::lock_guard lock(mutex);
    return std::exchange(lines, {});
  }

  ChildProcess child;
  std::mutex mutex;
  std::deque<std::optional<std::string>> lines;
};

namespace {

// Any path component that starts with a dot hides the path, e.g. "trip/.thumbs/a.jpg".
bool is_hidden(const fs::path& relative) {
  return std::any_of(relative.begin(), relative.end(),
                     [](const fs::path& part) { return part.string().starts_with("."); });
}

std::string two_digits(int value) {
  return (value < 10 ? "0" : "") + std::to_string(value);
}

// "2024-07-14 18.05.09" in local time.
std::string local_time_text(std::chrono::system_clock::time_point now) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  // Only the window thread asks, so the shared buffer of localtime is safe here.
  const std::tm local = *std::localtime(&seconds);
  // tm_year counts from 1900 and tm_mon from 0, hence the corrections.
  return std::to_string(local.tm_year + 1900) + "-" + two_digits(local.tm_mon + 1) + "-" +
         two_digits(local.tm_mday) + " " + two_digits(local.tm_hour) + "." +
         two_digits(local.tm_min) + "." + two_digits(local.tm_sec);
}

// The reader thread: every line into the log, as it came, and into the queue.
void read_output(const std::shared_ptr<RunShared>& shared, const fs::path& log_path) {
  // Any earlier log at this path is truncated; binary mode writes the text bytes as they are.
  std::ofstream log(log_path, std::ios::binary | std::ios::trunc);
  // The log gets each line with its newline; the queue gets it with a trailing "\n" and then a
  // "\r" removed, so CRLF lines arrive bare.
  const auto deliver = [&](std::string_view raw) {
    const std::string text = valid_utf8(raw);
    log << text;
    log.flush();
    std::string_view line = text;
    if (line.ends_with('\n')) line.remove_suffix(1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    shared->push(std::string(line));
  };
  std::string pending;
  std::array<std::byte, 65536> buffer;
  for (;;) {
    std::size_t count = 0;
    try {
      // A read that throws is treated like the end of output, so the run still reaches its end
      // marker.
      count = shared->child.read_output(buffer);
    } catch (const std::exception&) {
      break;
    }
    if (count == 0) break;
    pending.append(reinterpret_cast<const char*>(buffer.data()), count);
    std::size_t start = 0;
    // Each delivered piece includes its newline and the incomplete tail stays in pending: "a\nb"
    // delivers "a\n" and keeps "b" for the next read.
    for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
      deliver(std::string_view(pending).substr(start, end + 1 - start));
    }
    pending.erase(0, start);
  }
  // A last line without a newline is delivered once the output has ended.
  if (!pending.empty()) deliver(pending);
  // The end marker is pushed only after wait_for_exit returns, which is what poll takes as the
  // child having finished.
  wait_for_exit(shared->child);
  shared->push(std::nullopt);
}

// Null for a non-object, an absent key or a non-number, so a malformed field reads as unknown.
Json number_or_null(const Json& object, const char* key) {
  if (!object.is_object() || !object.contains(key) || !object[key].is_number()) return nullptr;
  return object[key];
}

Json footage_statistics(const fs::path& output, const SkippedCounts& unsupported) {
  // Every count starts as null, so a field the map does not supply stays unknown rather than zero.
  Json footage = {{"video_count", nullptr},
                  {"photo_count", nullptr},
                  {"total_video_duration_minutes", nullptr},
                  {"scene_count", nullptr},
                  {"unreadable_files", nullptr}};
  try {
    const Json map = read_json_file(output / "memory_map.json");
    // A map without "trip_summary" gives a null summary, which number_or_null turns into nulls.
    const Json summary = map.is_object() ? map.value("trip_summary", Json()) : Json();
    for (const char* key :
         {"video_count", "photo_count", "total_video_duration_minutes", "scene_count"}) {
      footage[key] = number_or_null(summary, key);
    }
    if (map.is_object() && map.contains("unreadable") && map["unreadable"].is_array()) {
      footage["unreadable_files"] = map["unreadable"].size();
    }
  } catch (const std::exception&) {
    // A missing or broken map leaves the numbers unknown.
  }
  // Filled from the run's progress even when the map cannot be read.
  footage["unsupported_files"] = Json::object();
  for (const auto& [extension, count] : unsupported)
    footage["unsupported_files"][extension] = count;
  return footage;
}

Json film_statistics(const fs::path& output) {
  // Unlike the length, clips start at 0, so a run without a plan reports no clips.
  Json film = {{"clips", 0}, {"length_seconds", nullptr}};
  try {
    const Json plan = read_json_file(output / "movie_plan_film.json");
    if (plan.is_object() && plan.contains("clips") && plan["clips"].is_array()) {
      film["clips"] = plan["clips"].size();
    }
    film["length_seconds"] = number_or_null(plan, "estimated_length_seconds");
  } catch (const std::exception&) {
    // A missing or broken plan counts as no clips.
  }
  return film;
}

}  // namespace

std::vector<fs::path> visible_files(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code error;
  fs::recursive_directory_iterator entry(folder, fs::directory_options::skip_permission_denied,
                                         error);
  // An error from opening or advancing the walk ends it, keeping the files found so far.
  for (; !error && entry != fs::recursive_directory_iterator(); entry.increment(error)) {
    const fs::path relative = entry->path().lexically_relative(folder);
    if (is_hidden(relative)) {
      // A hidden directory is not descended into, so nothing under it is visited.
      if (entry->is_directory()) entry.disable_recursion_pending();
      continue;
    }
    std::error_code status_error;
    // An error on one entry skips only that entry.
    if (entry->is_regular_file(status_error)) files.push_back(entry->path());
  }
  // Sorted so that the listing, and the tracks chosen from it, come out in the same order each
  // time.
  std::sort(files.begin(), files.end());
  return files;
}

bool has_footage(const fs::path& folder) {
  const std::vector<fs::path> files = visible_files(folder);
  return std::any_of(files.begin(), files.end(), [](const fs::path& file) {
    return MEDIA_EXTENSIONS.contains(file_extension(file));
  });
}

std::vector<fs::path> list_tracks(const fs::path& folder) {
  std::vector<fs::path> tracks;
  for (const fs::path& file : visible_files(folder)) {
    if (MUSIC_EXTENSIONS.contains(file_extension(file))) tracks.push_back(file);
  }
  return tracks;
}

// Takes limit tracks spread over the list at index i * n / limit: 10 tracks with a limit of 4 give
// indices 0, 2, 5 and 7.
std::vector<fs::path> choose_tracks(const std::vector<fs::path>& tracks, std::size_t limit) {
  if (tracks.size() <= limit) return tracks;
  std::vector<fs::path> chosen;
  for (std::size_t i = 0; i < limit; ++i) chosen.push_back(tracks[i * tracks.size() / limit]);
  return chosen;
}

fs::path default_output_base() {
  return user_videos_folder() / "Cinevola";
}

fs::path output_dir_for(const fs::path& footage, std::chrono::system_clock::time_point now,
                        const fs::path& base) {
  fs::path folder = footage.lexically_normal();
  // A folder given with a trailing separator has an empty filename after normalising, so its
  // parent supplies the name.
  if (folder.filename().empty()) folder = folder.parent_path();
  const std::string name = folder.filename().string() + " " + local_time_text(now);
  fs::path candidate = base / name;
  // An existing folder gets " (2)", then " (3)" and so on appended until the name is free.
  for (int number = 2; fs::exists(candidate); ++number) {
    candidate = base / (name + " (" + std::to_string(number) + ")");
  }
  return candidate;
}

RunSettings RunSettings::defaults() {
  RunSettings settings;
  settings.program = this_executable();
  settings.data_folder = cinevola::data_folder();
  settings.output_base = default_output_base();
  return settings;
}

std::vector<std::string> pipeline_command(const RunSettings& settings, const fs::path& footage,
                                          const std::vector<fs::path>& tracks,
                                          const fs::path& output) {
  std::vector<std::string> command = {
      settings.program.string(),
      "--pipeline",
      "--input",
      fs::absolute(footage).string(),
      "--output",
      fs::absolute(output).string(),
      "--profile",
      "promo",
      "--config",
      fs::absolute(settings.data_folder / "promo_config.json").string(),
      "--minutes",
      std::to_string(settings.movie_minutes),
      "--name",
      "film",
      "--music"};
  // The same choose_tracks call as in start, so tracks_given_ counts exactly the tracks passed
  // here.
  for (const fs::path& track : choose_tracks(tracks))
    command.push_back(fs::absolute(track).string());
  return command;
}

std::vector<std::pair<std::string, std::optional<std::string>>> child_environment() {
  // The engine flushes every printed line itself; what it needs from us is UTF-8 text.
  return {{"LC_CTYPE", "C.UTF-8"}};
}

bool enough_free_bytes(std::optional<std::uintmax_t> available) {
  // Unknown free space counts as enough, so a failed query does not block a run.
  return !available || *available >= MIN_FREE_BYTES;
}

bool enough_disk_space(const fs::path& folder) {
  std::error_code error;
  const fs::space_info space = fs::space(folder, error);
  // A failed query, or an available field left at the all-ones value fs::space uses for unknown,
  // is treated as unknown.
  if (error || space.available == static_cast<std::uintmax_t>(-1)) return enough_free_bytes({});
  return enough_free_bytes(space.available);
}

// Puts the shipped bin folder first on the search path for an engine run from the command line, as
// main does before opening the window.
int run_pipeline(const std::vector<std::string>& arguments) {
  std::error_code error;
  const fs::path bin = data_folder() / "bin";
  if (fs::is_directory(bin, error)) prepend_to_search_path(bin);
  return engine_main(arguments);
}

Json run_statistics(const RunFacts& facts, const fs::path& output) {
  std::error_code error;
  // A run counts as finished only with a zero exit status and a film.mp4 in the output folder.
  const bool film_made = facts.return_code == 0 && fs::exists(output / "film.mp4", error);
  Json stage_seconds = Json::object();
  // Stage durations are rounded to one decimal place.
  for (const auto& [stage, seconds] : facts.stage_seconds)
    stage_seconds[stage] = round_to(seconds, 1);
  Json failure = nullptr;
  if (facts.failure) {
    failure = {{"code", failure_code_value(facts.failure->code)},
               {"stage", stage_name(facts.failure->stage)}};
  }
  // return_code is null when no exit status was collected.
  return Json{{"schema_version", 1},
              {"app_version", PROGRAM_VERSION},
              {"finished", film_made},
              {"return_code", facts.return_code ? Json(*facts.return_code) : Json()},
              {"failure", failure},
              {"watch", facts.watch},
              {"total_seconds", round_to(facts.total_seconds, 1)},
              {"stage_seconds", stage_seconds},
              {"system", system_description()},
              {"footage", footage_statistics(output, facts.unsupported)},
              {"music_tracks_given", facts.tracks_given},
              {"film", film_statistics(output)}};
}

App::App(RunSettings settings) : settings_(std::move(settings)) {}

App::~App() {
  // The child is killed so its output ends and the reader thread can be joined without waiting for
  // the run to finish.
  if (reader_.joinable()) {
    shared_->child.kill();
    reader_.join();
  }
}

bool App::choose_footage(const fs::path& folder) {
  // Refused while a run is going and for folders with no file of a media extension.
  if (running_ || !has_footage(folder)) return false;
  footage_ = folder;
  return true;
}

bool App::choose_music(const fs::path& folder) {
  if (running_) return false;
  std::vector<fs::path> tracks = list_tracks(folder);
  if (tracks.empty()) return false;
  tracks_ = std::move(tracks);
  music_folder_ = folder;
  return true;
}

bool App::ready() const {
  return footage_ && music_folder_ && !running_;
}

double App::seconds_now() const {
  // Steady-clock seconds; only differences between two calls are meaningful.
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::optional<long long> App::engine_pid() const {
  // No pid once the reader has reported the end of the child.
  if (!running_ || child_finished_) return std::nullopt;
  return shared_->child.pid();
}

void App::start() {
  if (!ready()) return;
  // Per-run state is cleared before anything can fail, so a failure shown belongs to this run.
  progress_ = PipelineProgress();
  film_.reset();
  final_status_.clear();
  final_percent_.clear();
  return_code_.reset();
  shared_.reset();
  try {
    output_ = output_dir_for(*footage_, std::chrono::system_clock::now(), settings_.output_base);
    fs::create_directories(output_);
    // Checked after the folder exists, so the space is that of the volume holding it; a low disk
    // fails the run before any child is made, and running_ stays false.
    if (!enough_disk_space(output_)) {
      progress_.fail(FailureCode::DISK_LOW);
      return;
    }
    ProcessOptions spec;
    spec.arguments = pipeline_command(settings_, *footage_, tracks_, output_);
    spec.stdout_mode = OutputMode::pipe;
    spec.stderr_mode = OutputMode::merge;
    spec.working_directory = output_;
    spec.environment = child_environment();
    // A session of its own: one signal to its group reaches the engine and its workers.
    spec.new_session = true;
    shared_ = std::make_shared<RunShared>(spec);
  } catch (const std::exception& error) {
    // classify gives the failure code for the exception; the run is not started.
    progress_.fail(classify(error));
    return;
  }
  running_ = true;
  child_finished_ = false;
  started_ = seconds_now();
  stage_starts_.clear();
  // Counts the tracks pipeline_command actually passes, for the statistics.
  tracks_given_ = choose_tracks(tracks_).size();
  watch_.emplace(settings_.quiet_seconds, settings_.stall_seconds);
  line_count_ = 0;
  next_look_ = 0.0;
  stalled_ = false;
  // The thread holds its own copy of the shared_ptr, so RunShared outlives whichever thread
  // finishes with it last.
  reader_ = std::thread(read_output, shared_, output_ / "app.log");
}

bool App::poll() {
  // A run ended by closing the app is not a result: nothing more is read or written.
  if (!shared_ || quitting_) return false;
  const double now = seconds_now();
  for (std::optional<std::string>& line : shared_->take_all()) {
    // The empty marker means the reader has seen the child end; lines queued before it are still
    // fed.
    if (!line) {
      child_finished_ = true;
      continue;
    }
    ++line_count_;
    progress_.feed(*line);
  }
  // Stall watching runs only while the child is alive.
  if (running_ && !child_finished_) look(now);
  // After end_run clears running_, later polls return false, so true is returned once per run.
  if (!running_) return false;
  // A new pair is added only when the stage changes; times are taken at poll, so they are as fine
  // as the polling interval.
  if (stage_starts_.empty() || stage_starts_.back().first != progress_.stage) {
    stage_starts_.emplace_back(progress_.stage, now);
  }
  if (!child_finished_) return false;
  end_run(now);
  return true;
}

void App::look(double now) {
  if (now < next_look_ || !shared_) return;
  // Limits the checks to one per watch_interval_seconds.
  next_look_ = now + settings_.watch_interval_seconds;
  // A tree that outlived its stop by a whole interval does not listen: it is killed.
  if (stalled_) {
    shared_->child.kill();
    return;
  }
  // The watch is given the number of lines seen, a signature of the output folder and the engine's
  // process activity.
  const WatchState state = watch_->observe(now, line_count_, folder_signature(output_),
                                           process_activity(shared_->child.pid()));
  if (state == WatchState::stalled && !stalled_) {
    // The tree is asked to stop once; if it is still running at the next look, it is killed.
    stalled_ = true;
    stop_process_tree(shared_->child);
  }
}

void App::end_run(double now) {
  running_ = false;
  // child_finished_ is set only after the reader pushed its end marker, so the join does not wait
  // on further output.
  reader_.join();
  return_code_ = shared_->child.wait().exit_status;
  const double total = now - started_;
  // A film counts only when the "Movie:" line was seen and gave a path.
  if (progress_.stage == RunStage::finished && progress_.movie) {
    film_ = fs::path(*progress_.movie);
    final_status_ = "Your film is ready.\nSaved in " + short_path(film_->parent_path(), 33);
    if (!progress_.unsupported.empty()) {
      final_status_ += "\n" + describe_unsupported(progress_.unsupported);
    }
    final_percent_ = "100%   ·   " + elapsed_text(total);
  } else {
    // A stall takes precedence, then the engine's own failure line, then a crash.
    if (stalled_) {
      progress_.fail(FailureCode::STALLED);
    } else if (progress_.failure) {
      progress_.fail();
    } else {
      progress_.fail(FailureCode::CRASHED);
    }
    final_percent_ = elapsed_text(total);
  }
  save_statistics(total);
}

void App::save_statistics(double total_seconds) {
  RunFacts facts;
  facts.return_code = return_code_;
  facts.failure = progress_.failure;
  facts.watch = watch_->summary();
  facts.total_seconds = total_seconds;
  // Each stage lasts until the next one starts, the last until the end of the run; repeated stages
  // add up: analysing at 10 s, choosing at 40, analysing at 50 and cutting at 60 give analysing 40
  // s.
  for (std::size_t i = 0; i < stage_starts_.size(); ++i) {
    const double end =
        i + 1 < stage_starts_.size() ? stage_starts_[i + 1].second : started_ + total_seconds;
    const std::string name(run_stage_name(stage_starts_[i].first));
    const double seconds = end - stage_starts_[i].second;
    const auto same = std::find_if(facts.stage_seconds.begin(), facts.stage_seconds.end(),
                                   [&](const auto& entry) { return entry.first == name; });
    if (same == facts.stage_seconds.end()) {
      facts.stage_seconds.emplace_back(name, seconds);
    } else {
      same->second += seconds;
    }
  }
  facts.unsupported = progress_.unsupported;
  facts.tracks_given = tracks_given_;
  JsonStyle style = JSON_ASCII_DOCUMENT;
  // Written as an ASCII document without a final newline.
  style.final_newline = false;
  try {
    write_json_file(output_ / "run_stats.json", run_statistics(facts, output_), style);
  } catch (const std::exception&) {
    // The run's result on screen stands without its statistics.
  }
}

void App::quit() {
  // With quitting_ set, poll reads nothing more, so a closed app writes no result or statistics
  // for the run.
  quitting_ = true;
  // Only a child still running is asked to stop.
  if (running_ && !child_finished_) stop_process_tree(shared_->child);
}

std::string App::status_text() const {
  // Once a run has ended, its result text replaces the progress message.
  if (!running_ && !final_status_.empty()) return final_status_;
  std::string text = progress_.message;
  // Added while the watch reports the run as busy.
  if (running_ && watch_state() == WatchState::busy) {
    text += "\nStill working: a large file is taking a while.";
  }
  return text;
}

std::string App::percent_text() const {
  if (!running_) return final_percent_;
  // Truncated, not rounded: a fraction of 0.998 shows as 99%.
  const auto percent = static_cast<long long>(progress_.fraction * 100);
  return std::to_string(percent) + "%   ·   " + elapsed_text(seconds_now() - started_);
}

}  // namespace cinevola
