#include "mapping/analysis_scheduler.hpp"

#include <sys/stat.h>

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
#include "settings/contracts.hpp"

namespace cinevola {
namespace {

constexpr int MAX_AUTOMATIC_WORKERS = 4;
constexpr std::string_view ANALYSIS_FAILED_PROBLEM = "Analysis failed; using the full clip. ";

// The fingerprint's form: sorted keys, ", " and ": ", non-ASCII escaped.
constexpr JsonStyle FINGERPRINT_STYLE{-1, ", ", ": ", true, true, false};
// The cache file: one line, ", " and ": ", non-ASCII escaped.
constexpr JsonStyle CACHE_STYLE{-1, ", ", ": ", true, false, false};

// Why the entry cannot be used, or nothing when it can.
std::optional<std::string> cache_entry_fault(const Json& entry) {
  try {
    contracts::check_cache_entry(entry);
  } catch (const contracts::ContractError& error) {
    return error.what();
  }
  return std::nullopt;
}

// The video's path within a cache key "vN|PATH|SIZE|MTIME_NS|FINGERPRINT".
std::string video_of_key(const std::string& key) {
  const std::size_t first = key.find('|');
  const std::size_t last = first == std::string::npos ? first : key.find('|', first + 1);
  return last == std::string::npos ? key : key.substr(first + 1, last - first - 1);
}

int logical_processors() {
  const unsigned count = std::thread::hardware_concurrency();
  return count == 0 ? 2 : static_cast<int>(count);
}

bool frame_signals_on(const AnalyserSwitches& analysers) {
  return analysers.beauty || analysers.faces || analysers.concepts;
}

// An analysis layer that needs downloaded models.
struct ModelLayer {
  const char* name;         // as in mapper.NAME.enabled
  const char* description;  // for people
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
  return {"yamnet", "yamnet_classes"};
}

Json ranges_json(const std::vector<SceneRange>& ranges) {
  Json list = Json::array();
  for (const SceneRange& range : ranges) list.push_back(Json::array({range.start, range.end}));
  return list;
}

Json video_job(const std::filesystem::path& path, const ProbeRecord& probe,
               const MapperSettings& settings, FrameAnalyzer* analyser) {
  VideoPassResult pass = analyse_video(path, probe, settings, analyser);
  Json audio = nullptr;
  if (analyser && analyser->audio() && probe.has_audio) {
    if (std::optional<std::vector<SoundRow>> rows = analyser->audio()->analyse(path)) {
      audio = std::move(*rows);
    }
  }
  Json tail = nullptr;
  if (settings.tail.enabled) {
    tail = scan_tail(path, probe.duration_seconds.value_or(0.0), probe.display_width,
                     probe.display_height, settings.tail,
                     pass.tail_keyframes ? &*pass.tail_keyframes : nullptr)
               .to_json();
  }
  Json frames = Json::array();
  for (Json& frame : pass.frames) frames.push_back(std::move(frame));
  return {{"ranges", ranges_json(pass.ranges)},
          {"frames", std::move(frames)},
          {"problem", pass.problem ? Json(*pass.problem) : Json()},
          {"audio", std::move(audio)},
          {"tail", std::move(tail)}};
}

Json video_fallback(const ProbeRecord& probe, const std::string& error) {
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
  if (!photo) return std::nullopt;
  return analyser.analyse_frame(*photo);
}

class ProgressCounter {
 public:
  explicit ProgressCounter(std::size_t total) : total_(total) {}
  void analysed(const std::filesystem::path& file) {
    print_line("[" + std::to_string(++done_) + "/" + std::to_string(total_) + "] Analysed " +
               printable(file.filename().string()));
  }

 private:
  std::size_t total_;
  std::size_t done_ = 0;
};

struct Work {
  std::vector<std::size_t> videos;
  std::vector<std::size_t> photos;
  std::size_t total() const { return videos.size() + photos.size(); }
};

void analyse_in_process(const Work& work, const std::vector<std::filesystem::path>& files,
                        const std::vector<const ProbeRecord*>& probes,
                        const MapperSettings& settings, const ModelFiles& models,
                        AnalysisCache& cache, PhotoResults& photos) {
  const std::unique_ptr<FrameAnalyzer> analyser = load_scorer(settings, models, std::nullopt);
  ProgressCounter progress(work.total());
  // A failing file costs only itself, as it does on the workers; storing the results may
  // still stop the stage.
  for (std::size_t index : work.videos) {
    Json entry;
    try {
      entry = video_job(files[index], *probes[index], settings, analyser.get());
    } catch (const std::exception& error) {
      entry = video_fallback(*probes[index], error.what());
    }
    cache.store(video_cache_key(files[index], cache.fingerprint()), std::move(entry));
    progress.analysed(files[index]);
  }
  for (std::size_t index : work.photos) {
    try {
      photos[index] = photo_job(files[index], probes[index]->width, settings, *analyser);
    } catch (const std::exception&) {
      photos[index] = std::nullopt;
    }
    progress.analysed(files[index]);
  }
}

void analyse_in_workers(const Work& work, int workers,
                        const std::vector<std::filesystem::path>& files,
                        const std::vector<const ProbeRecord*>& probes,
                        const MapperSettings& settings, const Json& config,
                        const ModelFiles& models, AnalysisCache& cache, PhotoResults& photos,
                        const std::filesystem::path& executable) {
  print_line("Analysing " + std::to_string(work.total()) + " files with " +
             std::to_string(workers) + " parallel workers");

  std::vector<std::size_t> file_of_job;
  std::vector<Json> jobs;
  for (std::size_t index : work.videos) {
    file_of_job.push_back(index);
    jobs.push_back(
        {{"kind", "video"}, {"path", files[index].string()}, {"probe", probes[index]->to_json()}});
  }
  for (std::size_t index : work.photos) {
    file_of_job.push_back(index);
    jobs.push_back({{"kind", "photo"},
                    {"path", files[index].string()},
                    {"stored_width", probes[index]->width ? Json(*probes[index]->width) : Json()}});
  }

  WorkerPoolOptions options;
  options.executable = executable.empty() ? program_folder() / "cinevola" : executable;
  options.worker_arguments = {std::string(ANALYSIS_WORKER_ARGUMENT)};
  Json model_files = Json::object();
  for (const auto& [name, file] : models) model_files[name] = file.string();
  options.setup = {{"config", config},
                   {"threads", std::max(1, logical_processors() / workers)},
                   {"models", std::move(model_files)}};
  options.workers = workers;

  ProgressCounter progress(work.total());
  run_worker_pool(options, jobs, [&](std::size_t job, JobOutcome outcome) {
    const std::size_t index = file_of_job[job];
    if (job < work.videos.size()) {
      cache.store(video_cache_key(files[index], cache.fingerprint()),
                  outcome.result ? std::move(*outcome.result)
                                 : video_fallback(*probes[index], outcome.error));
    } else if (outcome.result && !outcome.result->is_null()) {
      photos[index] = std::move(*outcome.result);
    } else {
      photos[index] = std::nullopt;
    }
    progress.analysed(files[index]);
  });
}

}  // namespace

std::string analysis_fingerprint(const Json& config) {
  Json mapper = config.at("mapper");
  for (const char* key : {"people", "workers", "matching"}) mapper.erase(key);
  return to_json_text(mapper, FINGERPRINT_STYLE);
}

std::string video_cache_key(const std::filesystem::path& file, const std::string& fingerprint) {
  const std::filesystem::path resolved = std::filesystem::canonical(file);
  struct stat status {};
  if (::stat(resolved.c_str(), &status) != 0) {
    throw std::filesystem::filesystem_error("cannot examine file", resolved,
                                            std::error_code(errno, std::generic_category()));
  }
  const long long mtime_ns =
      static_cast<long long>(status.st_mtim.tv_sec) * 1000000000LL + status.st_mtim.tv_nsec;
  return "v" + std::to_string(ANALYSIS_VERSION) + "|" + resolved.string() + "|" +
         std::to_string(status.st_size) + "|" + std::to_string(mtime_ns) + "|" + fingerprint;
}

AnalysisCache::AnalysisCache(std::filesystem::path file, std::string fingerprint)
    : file_(std::move(file)), fingerprint_(std::move(fingerprint)), entries_(Json::object()) {
  try {
    Json stored = read_json_file(file_);
    if (stored.is_object()) entries_ = std::move(stored);
  } catch (const InvalidValue&) {
    // A broken cache is an empty one.
  } catch (const std::system_error&) {
    // So is a missing or unreadable one.
  }
}

const Json* AnalysisCache::find(const std::string& key) {
  const auto found = entries_.find(key);
  if (found == entries_.end()) return nullptr;
  if (const std::optional<std::string> fault = cache_entry_fault(found.value())) {
    print_line("Analysis cache: dropped the damaged entry of " + printable(video_of_key(key)) +
               ": " + printable(*fault));
    entries_.erase(found);
    return nullptr;
  }
  return &found.value();
}

bool AnalysisCache::finished(const std::string& key) {
  const Json* entry = find(key);
  if (!entry) return false;
  const Json& problem =
      entry->contains("problem") ? (*entry)["problem"] : entry->value("warning", Json());
  return problem.is_null();
}

void AnalysisCache::store(const std::string& key, Json entry) {
  entries_[key] = std::move(entry);
  std::filesystem::create_directories(file_.parent_path());
  write_json_file(file_, entries_, CACHE_STYLE);
}

int analysis_workers(const MapperSettings& settings, std::size_t total, int cores) {
  long long workers = settings.workers;
  if (workers == 0) workers = std::max(1, std::min(MAX_AUTOMATIC_WORKERS, cores / 2));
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
      files.merge(layer_files);
    } catch (const EngineFailure& failure) {
      if (failure.code() != FailureCode::MODEL_UNAVAILABLE || access.asked_for.*layer.enabled) {
        throw;
      }
      print_line("Mapping without " + std::string(layer.description) + ": " + failure.what());
      settings.analysers.*layer.enabled = false;
      set_path(config, std::string("mapper.") + layer.name + ".enabled", false);
    }
  }
  return files;
}

std::unique_ptr<FrameAnalyzer> load_scorer(const MapperSettings& settings, const ModelFiles& models,
                                           std::optional<int> thread_count) {
  if (!frame_signals_on(settings.analysers) && !settings.analysers.audio) return nullptr;
  try {
    return std::make_unique<FrameAnalyzer>(frame_analysis_settings(settings), models, thread_count);
  } catch (const cv::Exception& error) {
    throw EngineFailure(FailureCode::TOOL_MISSING,
                        std::string("The frame analysis libraries could not be loaded (") +
                            error.what() + "); map without them with --no-beauty");
  }
}

PhotoResults analyse_all(const std::vector<std::filesystem::path>& files,
                         const std::vector<const ProbeRecord*>& probes,
                         const MapperSettings& settings, const Json& config,
                         const ModelFiles& models, AnalysisCache& cache,
                         const std::filesystem::path& worker_executable) {
  Work work;
  const bool photos_wanted = frame_signals_on(settings.analysers);
  for (std::size_t index = 0; index < files.size(); ++index) {
    if (!probes[index]) continue;
    if (is_video_file(files[index])) {
      if (!cache.finished(video_cache_key(files[index], cache.fingerprint()))) {
        work.videos.push_back(index);
      }
    } else if (photos_wanted) {
      work.photos.push_back(index);
    }
  }
  PhotoResults photos;
  if (work.total() == 0) return photos;
  const int workers = analysis_workers(settings, work.total(), logical_processors());
  if (workers <= 1) {
    analyse_in_process(work, files, probes, settings, models, cache, photos);
  } else {
    analyse_in_workers(work, workers, files, probes, settings, config, models, cache, photos,
                       worker_executable);
  }
  return photos;
}

int analysis_worker_main(int channel) {
  MapperSettings settings;
  std::unique_ptr<FrameAnalyzer> analyser;
  return serve_worker_jobs(channel, [&](const Json& setup) -> JobHandler {
    settings = read_mapper_settings(setup.at("config"));
    const int threads = setup.at("threads").get<int>();
    ModelFiles models;
    for (const auto& [name, file] : setup.at("models").items()) {
      models[name] = file.get<std::string>();
    }
    cv::setNumThreads(threads);
    analyser = load_scorer(settings, models, threads);
    return [&](const Json& job) -> Json {
      const std::filesystem::path path = job.at("path").get<std::string>();
      if (job.at("kind") == "video") {
        return video_job(path, ProbeRecord::from_json(job.at("probe")), settings, analyser.get());
      }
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
