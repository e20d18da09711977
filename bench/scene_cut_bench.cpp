// How well the map finds hard cuts, beside FFmpeg's own scene detector (the scdet filter at its
// default threshold) on the same clips: per clip the true cuts, the cuts found, recall, precision
// and the frame error, and the CPU seconds of the map's FFmpeg runs and of the pass itself. A
// found cut counts when its first frame lies within one frame of a true cut's.
//
// The clips come in two groups, reported apart:
//   chosen on  the edited clips cut from the fixtures' footage (tests/edited_clips.hpp), the
//              film fixture with three cuts, and the real edited clips named in CHOSEN_ON: the
//              detector's settings were chosen on these;
//   held out   the held-out joined clips, and every other clip of each folder given (default:
//              the fixtures' edited clips), whose hard cuts its cuts.json lists.
// Last, false cuts in five minutes of handheld footage with pans and walking.
//
// Run: build/bench/scene_cut_bench [--clips FOLDER] [EDITED_FOLDER...]
//   (the generated clips are made once, in FOLDER)

#include <fmt/format.h>
#include <sys/resource.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_io.hpp"
#include "base/process.hpp"
#include "bench_media.hpp"
#include "edited_clips.hpp"
#include "mapping/media_probe.hpp"
#include "mapping/video_pass.hpp"
#include "settings/parameter_manifest.hpp"

namespace {

namespace fs = std::filesystem;
using namespace cinevola;

// Within this many frames a found cut matches a true one.
constexpr double FRAME_TOLERANCE = 1.0;

// The real edited clips the settings were chosen on; the others of a folder are held out.
const std::set<std::string> CHOSEN_ON = {"sintel_trailer_24fps.mp4",
                                         "nocut_car_dashboard_25fps.mp4"};

struct ClipTruth {
  std::string name;
  fs::path path;
  std::vector<double> cut_frames;  // the first frame of every shot after a hard cut
  double frame_rate = 0.0;
};

struct Score {
  int true_cuts = 0;
  int found = 0;
  int matched = 0;
  double frame_error_sum = 0.0;
  double worst_frame_error = 0.0;

  void add(const Score& other) {
    true_cuts += other.true_cuts;
    found += other.found;
    matched += other.matched;
    frame_error_sum += other.frame_error_sum;
    worst_frame_error = std::max(worst_frame_error, other.worst_frame_error);
  }
  double recall() const { return true_cuts > 0 ? double(matched) / true_cuts : 1.0; }
  double precision() const { return found > 0 ? double(matched) / found : 1.0; }
  double mean_error() const { return matched > 0 ? frame_error_sum / matched : 0.0; }
};

// Matches found cuts (seconds) to true cut frames, nearest first, each used once; returns the
// score and the found cuts that match none.
Score score_cuts(const std::vector<double>& found, const ClipTruth& clip,
                 std::vector<double>& unmatched) {
  Score score;
  score.true_cuts = static_cast<int>(clip.cut_frames.size());
  score.found = static_cast<int>(found.size());
  std::vector<bool> used(found.size(), false);
  for (const double truth : clip.cut_frames) {
    int best = -1;
    double best_error = FRAME_TOLERANCE + 1.0;
    for (std::size_t index = 0; index < found.size(); ++index) {
      // The first frame at or after the cut time starts the new shot.
      const double frame = std::ceil(found[index] * clip.frame_rate - 1e-6);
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
    if (!used[index]) unmatched.push_back(found[index]);
  }
  return score;
}

// FFmpeg's scene detector: the time of every frame it scores above its default threshold.
std::vector<double> scdet_cuts(const fs::path& clip) {
  ProcessOptions spec;
  spec.arguments = {"ffmpeg", "-hide_banner", "-nostats", "-i", clip.string(), "-an", "-vf",
                    "scdet",  "-f",           "null",     "-"};
  spec.stdout_mode = OutputMode::discard;
  spec.stderr_mode = OutputMode::capture;
  const ProcessResult result = run_process(spec);
  std::vector<double> cuts;
  constexpr std::string_view MARKER = "lavfi.scd.time: ";
  std::size_t at = 0;
  while ((at = result.error_output.find(MARKER, at)) != std::string::npos) {
    at += MARKER.size();
    // Each time is the start of a frame; half a frame earlier is still before it.
    cuts.push_back(std::stod(result.error_output.substr(at, 16)) - 1e-4);
  }
  return cuts;
}

struct Totals {
  Score ours;
  Score scdet;
};

void run_clip(const ClipTruth& clip, const MapperSettings& settings, Totals& totals) {
  const ProbeRecord probe = probe_media(clip.path);
  const double children_before = cpu_seconds(RUSAGE_CHILDREN);
  const double self_before = cpu_seconds(RUSAGE_SELF);
  const VideoPassResult result = analyse_video(clip.path, probe, settings, nullptr);
  const double children = cpu_seconds(RUSAGE_CHILDREN) - children_before;
  const double self = cpu_seconds(RUSAGE_SELF) - self_before;
  std::vector<double> false_cuts;
  const Score ours = score_cuts(result.cuts, clip, false_cuts);
  std::vector<double> scdet_false;
  const Score scdet = score_cuts(scdet_cuts(clip.path), clip, scdet_false);
  fmt::print(
      "{:<34} {:>6.1f} s  cuts {:>2}  found {:>2} matched {:>2} false {:>2}  "
      "error {:.2f}/{:.0f}  | scdet found {:>2} matched {:>2} false {:>2}  "
      "| cpu ffmpeg {:.2f} s, pass {:.2f} s\n",
      clip.name, probe.duration_seconds.value_or(0.0), ours.true_cuts, ours.found, ours.matched,
      ours.found - ours.matched, ours.mean_error(), ours.worst_frame_error, scdet.found,
      scdet.matched, scdet.found - scdet.matched, children, self);
  for (const double time : false_cuts) {
    fmt::print("    false cut at {:.3f} s (frame {:.0f})\n", time,
               std::ceil(time * clip.frame_rate - 1e-6));
  }
  totals.ours.add(ours);
  totals.scdet.add(scdet);
}

void print_totals(std::string_view group, const Totals& totals) {
  fmt::print(
      "{}: {} cuts  ours recall {:.3f} precision {:.3f} frame error {:.2f} (max {:.0f})  "
      "| scdet recall {:.3f} precision {:.3f}\n\n",
      group, totals.ours.true_cuts, totals.ours.recall(), totals.ours.precision(),
      totals.ours.mean_error(), totals.ours.worst_frame_error, totals.scdet.recall(),
      totals.scdet.precision());
}

ClipTruth generated(const fs::path& folder, const edited::EditedClip& clip) {
  ClipTruth truth{clip.name, edited::make_edited_clip(folder, clip), {}, double(clip.frame_rate)};
  for (const int frame : edited::cut_frames(clip)) truth.cut_frames.push_back(frame);
  return truth;
}

// The clips of a folder with a cuts.json: {"clips": {NAME: {"fps": N, "hard_cuts": [{"frame":
// N}, ...]}}}.
std::vector<ClipTruth> listed_clips(const fs::path& folder) {
  const Json listing = read_json_file(folder / "cuts.json");
  std::vector<ClipTruth> clips;
  for (const auto& [name, clip] : listing.at("clips").items()) {
    ClipTruth truth{name, folder / name, {}, clip.at("fps").get<double>()};
    for (const Json& cut : clip.at("hard_cuts")) {
      truth.cut_frames.push_back(cut.at("frame").get<double>());
    }
    clips.push_back(truth);
  }
  return clips;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path clips_folder = CINEVOLA_BENCH_CLIPS_DIR;
  std::vector<fs::path> edited_folders;
  for (int index = 1; index < argc; ++index) {
    const std::string argument = argv[index];
    if (argument == "--clips" && index + 1 < argc) {
      clips_folder = argv[++index];
    } else {
      edited_folders.emplace_back(argument);
    }
  }
  if (edited_folders.empty()) edited_folders.emplace_back(CINEVOLA_FIXTURES_DIR "/edited");
  fs::create_directories(clips_folder);
  const MapperSettings settings = read_mapper_settings(default_sections(default_manifest()));

  std::vector<ClipTruth> chosen_on;
  std::vector<ClipTruth> held_out;
  for (const edited::EditedClip& clip : edited::edited_clips()) {
    chosen_on.push_back(generated(clips_folder, clip));
  }
  // A real film clip whose encoder put a keyframe on every cut (11.795, 15.670 and 22.961 s).
  chosen_on.push_back({"film_keyframes_on_cuts",
                       edited::source_file(edited::Source::bunny),
                       {283.0, 376.0, 551.0},
                       24.0});
  for (const edited::EditedClip& clip : edited::held_out_clips()) {
    held_out.push_back(generated(clips_folder, clip));
  }
  for (const fs::path& folder : edited_folders) {
    for (ClipTruth& clip : listed_clips(folder)) {
      (CHOSEN_ON.contains(clip.name) ? chosen_on : held_out).push_back(std::move(clip));
    }
  }

  Totals chosen_totals;
  fmt::print("Clips the settings were chosen on\n");
  for (const ClipTruth& clip : chosen_on) run_clip(clip, settings, chosen_totals);
  print_totals("chosen on", chosen_totals);

  Totals held_out_totals;
  fmt::print("Clips held out\n");
  for (const ClipTruth& clip : held_out) run_clip(clip, settings, held_out_totals);
  print_totals("held out", held_out_totals);

  Totals handheld;
  run_clip({"handheld_5_minutes", edited::make_handheld_clip(clips_folder, 10), {}, 30.0}, settings,
           handheld);
  fmt::print("handheld footage: {} false cuts (scdet {})\n", handheld.ours.found,
             handheld.scdet.found);
  return EXIT_SUCCESS;
}
