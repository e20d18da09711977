/*
 * Builds and runs the FFmpeg commands for segments that are not a single source clip: black title
 * cards carrying centred lines of text, and groups of photos laid side by side over a blurred copy
 * of the first. card_pages splits the lines into cards that fit both the frame and one filter
 * argument. card_command writes each line to a text file beside the destination and chains one
 * drawtext per line, and render_card runs that command from the destination's folder and checks
 * the output. render_photo_group resolves the member paths and reuses a finished segment from the
 * resume folder when its key matches; otherwise it encodes photo_group_graph to a partial file and
 * finishes it.
 */
#include "render/cards.hpp"

#include <algorithm>
#include <chrono>

#include "base/failure.hpp"
#include "base/files.hpp"
#include "base/numbers.hpp"
#include "base/text.hpp"
#include "render/grades.hpp"
#include "render/segment_filters.hpp"

namespace cinevola {
namespace {

// Silent 48 kHz stereo input, mapped as the audio stream of cards and photo groups so their
// outputs carry sound.
constexpr std::string_view SILENCE = "anullsrc=channel_layout=stereo:sample_rate=48000";

// Keeps the end of the trimmed text, up to `count` as utf8_tail measures it; used to quote the end
// of FFmpeg's error output.
std::string tail_of(std::string_view text, std::size_t count) {
  return std::string(utf8_tail(trim(text), count));
}

// One argument may hold 128 KiB on Linux, and a whole command line 32 767 characters on
// Windows: a card's filter chain stays well inside both.
constexpr std::size_t CARD_CHAIN_BYTES = 16384;
// Room in the chain for the filters after the lines.
constexpr std::size_t CARD_FINISH_BYTES = 512;

// Scales a font size given for a 1080-line frame to the real frame height: size 48 at 720 lines
// gives 48 * 720 / 1080 = 32.
long long card_font_size(int font_size, long long frame_height) {
  return round_to_whole(static_cast<double>(font_size) * static_cast<double>(frame_height) /
                        1080.0);
}

// A line drawn from its text file, named from the card's folder so that the filter stays short
// wherever that folder lies.
std::string line_filter(const std::filesystem::path& line_file, long long size, double offset) {
  // expansion=none makes drawtext print the file's text literally; the offset moves the line from
  // the vertical centre, negative values upward.
  return "drawtext=" + font_option() + ":textfile='" + escape_filter_text(line_file.string()) +
         "':expansion=none:fontcolor=white:fontsize=" + std::to_string(size) +
         ":x=(w-text_w)/2:y=(h-text_h)/2+(" + format_fixed(offset, 1) + ")";
}

}  // namespace

// The check's own record, with the card's lines added under "text".
Json CardResult::to_json() const {
  Json result = check.to_json();
  result["text"] = text;
  return result;
}

std::vector<std::vector<std::string>> card_pages(const std::vector<std::string>& lines,
                                                 long long frame_height, int font_size) {
  const long long size = card_font_size(font_size, frame_height);
  // Lines stand 1.5 line heights apart, with a line's height of room above and below them.
  const std::size_t in_frame =
      static_cast<std::size_t>(std::max(1LL, frame_height * 2 / (size * 3) - 1));
  // The length of a filter for the longest file name and offset expected, plus one for the comma
  // that joins it, bounds every line's filter.
  const std::size_t widest_line =
      line_filter("card-99999999.line99999999.txt", size, -99999999.9).size() + 1;
  const std::size_t in_argument =
      std::max<std::size_t>(1, (CARD_CHAIN_BYTES - CARD_FINISH_BYTES) / widest_line);
  // per_page is at least 1, so the loop always advances; no lines give no pages.
  const std::size_t per_page = std::min(in_frame, in_argument);
  std::vector<std::vector<std::string>> pages;
  for (std::size_t first = 0; first < lines.size(); first += per_page) {
    const std::size_t end = std::min(lines.size(), first + per_page);
    pages.emplace_back(lines.begin() + static_cast<std::ptrdiff_t>(first),
                       lines.begin() + static_cast<std::ptrdiff_t>(end));
  }
  return pages;
}

std::vector<std::string> card_command(const std::vector<std::string>& lines, double seconds,
                                      const std::filesystem::path& destination,
                                      const RenderProfile& profile, int threads, int font_size) {
  const long long size = card_font_size(font_size, profile.height);
  // The fade takes at most 0.6 s and a third of the card: a 1.2 s card fades in over 0.4 s and out
  // from 0.8 s.
  const double fade = std::min(0.6, seconds / 3.0);
  std::vector<std::string> chain;
  const double count = static_cast<double>(lines.size());
  for (std::size_t k = 0; k < lines.size(); ++k) {
    // "card-3.mp4" gives "card-3.line0.txt": the name is relative, so the command only finds it
    // when run from the destination's folder.
    const std::filesystem::path line_file =
        destination.filename().replace_extension(".line" + std::to_string(k) + ".txt");
    write_drawn_text(destination.parent_path() / line_file, lines[k]);
    // The lines are centred as a block: three lines at size 40 sit at offsets -60, 0 and 60.
    const double offset =
        (static_cast<double>(k) - (count - 1.0) / 2.0) * static_cast<double>(size) * 1.5;
    chain.push_back(line_filter(line_file, size, offset));
  }
  chain.push_back("fade=t=in:st=0:d=" + format_fixed(fade, 2));
  chain.push_back("fade=t=out:st=" + format_fixed(seconds - fade, 2) +
                  ":d=" + format_fixed(fade, 2));
  chain.insert(chain.end(), {"setsar=1", "fps=30", "format=yuv420p", std::string(BT709_PARAMS)});

  const std::string length = format_number(seconds);
  // Input 0 is a black frame of the profile's size at 30 fps, and input 1 is endless silence,
  // which the -t before the output cuts to the card's length.
  std::vector<std::string> command = {"ffmpeg",
                                      "-hide_banner",
                                      "-loglevel",
                                      "error",
                                      "-y",
                                      "-f",
                                      "lavfi",
                                      "-i",
                                      "color=c=black:s=" + std::to_string(profile.width) + "x" +
                                          std::to_string(profile.height) + ":r=30:d=" + length,
                                      "-f",
                                      "lavfi",
                                      "-i",
                                      std::string(SILENCE),
                                      "-vf",
                                      join(chain, ","),
                                      "-map",
                                      "0:v:0",
                                      "-map",
                                      "1:a:0",
                                      "-t",
                                      length};
  for (std::string& argument : encode_args(profile, threads))
    command.push_back(std::move(argument));
  command.push_back(destination.string());
  return command;
}

CardResult render_card(const MediaTools& tools, const std::vector<std::string>& lines,
                       double seconds, const std::filesystem::path& destination,
                       const RenderProfile& profile, int threads, int font_size) {
  // Runs in the destination's folder so the relative line file names resolve.
  const ProcessResult result =
      tools.run_to_end({card_command(lines, seconds, destination, profile, threads, font_size),
                        destination.parent_path()});
  if (result.exit_status != 0) {
    throw EngineFailure(
        ffmpeg_failure(result.error_output, result.exit_status),
        "FFmpeg failed while rendering a title card: " + tail_of(result.error_output, 1000));
  }
  return {validate_output(tools, destination, seconds, false, profile.width, profile.height),
          lines};
}

std::vector<std::string> music_credits(
    const std::optional<std::vector<std::filesystem::path>>& tracks) {
  std::vector<std::string> credits;
  // No tracks give no credits.
  if (!tracks) return credits;
  for (const std::filesystem::path& track : *tracks) {
    std::filesystem::path file = track;
    file.replace_extension(".credits.txt");
    std::error_code error;
    // A missing file or one whose status fails reads as not existing and is skipped rather than
    // raised.
    const std::filesystem::file_status status = std::filesystem::status(file, error);
    if (!std::filesystem::exists(status)) continue;
    if (!std::filesystem::is_regular_file(status)) {
      // Reading a pipe would wait for ever.
      throw EngineFailure(
          FailureCode::MUSIC_UNUSABLE,
          "Credits file is not a regular file (a pipe, device or folder): " + file.string());
    }
    const std::string text = read_file(file);
    const std::size_t earlier = credits.size();
    std::size_t position = 0;
    // The `<=` reads a last line that has no newline; after a final newline the empty remainder is
    // skipped.
    while (position <= text.size()) {
      std::size_t end = text.find('\n', position);
      if (end == std::string::npos) end = text.size();
      const std::string line(trim(std::string_view(text).substr(position, end - position)));
      position = end + 1;
      if (line.empty()) continue;
      // Duplicates are looked for only among lines from earlier files, so a line repeated within
      // one file is kept each time, while a line an earlier track already credited is dropped.
      const auto earlier_end = credits.begin() + static_cast<std::ptrdiff_t>(earlier);
      if (std::find(credits.begin(), earlier_end, line) == earlier_end) credits.push_back(line);
    }
  }
  return credits;
}

std::string photo_group_graph(std::size_t count, double duration, const RenderProfile& profile,
                              double fade_in, double fade_out, const std::string& grade) {
  // Each photo's cell is the frame width shared out and rounded down to even: 1920 over 3 gives
  // 640, and over 7 gives 274. A count of zero would divide by zero; render_photo_group rejects
  // groups without members.
  const long long cell = (profile.width / static_cast<long long>(count)) / 2 * 2;
  const std::string width = std::to_string(profile.width);
  const std::string height = std::to_string(profile.height);
  const std::string quarter_width = std::to_string(quarter_size(profile.width));
  const std::string quarter_height = std::to_string(quarter_size(profile.height));
  // Every input is held for all the frames: fps at the end would drop a last frame that ends at
  // the overlay's end of stream, so the output's -t trims the spare one instead.
  const std::string hold =
      "loop=loop=" + std::to_string(round_to_whole(duration * 30.0)) + ":size=1:start=0";
  const std::string colour = scale_colour_options(false);

  std::vector<std::string> parts;
  // The background is the first photo cropped to fill quarter_size's frame, blurred, darkened and
  // desaturated, then scaled up to the full frame and held for the whole segment.
  parts.push_back("[0:v]scale=" + quarter_width + ":" + quarter_height +
                  ":force_original_aspect_ratio=increase:" + colour + ",crop=" + quarter_width +
                  ":" + quarter_height + ",boxblur=6:3,eq=brightness=-0.10:saturation=0.72,scale=" +
                  width + ":" + height + ":flags=bilinear," + hold + "[bg]");
  for (std::size_t i = 0; i < count; ++i) {
    // Each photo fits inside its cell and the frame height less 48 pixels, gains alpha, and fades
    // in 0.3 s after the one before: the third starts at 0.60 s.
    parts.push_back("[" + std::to_string(i) + ":v]scale=" + std::to_string(cell - 48) + ":" +
                    std::to_string(profile.height - 48) +
                    ":force_original_aspect_ratio=decrease:" + colour + ",format=yuva420p," + hold +
                    ",fade=t=in:st=" + format_fixed(0.3 * static_cast<double>(i), 2) +
                    ":d=0.3:alpha=1[p" + std::to_string(i) + "]");
  }
  for (std::size_t i = 0; i < count; ++i) {
    // The overlays chain left to right from the background, each photo centred in its cell at x =
    // i * cell + (cell - w) / 2.
    const std::string previous = i == 0 ? "[bg]" : "[o" + std::to_string(i - 1) + "]";
    parts.push_back(previous + "[p" + std::to_string(i) + "]overlay=x=" +
                    std::to_string(static_cast<long long>(i) * cell) + "+(" + std::to_string(cell) +
                    "-w)/2:y=(H-h)/2:format=auto[o" + std::to_string(i) + "]");
  }
  // The last overlay carries every photo; the grade, colour parameters and fades apply once to the
  // whole frame.
  std::string finish = "[o" + std::to_string(count - 1) + "]setsar=1,fps=30,format=yuv420p";
  if (std::string filter = grade_filter(grade); !filter.empty()) finish += "," + filter;
  finish += ",";
  finish += BT709_PARAMS;
  if (fade_in > 0) finish += ",fade=t=in:st=0:d=" + format_number(fade_in);
  if (fade_out > 0) {
    // The fade-out start is clamped at 0, so a fade longer than the clip starts at the beginning.
    finish += ",fade=t=out:st=" + format_fixed(std::max(0.0, duration - fade_out), 3) +
              ":d=" + format_number(fade_out);
  }
  parts.push_back(finish + "[v]");
  return join(parts, ";");
}

SegmentRecord render_photo_group(const MediaTools& tools, const PlanClip& clip,
                                 const AssetIndex& assets, const FilmStyle& film,
                                 const RenderProfile& profile, int threads,
                                 const std::filesystem::path& resume_folder) {
  const auto started = std::chrono::steady_clock::now();
  const double duration = clip.duration_seconds;
  const double fade_in = clip.fade_in;
  const double fade_out = clip.fade_out;

  std::vector<std::filesystem::path> sources;
  // Members absent count as none; an asset id missing from the index yields an empty path.
  for (const ClipMember& member : clip.members ? *clip.members : std::vector<ClipMember>()) {
    const auto asset = assets.find(member.asset_id);
    sources.emplace_back(asset == assets.end() ? std::string() : asset->second.path);
  }
  if (sources.empty()) {
    throw EngineFailure(FailureCode::PLAN_INVALID, "A photo group has no members");
  }
  if (!(duration > 0.0)) {
    throw EngineFailure(FailureCode::PLAN_INVALID,
                        "Invalid clip duration for a photo group: " + format_number(duration));
  }
  Json identities = Json::array();
  for (const std::filesystem::path& source : sources) {
    require_source(source);
    identities.push_back(source_identity(source));
  }
  const auto profile_value = [](const auto& value) { return value ? Json(*value) : Json(); };
  // The key covers the render version, every source's identity, the length, size, encoder
  // settings, fades and grade, so changing any of them misses a stored segment.
  const std::string key = key_of(Json::array(
      {RENDER_VERSION, "group", identities, duration, profile.width, profile.height,
       profile_value(profile.crf), profile_value(profile.preset), fade_in, fade_out, film.grade}));
  const std::string resolution = "group of " + std::to_string(sources.size());

  const ResumeHit hit = resume_lookup(resume_folder, key);
  // A stored segment is returned with its saved check, marked as resumed and taking no render
  // time.
  if (hit.validation) return {*hit.validation, resolution, true, hit.path, 0.0};

  const std::string length = format_number(duration);
  std::vector<std::string> command = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y"};
  for (const std::filesystem::path& source : sources) {
    // Each photo becomes one image2 input at 30 fps in member order, so the silence that follows
    // is input number sources.size(), mapped below as the audio.
    command.insert(command.end(), {"-f", "image2", "-framerate", "30"});
    const std::vector<std::string> input = literal_input(source.string());
    command.insert(command.end(), input.begin(), input.end());
  }
  command.insert(
      command.end(),
      {"-f", "lavfi", "-t", length, "-i", std::string(SILENCE), "-filter_complex",
       photo_group_graph(sources.size(), duration, profile, fade_in, fade_out, film.grade), "-map",
       "[v]", "-map", std::to_string(sources.size()) + ":a:0", "-t", length});
  for (std::string& argument : encode_args(profile, threads))
    command.push_back(std::move(argument));
  // Encodes to a partial path; finish_segment then receives that file, the final path and the
  // check.
  const std::filesystem::path partial = partial_path(resume_folder, key);
  command.push_back(partial.string());

  const ProcessResult result = tools.run_to_end({std::move(command)});
  if (result.exit_status != 0) {
    throw EngineFailure(ffmpeg_failure(result.error_output, result.exit_status),
                        "FFmpeg failed for a photo group: " + tail_of(result.error_output, 1500));
  }
  const CheckResult check =
      validate_output(tools, partial, duration, false, profile.width, profile.height);
  finish_segment(partial, hit.path, check);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // Wall-clock render time, rounded to a tenth of a second.
  return {check, resolution, false, hit.path, round_to(seconds, 1)};
}

}  // namespace cinevola
