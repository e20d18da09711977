/*
 * Renders a film from a memory map and a plan. The inputs are read through their contracts and
 * validated again. A pool of worker threads renders each clip into a segment file in a resume
 * folder, cards for the ending and the credits follow, and one FFmpeg run joins all parts with the
 * music mixed under the film's own sound. The joined file is checked inside the resume folder
 * before it is renamed onto the output path, and the report built along the way is written beside
 * it. The resume folder survives a failure, so finished segments are reused, and is removed only
 * after success.
 */
#include "render/renderer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <mutex>
#include <numeric>
#include <semaphore>
#include <thread>

#include "base/failure.hpp"
#include "base/files.hpp"
#include "base/json_io.hpp"
#include "base/numbers.hpp"
#include "base/output.hpp"
#include "base/render_outputs.hpp"
#include "base/text.hpp"
#include "mapping/ids.hpp"
#include "music/music_playlist.hpp"
#include "music/story_template.hpp"
#include "planner/validator.hpp"
#include "render/cards.hpp"
#include "render/grades.hpp"
#include "render/output_checks.hpp"
#include "render/render_profile.hpp"
#include "render/segment_filters.hpp"
#include "render/segments.hpp"
#include "settings/contracts.hpp"
#include "settings/memory_map.hpp"
#include "settings/movie_plan.hpp"

namespace cinevola {
namespace {

using Clock = std::chrono::steady_clock;

// Text lines shown for `seconds`. The default font size of 42 is the end card's; credit pages use
// 30.
struct Card {
  std::vector<std::string> lines;
  double seconds = 0.0;
  int font_size = 42;
};

const std::string& first_source_id(const PlanClip& clip) {
  // A photo group is named by its first member's asset so that the progress line can show a
  // filename. A group without members falls back to the clip's own asset id.
  if (clip.media_type == ClipMedia::PHOTO_GROUP && clip.members && !clip.members->empty()) {
    return clip.members->front().asset_id;
  }
  return clip.asset_id;
}

bool is_heavy(const PlanClip& clip, const AssetIndex& assets) {
  // Only video clips can be heavy. An unknown asset, or one with no recorded size, counts as light
  // because missing sizes read as 0.
  if (clip.media_type != ClipMedia::VIDEO) return false;
  const auto asset = assets.find(clip.asset_id);
  if (asset == assets.end()) return false;
  return std::max(asset->second.width.value_or(0), asset->second.height.value_or(0)) >=
         HEAVY_LONG_EDGE;
}

// Runs the segment jobs on the pool: heavy ones first, then the longest; a failure lets the
// running jobs end and starts no new one.
class SegmentPool {
 public:
  // The pool keeps references to the clips, assets, cues, film and profile, so these must outlive
  // run(). The semaphore starts with one permit per heavy slot.
  SegmentPool(const MediaTools& tools, const std::vector<PlanClip>& clips, const AssetIndex& assets,
              const std::vector<PhotoCue>& photo_cues, const FilmStyle& film,
              const RenderProfile& profile, const Parallelism& parallel,
              const std::filesystem::path& resume_folder)
      : tools_(tools),
        clips_(clips),
        assets_(assets),
        photo_cues_(photo_cues),
        film_(film),
        profile_(profile),
        parallel_(parallel),
        resume_folder_(resume_folder),
        heavy_slots_(parallel.heavy_slots) {}

  std::vector<SegmentRecord> run() {
    // order_ maps a position in the job order to a clip index. results_ and errors_ are indexed by
    // position, and each slot is written by exactly one worker.
    order_ = job_order(clips_, assets_);
    results_.assign(order_.size(), std::nullopt);
    errors_.assign(order_.size(), nullptr);
    // No more threads start than there are jobs. With no clips no thread starts and run returns an
    // empty list.
    const std::size_t thread_count =
        std::min<std::size_t>(static_cast<std::size_t>(parallel_.workers), order_.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < thread_count; ++i) threads.emplace_back([this] { work(); });
    // Every worker is joined before results_ and errors_ are read, so all writes to them are
    // complete.
    for (std::thread& thread : threads) thread.join();

    // Jobs never started follow every started one in submission order, so the first failure
    // met here is reached before any missing result.
    std::vector<std::optional<SegmentRecord>> by_clip(order_.size());
    for (std::size_t i = 0; i < order_.size(); ++i) {
      if (errors_[i]) std::rethrow_exception(errors_[i]);
      // Results go back to their clip's place, so the records come out in plan order whatever
      // order the jobs ran in.
      by_clip[order_[i]] = std::move(results_[i]);
    }
    std::vector<SegmentRecord> records;
    for (std::optional<SegmentRecord>& record : by_clip) records.push_back(std::move(*record));
    return records;
  }

 private:
  void work() {
    // stopped_ is read before each new job is taken. After a failure no new job starts, while jobs
    // already running finish.
    while (!stopped_) {
      // The atomic increment hands each position to exactly one worker.
      const std::size_t position = next_++;
      if (position >= order_.size()) return;
      try {
        results_[position] =
            render_one(order_[position], encoder_threads(parallel_, order_.size() - position));
        // Progress is reported only after the segment rendered and passed its check.
        report_done(order_[position], results_[position]->cached);
      } catch (...) {
        // Several workers may fail. Each stores its own error, and run rethrows the one earliest
        // in job order.
        errors_[position] = std::current_exception();
        stopped_ = true;
      }
    }
  }

  SegmentRecord render_one(std::size_t index, int threads) {
    const PlanClip& clip = clips_[index];
    if (clip.media_type == ClipMedia::PHOTO_GROUP) {
      return render_photo_group(tools_, clip, assets_, film_, profile_, threads, resume_folder_);
    }
    const MapAsset& asset = assets_.at(clip.asset_id);
    if (!is_heavy(clip, assets_)) {
      // Light jobs receive the clip's photo cue; the call for heavy jobs omits it.
      return render_segment(tools_, colours_, clip, asset, film_, profile_, resume_folder_, index,
                            threads, photo_cues_[index]);
    }
    // A heavy job waits for a permit. The permit is released on success and on failure alike, so a
    // failed job cannot hold a slot and stall the other heavy jobs.
    heavy_slots_.acquire();
    try {
      SegmentRecord record = render_segment(tools_, colours_, clip, asset, film_, profile_,
                                            resume_folder_, index, threads);
      heavy_slots_.release();
      return record;
    } catch (...) {
      heavy_slots_.release();
      throw;
    }
  }

  void report_done(std::size_t index, bool cached) {
    const auto asset = assets_.find(first_source_id(clips_[index]));
    const std::string filename = asset == assets_.end() ? std::string() : asset->second.filename;
    // The lock keeps the counter and the printed lines of different workers from interleaving.
    std::lock_guard lock(progress_mutex_);
    ++done_;
    print_line("Rendered and validated " + std::to_string(done_) + "/" +
               std::to_string(order_.size()) + ": " + filename + (cached ? " (resumed)" : ""));
  }

  const MediaTools& tools_;
  const std::vector<PlanClip>& clips_;
  const AssetIndex& assets_;
  const std::vector<PhotoCue>& photo_cues_;
  const FilmStyle& film_;
  const RenderProfile& profile_;
  const Parallelism parallel_;
  const std::filesystem::path resume_folder_;
  // The template argument 64 is only the most permits the semaphore can hold. The real count comes
  // from parallel.heavy_slots.
  std::counting_semaphore<64> heavy_slots_;
  SourceColours colours_;
  std::vector<std::size_t> order_;
  std::vector<std::optional<SegmentRecord>> results_;
  std::vector<std::exception_ptr> errors_;
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> stopped_{false};
  std::mutex progress_mutex_;
  std::size_t done_ = 0;
};

}  // namespace

std::vector<PhotoCue> photo_cues(const std::vector<PlanClip>& clips,
                                 const MemoryMap& memory_map) {
  std::map<std::string, const MapScene*> scenes;
  // Scenes are indexed by id; a later scene with a duplicate id replaces the earlier one.
  for (const MapScene& scene : memory_map.scenes) scenes[scene.id] = &scene;
  std::vector<PhotoCue> cues(clips.size());
  std::size_t ordinal = 0;
  for (std::size_t index = 0; index < clips.size(); ++index) {
    // Only single PHOTO clips get an ordinal, so the cycle of moves follows successive photos. For
    // example, video, photo, group, photo gives the photos ordinals 0 and 1.
    if (clips[index].media_type != ClipMedia::PHOTO) continue;
    cues[index].ordinal = ordinal++;
    const auto scene = scenes.find(clips[index].scene_id);
    // A photo whose scene is not in the map keeps the cue's default focus.
    if (scene != scenes.end()) cues[index].focus = scene_focus(*scene->second);
  }
  return cues;
}

namespace {

// The kept segments go into a folder of their own, never through a link to another one, and
// replace only regular files.
void require_kept_segments_folder(const std::filesystem::path& folder) {
  std::error_code error;
  // symlink_status does not follow links, so a link to a folder is not a directory here and is
  // refused. A folder that does not exist yet passes and is created later.
  const std::filesystem::file_status status = std::filesystem::symlink_status(folder, error);
  if (!std::filesystem::exists(status)) return;
  if (!std::filesystem::is_directory(status)) {
    throw std::filesystem::filesystem_error(
        "refusing to keep segments in something that is not a folder (a link, device or file)",
        folder, std::make_error_code(std::errc::operation_not_permitted));
  }
  for (const std::filesystem::directory_entry& entry :
       std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    // Only files named like kept segments are checked, since only those get overwritten.
    if (name.starts_with("segment-") && name.ends_with(".mp4")) {
      require_replaceable_file(entry.path());
    }
  }
}

void copy_kept_segments(const std::vector<std::filesystem::path>& files,
                        const std::filesystem::path& folder) {
  // The folder is checked before create_directories, so nothing is created in a refused place.
  require_kept_segments_folder(folder);
  std::filesystem::create_directories(folder);
  for (std::size_t i = 0; i < files.size(); ++i) {
    // Names are padded to three digits, so the 12th part is segment-011.mp4 and the names sort in
    // film order.
    const std::filesystem::path copy = folder / fmt::format("segment-{:03d}.mp4", i);
    require_replaceable_file(copy);
    std::filesystem::copy_file(files[i], copy, std::filesystem::copy_options::overwrite_existing);
    // Each copy takes its source's modification time.
    std::filesystem::last_write_time(copy, std::filesystem::last_write_time(files[i]));
  }
}

}  // namespace

std::vector<std::size_t> job_order(const std::vector<PlanClip>& clips, const AssetIndex& assets) {
  std::vector<std::size_t> order(clips.size());
  std::iota(order.begin(), order.end(), 0);
  // stable_sort puts heavy jobs before light ones, then longer before shorter, and keeps plan
  // order on ties. For example, light 4 s, light 9 s and heavy 6 s run as heavy 6, light 9, light
  // 4.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const bool heavy_a = is_heavy(clips[a], assets);
    const bool heavy_b = is_heavy(clips[b], assets);
    if (heavy_a != heavy_b) return heavy_a;
    return clips[a].duration_seconds > clips[b].duration_seconds;
  });
  return order;
}

std::string music_mix_graph(const std::vector<PlaylistEntry>& playlist,
                            const std::vector<GainStep>& steps, double length, double ramp,
                            double music_volume) {
  // Each step starts where the steps before it end. For example, steps of 5, 3 and 4 s start at 0,
  // 5 and 8.
  std::vector<double> starts;
  std::vector<double> original;
  std::vector<double> music;
  double position = 0.0;
  for (const GainStep& step : steps) {
    starts.push_back(position);
    original.push_back(step.original);
    music.push_back(step.music);
    position += step.seconds;
  }
  std::vector<std::string> chain;
  // Input 0 is the joined film and the tracks are inputs 1 to n, matching the order in
  // sound_arguments. Each track is cut from its trim point and its timestamps are reset to zero.
  for (std::size_t i = 0; i < playlist.size(); ++i) {
    chain.push_back("[" + std::to_string(i + 1) +
                    ":a]atrim=start=" + format_fixed(playlist[i].trim, 3) +
                    ",asetpts=PTS-STARTPTS[t" + std::to_string(i) + "]");
  }
  std::string running = "[t0]";
  // Tracks are crossfaded in a chain. With three tracks, [t0][t1] gives [x1] and [x1][t2] gives
  // [x2]; with one track, [t0] stays the music.
  for (std::size_t i = 1; i < playlist.size(); ++i) {
    const std::string next = "[x" + std::to_string(i) + "]";
    chain.push_back(running + "[t" + std::to_string(i) + "]acrossfade=d=" +
                    format_number(MUSIC_CROSSFADE_SECONDS) + ":c1=tri:c2=tri" + next);
    running = next;
  }
  // level=0: the limiter's automatic level would lift the whole mix back to full scale.
  return "[0:a]volume='" + gain_expression(original, starts, ramp) + "':eval=frame[original];" +
         join(chain, ";") + ";" + running + "atrim=duration=" + format_number(length) +
         ",volume='" + format_number(music_volume) + "*(" + gain_expression(music, starts, ramp) +
         ")':eval=frame,afade=t=out:st=" + format_fixed(std::max(0.0, length - 3.0), 2) +
         ":d=3[music];[original][music]amix=inputs=2:duration=first:normalize=0,"
         "alimiter=limit=0.95:level=0[a]";
}

std::string gain_expression(const std::vector<double>& gains, const std::vector<double>& starts,
                            double ramp) {
  // Empty gains give unity gain.
  if (gains.empty()) return "1.000";
  std::string expression = format_fixed(gains[0], 3);
  // The expression is the first gain plus one term for each change. For example, gains 1.0 then
  // 0.3 with starts 0 and 4 give 1.000+(-0.700*...).
  for (std::size_t i = 1; i < gains.size(); ++i) {
    const double step = gains[i] - gains[i - 1];
    // Changes smaller than 1e-06 add no term.
    if (std::abs(step) < 1e-06) continue;
    std::string term = format_fixed(step, 3) + "*";
    if (ramp > 0) {
      // The ramp is centred on the step's start. A start of 4 with ramp 1 gives
      // clip((t-3.500)/1.000,0,1), rising from t = 3.5 to t = 4.5.
      term += "clip((t-" + format_fixed(starts[i] - ramp / 2.0, 3) + ")/" + format_fixed(ramp, 3) +
              ",0,1)";
    } else {
      // Without a ramp the gain jumps at the step's start.
      term += "gte(t," + format_fixed(starts[i], 3) + ")";
    }
    expression += "+(" + term + ")";
  }
  return expression;
}

std::optional<std::vector<std::string>> template_chapters(const std::optional<std::string>& name) {
  // No template, or one that cannot be loaded or read, gives nullopt, and the plan is then
  // validated without chapter names.
  if (!name || name->empty()) return std::nullopt;
  try {
    return chapter_names(load_template(*name));
  } catch (const InvalidValue&) {
    return std::nullopt;
  } catch (const std::filesystem::filesystem_error&) {
    return std::nullopt;
  }
}

Parallelism parallelism(long long parallel_segments, unsigned cores, double memory_gb) {
  // hardware_concurrency returns 0 when it cannot tell; 2 processors are assumed then.
  const int processors = cores == 0 ? 2 : static_cast<int>(cores);
  Parallelism result;
  // An explicit parallel_segments wins. Otherwise 8 processors give min(4, 4) = 4 workers and 2
  // processors give 1.
  result.workers = parallel_segments > 0 ? static_cast<int>(parallel_segments)
                                         : std::max(1, std::min(4, processors / 2));
  // The threads each worker gets when all workers run. For example, 8 processors and 4 workers
  // give 2.
  result.threads = std::max(1, processors / result.workers);
  result.cores = processors;
  // The number of heavy jobs allowed at once is bounded by memory, and is at least 1 and at most
  // the number of workers.
  result.heavy_slots =
      std::max(1, std::min(result.workers, static_cast<int>(std::floor(memory_gb / HEAVY_JOB_GB))));
  return result;
}

int encoder_threads(const Parallelism& parallel, std::size_t jobs_left) {
  // For example, with 8 cores, 4 workers and 2 threads: 10 jobs left counts as 4 running and gives
  // max(2, 8/4) = 2, while the last job gives 8.
  const auto running = static_cast<int>(
      std::clamp<std::size_t>(jobs_left, 1, static_cast<std::size_t>(parallel.workers)));
  return std::max(parallel.threads, parallel.cores / running);
}

std::vector<std::string> prepare_render(
    const std::filesystem::path& output_path,
    const std::optional<std::vector<std::filesystem::path>>& tracks, bool keep_segments) {
  // Every destination and track is checked before any rendering, so a bad path fails at once
  // rather than after the segments are made.
  require_replaceable_file(output_path);
  require_replaceable_file(render_report_path(output_path));
  if (keep_segments) require_kept_segments_folder(kept_segments_folder(output_path));
  if (tracks) {
    for (const std::filesystem::path& track : *tracks) {
      std::error_code error;
      // A track that is missing, not a regular file, or whose status cannot be read is refused.
      if (!std::filesystem::is_regular_file(track, error)) {
        throw EngineFailure(FailureCode::MUSIC_UNUSABLE,
                            "Music file does not exist: " + track.string());
      }
    }
  }
  return music_credits(tracks);
}

namespace {

// The map and the plan as the render reads them: through their contracts, with old ids
// translated, and the plan validated again.
struct RenderInputs {
  MemoryMap memory_map;
  // The map and plan as checked and read, the resolved profile and style, the assets indexed by
  // id, and the plan's clips moved onto whole frames.
  MoviePlan plan;
  RenderProfile profile;
  FilmStyle film;
  AssetIndex assets;
  std::vector<PlanClip> clips;  // on whole frames
};

void validate_plan_again(const MoviePlan& plan, const MemoryMap& memory_map) {
  const std::optional<std::vector<std::string>> chapters =
      template_chapters(plan.story_template.value());
  std::vector<validator::Violation> violations =
      validator::validate_plan(plan, memory_map, nullptr, chapters ? &*chapters : nullptr);
  // All violations are raised together in one PlanInvalid.
  if (!violations.empty()) throw validator::PlanInvalid(std::move(violations));
}

FilmStyle film_style(const MoviePlan& plan) {
  FilmStyle film;
  // The title is the family name and the destination joined by " | ", each with its default when
  // the plan has none.
  film.title = plan.family_name.value_or(DEFAULT_FAMILY_NAME) + " | " +
               plan.destination.value_or(DEFAULT_DESTINATION);
  film.grade = plan.grade.value_or(NO_GRADE);
  // An unknown grade is refused now, not by the first segment.
  grade_filter(film.grade);
  return film;
}

RenderInputs read_render_inputs(const std::filesystem::path& memory_map_path,
                                const std::filesystem::path& plan_path, bool draft,
                                const Manifest& manifest) {
  const Json memory_map =
      contracts::MEMORY_MAP.sanitize(read_json_file(memory_map_path)).document;
  // The alias table built from the sanitized map translates old ids in the plan before the plan's
  // contract sees it.
  const Json plan =
      contracts::PLAN.sanitize(AliasTable::of(memory_map).migrate_plan(read_json_file(plan_path)))
          .document;
  // References between the plan and the map are checked on the sanitized documents, before the
  // typed reading.
  contracts::check_references(plan, memory_map);
  RenderInputs inputs;
  inputs.memory_map = read_memory_map(memory_map);
  inputs.plan = read_movie_plan(plan);
  validate_plan_again(inputs.plan, inputs.memory_map);
  inputs.profile = render_profile_of(inputs.plan, draft, manifest);
  inputs.film = film_style(inputs.plan);
  inputs.assets = index_assets(inputs.memory_map.assets);
  inputs.clips = on_whole_frames(inputs.plan.clips);
  return inputs;
}

// The resume folder, emptied first on a restart.
std::filesystem::path open_resume_folder(const std::filesystem::path& output_path, bool restart) {
  // On a restart this folder is removed with its errors ignored; create_directories below still
  // raises when the folder cannot be made.
  const std::filesystem::path resume_folder = render_work_folder(output_path);
  if (restart) {
    std::error_code ignored;
    std::filesystem::remove_all(resume_folder, ignored);
  }
  // Without a restart the existing contents stay, and finished segments are reused from them.
  std::filesystem::create_directories(resume_folder);
  return resume_folder;
}

// The film's parts in order, segments then cards, with their places on the gain timeline.
struct FilmParts {
  // files, signatures and steps grow together, one entry per part, so index i names the same part
  // in each.
  std::vector<std::filesystem::path> files;
  std::vector<Json> signatures;  // each file's stream signature as its check saw it, or null
  std::vector<GainStep> steps;

  // The sum of the steps' seconds is the film's expected length. For example, clips of 5 and 3 s
  // plus a 3 s end card give 11 s.
  double length() const {
    double length = 0.0;
    for (const GainStep& step : steps) length += step.seconds;
    return length;
  }
};

// One render of the film: the segments, the cards, the join with the music and the film's
// check, each adding its part of the report.
class FilmRender {
 public:
  // FilmRender holds references to objects owned by render_movie. The calls must go in order:
  // render_clips, render_cards, join, then keep_segments, since the first two build the parts the
  // others use.
  FilmRender(const MediaTools& tools, const RenderInputs& inputs,
             const std::filesystem::path& output_path,
             const std::optional<std::vector<std::filesystem::path>>& tracks,
             const Parallelism& parallel, const std::filesystem::path& resume_folder, Json& report)
      : tools_(tools),
        inputs_(inputs),
        output_path_(output_path),
        tracks_(tracks),
        parallel_(parallel),
        resume_folder_(resume_folder),
        report_(report) {}

  void render_clips() {
    const std::vector<PhotoCue> cues = photo_cues(inputs_.clips, inputs_.memory_map);
    SegmentPool pool(tools_, inputs_.clips, inputs_.assets, cues, inputs_.film, inputs_.profile,
                     parallel_, resume_folder_);
    // The records come back in clip order, so record i belongs to clips[i].
    const std::vector<SegmentRecord> records = pool.run();
    for (std::size_t i = 0; i < records.size(); ++i) {
      const PlanClip& clip = inputs_.clips[i];
      const auto asset = inputs_.assets.find(clip.asset_id);
      Json entry = {
          {"scene_id", clip.scene_id},
          {"asset_id", clip.asset_id},
          {"source",
           asset == inputs_.assets.end() ? Json() : Json(asset->second.relative_path)},
          {"start_seconds", clip.start_seconds}};
      const Json record = records[i].to_report_json();
      // Fields of the segment's record replace base fields of the same name.
      for (const auto& [key, value] : record.items()) entry[key] = value;
      report_["segments"].push_back(std::move(entry));
      parts_.files.push_back(records[i].path);
      parts_.signatures.push_back(records[i].check.stream_signature);
      // Each clip adds one gain step with its length and its two gains, which music_mix_graph
      // turns into the volume timeline.
      parts_.steps.push_back({clip.duration_seconds, clip.original_gain, clip.music_gain});
    }
  }

  void render_cards(const std::vector<std::string>& credits) {
    const std::vector<Card> cards = film_cards(credits);
    report_["cards"] = Json::array();
    for (std::size_t i = 0; i < cards.size(); ++i) {
      // Cards have fixed names in the resume folder, card-0.mp4 and onward, after the segments.
      const std::filesystem::path card = resume_folder_ / ("card-" + std::to_string(i) + ".mp4");
      // The pool has ended: each card has every core.
      const CardResult result = render_card(tools_, cards[i].lines, cards[i].seconds, card,
                                            inputs_.profile, encoder_threads(parallel_, 1),
                                            cards[i].font_size);
      report_["cards"].push_back(result.to_json());
      parts_.files.push_back(card);
      parts_.signatures.push_back(result.check.stream_signature);
      // Cards keep both the film's sound and the music at full gain.
      parts_.steps.push_back({cards[i].seconds, 1.0, 1.0});
    }
  }

  // Joins the parts with the music under them into the unfinished film, checks it and moves it
  // into place.
  void join() {
    const double length = parts_.length();
    // The concat list is written and the command built before the run. Building the command may
    // probe parts and read the music playlist.
    const std::vector<std::string> command = join_command(write_concat_list(), length);
    // The film is written inside the resume folder and moved into place only once it passed
    // its check, so a failed or cut-short join never leaves a broken film under its name.
    const ProcessResult joined = tools_.run_to_end({command, resume_folder_});
    if (joined.exit_status != 0) {
      std::error_code ignored;
      // A failed join's partial file is removed; errors from the removal are ignored.
      std::filesystem::remove(unfinished(), ignored);
      throw EngineFailure(ffmpeg_failure(joined.error_output, joined.exit_status),
                          "FFmpeg failed during final audio/video assembly: " +
                              std::string(utf8_tail(trim(joined.error_output), 2000)));
    }
    // The whole film is checked against the summed length and the profile's dimensions, with the
    // checks for a final film.
    report_["movie"] = validate_output(tools_, unfinished(), length, true, inputs_.profile.width,
                                       inputs_.profile.height)
                           .to_json();
    // The output path is checked again just before the rename, as prepare_render checked it before
    // the work.
    require_replaceable_file(output_path_);
    std::filesystem::rename(unfinished(), output_path_);
  }

  void keep_segments() {
    const std::filesystem::path kept = kept_segments_folder(output_path_);
    copy_kept_segments(parts_.files, kept);
    // The report holds the folder's absolute path.
    report_["saved_segments"] = std::filesystem::absolute(kept).string();
  }

 private:
  std::vector<Card> film_cards(const std::vector<std::string>& credits) const {
    const RenderProfile& profile = inputs_.profile;
    std::vector<Card> cards;
    // The end card is made only for a positive length, and shows the plan's ending text or the
    // default one.
    if (profile.end_card_seconds > 0) {
      cards.push_back({{inputs_.plan.ending_text.value_or(DEFAULT_ENDING_TEXT)},
                       profile.end_card_seconds,
                       42});
    }
    // Credit pages are split for the frame's height at font size 30.
    for (std::vector<std::string>& page : card_pages(credits, profile.height, 30)) {
      cards.push_back({std::move(page), profile.credits_seconds, 30});
    }
    return cards;
  }

  std::filesystem::path unfinished() const { return resume_folder_ / output_path_.filename(); }

  // The join runs in the resume folder, where every segment and card lies, and names them
  // from there: the concat list cannot hold every character a folder's name may have.
  std::string write_concat_list() const {
    const std::filesystem::path list = resume_folder_ / "segments.txt";
    std::vector<std::filesystem::path> names;
    for (const std::filesystem::path& file : parts_.files) names.push_back(file.filename());
    write_file_atomic(list, concat_list(names));
    // Only the list's name is returned, to be read relative to the join's working folder.
    return list.filename().string();
  }

  // The pictures are copied when every part was encoded alike, else encoded again.
  std::vector<std::string> picture_arguments() {
    const auto signature_of = [this](std::size_t part) {
      const Json& seen = parts_.signatures[part];
      // A part whose check recorded no signature is probed again through its file.
      return seen.is_null() ? stream_signature(tools_, parts_.files[part]) : seen;
    };
    // The first part's signature is the reference, so at least one part must exist.
    const Json first = signature_of(0);
    bool copy_pictures = true;
    for (std::size_t part = 1; part < parts_.files.size() && copy_pictures; ++part) {
      // The loop stops at the first part whose signature differs.
      copy_pictures = signature_of(part) == first;
    }
    report_["picture_join"] = copy_pictures ? "copy" : "re-encode";
    if (copy_pictures) return {"-c:v", "copy"};
    const RenderProfile& profile = inputs_.profile;
    // A re-encode uses the profile's crf and preset, or 18 and medium when the plan names none.
    return {"-c:v",     "libx264",
            "-preset",  profile.preset_or_default(),
            "-crf",     std::to_string(profile.crf_or_default()),
            "-pix_fmt", "yuv420p",
            "-r",       "30"};
  }

  // The music playlist's inputs and the graph that mixes it under the film's own sound, or the
  // film's own sound alone.
  std::vector<std::string> sound_arguments(double length) const {
    // Without music the film keeps the video and audio of the joined parts.
    if (!tracks_ || tracks_->empty()) return {"-map", "0:v:0", "-map", "0:a:0"};
    const std::vector<PlaylistEntry> playlist = music_playlist(tools_, *tracks_, length);
    std::vector<std::string> arguments;
    for (const PlaylistEntry& entry : playlist) {
      arguments.insert(arguments.end(), {"-i", entry.track.string()});
    }
    const Nullable<PlanMusic>& music = inputs_.plan.music;
    // The ramp comes from the plan's music settings when it has one, else DEFAULT_RAMP_SECONDS.
    const double ramp = music.has_value() && music->ramp_seconds ? double(*music->ramp_seconds)
                                                                 : DEFAULT_RAMP_SECONDS;
    arguments.insert(arguments.end(), {"-filter_complex",
                                       music_mix_graph(playlist, parts_.steps, length, ramp,
                                                       inputs_.profile.music_volume),
                                       "-map", "0:v:0", "-map", "[a]"});
    return arguments;
  }

  std::vector<std::string> join_command(const std::string& list_name, double length) {
    std::vector<std::string> picture = picture_arguments();
    // -safe 0 lets the concat demuxer accept any file name in the list.
    std::vector<std::string> command = {"ffmpeg", "-hide_banner", "-loglevel", "error",
                                        "-y",     "-f",           "concat",    "-safe",
                                        "0",      "-i",           list_name};
    const std::vector<std::string> sound = sound_arguments(length);
    command.insert(command.end(), sound.begin(), sound.end());
    // -t cuts the output to the summed length of the parts.
    command.insert(command.end(), {"-t", format_number(length)});
    command.insert(command.end(), picture.begin(), picture.end());
    // The audio is always encoded as 192k stereo AAC at 48 kHz. +faststart places the index at the
    // file's start, and the film is written to the unfinished path.
    command.insert(command.end(), {"-c:a", "aac", "-b:a", "192k", "-ar", "48000", "-ac", "2",
                                   "-movflags", "+faststart", unfinished().string()});
    return command;
  }

  const MediaTools& tools_;
  const RenderInputs& inputs_;
  const std::filesystem::path& output_path_;
  const std::optional<std::vector<std::filesystem::path>>& tracks_;
  const Parallelism parallel_;
  const std::filesystem::path& resume_folder_;
  Json& report_;
  FilmParts parts_;
};

// The finished render needs its resume folder no more; its report goes beside the film.
void finish_render(const std::filesystem::path& output_path,
                   const std::filesystem::path& resume_folder, const Json& report) {
  std::error_code ignored;
  // The resume folder's removal ignores errors, so a leftover folder does not fail a finished
  // render.
  std::filesystem::remove_all(resume_folder, ignored);
  const std::filesystem::path report_path = render_report_path(output_path);
  // The report is written only after the film is in place.
  write_json_file(report_path, report, JSON_DOCUMENT);
  print_line("Movie: " + output_path.string());
  print_line("Render report: " + report_path.string());
}

}  // namespace

std::filesystem::path render_movie(const RenderContext& context,
                                   const std::filesystem::path& memory_map_path,
                                   const std::filesystem::path& plan_path,
                                   const std::filesystem::path& output_path,
                                   const std::optional<std::vector<std::filesystem::path>>& tracks,
                                   bool keep_segments, bool draft, bool restart) {
  // Inputs are read and validated first, so a bad map or plan fails before any folder is touched.
  const RenderInputs inputs =
      read_render_inputs(memory_map_path, plan_path, draft, context.manifest);
  // The output, report, kept-segments folder and tracks are checked, and the music credits for the
  // cards come back.
  const std::vector<std::string> credits = prepare_render(output_path, tracks, keep_segments);
  const Parallelism parallel = parallelism(
      inputs.profile.parallel_segments, std::thread::hardware_concurrency(), physical_memory_gb());

  std::filesystem::create_directories(output_path.parent_path());
  // The report's skeleton; render_clips fills "segments" and later steps add their own fields.
  Json report = {{"schema_version", 3},
                 {"movie_plan", plan_path.string()},
                 {"draft", draft},
                 {"workers", parallel.workers},
                 {"segments", Json::array()}};
  // The wall time measured here covers clips, cards and the join, but not the copying of kept
  // segments.
  const auto started = Clock::now();
  // The resume folder is opened outside the try, so a failure there does not print the resume
  // message.
  const std::filesystem::path resume_folder = open_resume_folder(output_path, restart);
  try {
    FilmRender film(context.tools, inputs, output_path, tracks, parallel, resume_folder, report);
    film.render_clips();
    film.render_cards(credits);
    film.join();
    report["wall_seconds"] =
        round_to(std::chrono::duration<double>(Clock::now() - started).count(), 1);
    // Kept segments are copied after the join but before finish_render removes the resume folder
    // they are copied from.
    if (keep_segments) film.keep_segments();
  } catch (...) {
    // The message is printed and the exception rethrown; the resume folder stays for the next run.
    print_error_line("Render interrupted; finished clips are kept in " + resume_folder.string() +
                     " and reused when the same render is started again.");
    throw;
  }
  finish_render(output_path, resume_folder, report);
  return output_path;
}

}  // namespace cinevola
