#pragma once

// Segments that are not a single source clip: text cards and groups of photos side by side.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json_io.hpp"
#include "base/media_tools.hpp"
#include "render/output_checks.hpp"
#include "render/segments.hpp"

namespace cinevola {

struct CardResult {
  CheckResult check;
  std::vector<std::string> text;

  Json to_json() const;
};

// The lines split over as many cards as they need: each card holds what its frame shows, the
// lines 1.5 line heights apart, and what one FFmpeg argument carries on every system.
std::vector<std::vector<std::string>> card_pages(const std::vector<std::string>& lines,
                                                 long long frame_height, int font_size);

// The FFmpeg command of a card; writes the line files beside the destination. It runs in the
// destination's folder, from which the line files are named.
std::vector<std::string> card_command(const std::vector<std::string>& lines, double seconds,
                                      const std::filesystem::path& destination,
                                      const RenderProfile& profile, int threads, int font_size);

// Encodes the card straight to its destination and checks it.
CardResult render_card(const MediaTools& tools, const std::vector<std::string>& lines,
                       double seconds, const std::filesystem::path& destination,
                       const RenderProfile& profile, int threads, int font_size);

// The credit lines beside the tracks ("song.credits.txt" for "song.mp3"), each once, in track
// order. A credits file that is not a regular file raises EngineFailure "music_unusable".
std::vector<std::string> music_credits(
    const std::optional<std::vector<std::filesystem::path>>& tracks);

// The group's FFmpeg filter graph for `count` photos.
std::string photo_group_graph(std::size_t count, double duration, const RenderProfile& profile,
                              double fade_in, double fade_out, const std::string& grade);

SegmentRecord render_photo_group(const MediaTools& tools, const PlanClip& clip,
                                 const AssetIndex& assets, const FilmStyle& film,
                                 const RenderProfile& profile, int threads,
                                 const std::filesystem::path& resume_folder);

}  // namespace cinevola
