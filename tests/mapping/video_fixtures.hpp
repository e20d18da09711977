#pragma once

// Small generated videos for the analysis pass and the tail scanner: lavfi sources joined with
// hard cuts, encoded with a keyframe every 2 seconds so that every cut on an even second lies on
// a keyframe.

#include <filesystem>
#include <string>
#include <vector>

#include "base/media_tools.hpp"
#include "mapping/mapper_settings.hpp"
#include "settings/parameter_manifest.hpp"

namespace cinevola {

inline constexpr double KEYFRAME_SECONDS = 2.0;

// One lavfi source played for `seconds`, e.g. {"testsrc2", 8} or {"color=c=black", 3}.
struct Segment {
  std::string source;
  double seconds;
};

inline const std::vector<std::string> H264_EVERY_TWO_SECONDS = {"-c:v",
                                                                "libx264",
                                                                "-preset",
                                                                "ultrafast",
                                                                "-pix_fmt",
                                                                "yuv420p",
                                                                "-g",
                                                                "60",
                                                                "-keyint_min",
                                                                "60",
                                                                "-sc_threshold",
                                                                "0",
                                                                "-force_key_frames",
                                                                "expr:gte(t,n_forced*2)"};

// The segments one after another at 30 frames per second, in the given size ("320x180").
inline void make_video(const std::filesystem::path& output, const std::string& size,
                       const std::vector<Segment>& segments,
                       const std::vector<std::string>& encoder = H264_EVERY_TWO_SECONDS) {
  std::vector<std::string> command = {"ffmpeg", "-v", "error", "-nostdin", "-y"};
  std::string graph;
  for (std::size_t index = 0; index < segments.size(); ++index) {
    const Segment& segment = segments[index];
    const bool has_options = segment.source.find('=') != std::string::npos;
    const std::string source =
        segment.source + (has_options ? ":" : "=") + "size=" + size + ":rate=30";
    // Sources without a duration option are cut to length in the graph.
    command.insert(command.end(), {"-f", "lavfi", "-i", source});
    graph += "[" + std::to_string(index) + ":v]trim=duration=" + std::to_string(segment.seconds) +
             ",setpts=PTS-STARTPTS,setsar=1[v" + std::to_string(index) + "];";
  }
  for (std::size_t index = 0; index < segments.size(); ++index) {
    graph += "[v" + std::to_string(index) + "]";
  }
  graph += "concat=n=" + std::to_string(segments.size()) + ":v=1:a=0,format=yuv420p[out]";
  command.insert(command.end(), {"-filter_complex", graph, "-map", "[out]"});
  command.insert(command.end(), encoder.begin(), encoder.end());
  command.push_back(output.string());
  SystemMediaTools().run(command, FailureCode::ANALYSIS_FAILED);
}

inline Json default_config() {
  return default_sections(*load_manifest(CINEVOLA_SOURCE_DIR "/data/parameters"));
}

inline MapperSettings default_mapper_settings() {
  return read_mapper_settings(default_config());
}

// The frame analyser of the settings with beauty measures only: the video pass's own tests need
// no models.
inline FrameAnalyzer beauty_analyser(const MapperSettings& settings) {
  FrameAnalysisSettings analysis = frame_analysis_settings(settings);
  analysis.switches = {};
  analysis.switches.beauty = settings.analysers.beauty;
  return FrameAnalyzer(analysis, {});
}

// The default configuration with its version, as a resolved recipe gives it.
inline Json full_default_config() {
  Json config = {{"schema_version", 1}};
  const Json sections = default_config();
  for (const auto& [key, value] : sections.items()) config[key] = value;
  return config;
}

}  // namespace cinevola
