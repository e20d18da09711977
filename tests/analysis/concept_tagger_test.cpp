#include "analysis/concept_tagger.hpp"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "settings/parameter_manifest.hpp"

namespace cinevola {
namespace {

const std::filesystem::path MODELS(CINEVOLA_STANDIN_MODELS_DIR);

// The stand-ins embed a picture by the mean colour of its quadrants and a prompt by its colour
// words, "crimson" reading as red; "beach" is no colour and embeds as nothing.
const ConceptModelFiles STANDIN_FILES{
    MODELS / "clip_vision.onnx", MODELS / "clip_text.onnx",
    std::filesystem::path(CINEVOLA_FIXTURES_DIR) / "models" / "tokenizer.json"};
const std::vector<std::string> COLOURS = {"red", "crimson", "green", "blue", "beach"};

cv::Mat noise(int width, int height) {
  cv::Mat frame(height, width, CV_8UC3);
  cv::randu(frame, cv::Scalar::all(0), cv::Scalar::all(256));
  return frame;
}

const cv::Scalar RED_BGR(0, 0, 255);
const cv::Scalar BLUE_BGR(255, 0, 0);

TEST(ConceptTagger, ReadsItsSettingsFromTheManifestDefaults) {
  const Json mapper =
      default_sections(*load_manifest(CINEVOLA_SOURCE_DIR "/data/parameters")).at("mapper");
  const ConceptSettings settings = read_concept_settings(mapper.at("concepts"));
  EXPECT_EQ(settings.prompt_template, "a photo of {}.");
  EXPECT_EQ(settings.top_k, 5);
  EXPECT_EQ(settings.vocabulary.front(), "scenery");
}

TEST(ConceptTagger, ScalesTheShorterSideTo224AndCutsTheCentre) {
  struct Case {
    int width, height, scaled_width, scaled_height, left, top;
  };
  for (const Case c : {Case{1920, 1080, 398, 224, 87, 0}, Case{1080, 1920, 224, 398, 0, 87},
                       Case{224, 224, 224, 224, 0, 0}, Case{100, 50, 448, 224, 112, 0}}) {
    const cv::Mat frame = noise(c.width, c.height);
    cv::Mat scaled;
    cv::resize(frame, scaled, cv::Size(c.scaled_width, c.scaled_height), 0, 0, cv::INTER_CUBIC);
    const cv::Mat expected = scaled(cv::Rect(c.left, c.top, 224, 224));
    const cv::Mat input = clip_input_frame(frame);
    ASSERT_EQ(input.size(), cv::Size(224, 224)) << c.width << "x" << c.height;
    EXPECT_EQ(cv::norm(input, expected, cv::NORM_INF), 0.0) << c.width << "x" << c.height;
  }
  const cv::Mat square = noise(224, 224);
  EXPECT_EQ(cv::norm(clip_input_frame(square), square, cv::NORM_INF), 0.0);
}

TEST(ConceptTagger, ReportsEveryConceptWhenTopKExceedsTheVocabulary) {
  const ConceptTagger tagger({COLOURS, "a photo of {}.", 10}, STANDIN_FILES, 1);
  const ConceptTags tags = tagger.tag(cv::Mat(1080, 1920, CV_8UC3, RED_BGR));
  // Red and crimson share the picture's direction; of the rest, the one embedding nothing is
  // nearest, and blue is nearer red than green is.
  EXPECT_EQ(tags.concepts, Json::parse(R"([
      {"name": "red", "score": 0.5}, {"name": "crimson", "score": 0.5},
      {"name": "beach", "score": 0.0}, {"name": "blue", "score": 0.0},
      {"name": "green", "score": 0.0}])"));

  // The unit embedding of plain red, standardised, in each of the four quadrants.
  std::vector<int> expected(512, 0);
  for (int quadrant = 0; quadrant < 4; ++quadrant) {
    expected[0 + quadrant] = 322;
    expected[4 + quadrant] = -292;
    expected[8 + quadrant] = -247;
  }
  EXPECT_EQ(tags.embedding, expected);
}

TEST(ConceptTagger, KeepsTheTopKMostProbableAndReadsTheFrameAsBgr) {
  const ConceptTagger tagger({COLOURS, "{}", 1}, STANDIN_FILES, std::nullopt);
  EXPECT_EQ(tagger.tag(cv::Mat(300, 400, CV_8UC3, BLUE_BGR)).concepts,
            Json::parse(R"([{"name": "blue", "score": 1.0}])"));
}

TEST(ConceptTagger, APromptIsCutAfter77Tokens) {
  // The colour words come after the cut, so no prompt embeds anything and all tie.
  std::string long_template;
  for (int word = 0; word < 80; ++word) long_template += "a ";
  const ConceptTagger tagger({{"red", "green"}, long_template + "{}", 5}, STANDIN_FILES, 2);
  EXPECT_EQ(tagger.tag(cv::Mat(224, 224, CV_8UC3, RED_BGR)).concepts,
            Json::parse(R"([{"name": "red", "score": 0.5}, {"name": "green", "score": 0.5}])"));
}

}  // namespace
}  // namespace cinevola
