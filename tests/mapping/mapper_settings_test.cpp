/*
 * Checks how read_mapper_settings turns a configuration into settings. Audio columns come from the
 * configured sound groups in the order they are written. A missing or wrongly typed value throws
 * InvalidValue, and its message names the dotted path of the setting.
 */
#include "mapping/mapper_settings.hpp"

#include <gtest/gtest.h>

#include "base/failure.hpp"
#include "video_fixtures.hpp"

namespace cinevola {
namespace {

TEST(MapperSettings, AudioColumnsAreTheConfiguredSoundGroups) {
  Json config = default_config();
  EXPECT_EQ(read_mapper_settings(config).audio_columns,
            (std::vector<std::string>{"music", "singing", "birds", "bells", "joy", "speech", "wind",
                                      "ambience"}));
  config["mapper"]["audio"]["groups"] = {{"waves", Json::array({"Ocean"})},
                                         {"laughs", Json::array({"Laughter"})}};
  // waves comes before laughs, so the columns follow the written order, not alphabetical order.
  EXPECT_EQ(read_mapper_settings(config).audio_columns,
            (std::vector<std::string>{"waves", "laughs"}));
}

TEST(MapperSettings, AMissingOrMistypedSettingIsNamedByItsPath) {
  struct Case {
    const char* section;
    const char* key;
    Json value;
    const char* message;
  };
  for (const Case& test : std::vector<Case>{
           {"tail", "fps", "fast", "The setting mapper.tail.fps is not a number"},
           {"beauty", "score_scene_cut_frames", 1,
            "The setting mapper.beauty.score_scene_cut_frames "
            "is not true or false"},
           {"scene_detection", "threshold", nullptr,
            "The setting mapper.scene_detection.threshold is missing"},
       }) {
    Json config = default_config();
    // A null value means the key is erased, which gives the missing case.
    if (test.value.is_null()) {
      config["mapper"][test.section].erase(test.key);
    } else {
      config["mapper"][test.section][test.key] = test.value;
    }
    try {
      read_mapper_settings(config);
      // ADD_FAILURE lets the loop go on, so every case is checked even after one of them fails.
      ADD_FAILURE() << "no error for " << test.message;
    } catch (const InvalidValue& error) {
      EXPECT_EQ(std::string(error.what()), test.message);
    }
  }
}

}  // namespace
}  // namespace cinevola
