#pragma once

// Music for the beat tests: exact sample buffers as WAV files, and click tracks made by FFmpeg.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/media_tools.hpp"
#include "base/numbers.hpp"

namespace cinevola {

// A mono 32-bit float WAV file at 22050 Hz holding exactly these samples.
inline void write_wav(const std::filesystem::path& path, const std::vector<float>& samples) {
  const auto u32 = [](std::ofstream& out, std::uint32_t value) {
    out.write(reinterpret_cast<const char*>(&value), 4);
  };
  const auto u16 = [](std::ofstream& out, std::uint16_t value) {
    out.write(reinterpret_cast<const char*>(&value), 2);
  };
  constexpr std::uint32_t RATE = 22050;
  const auto data_bytes = static_cast<std::uint32_t>(samples.size() * 4);
  std::ofstream out(path, std::ios::binary);
  out.write("RIFF", 4);
  u32(out, 36 + data_bytes);
  out.write("WAVEfmt ", 8);
  u32(out, 16);
  u16(out, 3);  // IEEE float
  u16(out, 1);
  u32(out, RATE);
  u32(out, RATE * 4);
  u16(out, 4);
  u16(out, 32);
  out.write("data", 4);
  u32(out, data_bytes);
  out.write(reinterpret_cast<const char*>(samples.data()), data_bytes);
}

struct ClickTrack {
  std::filesystem::path path;
  std::vector<double> clicks;  // onset of every click, seconds
};

// Short 1.5 kHz clicks at `bpm` after `intro_seconds` of faint noise, `seconds` long in all.
inline ClickTrack make_click_track(const std::filesystem::path& path, double bpm,
                                   double intro_seconds, double seconds) {
  const double period = 60.0 / bpm;
  const std::string intro = format_number(intro_seconds);
  const std::string phase = "mod(t-" + intro + "," + format_number(period) + ")";
  const std::string expression = "if(gte(t," + intro + "),0.8*sin(2*PI*1500*t)*exp(-160*" + phase +
                                 ")*lt(" + phase + ",0.04),0.002*(2*random(0)-1))";
  SystemMediaTools().run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                          "aevalsrc=exprs='" + expression + "':s=22050:d=" + format_number(seconds),
                          "-c:a", "pcm_s16le", path.string()},
                         FailureCode::MUSIC_UNUSABLE);
  ClickTrack track{path, {}};
  for (double click = intro_seconds; click < seconds - 0.05; click += period) {
    track.clicks.push_back(click);
  }
  return track;
}

// The share of `wanted` times that have a time of `found` within `tolerance` seconds.
inline double matched_share(const std::vector<double>& wanted, const std::vector<double>& found,
                            double tolerance) {
  if (wanted.empty()) return 0.0;
  std::size_t matched = 0;
  for (double time : wanted) {
    for (double candidate : found) {
      if (std::abs(candidate - time) <= tolerance) {
        ++matched;
        break;
      }
    }
  }
  return static_cast<double>(matched) / static_cast<double>(wanted.size());
}

}  // namespace cinevola
