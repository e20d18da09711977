#pragma once

// Which files the map stage analyses, on how many worker processes, and the analysis cache
// that lets a second map of unchanged footage decode no video again.

#include <chrono>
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
#include "mapping/footage_probe.hpp"
#include "mapping/mapper_settings.hpp"

namespace cinevola {

inline constexpr int ANALYSIS_VERSION = 6;

// The mapper settings that shape analysis results, as sorted one-line JSON: the people,
// worker and matching settings are left out, as they do not change what a video yields.
std::string analysis_fingerprint(const Json& config);

// "v4|PATH|SIZE|MTIME_NS|FINGERPRINT": any change of the file or of the settings misses. Videos
// and photos are keyed alike.
std::string video_cache_key(const std::filesystem::path& file, const std::string& fingerprint);

// The cache file "analysis_cache.json": one entry per file, holding its probe record and its
// analysis (a video's ranges, frames, problem, sound and tail, or a photo's frame record). Read
// once (anything unreadable counts as empty). New entries are appended to a journal beside it at
// most once a second, so an interrupted map keeps what it did, and the file is rewritten whole
// once, at the end.
inline constexpr std::chrono::milliseconds CACHE_JOURNAL_INTERVAL{1000};

class AnalysisCache {
 public:
  AnalysisCache(std::filesystem::path file, std::string fingerprint,
                std::chrono::milliseconds journal_interval = CACHE_JOURNAL_INTERVAL);
  const std::string& fingerprint() const { return fingerprint_; }
  // The video analysis under the key, or none when the file has not been analysed. A damaged
  // entry is dropped with a printed note, so that its video is analysed again.
  const Json* find(const std::string& key);
  // Whether the key has a usable video analysis without a problem. A video whose analysis met a
  // problem (a read error, a crashed worker) is analysed again on the next run: the problem may
  // be gone.
  bool finished(const std::string& key);
  // The file's stored probe record; none when absent. A damaged one is dropped with a printed
  // note, so that the file is probed again.
  std::optional<ProbeRecord> probe(const std::string& key);
  // Whether the file's last probe failed. Such a file is probed again on every run, as it may
  // have been mended, but before the analysis starts, so that one still broken costs only its
  // probe.
  bool probe_failed(const std::string& key) const;
  // A photo's stored analysis: its frame record, or null when it could not be decoded; none when
  // the photo has not been analysed.
  const Json* photo(const std::string& key) const;

  // A video's analysis; the entry's probe record is kept.
  void store(const std::string& key, Json analysis);
  void store_probe(const std::string& key, const ProbeOutcome& outcome);
  void store_photo(const std::string& key, const std::optional<Json>& frame);

  // Appends what changed to the journal when the last append is a second old.
  void save_if_due();
  // Rewrites the whole file when anything changed, and removes the journal.
  void save();

 private:
  void replay_journal();
  Json& entry(const std::string& key);
  void append_to_journal();

  std::filesystem::path file_;
  std::filesystem::path journal_;
  std::string fingerprint_;
  std::chrono::milliseconds journal_interval_;
  Json entries_;
  std::vector<std::string> unjournaled_;        // keys changed since the last append
  std::map<std::string, std::string> written_;  // entries as last appended, unchanged since
  bool changed_ = false;                        // since the file was read
  std::chrono::steady_clock::time_point last_append_;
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

// Each file's probe outcome and each analysed photo's frame record.
struct FootageAnalysis {
  std::vector<ProbeOutcome> probes;
  PhotoResults photos;
};

// Probes the sorted media files and analyses every usable video without a finished cache entry
// and, when a frame signal is on, every usable photo without one; prints "Probed N files" once
// the files that are not analysed are probed. A video to analyse is probed in its own job, so
// its pass starts as soon as its own probe is done. Afterwards every usable video has a cache
// entry and the cache file is written. Worker processes are copies of `worker_executable` and
// read their settings from `config`, the configuration `settings` were read from.
FootageAnalysis probe_and_analyse(const std::vector<std::filesystem::path>& files,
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
