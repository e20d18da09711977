// Fits a grade's pseudocolor curves (render/grades.cpp) to an RGB reference look.
//
//   grade_fit LEVELS REFERENCE LUMA_STEP CHROMA_STEP
//
// LEVELS is the eq text that goes before the curves (its saturation already raised by 1 / 0.9),
// REFERENCE the look to reach (without a vignette, which the grade adds after its curves), the
// steps the spacing of the knots between 16 and 235 (a luma step of 0 leaves the luma as LEVELS
// makes it). The fixture frames (grade_bench's frame set and more) go through the segment chain
// with LEVELS and with REFERENCE; for every plane and luma the knot values are chosen to bring
// pseudocolor's truncated output nearest the reference in the least-squares sense. Prints the
// knots as the C++ tables of render/grades.cpp and each plane's root mean square error.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "base/numbers.hpp"
#include "base/output.hpp"
#include "base/termination.hpp"
#include "grade_frames.hpp"

namespace cinevola {
namespace {

constexpr float OPACITY = 0.1F;
constexpr int LEVELS = 256;
constexpr int PLANES = 3;

struct Picture {
  int width = 0;
  int height = 0;
  std::span<const unsigned char> planes;  // Y, Cb, Cr of yuv420p
};

// The pictures of a yuv4mpegpipe stream.
std::vector<Picture> pictures_of(const std::string& stream) {
  const auto number_after = [&](const std::string& key) {
    const std::size_t at = stream.find(key);
    if (at == std::string::npos) throw std::runtime_error("no " + key + " in the stream header");
    return std::stoi(stream.substr(at + key.size()));
  };
  const int width = number_after(" W");
  const int height = number_after(" H");
  const std::size_t size = static_cast<std::size_t>(width) * height * 3 / 2;
  std::vector<Picture> pictures;
  for (std::size_t at = stream.find("FRAME"); at != std::string::npos;
       at = stream.find("FRAME", at + size)) {
    at = stream.find('\n', at) + 1;
    if (at + size > stream.size()) break;
    pictures.push_back(
        {width, height,
         std::span(reinterpret_cast<const unsigned char*>(stream.data()) + at, size)});
  }
  return pictures;
}

// Per plane, luma and value before: how many samples, and the sum and sum of squares of the
// reference's values there.
struct Sums {
  double count = 0;
  double sum = 0;
  double squares = 0;
};

class Statistics {
 public:
  Statistics() : sums_(static_cast<std::size_t>(PLANES) * LEVELS * LEVELS) {}

  void add(int plane, int luma, int before, int after) {
    Sums& sums = at(plane, luma, before);
    sums.count += 1;
    sums.sum += after;
    sums.squares += static_cast<double>(after) * after;
  }

  const Sums& at(int plane, int luma, int before) const {
    return sums_[(static_cast<std::size_t>(plane) * LEVELS + luma) * LEVELS + before];
  }

 private:
  Sums& at(int plane, int luma, int before) {
    return sums_[(static_cast<std::size_t>(plane) * LEVELS + luma) * LEVELS + before];
  }
  std::vector<Sums> sums_;
};

void add_pictures(Statistics& statistics, const Picture& before, const Picture& after) {
  const int width = before.width;
  const int height = before.height;
  const auto luma = before.planes.subspan(0, static_cast<std::size_t>(width) * height);
  for (std::size_t i = 0; i < luma.size(); ++i) {
    statistics.add(0, luma[i], luma[i], after.planes[i]);
  }
  const int chroma_width = width / 2;
  const std::size_t chroma_size = static_cast<std::size_t>(chroma_width) * (height / 2);
  for (int plane = 1; plane < PLANES; ++plane) {
    const std::size_t offset = luma.size() + (plane - 1) * chroma_size;
    for (int y = 0; y < height / 2; ++y) {
      for (int x = 0; x < chroma_width; ++x) {
        // pseudocolor looks a chroma sample up by the luma at its top left.
        const int index = luma[static_cast<std::size_t>(2 * y) * width + 2 * x];
        const std::size_t i = offset + static_cast<std::size_t>(y) * chroma_width + x;
        statistics.add(plane, index, before.planes[i], after.planes[i]);
      }
    }
  }
}

// pseudocolor's output for a sample: the table value truncated to a whole number, blended in and
// truncated again; a value outside 0..255 leaves the sample.
int curve_output(int before, double value) {
  const int whole = static_cast<int>(value);
  if (whole < 0 || whole > 255) return before;
  return static_cast<int>(static_cast<float>(before) +
                          (static_cast<float>(whole) - static_cast<float>(before)) * OPACITY);
}

double squared_error(const Statistics& statistics, int plane, int luma, double value) {
  double error = 0;
  for (int before = 0; before < LEVELS; ++before) {
    const Sums& sums = statistics.at(plane, luma, before);
    if (sums.count == 0) continue;
    const double out = curve_output(before, value);
    error += sums.count * out * out - 2 * out * sums.sum + sums.squares;
  }
  return error;
}

struct Fit {
  std::vector<int> lumas;
  std::vector<double> values;
  double rms = 0;
};

// Knots at 0, every `step` from 16, 235 and 255; for the luma plane the values are offsets from
// the luma. Coordinate descent with halving steps on the summed squared error.
Fit fit_plane(const Statistics& statistics, int plane, int step) {
  Fit fit;
  fit.lumas.push_back(0);
  for (int luma = 16; luma < 235; luma += step) fit.lumas.push_back(luma);
  fit.lumas.push_back(235);
  fit.lumas.push_back(255);
  fit.values.assign(fit.lumas.size(), plane == 0 ? 0.0 : 128.0);
  std::vector<std::array<double, 258>> table(LEVELS);  // error by whole value -1..256
  double samples = 0;
  for (int luma = 0; luma < LEVELS; ++luma) {
    for (int value = -1; value <= 256; ++value) {
      table[luma][value + 1] = squared_error(statistics, plane, luma, value);
    }
    for (int before = 0; before < LEVELS; ++before)
      samples += statistics.at(plane, luma, before).count;
  }
  const auto total = [&](const std::vector<double>& values) {
    double error = 0;
    std::size_t knot = 0;
    for (int luma = 0; luma < LEVELS; ++luma) {
      while (knot + 2 < fit.lumas.size() && luma > fit.lumas[knot + 1]) ++knot;
      const double share =
          static_cast<double>(luma - fit.lumas[knot]) / (fit.lumas[knot + 1] - fit.lumas[knot]);
      double value = values[knot] + (values[knot + 1] - values[knot]) * share;
      if (plane == 0) value += luma;
      const int whole = std::clamp(static_cast<int>(value), -1, 256);
      error += table[luma][(value <= -1 ? -1 : whole) + 1];
    }
    return error;
  };
  double best = total(fit.values);
  for (double move = 16; move >= 0.0625; move /= 2) {
    for (bool improved = true; improved;) {
      improved = false;
      for (std::size_t knot = 0; knot < fit.values.size(); ++knot) {
        for (const double direction : {1.0, -1.0}) {
          std::vector<double> tried = fit.values;
          tried[knot] += direction * move;
          if (const double error = total(tried); error < best) {
            best = error;
            fit.values = tried;
            improved = true;
          }
        }
      }
    }
  }
  fit.rms = std::sqrt(best / samples);
  return fit;
}

void run(const std::string& levels, const std::string& reference, int luma_step, int chroma_step) {
  Statistics statistics;
  std::vector<Frames> frames = FRAME_SET;
  frames.insert(frames.end(), MORE_FIT_FRAMES.begin(), MORE_FIT_FRAMES.end());
  for (const Frames& item : frames) {
    const std::string before = frames_through(item, levels, "yuv420p", "yuv4mpegpipe");
    const std::string after = frames_through(item, reference, "yuv420p", "yuv4mpegpipe");
    const std::vector<Picture> before_pictures = pictures_of(before);
    const std::vector<Picture> after_pictures = pictures_of(after);
    for (std::size_t i = 0; i < std::min(before_pictures.size(), after_pictures.size()); ++i) {
      add_pictures(statistics, before_pictures[i], after_pictures[i]);
    }
  }
  const std::array<const char*, PLANES> names = {"LUMA", "BLUE", "RED"};
  for (int plane = 0; plane < PLANES; ++plane) {
    if (plane == 0 && luma_step == 0) continue;
    const Fit fit = fit_plane(statistics, plane, plane == 0 ? luma_step : chroma_step);
    std::printf("// root mean square error %.3f levels\n", fit.rms);
    std::printf("constexpr std::array<Knot, %zu> %s = {{", fit.lumas.size(), names[plane]);
    for (std::size_t knot = 0; knot < fit.lumas.size(); ++knot) {
      std::printf("%s{%d, %s}", knot == 0 ? "" : ", ", fit.lumas[knot],
                  format_number(fit.values[knot]).c_str());
    }
    std::printf("}};\n");
  }
}

}  // namespace
}  // namespace cinevola

int main(int argc, char** argv) {
  cinevola::end_promptly_on_signals();
  if (argc != 5) {
    cinevola::print_error_line("usage: grade_fit LEVELS REFERENCE LUMA_STEP CHROMA_STEP");
    return 2;
  }
  try {
    cinevola::run(argv[1], argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
  } catch (const std::exception& error) {
    cinevola::print_error_line(std::string("grade_fit: ") + error.what());
    return 1;
  }
  return 0;
}
