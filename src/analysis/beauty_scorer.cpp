/*
 * Measures one decoded BGR frame. analyse_frame always records Laplacian sharpness, mean grey
 * brightness, a difference hash and an HSV colour signature. When measures are wanted, it tests
 * the sharpness, too-dark and too-bright gates in that order and runs compute_metrics only for a
 * frame that passes all three. compute_metrics builds one grey copy, one METRIC_WIDTH-wide small
 * copy and one spectral-residual saliency map, and hands them to eight scorers in METRIC_NAMES
 * order. Each scorer maps a raw measure to 0..100 through gaussian_score, which peaks at a target,
 * or linear_score, which falls to 0 at a tolerance. load_photo decodes a photo at reduced size
 * where it can and shrinks it to the analysis width.
 */
#include "analysis/beauty_scorer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <utility>
#include <vector>

#include "analysis/image_file.hpp"
#include "base/numbers.hpp"
#include "settings/settings_section.hpp"

namespace cinevola {
namespace {

// Nine columns give eight neighbour comparisons per row, so eight rows make exactly 64 hash bits.
constexpr int HASH_WIDTH = 9;
constexpr int HASH_HEIGHT = 8;
constexpr int SIGNATURE_WIDTH = 64;
constexpr int HARMONY_WIDTH = 64;
constexpr int SPECTRUM_SIZE = 128;
constexpr int SPECTRUM_MIN_RADIUS = 4;
constexpr int SPECTRUM_MAX_RADIUS = 60;
// Both chromatic thresholds are on OpenCV's 8-bit HSV scale, where saturation and value run from 0
// to 255.
constexpr int CHROMATIC_MIN_SATURATION = 51;
constexpr int CHROMATIC_MIN_VALUE = 38;
constexpr double MIN_CHROMATIC_SHARE = 0.1;
constexpr int HARMONY_CLUSTERS = 4;
constexpr int HARMONY_ROTATION_STEP = 5;
constexpr double SALIENCY_BLUR_SIGMA = 2.5;
// Added to every amplitude so that a zero DFT coefficient still has a finite logarithm.
constexpr double LOG_AMPLITUDE_FLOOR = 0.00000001;

// Gives 100 at the target and about 60.65 one sigma away on either side, e.g. entropy 8 bits
// against a target of 7 with sigma 1.
double gaussian_score(double value, double target, double sigma) {
  const double offset = value - target;
  return 100.0 * std::exp(-(offset * offset) / (2.0 * sigma * sigma));
}

// Gives 100 at zero deviation, falling linearly to 0 at the tolerance and clamped beyond it;
// deviation 0.1 with tolerance 0.4 gives 75.
double linear_score(double deviation, double tolerance) {
  return 100.0 * std::clamp(1.0 - deviation / tolerance, 0.0, 1.0);
}

cv::Mat resized(const cv::Mat& image, int width, int height) {
  cv::Mat result;
  // INTER_AREA averages the source pixels under each target pixel, which suits the downscaling
  // every caller does.
  cv::resize(image, result, cv::Size(width, height), 0, 0, cv::INTER_AREA);
  return result;
}

cv::Mat grey_of(const cv::Mat& frame) {
  cv::Mat grey;
  cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
  return grey;
}

// The least-squares slope of y against x.
double fitted_slope(const std::vector<double>& x, const std::vector<double>& y) {
  const auto count = static_cast<double>(x.size());
  double mean_x = 0.0;
  double mean_y = 0.0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    mean_x += x[i];
    mean_y += y[i];
  }
  mean_x /= count;
  mean_y /= count;
  double covariance = 0.0;
  double variance = 0.0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    covariance += (x[i] - mean_x) * (y[i] - mean_y);
    variance += (x[i] - mean_x) * (x[i] - mean_x);
  }
  return covariance / variance;
}

// Compares each pixel of the left half with its mirror image in the same row; the middle column of
// an odd width is skipped. A mean difference of 0.1 on the 0..1 scale scores 75 against
// SYMMETRY_TOLERANCE 0.4.
double symmetry_score(const cv::Mat& small) {
  const int half = small.cols / 2;
  double total = 0.0;
  for (int row = 0; row < small.rows; ++row) {
    const std::uint8_t* pixels = small.ptr<std::uint8_t>(row);
    for (int column = 0; column < half; ++column) {
      total += std::abs(pixels[column] / 255.0 - pixels[small.cols - 1 - column] / 255.0);
    }
  }
  const double mean_difference = total / (static_cast<double>(half) * small.rows);
  return linear_score(mean_difference, SYMMETRY_TOLERANCE);
}

double cell_centre(int index) {
  // Cell 0 of 64 maps to about 0.0078 and cell 63 to about 0.992, so positions are fractions of
  // the map's side.
  return (index + 0.5) / SALIENCY_SIZE;
}

// The centroid's distance from the centre is divided by the centre-to-corner distance, so 0 means
// centred and 1 means a corner. With tolerance 0.5, a centroid halfway to a corner scores 0; a map
// with no mass scores 100.
double balance_score(const cv::Mat& saliency) {
  const std::optional<cv::Point2d> centroid = saliency_centroid(saliency);
  if (!centroid) return 100.0;
  const double offset = std::hypot(centroid->x - 0.5, centroid->y - 0.5) / std::hypot(0.5, 0.5);
  return linear_score(offset, BALANCE_TOLERANCE);
}

// Finds the single most salient cell, taking the first in row-major order on ties because the
// comparison is strict. That cell is scored by its distance to the nearest of the four thirds
// intersections: distance 0 gives 100, 0.15 gives about 36.8, and the exact centre (distance about
// 0.236) gives about 20.8.
double thirds_score(const cv::Mat& saliency) {
  int best_row = 0;
  int best_column = 0;
  float best = saliency.at<float>(0, 0);
  for (int row = 0; row < saliency.rows; ++row) {
    const float* values = saliency.ptr<float>(row);
    for (int column = 0; column < saliency.cols; ++column) {
      if (values[column] > best) {
        best = values[column];
        best_row = row;
        best_column = column;
      }
    }
  }
  const double x = cell_centre(best_column);
  const double y = cell_centre(best_row);
  double nearest = std::numeric_limits<double>::infinity();
  for (const double point_x : {1.0 / 3.0, 2.0 / 3.0}) {
    for (const double point_y : {1.0 / 3.0, 2.0 / 3.0}) {
      nearest = std::min(nearest, std::hypot(x - point_x, y - point_y));
    }
  }
  return 100.0 * std::exp(-nearest / THIRDS_DECAY);
}

// Shannon entropy of the 256-bin grey histogram, in bits (0 to 8), scored against
// TARGET_ENTROPY_BITS. A perfectly flat histogram (8 bits) scores about 60.65.
double entropy_score(const cv::Mat& grey) {
  const int channels[] = {0};
  const int bins[] = {256};
  const float range[] = {0.0F, 256.0F};
  const float* ranges[] = {range};
  cv::Mat histogram;
  cv::calcHist(&grey, 1, channels, cv::Mat(), histogram, 1, bins, ranges);
  const double total = static_cast<double>(grey.total());
  double bits = 0.0;
  for (int bin = 0; bin < 256; ++bin) {
    const double count = histogram.at<float>(bin);
    if (count > 0.0) {
      const double share = count / total;
      bits -= share * std::log2(share);
    }
  }
  return gaussian_score(bits, TARGET_ENTROPY_BITS, ENTROPY_SIGMA);
}

// Box-counting dimension of the Canny edges of the small grey image. Fewer than MIN_EDGE_PIXELS
// edges, or fewer than three usable box sizes, scores 0. The slope of log box count against
// log(1/side) is the dimension estimate.
double fractal_score(const cv::Mat& small) {
  cv::Mat edges;
  cv::Canny(small, edges, 100, 200);
  std::vector<cv::Point> edge_pixels;
  cv::findNonZero(edges, edge_pixels);
  if (edge_pixels.size() < static_cast<std::size_t>(MIN_EDGE_PIXELS)) return 0.0;

  std::vector<double> log_inverse_sides;
  std::vector<double> log_counts;
  std::vector<std::uint8_t> occupied;
  for (const int side : BOX_SIZES) {
    const int rows = small.rows / side;
    const int columns = small.cols / side;
    // A side is skipped when fewer than two whole boxes fit along either axis; a 256x144 small
    // image keeps side 64 (4 by 2 boxes).
    if (rows < 2 || columns < 2) continue;
    occupied.assign(static_cast<std::size_t>(rows) * columns, 0);
    long long count = 0;
    for (const cv::Point& pixel : edge_pixels) {
      const int box_row = pixel.y / side;
      const int box_column = pixel.x / side;
      // Edge pixels in the partial strip at the right or bottom edge, beyond the whole boxes, are
      // not counted.
      if (box_row >= rows || box_column >= columns) continue;
      std::uint8_t& box = occupied[static_cast<std::size_t>(box_row) * columns + box_column];
      // A box adds to the count only on its first edge pixel, so the count is the number of
      // occupied boxes.
      count += box == 0 ? 1 : 0;
      box = 1;
    }
    if (count > 0) {
      log_inverse_sides.push_back(std::log(1.0 / side));
      log_counts.push_back(std::log(static_cast<double>(count)));
    }
  }
  if (log_counts.size() < 3) return 0.0;
  return gaussian_score(fitted_slope(log_inverse_sides, log_counts), TARGET_FRACTAL_DIMENSION,
                        FRACTAL_SIGMA);
}

// Wrapped into [-180, 180) with a floored modulo.
double angular_distance(double degrees) {
  const double shifted = degrees + 180.0;
  return std::abs(shifted - 360.0 * std::floor(shifted / 360.0) - 180.0);
}

// Downscales to HARMONY_WIDTH columns, keeping the aspect ratio with at least one row. Each
// clearly coloured pixel becomes a unit vector at its hue. If fewer than 10% of the pixels
// qualify, the score is NEUTRAL_HARMONY.
double harmony_score(const cv::Mat& frame) {
  const int height = std::max(1, HARMONY_WIDTH * frame.rows / frame.cols);
  cv::Mat hsv;
  cv::cvtColor(resized(frame, HARMONY_WIDTH, height), hsv, cv::COLOR_BGR2HSV);

  std::vector<cv::Vec2f> vectors;
  for (int row = 0; row < hsv.rows; ++row) {
    const cv::Vec3b* pixels = hsv.ptr<cv::Vec3b>(row);
    for (int column = 0; column < hsv.cols; ++column) {
      const cv::Vec3b& pixel = pixels[column];
      if (pixel[1] > CHROMATIC_MIN_SATURATION && pixel[2] > CHROMATIC_MIN_VALUE) {
        // OpenCV stores 8-bit hue in half-degrees (0 to 179), hence the doubling before the
        // conversion to radians.
        const double angle = pixel[0] * 2.0 * std::numbers::pi / 180.0;
        vectors.emplace_back(static_cast<float>(std::cos(angle)),
                             static_cast<float>(std::sin(angle)));
      }
    }
  }
  if (static_cast<double>(vectors.size()) <
      MIN_CHROMATIC_SHARE * static_cast<double>(hsv.total())) {
    return NEUTRAL_HARMONY;
  }

  // Never asks k-means for more clusters than there are samples.
  const int clusters = std::min(HARMONY_CLUSTERS, static_cast<int>(vectors.size()));
  // Wraps the vector's memory without copying, so `vectors` must stay unchanged until k-means
  // returns.
  const cv::Mat points(static_cast<int>(vectors.size()), 2, CV_32F, vectors.data());
  cv::Mat labels;
  cv::Mat centres;
  // A fixed seed makes k-means++ choose the same initial centres every time, which keeps the score
  // deterministic for a given frame.
  cv::setRNGSeed(0);
  cv::kmeans(points, clusters, labels,
             cv::TermCriteria(cv::TermCriteria::EPS + cv::TermCriteria::MAX_ITER, 10, 1.0), 1,
             cv::KMEANS_PP_CENTERS, centres);

  std::vector<double> angles(clusters);
  std::vector<double> weights(clusters, 0.0);
  for (int cluster = 0; cluster < clusters; ++cluster) {
    angles[cluster] = std::atan2(centres.at<float>(cluster, 1), centres.at<float>(cluster, 0)) *
                      180.0 / std::numbers::pi;
  }
  // Each cluster's weight becomes its share of the chromatic pixels.
  for (int index = 0; index < labels.rows; ++index) weights[labels.at<int>(index)] += 1.0;
  for (double& weight : weights) weight /= static_cast<double>(vectors.size());

  // Tries the three templates at 72 rotations 5 degrees apart. The cost is the weighted mean
  // distance from each cluster hue to the nearest template hue. A frame of one hue is always
  // within 2.5 degrees of some rotation, so it scores at least 93.75 against the 40-degree
  // tolerance.
  double best = std::numeric_limits<double>::infinity();
  for (const std::vector<double>& hues : HARMONY_TEMPLATES) {
    for (int rotation = 0; rotation < 360; rotation += HARMONY_ROTATION_STEP) {
      double cost = 0.0;
      for (int cluster = 0; cluster < clusters; ++cluster) {
        double nearest = std::numeric_limits<double>::infinity();
        for (const double hue : hues) {
          nearest = std::min(nearest, angular_distance(angles[cluster] - (hue + rotation)));
        }
        cost += weights[cluster] * nearest;
      }
      best = std::min(best, cost);
    }
  }
  return linear_score(best, HARMONY_TOLERANCE_DEGREES);
}

// A symmetric Hann window of SPECTRUM_SIZE points, built once on first use. It is 0 at both ends
// and close to 1 in the middle.
const std::vector<double>& hann_window() {
  static const std::vector<double> window = [] {
    std::vector<double> values(SPECTRUM_SIZE);
    for (int n = 0; n < SPECTRUM_SIZE; ++n) {
      values[n] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * n / (SPECTRUM_SIZE - 1));
    }
    return values;
  }();
  return window;
}

// Removes the mean, tapers the 128x128 image with a 2-D Hann window so its edges add no spurious
// frequencies, and takes the DFT. Power is then averaged over integer-radius rings. The negated
// slope of log power against log radius over radii 4 to 60 is scored against
// TARGET_SPECTRUM_ALPHA.
double spectrum_score(const cv::Mat& grey) {
  cv::Mat image;
  resized(grey, SPECTRUM_SIZE, SPECTRUM_SIZE).convertTo(image, CV_64F);
  const double mean = cv::sum(image)[0] / static_cast<double>(image.total());
  const std::vector<double>& window = hann_window();
  for (int row = 0; row < SPECTRUM_SIZE; ++row) {
    double* values = image.ptr<double>(row);
    for (int column = 0; column < SPECTRUM_SIZE; ++column) {
      values[column] = (values[column] - mean) * (window[row] * window[column]);
    }
  }
  cv::Mat spectrum;
  cv::dft(image, spectrum, cv::DFT_COMPLEX_OUTPUT);

  // Frequency index u sits at u + 64 (mod 128) once zero is centred, so its offset from the
  // centre is u, or u - 128 for the upper half.
  const auto centred = [](int index) {
    return index < SPECTRUM_SIZE / 2 ? index : index - SPECTRUM_SIZE;
  };
  constexpr int RADII = SPECTRUM_SIZE;  // beyond every hypot(64, 64)
  std::vector<double> sums(RADII, 0.0);
  std::vector<long long> counts(RADII, 0);
  for (int row = 0; row < SPECTRUM_SIZE; ++row) {
    const cv::Vec2d* values = spectrum.ptr<cv::Vec2d>(row);
    for (int column = 0; column < SPECTRUM_SIZE; ++column) {
      // Truncation puts each coefficient into the ring of its whole radius, from 0 to 90.
      const auto radius = static_cast<int>(std::hypot(centred(column), centred(row)));
      sums[radius] += values[column][0] * values[column][0] + values[column][1] * values[column][1];
      ++counts[radius];
    }
  }
  std::vector<double> log_radii;
  std::vector<double> log_powers;
  for (int radius = SPECTRUM_MIN_RADIUS; radius <= SPECTRUM_MAX_RADIUS; ++radius) {
    const double power = sums[radius] / static_cast<double>(counts[radius]);
    // Any ring without positive power, such as every ring of a flat image after mean removal,
    // scores 0; the negated test also catches NaN.
    if (!(power > 0.0)) return 0.0;
    log_radii.push_back(std::log(static_cast<double>(radius)));
    log_powers.push_back(std::log(power));
  }
  const double alpha = -fitted_slope(log_radii, log_powers);
  return gaussian_score(alpha, TARGET_SPECTRUM_ALPHA, SPECTRUM_SIGMA);
}

// Marks cells more than one standard deviation above the mean and dilates them 5x5 so that nearby
// blobs join. The score is the share of saliency held by the largest 8-connected component; two
// components with masses 3 and 1 give 75.
double attention_score(const cv::Mat& saliency) {
  cv::Scalar mean;
  cv::Scalar deviation;
  cv::meanStdDev(saliency, mean, deviation);
  const cv::Mat mask = saliency > (mean[0] + deviation[0]);
  cv::Mat dilated;
  cv::dilate(mask, dilated, cv::Mat::ones(5, 5, CV_8U));
  cv::Mat labels;
  const int label_count = cv::connectedComponents(dilated, labels, 8, CV_32S);
  if (label_count <= 1) return NO_SALIENCY_ATTENTION;
  std::vector<double> masses(label_count, 0.0);
  for (int row = 0; row < saliency.rows; ++row) {
    const float* values = saliency.ptr<float>(row);
    const int* label = labels.ptr<int>(row);
    // Label 0 is the background; its mass is gathered here but left out of both sums below.
    for (int column = 0; column < saliency.cols; ++column) masses[label[column]] += values[column];
  }
  double total = 0.0;
  double largest = 0.0;
  for (int component = 1; component < label_count; ++component) {
    total += masses[component];
    largest = std::max(largest, masses[component]);
  }
  if (total == 0.0) return NO_SALIENCY_ATTENTION;
  return 100.0 * largest / total;
}

}  // namespace

double laplacian_variance(const cv::Mat& grey) {
  cv::Mat laplacian;
  // A 64-bit output keeps negative Laplacian responses, which 8-bit output would clip to 0.
  cv::Laplacian(grey, laplacian, CV_64F);
  // Two passes: the mean first, then the squared deviations, for an exact population variance.
  const double count = static_cast<double>(laplacian.total());
  const double mean = cv::sum(laplacian)[0] / count;
  double squares = 0.0;
  for (int row = 0; row < laplacian.rows; ++row) {
    const double* values = laplacian.ptr<double>(row);
    for (int column = 0; column < laplacian.cols; ++column) {
      const double offset = values[column] - mean;
      squares += offset * offset;
    }
  }
  return squares / count;
}

// Shrinks to 9x8 and sets a bit wherever the right neighbour is brighter, row by row, so the first
// comparison ends up in the most significant bit.
std::string difference_hash(const cv::Mat& grey) {
  const cv::Mat small = resized(grey, HASH_WIDTH, HASH_HEIGHT);
  std::uint64_t bits = 0;
  for (int row = 0; row < HASH_HEIGHT; ++row) {
    const std::uint8_t* pixels = small.ptr<std::uint8_t>(row);
    for (int column = 0; column + 1 < HASH_WIDTH; ++column) {
      bits = (bits << 1) | (pixels[column + 1] > pixels[column] ? 1U : 0U);
    }
  }
  // Zero-padded to 16 digits, so a hash with leading zero bits keeps its full length.
  return fmt::format("{:016x}", bits);
}

// Histogram of hue (6 bins over OpenCV's 0..180), saturation (3) and value (3) on a 64-wide copy,
// giving 54 bins in hue-major order. Each count is scaled by integer division, so a bin of 100
// with a largest bin of 400 becomes 63.
Json colour_signature(const cv::Mat& frame) {
  const auto height = static_cast<int>(std::max(
      1LL, round_to_whole(static_cast<double>(SIGNATURE_WIDTH) * frame.rows / frame.cols)));
  cv::Mat hsv;
  cv::cvtColor(resized(frame, SIGNATURE_WIDTH, height), hsv, cv::COLOR_BGR2HSV);
  const int channels[] = {0, 1, 2};
  const int bins[] = {6, 3, 3};
  const float hue_range[] = {0.0F, 180.0F};
  const float level_range[] = {0.0F, 256.0F};
  const float* ranges[] = {hue_range, level_range, level_range};
  cv::Mat histogram;
  cv::calcHist(&hsv, 1, channels, cv::Mat(), histogram, 3, bins, ranges);

  // Counts are whole numbers: scaling them with integers keeps the largest bin at exactly 255.
  std::vector<long long> counts;
  counts.reserve(histogram.total());
  const float* values = histogram.ptr<float>();
  for (std::size_t bin = 0; bin < histogram.total(); ++bin) {
    counts.push_back(static_cast<long long>(values[bin]));
  }
  const long long largest = std::max(1LL, *std::max_element(counts.begin(), counts.end()));
  Json signature = Json::array();
  for (const long long count : counts) signature.push_back(count * 255 / largest);
  return signature;
}

// Spectral residual: the log amplitude minus its 3x3 local mean is recombined with the original
// phase and inverted. The squared magnitude is blurred and stretched to 0..1.
cv::Mat saliency_map(const cv::Mat& grey) {
  cv::Mat image;
  resized(grey, SALIENCY_SIZE, SALIENCY_SIZE).convertTo(image, CV_64F);
  cv::Mat spectrum;
  cv::dft(image, spectrum, cv::DFT_COMPLEX_OUTPUT);

  cv::Mat log_amplitude(SALIENCY_SIZE, SALIENCY_SIZE, CV_64F);
  cv::Mat phase(SALIENCY_SIZE, SALIENCY_SIZE, CV_64F);
  for (int row = 0; row < SALIENCY_SIZE; ++row) {
    const cv::Vec2d* values = spectrum.ptr<cv::Vec2d>(row);
    for (int column = 0; column < SALIENCY_SIZE; ++column) {
      log_amplitude.at<double>(row, column) =
          std::log(std::hypot(values[column][0], values[column][1]) + LOG_AMPLITUDE_FLOOR);
      phase.at<double>(row, column) = std::atan2(values[column][1], values[column][0]);
    }
  }
  cv::Mat smoothed;
  cv::blur(log_amplitude, smoothed, cv::Size(3, 3));

  cv::Mat residual_spectrum(SALIENCY_SIZE, SALIENCY_SIZE, CV_64FC2);
  for (int row = 0; row < SALIENCY_SIZE; ++row) {
    for (int column = 0; column < SALIENCY_SIZE; ++column) {
      const double magnitude =
          std::exp(log_amplitude.at<double>(row, column) - smoothed.at<double>(row, column));
      const double angle = phase.at<double>(row, column);
      residual_spectrum.at<cv::Vec2d>(row, column) =
          cv::Vec2d(magnitude * std::cos(angle), magnitude * std::sin(angle));
    }
  }
  cv::Mat restored;
  cv::dft(residual_spectrum, restored, cv::DFT_INVERSE | cv::DFT_SCALE | cv::DFT_COMPLEX_OUTPUT);

  cv::Mat saliency(SALIENCY_SIZE, SALIENCY_SIZE, CV_32F);
  for (int row = 0; row < SALIENCY_SIZE; ++row) {
    const cv::Vec2d* values = restored.ptr<cv::Vec2d>(row);
    float* target = saliency.ptr<float>(row);
    for (int column = 0; column < SALIENCY_SIZE; ++column) {
      target[column] = static_cast<float>(values[column][0] * values[column][0] +
                                          values[column][1] * values[column][1]);
    }
  }
  cv::GaussianBlur(saliency, saliency, cv::Size(0, 0), SALIENCY_BLUR_SIGMA);

  double lowest = 0.0;
  double highest = 0.0;
  cv::minMaxLoc(saliency, &lowest, &highest);
  // Shifts the minimum to 0, then reads the new maximum to divide by; a constant map has a maximum
  // of 0 and becomes all ones instead.
  saliency -= static_cast<float>(lowest);
  cv::minMaxLoc(saliency, nullptr, &highest);
  if (highest > 0.0) {
    saliency /= static_cast<float>(highest);
  } else {
    saliency.setTo(1.0F);
  }
  return saliency;
}

// The result uses cell_centre, so it assumes a SALIENCY_SIZE-square map like the one saliency_map
// returns. A map whose total mass is zero or less gives none.
std::optional<cv::Point2d> saliency_centroid(const cv::Mat& saliency) {
  double mass = 0.0;
  double moment_x = 0.0;
  double moment_y = 0.0;
  for (int row = 0; row < saliency.rows; ++row) {
    const float* values = saliency.ptr<float>(row);
    for (int column = 0; column < saliency.cols; ++column) {
      mass += values[column];
      moment_x += values[column] * cell_centre(column);
      moment_y += values[column] * cell_centre(row);
    }
  }
  if (mass <= 0.0) return std::nullopt;
  return cv::Point2d(moment_x / mass, moment_y / mass);
}

Json compute_metrics(const cv::Mat& frame) {
  const cv::Mat grey = grey_of(frame);
  // Keeps the aspect ratio with at least 8 rows; a 1920x1080 frame becomes 256x144.
  const auto small_height = static_cast<int>(
      std::max(8LL, round_to_whole(static_cast<double>(METRIC_WIDTH) * grey.rows / grey.cols)));
  const cv::Mat small = resized(grey, METRIC_WIDTH, small_height);
  const cv::Mat saliency = saliency_map(grey);

  const std::array<double, METRIC_NAMES.size()> values = {
      symmetry_score(small), balance_score(saliency),   thirds_score(saliency),
      entropy_score(grey),   fractal_score(small),      harmony_score(frame),
      spectrum_score(grey),  attention_score(saliency),
  };
  Json metrics = Json::object();
  for (std::size_t index = 0; index < values.size(); ++index) {
    // A measure that comes out infinite or NaN, e.g. from a degenerate slope fit, is left out
    // instead of written.
    if (std::isfinite(values[index])) {
      metrics[std::string(METRIC_NAMES[index])] = round_to(values[index], 2);
    }
  }
  return metrics;
}

// Reads each field from the mapper.beauty object; the whole-number fields are narrowed to the
// struct's types.
FrameBeautySettings read_frame_beauty_settings(const Json& beauty_section) {
  const SettingsSection beauty(beauty_section, "mapper.beauty");
  return {.min_spacing_seconds = beauty.number("min_spacing_seconds"),
          .max_frames_per_video = static_cast<int>(beauty.whole("max_frames_per_video")),
          .score_scene_cut_frames = beauty.flag("score_scene_cut_frames"),
          .min_sharpness = beauty.number("min_sharpness"),
          .min_brightness = beauty.number("min_brightness"),
          .max_brightness = beauty.number("max_brightness"),
          .shake_frames = static_cast<std::size_t>(beauty.whole("shake_frames"))};
}

// The gates are tested in a fixed order, so a frame that is both blurry and too dark is recorded
// as "blurry". Without measures, `settings` is not consulted.
Json analyse_frame(const cv::Mat& frame, const FrameBeautySettings& settings, bool with_measures) {
  const cv::Mat grey = grey_of(frame);
  const double sharpness = laplacian_variance(grey);
  const double brightness = cv::mean(grey)[0];
  Json record = Json::object();
  record["sharpness"] = round_to(sharpness, 2);
  record["brightness"] = round_to(brightness, 2);
  record["hash"] = difference_hash(grey);
  record["color"] = colour_signature(frame);
  if (!with_measures) return record;

  if (sharpness < settings.min_sharpness) {
    record["gated"] = "blurry";
  } else if (brightness < settings.min_brightness) {
    record["gated"] = "too_dark";
  } else if (brightness > settings.max_brightness) {
    record["gated"] = "too_bright";
  } else {
    record["metrics"] = compute_metrics(frame);
  }
  return record;
}

std::optional<cv::Mat> load_photo(const std::filesystem::path& path, int analysis_width,
                                  std::optional<long long> stored_width) {
  // Integer ratio of stored to analysis width: 4000 against 1024 gives 3, so the photo is decoded
  // at half size (2000) and then shrunk to 1024. A missing or negative stored width decodes at
  // full size; `analysis_width` must not be 0.
  const long long ratio = std::max(0LL, stored_width.value_or(0)) / analysis_width;
  const int mode = ratio >= 4   ? cv::IMREAD_REDUCED_COLOR_4
                   : ratio >= 2 ? cv::IMREAD_REDUCED_COLOR_2
                                : cv::IMREAD_COLOR;
  cv::Mat image;
  try {
    image = read_image_file(path, mode);
  } catch (const cv::Exception&) {
    return std::nullopt;
  }
  if (image.empty()) return std::nullopt;
  // Narrower images are returned as decoded, never upscaled.
  if (image.cols > analysis_width) {
    // At least one row, so an extreme panorama still yields a frame.
    const auto height = static_cast<int>(std::max(
        1LL, round_to_whole(static_cast<double>(image.rows) * analysis_width / image.cols)));
    return resized(image, analysis_width, height);
  }
  return image;
}

}  // namespace cinevola
