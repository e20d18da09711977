#pragma once

// The FFmpeg filter texts shared by segments, cards and photo groups: escaping for filter
// graphs, the font, the video filter chain and the encoder arguments that
// make every segment joinable by stream copy.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "render/photo_motion.hpp"
#include "render/render_profile.hpp"

namespace cinevola {

inline constexpr int RENDER_VERSION = 10;
inline constexpr std::string_view BT709_PARAMS =
    "setparams=colorspace=bt709:color_primaries=bt709:color_trc=bt709:range=tv";

// A value made safe to stand between single quotes in a filter graph.
std::string escape_filter_text(std::string_view text);
// The path made absolute with links resolved, then escaped.
std::string escape_filter_path(const std::filesystem::path& path);

// fonts/DejaVuSans.ttf in the program's data folder.
std::filesystem::path font_file();
// The drawtext font option: the font file when it exists, else the family name.
std::string font_option(const std::filesystem::path& font = font_file());

// The text without the characters the font cannot draw (drawtext has no fallback and would draw
// boxes), without control characters other than line feeds and without invalid UTF-8. Without
// the font file the text is kept as it is.
std::string drawable_text(std::string_view text, const std::filesystem::path& font = font_file());
// The font file drawtext draws with: the given file, else what fontconfig gives for the family
// (empty when there is none).
std::filesystem::path drawing_font(const std::filesystem::path& font);
// Writes a text for drawtext's textfile, leaving out what the font cannot draw.
void write_drawn_text(const std::filesystem::path& path, std::string_view text);

// Whether a picture of width x height (0 when unknown), fitted whole into the frame, leaves room
// enough at its sides to be set on a blurred copy of itself.
bool needs_blurred_fill(long long width, long long height, long long frame_width,
                        long long frame_height);

struct VideoFilterRequest {
  // Set whole on a blurred copy of itself (see needs_blurred_fill) rather than between black bars.
  bool blurred_fill = false;
  double duration = 0.0;
  std::optional<std::filesystem::path> title_file;
  long long width = 1920;
  long long height = 1080;
  bool hdr = false;
  // Footage of 720 lines or more without colour tags: FFmpeg would convert it as BT.601.
  bool untagged_hd = false;
  double fade_in = 0.0;
  double fade_out = 0.0;
  std::string grade = "none";
  long long loop_frames = 0;
  // A held photo's slow move across the frame.
  std::optional<PhotoMove> move;
};

struct VideoFilters {
  std::vector<std::string> filters;  // for "-vf", joined with commas (no blurred fill)
  std::optional<std::string> graph;  // complete graph with output "[v]" (blurred fill)
};

VideoFilters video_filters(const VideoFilterRequest& request);

// The output options of every segment and card.
std::vector<std::string> encode_args(const RenderProfile& profile, int threads);

// The cell of a quarter frame, kept even and at least 2 pixels.
long long quarter_size(long long size);

// The options appended to every scale of SDR output.
std::string scale_colour_options(bool untagged_hd);

}  // namespace cinevola
