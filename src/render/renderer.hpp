#pragma once

// The render stage: every planned clip made into a segment on a pool of threads, the ending and
// credits cards, the join, the music under the film's own sound, and the film's final check.

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json_io.hpp"
#include "base/media_tools.hpp"
#include "music/music_playlist.hpp"
#include "render/segments.hpp"
#include "settings/memory_map.hpp"
#include "settings/movie_plan.hpp"
#include "settings/parameter_manifest.hpp"

namespace cinevola {

inline constexpr long long HEAVY_LONG_EDGE = 3800;
inline constexpr double HEAVY_JOB_GB = 5.0;

// What the render can be refused for before its first clip, so that no run fails for it once
// its clips are rendered: something other than a regular file at the film's, the report's or
// (with keep segments) a kept segment's path, a missing track, or a credits file that cannot be
// read. Returns the tracks' credit lines.
std::vector<std::string> prepare_render(
    const std::filesystem::path& output_path,
    const std::optional<std::vector<std::filesystem::path>>& tracks, bool keep_segments);

// What the render stands on besides its documents: the media tools it runs and the manifest
// that holds the plan's render values to their settings' ranges.
struct RenderContext {
  const MediaTools& tools;
  const Manifest& manifest;
};

// Renders the film and writes "{stem}_render_report.json" beside it; returns the film's path.
std::filesystem::path render_movie(const RenderContext& context,
                                   const std::filesystem::path& memory_map_path,
                                   const std::filesystem::path& plan_path,
                                   const std::filesystem::path& output_path,
                                   const std::optional<std::vector<std::filesystem::path>>& tracks,
                                   bool keep_segments = false, bool draft = false,
                                   bool restart = false);

// An expression in t that is gains[i] from starts[i] on, ramped linearly over `ramp` seconds
// centred on each change (a jump without a ramp).
std::string gain_expression(const std::vector<double>& gains, const std::vector<double>& starts,
                            double ramp);

// One element of the film (a clip or a card) on the gain timeline.
struct GainStep {
  double seconds = 0.0;
  double original = 1.0;  // level of the film's own sound
  double music = 1.0;     // level of the music under it
};

// The "-filter_complex" text that mixes the playlist (inputs 1 and on) under the joined film's
// own sound (input 0).
std::string music_mix_graph(const std::vector<PlaylistEntry>& playlist,
                            const std::vector<GainStep>& steps, double length, double ramp,
                            double music_volume);

// Plan positions of the clips in the order their jobs start: heavy sources first, then the
// longest clips, plan order between equals.
std::vector<std::size_t> job_order(const std::vector<PlanClip>& clips, const AssetIndex& assets);

// Each clip's cue for a single photo: the photos counted in plan order, each with the focus of
// its scene in the memory map (the centre where the scene has none).
std::vector<PhotoCue> photo_cues(const std::vector<PlanClip>& clips,
                                 const MemoryMap& memory_map);

// The chapter names of the story template, or none when it has no name or cannot be loaded.
std::optional<std::vector<std::string>> template_chapters(const std::optional<std::string>& name);

// The segment jobs' threads: workers, encoder threads per job and heavy slots.
struct Parallelism {
  int workers = 1;
  int threads = 1;
  int heavy_slots = 1;
  int cores = 2;
};
Parallelism parallelism(long long parallel_segments, unsigned cores, double memory_gb);
// The encoder threads of a job started when `jobs_left` jobs (itself included) have not started:
// cores / workers while every worker has a job, more once fewer jobs than workers remain, so
// that the last jobs keep every core busy.
int encoder_threads(const Parallelism& parallel, std::size_t jobs_left);

}  // namespace cinevola
