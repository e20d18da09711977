#include "render/segment_filters.hpp"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <map>
#include <mutex>

#include "base/data_folder.hpp"
#include "base/files.hpp"
#include "base/numbers.hpp"
#include "base/text.hpp"
#include "render/grades.hpp"

namespace cinevola {
namespace {

// HDR footage is shrunk first so that the float tone mapping works on at most 1920 pixels a side.
constexpr std::string_view HDR_CHAIN =
    "scale='min(iw,1920)':'min(ih,1920)':force_original_aspect_ratio=decrease,"
    "zscale=t=linear:npl=100,format=gbrpf32le,zscale=p=bt709,tonemap=tonemap=hable:desat=0,"
    "zscale=t=bt709:m=bt709:r=tv,format=yuv420p";

// A picture within 1 % of the frame's shape (1088 coded lines, a 1918-pixel crop) leaves a few
// pixels at its sides: black there passes for the frame's edge, a blurred sliver looks like a
// smear and costs the whole fill.
constexpr long long FILL_TOLERANCE_PERCENT = 1;

// One face per font file, shared by the render threads under a lock.
class FontCoverage {
 public:
  static FontCoverage& instance() {
    static FontCoverage coverage;
    return coverage;
  }

  bool has_glyph(const std::filesystem::path& font, char32_t code_point) {
    std::lock_guard lock(mutex_);
    FT_Face face = face_of(font);
    return face == nullptr || FT_Get_Char_Index(face, code_point) != 0;
  }

 private:
  FontCoverage() { FT_Init_FreeType(&library_); }
  ~FontCoverage() {
    for (auto& [path, face] : faces_) {
      if (face != nullptr) FT_Done_Face(face);
    }
    FT_Done_FreeType(library_);
  }

  FT_Face face_of(const std::filesystem::path& font) {
    auto found = faces_.find(font.string());
    if (found != faces_.end()) return found->second;
    FT_Face face = nullptr;
    if (FT_New_Face(library_, font.string().c_str(), 0, &face) != 0) face = nullptr;
    faces_.emplace(font.string(), face);
    return face;
  }

  std::mutex mutex_;
  FT_Library library_ = nullptr;
  std::map<std::string, FT_Face> faces_;
};

std::string fades(double duration, double fade_in, double fade_out) {
  std::vector<std::string> parts;
  if (fade_in > 0) parts.push_back("fade=t=in:st=0:d=" + format_number(fade_in));
  if (fade_out > 0) {
    parts.push_back("fade=t=out:st=" + format_fixed(std::max(0.0, duration - fade_out), 3) +
                    ":d=" + format_number(fade_out));
  }
  return join(parts, ",");
}

// Everything after the picture is in the frame: grade, tags, hold, move, fades and title. The
// grade comes before the hold, so a photo is graded once.
std::vector<std::string> finishing_filters(const VideoFilterRequest& request) {
  std::vector<std::string> filters;
  if (std::string grade = grade_filter(request.grade); !grade.empty()) filters.push_back(grade);
  filters.emplace_back(BT709_PARAMS);
  if (request.loop_frames > 1) {
    filters.push_back("loop=loop=" + std::to_string(request.loop_frames - 1) + ":size=1:start=0");
  }
  if (request.move) {
    filters.push_back(
        move_filter(*request.move, request.width, request.height, request.loop_frames));
  }
  if (std::string faded = fades(request.duration, request.fade_in, request.fade_out);
      !faded.empty()) {
    filters.push_back(faded);
  }
  if (request.title_file) {
    // expansion=none: drawtext would otherwise read % sequences and backslashes in the title.
    filters.push_back("drawtext=" + font_option() + ":textfile='" +
                      escape_filter_path(*request.title_file) +
                      "':expansion=none:fontcolor=white:fontsize=42:box=1:boxcolor=black@0.48:"
                      "boxborderw=20:x=(w-text_w)/2:y=h-text_h-64:enable='lt(t,4)'");
  }
  return filters;
}

}  // namespace

std::string escape_filter_text(std::string_view text) {
  std::string escaped;
  for (char c : text) {
    if (c == '\\') {
      escaped += "\\\\";
    } else if (c == ':') {
      escaped += "\\:";
    } else if (c == '\'') {
      escaped += "'\\\\\\''";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

std::string escape_filter_path(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::path resolved = std::filesystem::weakly_canonical(path, error);
  if (error) resolved = std::filesystem::absolute(path);
  // Only the system's own separator is rewritten: on POSIX a backslash is part of a name.
  return escape_filter_text(resolved.generic_string());
}

std::filesystem::path font_file() {
  return data_folder() / "fonts" / "DejaVuSans.ttf";
}

std::string font_option(const std::filesystem::path& font) {
  std::error_code error;
  if (std::filesystem::is_regular_file(font, error)) {
    return "fontfile='" + escape_filter_path(font) + "'";
  }
  return "font='DejaVu Sans'";
}

std::filesystem::path drawing_font(const std::filesystem::path& font) {
  std::error_code error;
  if (std::filesystem::is_regular_file(font, error)) return font;
  // drawtext then asks fontconfig for the family, so the same lookup names the font it draws with.
  static const std::filesystem::path system_font = [] {
    std::filesystem::path found;
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("DejaVu Sans"));
    if (pattern == nullptr) return found;
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcChar8* file = nullptr;
    if (match != nullptr && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
      found = reinterpret_cast<const char*>(file);
    }
    if (match != nullptr) FcPatternDestroy(match);
    FcPatternDestroy(pattern);
    return found;
  }();
  return system_font;
}

std::string drawable_text(std::string_view text, const std::filesystem::path& font) {
  std::error_code error;
  const bool have_font = !font.empty() && std::filesystem::is_regular_file(font, error);
  std::string kept;
  std::size_t position = 0;
  while (position < text.size()) {
    const std::size_t start = position;
    const std::optional<char32_t> code_point = decode_utf8_character(text, position);
    if (!code_point) continue;
    const bool control = *code_point < 0x20 && *code_point != '\n';
    if (control) continue;
    if (*code_point == '\n' || !have_font ||
        FontCoverage::instance().has_glyph(font, *code_point)) {
      kept.append(text.substr(start, position - start));
    }
  }
  return kept;
}

void write_drawn_text(const std::filesystem::path& path, std::string_view text) {
  write_file_atomic(path, drawable_text(text, drawing_font(font_file())));
}

bool needs_blurred_fill(long long width, long long height, long long frame_width,
                        long long frame_height) {
  return width > 0 && height > 0 &&
         width * frame_height * 100 < frame_width * height * (100 - FILL_TOLERANCE_PERCENT);
}

long long quarter_size(long long size) {
  return std::max(2LL, (size / 8) * 2);
}

std::string scale_colour_options(bool untagged_hd) {
  return untagged_hd ? "in_color_matrix=bt709:out_range=tv:out_color_matrix=bt709"
                     : "out_range=tv:out_color_matrix=bt709";
}

VideoFilters video_filters(const VideoFilterRequest& request) {
  const std::string width = std::to_string(request.width);
  const std::string height = std::to_string(request.height);
  const std::string colour = scale_colour_options(request.untagged_hd && !request.hdr);
  VideoFilters result;
  // The frame rate comes first: the frames a 50 or 60 fps source drops are never converted.
  if (!request.blurred_fill) {
    result.filters.emplace_back("fps=30");
    if (request.hdr) result.filters.emplace_back(HDR_CHAIN);
    result.filters.push_back(
        "scale=" + width + ":" + height +
        ":force_original_aspect_ratio=decrease:force_divisible_by=2:" + colour);
    result.filters.push_back("pad=" + width + ":" + height + ":(ow-iw)/2:(oh-ih)/2:color=black");
    result.filters.emplace_back("setsar=1");
    result.filters.emplace_back("format=yuv420p");
    for (std::string& filter : finishing_filters(request)) {
      result.filters.push_back(std::move(filter));
    }
    return result;
  }

  const std::string quarter_width = std::to_string(quarter_size(request.width));
  const std::string quarter_height = std::to_string(quarter_size(request.height));
  // The frame rate is set before the split: after the overlay, fps would drop the last frame,
  // since the overlay ends its stream at that frame's own time.
  std::string graph = "[0:v:0]fps=30,";
  if (request.hdr) graph += std::string(HDR_CHAIN) + ",";
  graph += "split=2[background][foreground];";
  graph += "[background]scale=" + quarter_width + ":" + quarter_height +
           ":force_original_aspect_ratio=increase:" + colour + ",crop=" + quarter_width + ":" +
           quarter_height + ",boxblur=6:3,eq=brightness=-0.10:saturation=0.72,scale=" + width +
           ":" + height + ":flags=bilinear[blurred];";
  graph += "[foreground]scale=" + width + ":" + height +
           ":force_original_aspect_ratio=decrease:" + colour + "[fit];";
  graph += "[blurred][fit]overlay=(W-w)/2:(H-h)/2,setsar=1,format=yuv420p,";
  graph += join(finishing_filters(request), ",");
  graph += "[v]";
  result.graph = std::move(graph);
  return result;
}

std::vector<std::string> encode_args(const RenderProfile& profile, int threads) {
  return {"-r",
          "30",
          "-c:v",
          "libx264",
          "-preset",
          profile.preset_or_default(),
          "-threads",
          std::to_string(threads),
          "-crf",
          std::to_string(profile.crf_or_default()),
          "-pix_fmt",
          "yuv420p",
          "-colorspace",
          "bt709",
          "-color_primaries",
          "bt709",
          "-color_trc",
          "bt709",
          "-color_range",
          "tv",
          "-c:a",
          "aac",
          "-b:a",
          "160k",
          "-ar",
          "48000",
          "-ac",
          "2",
          "-movflags",
          "+faststart"};
}

}  // namespace cinevola
