// How well the map finds hard cuts: recall, precision and frame error on edited clips with known
// cut frames (cut from the real footage among the test fixtures), on a real edited film clip
// whose encoder put a keyframe on every cut, and false cuts in five minutes of handheld footage
// with pans. A found cut counts when it lies within two frames of a true one. Each line also
// gives the CPU seconds of the pass's FFmpeg runs and of this process.
//
// Run: build/bench/scene_cut_bench [FOLDER]   (the clips are made once, in FOLDER)

#include <sys/resource.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_media.hpp"
#include "edited_clips.hpp"
#include "mapping/media_probe.hpp"
#include "mapping/video_pass.hpp"
#include "settings/parameter_manifest.hpp"

namespace {

namespace fs = std::filesystem;
using namespace cinevola;

// Within this many frames a found cut matches a true one.
constexpr double FRAME_TOLERANCE = 2.0;

struct Score {
  int true_cuts = 0;
  int found = 0;
  int matched = 0;
  double frame_error_sum = 0.0;
  double worst_frame_error = 0.0;
  std::vector<double> unmatched;  // seconds of the found cuts that match no true cut
};

// Matches found cuts (seconds) to true cut frames, nearest first, each used once.
Score score_cuts(const std::vector<double>& found, const std::vector<double>& true_frames,
                 double frame_rate) {
  Score score;
  score.true_cuts = static_cast<int>(true_frames.size());
  score.found = static_cast<int>(found.size());
  std::vector<bool> used(found.size(), false);
  score.unmatched.clear();
  for (const double truth : true_frames) {
    int best = -1;
    double best_error = FRAME_TOLERANCE + 1.0;
    for (std::size_t index = 0; index < found.size(); ++index) {
      // The first frame at or after the cut time starts the new shot.
      const double frame = std::ceil(found[index] * frame_rate - 1e-6);
      const double error = std::fabs(frame - truth);
      if (!used[index] && error < best_error) {
        best = static_cast<int>(index);
        best_error = error;
      }
    }
    if (best >= 0 && best_error <= FRAME_TOLERANCE) {
      used[static_cast<std::size_t>(best)] = true;
      ++score.matched;
      score.frame_error_sum += best_error;
      score.worst_frame_error = std::max(score.worst_frame_error, best_error);
    }
  }
  for (std::size_t index = 0; index < found.size(); ++index) {
    if (!used[index]) score.unmatched.push_back(found[index]);
  }
  return score;
}

Score run_clip(const std::string& name, const fs::path& clip,
               const std::vector<double>& true_frames, double frame_rate,
               const MapperSettings& settings, Score& total) {
  const ProbeRecord probe = probe_media(clip);
  const double children_before = cpu_seconds(RUSAGE_CHILDREN);
  const double self_before = cpu_seconds(RUSAGE_SELF);
  const VideoPassResult result = analyse_video(clip, probe, settings, nullptr);
  const double children = cpu_seconds(RUSAGE_CHILDREN) - children_before;
  const double self = cpu_seconds(RUSAGE_SELF) - self_before;
  const Score score = score_cuts(result.cuts, true_frames, frame_rate);
  fmt::print("{:<26} {:>6.1f} s  cuts {:>2}  found {:>2}  matched {:>2}  false {:>2}  "
             "frame error mean {:.2f} max {:.0f}  cpu ffmpeg {:.2f} s, pass {:.2f} s\n",
             name, probe.duration_seconds.value_or(0.0), score.true_cuts, score.found,
             score.matched, score.found - score.matched,
             score.matched > 0 ? score.frame_error_sum / score.matched : 0.0,
             score.worst_frame_error, children, self);
  for (const double time : score.unmatched) fmt::print("  false cut at {:.3f} s\n", time);
  total.true_cuts += score.true_cuts;
  total.found += score.found;
  total.matched += score.matched;
  total.frame_error_sum += score.frame_error_sum;
  total.worst_frame_error = std::max(total.worst_frame_error, score.worst_frame_error);
  return score;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path folder = argc > 1 ? fs::path(argv[1]) : fs::path(CINEVOLA_BENCH_CLIPS_DIR);
  fs::create_directories(folder);
  const MapperSettings settings = read_mapper_settings(default_sections(default_manifest()));

  Score edited;
  for (const edited::EditedClip& clip : edited::edited_clips()) {
    std::vector<double> truth;
    for (const int frame : edited::cut_frames(clip)) truth.push_back(frame);
    run_clip(clip.name, edited::make_edited_clip(folder, clip), truth, edited::FRAME_RATE,
             settings, edited);
  }
  // The film clip's cuts (11.795, 15.670 and 22.961 s) at 24 frames a second.
  run_clip("film_keyframes_on_cuts", edited::source_file(edited::Source::bunny),
           {283.0, 376.0, 551.0}, 24.0, settings, edited);
  fmt::print("edited clips: recall {:.3f}  precision {:.3f}  mean frame error {:.2f}  max {:.0f}\n",
             static_cast<double>(edited.matched) / edited.true_cuts,
             edited.found > 0 ? static_cast<double>(edited.matched) / edited.found : 1.0,
             edited.matched > 0 ? edited.frame_error_sum / edited.matched : 0.0,
             edited.worst_frame_error);

  Score handheld;
  const Score loop = run_clip("handheld_5_minutes", edited::make_handheld_clip(folder, 10), {},
                              edited::FRAME_RATE, settings, handheld);
  fmt::print("handheld footage: {} false cuts\n", loop.found);
  return EXIT_SUCCESS;
}
