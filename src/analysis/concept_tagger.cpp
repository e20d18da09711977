/*
 * Tags a frame with concepts by comparing its CLIP image embedding with text embeddings computed
 * in advance. The constructor fills the prompt template with each vocabulary name, tokenizes and
 * embeds it with the text model, and stores the unit embeddings in vocabulary order. The tokenizer
 * and text session are locals of that step and are gone once it ends; only the vision session is
 * kept. tag then centre-crops and standardises the frame, runs the vision model, normalises its
 * output, turns scaled dot products into a softmax over the vocabulary and keeps the top_k
 * concepts.
 */
#include "analysis/concept_tagger.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <opencv2/imgproc.hpp>

#include "base/failure.hpp"
#include "base/numbers.hpp"
#include "settings/settings_section.hpp"

namespace cinevola {
namespace {

const ModelInterface VISION_INTERFACE{"pixel_values", "image_embeds"};
const ModelInterface TEXT_INTERFACE{"input_ids", "text_embeds"};
const std::string PLACEHOLDER = "{}";

// Lengths below this are taken as this, so that a zero embedding stays zero.
constexpr float LEAST_LENGTH = 1e-9F;

// Divides a copy by its Euclidean length, so (3, 4) becomes (0.6, 0.8); an all-zero input is
// divided by LEAST_LENGTH and stays all zeros.
std::vector<float> unit_vector(std::span<const float> values) {
  std::vector<float> result(values.begin(), values.end());
  const float length =
      std::max(std::sqrt(std::inner_product(result.begin(), result.end(), result.begin(), 0.0F)),
               LEAST_LENGTH);
  for (float& value : result) value /= length;
  return result;
}

std::string prompt_for(const std::string& prompt_template, const std::string& name) {
  std::string prompt = prompt_template;
  // Each search resumes after the name just inserted, so a name that itself contains "{}" is not
  // replaced again; "a photo of {}" with "cat" gives "a photo of cat".
  for (std::size_t at = prompt.find(PLACEHOLDER); at != std::string::npos;
       at = prompt.find(PLACEHOLDER, at + name.size())) {
    prompt.replace(at, PLACEHOLDER.size(), name);
  }
  return prompt;
}

std::vector<std::vector<float>> text_matrix(const ConceptSettings& settings,
                                            const ConceptModelFiles& models,
                                            std::optional<int> thread_count) {
  const ClipTokenizer tokenizer(models.tokenizer);
  const OnnxSession text(models.text, TEXT_INTERFACE, thread_count);
  std::vector<std::vector<float>> rows;
  for (const std::string& name : settings.vocabulary) {
    std::vector<std::int64_t> ids = tokenizer.encode(prompt_for(settings.prompt_template, name));
    // Keeps at most LONGEST_PROMPT ids; a sequence cut here loses its end token.
    ids.resize(std::min(ids.size(), LONGEST_PROMPT));
    // One prompt per run: batch 1 by the unpadded token count.
    const FloatTensor embedding = text.run(ids, {1, static_cast<std::int64_t>(ids.size())});
    rows.push_back(unit_vector(embedding.row(0)));
  }
  return rows;
}

// Channels first, RGB, each channel scaled to 0..1 and standardised.
std::vector<float> pixel_values(const cv::Mat& input) {
  cv::Mat rgb;
  cv::cvtColor(input, rgb, cv::COLOR_BGR2RGB);
  cv::Mat scaled;
  rgb.convertTo(scaled, CV_32FC3, 1.0 / 255.0);
  std::vector<cv::Mat> channels;
  cv::split(scaled, channels);
  // The plane size assumes a CLIP_INPUT_SIDE square input, as clip_input_frame gives; each channel
  // fills its own contiguous block, red first.
  const std::size_t plane = static_cast<std::size_t>(CLIP_INPUT_SIDE) * CLIP_INPUT_SIDE;
  std::vector<float> values(3 * plane);
  for (std::size_t channel = 0; channel < 3; ++channel) {
    // Computes (value − mean) / std; a red value of 255 becomes (1 − 0.4815) / 0.2686 ≈ 1.93.
    cv::Mat standardised((channels[channel] - MEAN[channel]) / STD[channel]);
    const float* data = standardised.ptr<float>();
    std::copy(data, data + plane, values.begin() + static_cast<std::ptrdiff_t>(channel * plane));
  }
  return values;
}

std::vector<double> probabilities(const std::vector<std::vector<float>>& text_matrix,
                                  const std::vector<float>& image) {
  std::vector<double> logits;
  for (const std::vector<float>& row : text_matrix) {
    if (row.size() != image.size()) {
      throw EngineFailure(FailureCode::MODEL_UNAVAILABLE,
                          "The CLIP text and vision models give embeddings of different sizes (" +
                              std::to_string(row.size()) + " and " + std::to_string(image.size()) +
                              "); they are not one model's");
    }
    // Both vectors are unit length, so this is 100 times their cosine similarity.
    logits.push_back(LOGIT_SCALE * std::inner_product(row.begin(), row.end(), image.begin(), 0.0));
  }
  // An empty vocabulary gives no probabilities, and tag then reports no concepts.
  if (logits.empty()) return logits;
  // Subtracting the largest logit keeps exp from overflowing without changing the softmax: logits
  // 30 and 28 give 1 and e^−2 ≈ 0.135, that is 0.881 and 0.119.
  const double largest = *std::max_element(logits.begin(), logits.end());
  double sum = 0.0;
  for (double& logit : logits) sum += (logit = std::exp(logit - largest));
  for (double& logit : logits) logit /= sum;
  return logits;
}

}  // namespace

ConceptSettings read_concept_settings(const Json& concepts_section) {
  const SettingsSection concepts(concepts_section, "mapper.concepts");
  return {concepts.texts("vocabulary"), concepts.text("prompt_template"),
          static_cast<int>(concepts.whole("top_k"))};
}

cv::Mat clip_input_frame(const cv::Mat& frame) {
  // The scale brings the shorter side to 224: a 1920 × 1080 frame becomes 398 × 224 and is cropped
  // from x = 87.
  const double scale = static_cast<double>(CLIP_INPUT_SIDE) / std::min(frame.cols, frame.rows);
  // The max stops rounding from leaving a side shorter than the crop.
  const int width = std::max<int>(CLIP_INPUT_SIDE, round_to_whole(frame.cols * scale));
  const int height = std::max<int>(CLIP_INPUT_SIDE, round_to_whole(frame.rows * scale));
  cv::Mat resized;
  cv::resize(frame, resized, cv::Size(width, height), 0, 0, cv::INTER_CUBIC);
  const cv::Rect centre((width - CLIP_INPUT_SIDE) / 2, (height - CLIP_INPUT_SIDE) / 2,
                        CLIP_INPUT_SIDE, CLIP_INPUT_SIDE);
  // The clone gives the result its own pixels instead of a view into resized.
  return resized(centre).clone();
}

ConceptTagger::ConceptTagger(const ConceptSettings& settings, const ConceptModelFiles& models,
                             std::optional<int> thread_count)
    : vocabulary_(settings.vocabulary),
      top_k_(static_cast<std::size_t>(std::max(settings.top_k, 0))),
      vision_(models.vision, VISION_INTERFACE, thread_count),
      text_matrix_(text_matrix(settings, models, thread_count)) {}

ConceptTags ConceptTagger::tag(const cv::Mat& frame) const {
  const std::vector<float> input = pixel_values(clip_input_frame(frame));
  const FloatTensor output = vision_.run(input, {1, 3, CLIP_INPUT_SIDE, CLIP_INPUT_SIDE});
  const std::vector<float> image = unit_vector(output.row(0));

  const std::vector<double> chances = probabilities(text_matrix_, image);
  std::vector<std::size_t> order(chances.size());
  std::iota(order.begin(), order.end(), 0);
  // Of equally probable concepts the earlier in the vocabulary comes first.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return chances[a] > chances[b]; });
  // Keeps the top_k most probable indices.
  order.resize(std::min(order.size(), top_k_));

  ConceptTags tags{Json::array(), {}};
  for (const std::size_t index : order) {
    // Scores are rounded to three decimals.
    tags.concepts.push_back({{"name", vocabulary_[index]}, {"score", round_to(chances[index], 3)}});
  }
  for (const float value : image) {
    // Unit components lie in −1..1, so each stored integer lies in −1000..1000.
    tags.embedding.push_back(static_cast<int>(round_to_whole(static_cast<double>(value) * 1000.0)));
  }
  return tags;
}

}  // namespace cinevola
