#pragma once

// Which files the map stage analyses and on how many worker processes.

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
#include "mapping/analysis_cache.hpp"
#include "mapping/footage_probe.hpp"
#include "mapping/mapper_settings.hpp"

namespace cinevola {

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
