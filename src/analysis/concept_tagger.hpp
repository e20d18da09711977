#pragma once

// Zero-shot concept tags with CLIP: a frame's image embedding is compared with the text
// embedding of one prompt per concept of the vocabulary, and the most probable concepts are
// reported with their probabilities. The image embedding is kept too, in thousandths, for
// linking photos to video scenes.

#include <array>
#include <filesystem>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <vector>

#include "analysis/clip_tokenizer.hpp"
#include "base/json_io.hpp"
#include "models/onnx_session.hpp"

namespace cinevola {

// The vision model was trained on pixels standardised with these, per channel (red, green, blue).
inline constexpr std::array<float, 3> MEAN = {0.48145466F, 0.4578275F, 0.40821073F};
inline constexpr std::array<float, 3> STD = {0.26862954F, 0.26130258F, 0.27577711F};
inline constexpr double LOGIT_SCALE = 100.0;
inline constexpr int CLIP_INPUT_SIDE = 224;
inline constexpr std::size_t LONGEST_PROMPT = 77;

// The configuration's mapper.concepts.
struct ConceptSettings {
  std::vector<std::string> vocabulary;
  std::string prompt_template;  // "{}" stands for the concept name
  int top_k = 0;
};

ConceptSettings read_concept_settings(const Json& concepts_section);

// The model store's files "clip_vision", "clip_text" and "clip_tokenizer".
struct ConceptModelFiles {
  std::filesystem::path vision;
  std::filesystem::path text;
  std::filesystem::path tokenizer;
};

struct ConceptTags {
  // {"name", "score"} objects, most probable first.
  Json concepts;
  // The unit image embedding, each component times 1000 rounded.
  std::vector<int> embedding;
};

// The 224 × 224 centre of a BGR frame scaled so that its shorter side is 224, as the vision
// model sees it.
cv::Mat clip_input_frame(const cv::Mat& frame);

class ConceptTagger {
 public:
  // Runs the text model once per concept. `thread_count` sets both sessions' intra-operation
  // threads (none or 0: ONNX Runtime's choice).
  ConceptTagger(const ConceptSettings& settings, const ConceptModelFiles& models,
                std::optional<int> thread_count);

  // `frame` is 8-bit BGR.
  ConceptTags tag(const cv::Mat& frame) const;

 private:
  std::vector<std::string> vocabulary_;
  std::size_t top_k_;
  OnnxSession vision_;
  // One unit text embedding per concept, in vocabulary order.
  std::vector<std::vector<float>> text_matrix_;
};

}  // namespace cinevola
