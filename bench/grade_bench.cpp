// The colour grades: their look against reference filter texts, and their cost.
//
// Look: every grade, in its filter text and in its reference text (the look the grades were
// tuned to, kept here only to compare a cheaper form against), is applied to frames of the
// fixtures (skin, sky, shadows, saturated colours, grass, a city, an animation) scaled into a
// 1280 x 720 frame; the frames are compared in CIELAB with CIEDE2000, and the mean, 95th
// percentile and largest difference are printed per grade, beside the reference's own difference
// from ungraded frames. Goal for a new form: a mean under 1.0.
//
// Cost: the CPU seconds of the segment chain with the grade less those without it, as a share of
// a whole segment command (decode, chain, grade and encode, without sound) at the draft and at the
// full profile, for both texts. Goal: at most 8 %. The source is a 1080p clip made once from the
// fixture animation into the system's temporary folder. Each figure is the least of a few runs,
// since the machine may be shared.

#include <fmt/format.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <numbers>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "base/numbers.hpp"
#include "base/output.hpp"
#include "base/process.hpp"
#include "base/termination.hpp"
#include "base/text.hpp"
#include "bench_media.hpp"
#include "grade_frames.hpp"
#include "render/grades.hpp"
#include "render/segment_filters.hpp"

namespace cinevola {
namespace {

namespace fs = std::filesystem;

struct Grade {
  std::string name;
  std::string reference;  // the look the grade was tuned to
};

// The RGB round trips spelled out with the matrix each grade was tuned under.
const std::vector<Grade> GRADES = {
    {"punchy", "eq=contrast=1.08:saturation=1.18"},
    {"cinematic",
     "eq=contrast=1.07:saturation=0.93,scale=in_color_matrix=bt709:in_range=tv,format=rgb24,"
     "colorbalance=rs=-0.03:bs=0.04:rh=0.04:bh=-0.03,vignette=angle=PI/6,"
     "scale=out_color_matrix=bt709:out_range=tv,format=yuv420p"},
    {"soft", "eq=contrast=0.95:saturation=0.94:brightness=0.01"},
    {"warm",
     "scale=in_color_matrix=bt601:in_range=tv,format=rgb24,"
     "colorbalance=rs=0.04:bs=-0.04:rm=0.03:bm=-0.03,"
     "scale=out_color_matrix=bt601:out_range=tv,format=yuv420p,eq=saturation=1.06"},
    {"cool",
     "scale=in_color_matrix=bt601:in_range=tv,format=rgb24,"
     "colorbalance=rs=-0.03:bs=0.04:rm=-0.02:bm=0.03,"
     "scale=out_color_matrix=bt601:out_range=tv,format=yuv420p,eq=saturation=1.02"},
};

// The frame set through the chain with the grade, as RGB bytes.
std::string graded_frames(const std::string& grade_text) {
  std::string bytes;
  for (const Frames& frames : FRAME_SET) bytes += frames_through(frames, grade_text, "rgb24");
  return bytes;
}

double radians(double degrees) {
  return degrees * std::numbers::pi / 180.0;
}

// CIEDE2000 between two CIELAB colours (Sharma, Wu and Dalal's formulation).
double ciede2000(const cv::Vec3f& first, const cv::Vec3f& second) {
  const double l1 = first[0], a1 = first[1], b1 = first[2];
  const double l2 = second[0], a2 = second[1], b2 = second[2];
  const double pow25_7 = std::pow(25.0, 7);
  const double mean_chroma = (std::hypot(a1, b1) + std::hypot(a2, b2)) / 2;
  const double g =
      0.5 * (1 - std::sqrt(std::pow(mean_chroma, 7) / (std::pow(mean_chroma, 7) + pow25_7)));
  const double a1p = (1 + g) * a1, a2p = (1 + g) * a2;
  const double c1p = std::hypot(a1p, b1), c2p = std::hypot(a2p, b2);
  const auto hue = [](double b, double a) {
    if (a == 0 && b == 0) return 0.0;
    const double h = std::atan2(b, a) * 180 / std::numbers::pi;
    return h < 0 ? h + 360 : h;
  };
  const double h1p = hue(b1, a1p), h2p = hue(b2, a2p);
  double hue_step = 0;
  if (c1p * c2p != 0) {
    hue_step = h2p - h1p;
    if (hue_step > 180) hue_step -= 360;
    if (hue_step < -180) hue_step += 360;
  }
  const double delta_l = l2 - l1, delta_c = c2p - c1p;
  const double delta_h = 2 * std::sqrt(c1p * c2p) * std::sin(radians(hue_step / 2));
  const double mean_l = (l1 + l2) / 2, mean_cp = (c1p + c2p) / 2;
  double mean_h = h1p + h2p;
  if (c1p * c2p != 0) {
    if (std::abs(h1p - h2p) <= 180) {
      mean_h = (h1p + h2p) / 2;
    } else {
      mean_h = h1p + h2p < 360 ? (h1p + h2p + 360) / 2 : (h1p + h2p - 360) / 2;
    }
  }
  const double t = 1 - 0.17 * std::cos(radians(mean_h - 30)) +
                   0.24 * std::cos(radians(2 * mean_h)) + 0.32 * std::cos(radians(3 * mean_h + 6)) -
                   0.20 * std::cos(radians(4 * mean_h - 63));
  const double rotation = 30 * std::exp(-std::pow((mean_h - 275) / 25, 2));
  const double rc = 2 * std::sqrt(std::pow(mean_cp, 7) / (std::pow(mean_cp, 7) + pow25_7));
  const double sl = 1 + 0.015 * std::pow(mean_l - 50, 2) / std::sqrt(20 + std::pow(mean_l - 50, 2));
  const double sc = 1 + 0.045 * mean_cp;
  const double sh = 1 + 0.015 * mean_cp * t;
  const double rt = -std::sin(radians(2 * rotation)) * rc;
  return std::sqrt(std::pow(delta_l / sl, 2) + std::pow(delta_c / sc, 2) +
                   std::pow(delta_h / sh, 2) + rt * (delta_c / sc) * (delta_h / sh));
}

cv::Mat lab_of(const std::string& rgb_bytes) {
  const cv::Mat rgb(1, static_cast<int>(rgb_bytes.size() / 3), CV_8UC3,
                    const_cast<char*>(rgb_bytes.data()));
  cv::Mat unit;
  rgb.convertTo(unit, CV_32FC3, 1.0 / 255);
  cv::Mat lab;
  cv::cvtColor(unit, lab, cv::COLOR_RGB2Lab);
  return lab;
}

struct Difference {
  double mean;
  double p95;
  double largest;
};

Difference colour_difference(const std::string& first, const std::string& second) {
  if (first.size() != second.size()) throw std::runtime_error("frame sets of different sizes");
  const cv::Mat lab1 = lab_of(first);
  const cv::Mat lab2 = lab_of(second);
  std::vector<double> differences(static_cast<std::size_t>(lab1.cols));
  double sum = 0.0;
  for (int i = 0; i < lab1.cols; ++i) {
    differences[static_cast<std::size_t>(i)] =
        ciede2000(lab1.at<cv::Vec3f>(0, i), lab2.at<cv::Vec3f>(0, i));
    sum += differences[static_cast<std::size_t>(i)];
  }
  std::sort(differences.begin(), differences.end());
  return {sum / static_cast<double>(differences.size()), differences[differences.size() * 95 / 100],
          differences.back()};
}

struct Profile {
  std::string name;
  long long width;
  long long height;
  std::string preset;
  int crf;
};

const std::array<Profile, 2> PROFILES = {
    {{"draft", 1280, 720, "veryfast", 23}, {"full", 1920, 1080, "medium", 18}}};
constexpr int RUNS = 3;

fs::path cost_source() {
  const fs::path source = fs::temp_directory_path() / "cinevola-grade-bench" / "clip-1080p.mp4";
  make_once(source,
            {"-ss",
             "2",
             "-t",
             "4",
             "-i",
             (fs::path(CINEVOLA_FIXTURES_DIR) / "video" / "big_buck_bunny_0_30_cuts.webm").string(),
             "-vf",
             "scale=1920:1080,format=yuv420p",
             "-c:v",
             "libx264",
             "-preset",
             "veryfast",
             "-crf",
             "18",
             "-colorspace",
             "bt709",
             "-color_primaries",
             "bt709",
             "-color_trc",
             "bt709",
             "-an"});
  return source;
}

// The landscape segment chain of the profile with the grade text in the grade's place.
std::string segment_chain(const Profile& profile, const std::string& grade_text) {
  VideoFilterRequest request;
  request.width = profile.width;
  request.height = profile.height;
  std::vector<std::string> filters = video_filters(request).filters;
  if (!grade_text.empty()) {
    filters.insert(std::find(filters.begin(), filters.end(), BT709_PARAMS), grade_text);
  }
  return join(filters, ",");
}

// The least CPU seconds of a few runs of the command.
double least_cpu(const std::vector<std::string>& command) {
  double least = 0.0;
  for (int run = 0; run < RUNS; ++run) {
    const double started = cpu_seconds(RUSAGE_CHILDREN);
    run_checked(command);
    const double spent = cpu_seconds(RUSAGE_CHILDREN) - started;
    least = run == 0 ? spent : std::min(least, spent);
  }
  return least;
}

double filters_cpu(const fs::path& source, const Profile& profile, const std::string& grade_text) {
  return least_cpu({"ffmpeg", "-v", "error", "-nostdin", "-i", source.string(), "-vf",
                    segment_chain(profile, grade_text), "-f", "null", "-"});
}

double segment_cpu(const fs::path& source, const Profile& profile, const std::string& grade_text) {
  return least_cpu({"ffmpeg",   "-v",
                    "error",    "-nostdin",
                    "-i",       source.string(),
                    "-vf",      segment_chain(profile, grade_text),
                    "-c:v",     "libx264",
                    "-preset",  profile.preset,
                    "-crf",     std::to_string(profile.crf),
                    "-threads", "2",
                    "-an",      "-f",
                    "null",     "-"});
}

// The grade's share of a segment's CPU.
double grade_share(const fs::path& source, const Profile& profile, const std::string& grade_text,
                   double ungraded_filters_cpu) {
  const double grade = filters_cpu(source, profile, grade_text) - ungraded_filters_cpu;
  return std::max(0.0, grade) / segment_cpu(source, profile, grade_text);
}

std::string percent(double share) {
  return format_fixed(100.0 * share, 1) + " %";
}

void run() {
  const std::string ungraded = graded_frames("");
  std::printf("%-10s %8s %8s %8s %14s\n", "grade", "dE mean", "dE p95", "dE max", "dE vs ungraded");
  for (const Grade& grade : GRADES) {
    const std::string before = graded_frames(grade.reference);
    const std::string after = graded_frames(grade_filter(grade.name));
    const Difference look = colour_difference(before, after);
    std::printf("%-10s %8s %8s %8s %14s\n", grade.name.c_str(), format_fixed(look.mean, 3).c_str(),
                format_fixed(look.p95, 3).c_str(), format_fixed(look.largest, 3).c_str(),
                format_fixed(colour_difference(ungraded, before).mean, 3).c_str());
    std::fflush(stdout);
  }

  const fs::path source = cost_source();
  std::printf("\n%-10s %-6s %16s %16s\n", "grade", "profile", "reference", "filter text");
  for (const Profile& profile : PROFILES) {
    const double ungraded_cpu = filters_cpu(source, profile, "");
    for (const Grade& grade : GRADES) {
      std::printf(
          "%-10s %-6s %16s %16s\n", grade.name.c_str(), profile.name.c_str(),
          percent(grade_share(source, profile, grade.reference, ungraded_cpu)).c_str(),
          percent(grade_share(source, profile, grade_filter(grade.name), ungraded_cpu)).c_str());
      std::fflush(stdout);
    }
  }
}

}  // namespace
}  // namespace cinevola

int main() {
  cinevola::end_promptly_on_signals();
  try {
    cinevola::run();
  } catch (const std::exception& error) {
    cinevola::print_error_line(std::string("grade_bench: ") + error.what());
    return 1;
  }
  return 0;
}
