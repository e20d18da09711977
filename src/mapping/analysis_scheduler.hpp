#pragma once

// Which files the map stage analyses, on how many worker processes, and the analysis cache
// that lets a second map of unchanged footage decode no video again.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analysis/frame_analysis.hpp"
#include "base/json_io.hpp"
#include "mapping/mapper_settings.hpp"
#include "mapping/media_probe.hpp"

namespace cinevola {

inline constexpr int ANALYSIS_VERSION = 4;

// The mapper settings that shape analysis results, as sorted one-line JSON: the people,
// worker and matching settings are left out, as they do not change what a video yields.
std::string analysis_fingerprint(const Json& config);

// "v4|PATH|SIZE|MTIME_NS|FINGERPRINT": any change of the file or of the settings misses.
std::string video_cache_key(const std::filesystem::path& file, const std::string& fingerprint);

// The cache file "analysis_cache.json": read once (anything unreadable counts as empty) and
// rewritten on one line after every stored video, so an interrupted map keeps what it did.
class AnalysisCache {
 public:
  AnalysisCache(std::filesystem::path file, std::string fingerprint);
  const std::string& fingerprint() const { return fingerprint_; }
  // The entry under the key. A damaged entry is dropped with a printed note, so that its video
  // is analysed again.
  const Json* find(const std::string& key);
  // Whether the key has a usable entry without a problem. A video whose analysis met a problem
  // (a read error, a crashed worker) is analysed again on the next run: the problem may be gone.
  bool finished(const std::string& key);
  void store(const std::string& key, Json entry);

 private:
  std::filesystem::path file_;
  std::string fingerprint_;
  Json entries_;
};

// The frame record of every analysed photo by its index in the file list; none for a photo
// that could not be decoded.
using PhotoResults = std::map<std::size_t, std::optional<Json>>;

// Where the analysers' model files come from. `locate` gives the path of a verified copy of a
// model by name (empty: the program's model store, which downloads on first use). `asked_for`
// names the analysis layers that were asked for by name (by a configuration file, a recipe or
// a reference photo): when their models cannot be had, the map stage fails. A layer that is on
// only by default is left out of the map instead, with a printed line, so that a computer
// without a connection still gets its film.
struct ModelAccess {
  std::function<std::filesystem::path(const std::string& name)> locate;
  AnalyserSwitches asked_for;
};

// Makes every model the switched-on layers need present and verified, before any analysis
// starts, so that workers never download at the same time. A layer left out for want of its
// models is switched off in `settings` and in `config`, which the map records.
ModelFiles prefetch_models(MapperSettings& settings, Json& config, const ModelAccess& access);

// Analyses every usable video without a cache entry and, when a frame signal is on, every
// usable photo; `probes` holds each file's record or null when its probe failed. Afterwards
// every usable video has a cache entry. Worker processes are copies of `worker_executable` and
// read their settings from `config`, the configuration `settings` were read from.
PhotoResults analyse_all(const std::vector<std::filesystem::path>& files,
                         const std::vector<const ProbeRecord*>& probes,
                         const MapperSettings& settings, const Json& config,
                         const ModelFiles& models, AnalysisCache& cache,
                         const std::filesystem::path& worker_executable = {});

// The number of worker processes for `total` files on `cores` logical processors.
int analysis_workers(const MapperSettings& settings, std::size_t total, int cores);

// The frame analyser for the settings, or none when every frame and sound signal is off.
std::unique_ptr<FrameAnalyzer> load_scorer(const MapperSettings& settings, const ModelFiles& models,
                                           std::optional<int> thread_count);

// The argument that starts the program as an analysis worker, followed by the channel number.
inline constexpr std::string_view ANALYSIS_WORKER_ARGUMENT = "--analysis-worker";
// A worker process's whole life: set-up, then one job at a time until the pool closes.
int analysis_worker_main(int channel);

}  // namespace cinevola
