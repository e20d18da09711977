/*
 * Runs the mapper's probe and analysis pass over a list of footage files, backed by AnalysisCache.
 * probe_and_analyse computes each file's cache key, takes or makes probe records and chooses the
 * videos and photos that still need analysis. It then runs them either in this process or across a
 * pool of worker processes, storing each result in the cache as it arrives and saving the cache at
 * the end. On the worker side, analysis_worker_main reads the config, its thread share and the
 * model paths once, then answers video and photo jobs. Footage holds the per-file state, and all
 * its vectors are indexed like the input files.
 */
#include "mapping/analysis_scheduler.hpp"

#include <algorithm>
#include <opencv2/core.hpp>
#include <system_error>
#include <thread>

#include "base/data_folder.hpp"
#include "base/failure.hpp"
#include "base/files.hpp"
#include "base/json_paths.hpp"
#include "base/output.hpp"
#include "base/text.hpp"
#include "base/worker_pool.hpp"
#include "mapping/media_types.hpp"
#include "mapping/tail_scanner.hpp"
#include "mapping/video_pass.hpp"
#include "models/model_store.hpp"

namespace cinevola {
namespace {

// Used only when settings.workers is 0, to cap the automatic count.
constexpr int MAX_AUTOMATIC_WORKERS = 4;
// An entry with a problem is not finished, so a video that fell back to this text is analysed
// again on the next run.
constexpr std::string_view ANALYSIS_FAILED_PROBLEM = "Analysis failed; using the full clip. ";

int logical_processors() {
  const unsigned count = std::thread::hardware_concurrency();
  // hardware_concurrency returns 0 when the count is unknown; 2 is assumed then.
  return count == 0 ? 2 : static_cast<int>(count);
}

bool frame_signals_on(const AnalyserSwitches& analysers) {
  // Photos are analysed only when one of these is on, and load_scorer builds an analyser when one
  // of these or audio is on.
  return analysers.beauty || analysers.faces || analysers.concepts;
}

// An analysis layer that needs downloaded models.
struct ModelLayer {
  const char* name;         // as in mapper.NAME.enabled
  const char* description;  // for people
  // A member pointer, so prefetch_models can both read and switch off the layer in the settings
  // and in the caller's asked_for.
  bool AnalyserSwitches::*enabled;
};

constexpr ModelLayer MODEL_LAYERS[] = {
    {"faces", "face analysis", &AnalyserSwitches::faces},
    {"concepts", "concept tags", &AnalyserSwitches::concepts},
    {"audio", "the sound timeline", &AnalyserSwitches::audio},
};

std::vector<std::string> models_of(const ModelLayer& layer, const MapperSettings& settings) {
  const std::string name = layer.name;
  if (name == "faces") {
    if (settings.faces.recognise) return {"yunet", "sface"};
    return {"yunet"};
  }
  if (name == "concepts") return {"clip_vision", "clip_text", "clip_tokenizer"};
  // Any name other than faces and concepts gets the audio models, which matches the third entry of
  // MODEL_LAYERS.
  return {"yamnet", "yamnet_classes"};
}

Json ranges_json(const std::vector<SceneRange>& ranges) {
  Json list = Json::array();
  // Each range becomes a pair, e.g. [[0.0, 4.2], [4.2, 9.0]].
  for (const SceneRange& range : ranges) list.push_back(Json::array({range.start, range.end}));
  return list;
}

Json video_job(const std::filesystem::path& path, const ProbeRecord& probe,
               const MapperSettings& settings, FrameAnalyzer* analyser) {
  // The analyser may be null when no analyser is on; audio is then left null.
  VideoPassResult pass = analyse_video(path, probe, settings, analyser);
  Json audio = nullptr;
  if (analyser && analyser->audio() && probe.has_audio) {
    if (std::optional<std::vector<SoundRow>> rows = analyser->audio()->analyse(path)) {
      audio = std::move(*rows);
    }
  }
  Json tail = nullptr;
  // A probe without a duration scans the tail as if the duration were 0.0.
  if (settings.tail.enabled) {
    tail = scan_tail(path, probe.duration_seconds.value_or(0.0), probe.display_width,
                     probe.display_height, settings.tail,
                     pass.tail_keyframes ? &*pass.tail_keyframes : nullptr)
               .to_json();
  }
  Json frames = Json::array();
  for (Json& frame : pass.frames) frames.push_back(std::move(frame));
  // These five fields are the video entry that AnalysisCache::find checks and finished reads the
  // problem from.
  return {{"ranges", ranges_json(pass.ranges)},
          {"frames", std::move(frames)},
          {"problem", pass.problem ? Json(*pass.problem) : Json()},
          {"audio", std::move(audio)},
          {"tail", std::move(tail)}};
}

Json video_fallback(const ProbeRecord& probe, const std::string& error) {
  // One range over the whole clip, e.g. a 12.5 s probe gives [[0.0, 12.5]]; a probe without a
  // duration gives [[0.0, 0.0]].
  return {{"ranges", Json::array({Json::array({0.0, probe.duration_seconds.value_or(0.0)})})},
          {"frames", Json::array()},
          {"problem", std::string(ANALYSIS_FAILED_PROBLEM) + error},
          {"audio", nullptr},
          {"tail", nullptr}};
}

std::optional<Json> photo_job(const std::filesystem::path& path,
                              std::optional<long long> stored_width, const MapperSettings& settings,
                              FrameAnalyzer& analyser) {
  const std::optional<cv::Mat> photo =
      analyser.load_photo(path, settings.analysis_width, stored_width);
  // A photo that cannot be loaded yields none, which is cached as null so it is not decoded again.
  if (!photo) return std::nullopt;
  return analyser.analyse_photo(*photo);
}

class ProgressCounter {
 public:
  explicit ProgressCounter(std::size_t total) : total_(total) {}
  void analysed(const std::filesystem::path& file) {
    // Prints e.g. "[3/10] Analysed a.mp4"; every file in the work is counted, including a video
    // skipped for a failed probe.
    print_line("[" + std::to_string(++done_) + "/" + std::to_string(total_) + "] Analysed " +
               printable(file.filename().string()));
  }

 private:
  std::size_t total_;
  std::size_t done_ = 0;
};

struct Work {
  // Both lists hold indices into Footage's files.
  std::vector<std::size_t> videos;  // those not probed yet are probed in their job
  std::vector<std::size_t> photos;
  std::size_t total() const { return videos.size() + photos.size(); }
};

// What one run knows of its files, filled in as probes and analyses come in.
struct Footage {
  const std::vector<std::filesystem::path>& files;
  // A file with an empty key is never stored in the cache and never analysed as a video.
  std::vector<std::string> keys;  // empty for a file that cannot be examined
  std::vector<std::optional<ProbeOutcome>> probes;
  PhotoResults photos;

  void set_probe(std::size_t index, ProbeOutcome outcome, AnalysisCache& cache) {
    if (!keys[index].empty()) cache.store_probe(keys[index], outcome);
    probes[index] = std::move(outcome);
  }
  // The video's probe record, probing it here when its job did not.
  const ProbeRecord* video_probe(std::size_t index, AnalysisCache& cache) {
    // A failed probe is stored too, and gives no record.
    if (!probes[index]) set_probe(index, probe_file(files[index]), cache);
    return probes[index]->record ? &*probes[index]->record : nullptr;
  }
  void store_photo(std::size_t index, std::optional<Json> frame, AnalysisCache& cache) {
    if (!keys[index].empty()) cache.store_photo(keys[index], frame);
    photos[index] = std::move(frame);
  }
};

std::vector<std::string> cache_keys(const std::vector<std::filesystem::path>& files,
                                    const std::string& fingerprint) {
  // A key that cannot be made leaves an empty string in its place, so the keys stay aligned with
  // the files.
  std::vector<std::string> keys;
  for (const std::filesystem::path& file : files) {
    try {
      keys.push_back(video_cache_key(file, fingerprint));
    } catch (const std::filesystem::filesystem_error&) {
      keys.emplace_back();
    }
  }
  return keys;
}

bool analysis_wanted(const Footage& footage, std::size_t index, AnalysisCache& cache) {
  // A video with a key is wanted unless the cache holds a usable analysis without a problem.
  return !footage.keys[index].empty() && is_video_file(footage.files[index]) &&
         !cache.finished(footage.keys[index]);
}

// Takes the probe records the cache holds and probes every other file, except the videos still to
// be analysed that have never failed a probe: their jobs probe them.
void probe_before_analysis(Footage& footage, AnalysisCache& cache) {
  std::vector<std::size_t> unknown;
  for (std::size_t index = 0; index < footage.files.size(); ++index) {
    const std::string& key = footage.keys[index];
    // A file with a usable cached record takes it; a damaged one is dropped by cache.probe and
    // falls through here.
    if (std::optional<ProbeRecord> record = key.empty() ? std::nullopt : cache.probe(key)) {
      footage.probes[index] = ProbeOutcome{std::move(record), {}};
    } else if (!analysis_wanted(footage, index, cache) || cache.probe_failed(key)) {
      unknown.push_back(index);
    }
  }
  std::vector<std::filesystem::path> unknown_files;
  for (std::size_t index : unknown) unknown_files.push_back(footage.files[index]);
  // Outcomes come back in the order of unknown_files, so outcomes[i] belongs to unknown[i].
  std::vector<ProbeOutcome> outcomes = probe_all(unknown_files);
  for (std::size_t i = 0; i < unknown.size(); ++i) {
    footage.set_probe(unknown[i], std::move(outcomes[i]), cache);
  }
  print_line("Probed " + std::to_string(footage.files.size()) + " files");
}

// The videos and photos to analyse; photos whose analysis the cache holds take it from there.
Work choose_work(Footage& footage, const MapperSettings& settings, AnalysisCache& cache) {
  Work work;
  const bool photos_wanted = frame_signals_on(settings.analysers);
  for (std::size_t index = 0; index < footage.files.size(); ++index) {
    const std::optional<ProbeOutcome>& probe = footage.probes[index];
    if (is_video_file(footage.files[index])) {
      // A video is queued when its probe has not run yet (its job probes it) or succeeded; one
      // whose probe failed is skipped.
      if (analysis_wanted(footage, index, cache) && (!probe || probe->record)) {
        work.videos.push_back(index);
      }
    } else if (photos_wanted && probe->record) {
      const std::string& key = footage.keys[index];
      if (const Json* cached = key.empty() ? nullptr : cache.photo(key)) {
        // A cached null means the photo could not be decoded before; it stays none here.
        footage.photos[index] = cached->is_null() ? std::nullopt : std::optional<Json>(*cached);
      } else {
        work.photos.push_back(index);
      }
    }
  }
  return work;
}

void analyse_in_process(const Work& work, Footage& footage, const MapperSettings& settings,
                        const ModelFiles& models, AnalysisCache& cache) {
  // Photos are queued only when a frame signal is on, and then this analyser is non-null, so the
  // photo loop can dereference it.
  const std::unique_ptr<FrameAnalyzer> analyser = load_scorer(settings, models, std::nullopt);
  ProgressCounter progress(work.total());
  // A failing file costs only itself, as it does on the workers; storing the results may
  // still stop the stage.
  for (std::size_t index : work.videos) {
    const std::filesystem::path& file = footage.files[index];
    // A video whose probe fails now is stored as a failed probe and gets no analysis entry.
    if (const ProbeRecord* probe = footage.video_probe(index, cache)) {
      Json entry;
      try {
        entry = video_job(file, *probe, settings, analyser.get());
      } catch (const std::exception& error) {
        entry = video_fallback(*probe, error.what());
      }
      cache.store(footage.keys[index], std::move(entry));
    }
    progress.analysed(file);
    cache.save_if_due();
  }
  for (std::size_t index : work.photos) {
    const std::filesystem::path& file = footage.files[index];
    try {
      footage.store_photo(
          index, photo_job(file, footage.probes[index]->record->width, settings, *analyser), cache);
    } catch (const std::exception&) {
      // The failed photo is not cached, so it is tried again on the next run.
      footage.photos[index] = std::nullopt;
    }
    progress.analysed(file);
    // Called after every file, so the journal keeps up to about the last second of work if the run
    // stops.
    cache.save_if_due();
  }
}

Json optional_width(const std::optional<long long>& width) {
  return width ? Json(*width) : Json();
}

std::vector<Json> worker_jobs(const Work& work, const Footage& footage) {
  std::vector<Json> jobs;
  for (std::size_t index : work.videos) {
    const std::optional<ProbeOutcome>& probe = footage.probes[index];
    // Videos come before photos, so job index j is video j when j is below the video count. A
    // queued video's outcome, when present, has a record, as choose_work skips failed probes; a
    // null probe tells the worker to probe.
    jobs.push_back({{"kind", "video"},
                    {"path", footage.files[index].string()},
                    {"probe", probe ? probe->record->to_json() : Json()}});
  }
  for (std::size_t index : work.photos) {
    jobs.push_back({{"kind", "photo"},
                    {"path", footage.files[index].string()},
                    {"stored_width", optional_width(footage.probes[index]->record->width)}});
  }
  return jobs;
}

// A video job's answer: the probe it made, and the analysis unless the file proved unusable.
void take_video_outcome(std::size_t index, JobOutcome outcome, Footage& footage,
                        AnalysisCache& cache) {
  // The worker's probe failed: it is stored as failed and no analysis is stored, so the next run
  // probes the file first.
  if (outcome.result && outcome.result->contains("probe_error")) {
    footage.set_probe(index, {std::nullopt, outcome.result->at("probe_error").get<std::string>()},
                      cache);
    return;
  }
  // The worker's own probe is adopted only when the engine had none.
  if (outcome.result && !footage.probes[index]) {
    footage.set_probe(index, {ProbeRecord::from_json(outcome.result->at("probe")), {}}, cache);
  }
  // With no result at all the worker failed, and video_probe probes here if no probe exists yet; a
  // failed probe stores nothing more.
  const ProbeRecord* probe = footage.video_probe(index, cache);
  if (!probe) return;
  cache.store(footage.keys[index], outcome.result ? std::move(outcome.result->at("analysis"))
                                                  : video_fallback(*probe, outcome.error));
}

// The largest videos first, so that no long video is left to run alone at the end while the
// other workers idle; files of one size keep their order.
Work largest_videos_first(Work work, const Footage& footage) {
  // A size that cannot be read stays 0, so that video sorts last.
  std::vector<std::uintmax_t> sizes(footage.files.size(), 0);
  for (std::size_t index : work.videos) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(footage.files[index], error);
    if (!error) sizes[index] = size;
  }
  std::stable_sort(work.videos.begin(), work.videos.end(),
                   [&](std::size_t a, std::size_t b) { return sizes[a] > sizes[b]; });
  return work;
}

void analyse_in_workers(const Work& submitted, int workers, Footage& footage, const Json& config,
                        const ModelFiles& models, AnalysisCache& cache,
                        const std::filesystem::path& executable) {
  const Work work = largest_videos_first(submitted, footage);
  print_line("Analysing " + std::to_string(work.total()) + " files with " +
             std::to_string(workers) + " parallel workers");

  WorkerPoolOptions options;
  options.executable = executable.empty() ? this_program().main_executable : executable;
  options.worker_arguments = {std::string(ANALYSIS_WORKER_ARGUMENT)};
  Json model_files = Json::object();
  for (const auto& [name, file] : models) model_files[name] = file.string();
  options.setup = {{"config", config},
                   {"threads", std::max(1, logical_processors() / workers)},
                   {"models", std::move(model_files)}};
  options.workers = workers;

  ProgressCounter progress(work.total());
  run_worker_pool(options, worker_jobs(work, footage), [&](std::size_t job, JobOutcome outcome) {
    const bool is_video = job < work.videos.size();
    // Example: with 3 videos, job 4 is work.photos[1].
    const std::size_t index = is_video ? work.videos[job] : work.photos[job - work.videos.size()];
    if (is_video) {
      take_video_outcome(index, std::move(outcome), footage, cache);
    } else if (outcome.result) {
      footage.store_photo(
          index, outcome.result->is_null() ? std::nullopt : std::optional<Json>(*outcome.result),
          cache);
    } else {
      // A photo whose worker failed is left uncached and is tried again next run.
      footage.photos[index] = std::nullopt;
    }
    progress.analysed(footage.files[index]);
    cache.save_if_due();
  });
}

// A worker's video job: the probe when the engine has none, then the analysis.
Json probed_video_job(const Json& job, const MapperSettings& settings, FrameAnalyzer* analyser) {
  const std::filesystem::path path = job.at("path").get<std::string>();
  // The engine sends a null probe for a video it left for the job to probe.
  ProbeOutcome probe = job.at("probe").is_null()
                           ? probe_file(path)
                           : ProbeOutcome{ProbeRecord::from_json(job.at("probe")), {}};
  // The engine's take_video_outcome reads "probe_error", or else "probe" and "analysis".
  if (!probe.record) return {{"probe_error", probe.error}};
  return {{"probe", probe.record->to_json()},
          {"analysis", video_job(path, *probe.record, settings, analyser)}};
}

}  // namespace

int analysis_workers(const MapperSettings& settings, std::size_t total, int cores) {
  long long workers = settings.workers;
  // A worker's keyframe decode and photo decode each keep about one core busy, and its
  // analysis mostly runs while FFmpeg decodes ahead: one worker per core, within the memory cap.
  if (workers == 0) workers = std::max(1, std::min(MAX_AUTOMATIC_WORKERS, cores));
  // The count never exceeds the number of files, e.g. 4 workers for 2 files gives 2; the caller
  // analyses in this process when the result is 1 or less.
  return static_cast<int>(std::min<long long>(workers, static_cast<long long>(total)));
}

ModelFiles prefetch_models(MapperSettings& settings, Json& config, const ModelAccess& access) {
  const auto locate =
      access.locate ? access.locate : [](const std::string& name) { return model_path(name); };
  ModelFiles files;
  for (const ModelLayer& layer : MODEL_LAYERS) {
    if (!(settings.analysers.*layer.enabled)) continue;
    try {
      ModelFiles layer_files;
      for (const std::string& model : models_of(layer, settings))
        layer_files[model] = locate(model);
      // The layer's models are merged only after all of them are found, so a layer missing one
      // adds none; merge keeps a name already present.
      files.merge(layer_files);
    } catch (const EngineFailure& failure) {
      // Only a missing model for a layer that was not explicitly asked for is forgiven; every
      // other failure stops the stage.
      if (failure.code() != FailureCode::MODEL_UNAVAILABLE || access.asked_for.*layer.enabled) {
        throw;
      }
      print_line("Mapping without " + std::string(layer.description) + ": " + failure.what());
      settings.analysers.*layer.enabled = false;
      // The config is switched off as well, as workers build their settings from it and must agree
      // with the engine.
      set_path(config, std::string("mapper.") + layer.name + ".enabled", false);
    }
  }
  return files;
}

std::unique_ptr<FrameAnalyzer> load_scorer(const MapperSettings& settings, const ModelFiles& models,
                                           std::optional<int> thread_count) {
  // Null when no frame signal and no audio is on; callers then skip photos and sound.
  if (!frame_signals_on(settings.analysers) && !settings.analysers.audio) return nullptr;
  try {
    return std::make_unique<FrameAnalyzer>(frame_analysis_settings(settings), models, thread_count);
  } catch (const cv::Exception& error) {
    // An OpenCV failure while loading becomes a TOOL_MISSING engine failure with a hint.
    throw EngineFailure(FailureCode::TOOL_MISSING,
                        std::string("The frame analysis libraries could not be loaded (") +
                            error.what() + "); map without them with --no-beauty");
  }
}

FootageAnalysis probe_and_analyse(const std::vector<std::filesystem::path>& files,
                                  const MapperSettings& settings, const Json& config,
                                  const ModelFiles& models, AnalysisCache& cache,
                                  const std::filesystem::path& worker_executable) {
  Footage footage{files,
                  cache_keys(files, cache.fingerprint()),
                  std::vector<std::optional<ProbeOutcome>>(files.size()),
                  {}};
  // The order matters: choose_work reads the probes set here, and the analysis fills in the probes
  // it leaves unset.
  probe_before_analysis(footage, cache);
  const Work work = choose_work(footage, settings, cache);
  if (work.total() > 0) {
    const int workers = analysis_workers(settings, work.total(), logical_processors());
    if (workers <= 1) {
      analyse_in_process(work, footage, settings, models, cache);
    } else {
      analyse_in_workers(work, workers, footage, config, models, cache, worker_executable);
    }
  }
  // Saved even when there was no work, as probes stored above may have changed the cache.
  cache.save();
  FootageAnalysis result{{}, std::move(footage.photos)};
  // By here every file has a probe outcome, from the cache, the batch probe, a job or video_probe.
  for (std::optional<ProbeOutcome>& probe : footage.probes)
    result.probes.push_back(std::move(*probe));
  return result;
}

int analysis_worker_main(int channel) {
  MapperSettings settings;
  std::unique_ptr<FrameAnalyzer> analyser;
  // The setup callback runs once per worker; settings and analyser live outside it so the job
  // handler can use them for every job.
  return serve_worker_jobs(channel, [&](const Json& setup) -> JobHandler {
    settings = read_mapper_settings(setup.at("config"));
    const int threads = setup.at("threads").get<int>();
    ModelFiles models;
    for (const auto& [name, file] : setup.at("models").items()) {
      models[name] = file.get<std::string>();
    }
    // Limits OpenCV to this worker's share of the processors.
    cv::setNumThreads(threads);
    analyser = load_scorer(settings, models, threads);
    return [&](const Json& job) -> Json {
      if (job.at("kind") == "video") return probed_video_job(job, settings, analyser.get());
      const std::filesystem::path path = job.at("path").get<std::string>();
      // Without an analyser a photo job answers null, which the engine caches as an undecodable
      // photo.
      if (!analyser) return nullptr;
      const Json& stored_width = job.at("stored_width");
      const std::optional<Json> record = photo_job(
          path,
          stored_width.is_null() ? std::nullopt
                                 : std::optional<long long>(stored_width.get<long long>()),
          settings, *analyser);
      return record ? *record : Json();
    };
  });
}

}  // namespace cinevola
