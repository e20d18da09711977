#include "mapping/memory_mapper.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "base/failure.hpp"
#include "base/files.hpp"
#include "temp_folder.hpp"

namespace cinevola {
namespace {

TEST(ParseReferences, SplitsAtTheFirstEqualsAndMakesPathsAbsolute) {
  const References references =
      parse_references({" Ann =photos/ann.jpg", "Bo=~/b=1.jpg", "Ann=/x/ann2.jpg"});
  ASSERT_EQ(references.size(), 2u);
  EXPECT_EQ(references[0].first, "Ann");
  EXPECT_EQ(references[0].second, "/x/ann2.jpg");  // the later text wins, first position kept
  EXPECT_EQ(references[1].first, "Bo");
  EXPECT_EQ(references[1].second, std::filesystem::path(std::getenv("HOME")) / "b=1.jpg");
  EXPECT_EQ(parse_references({"Cy=c.jpg"})[0].second, std::filesystem::current_path() / "c.jpg");
}

TEST(ParseReferences, RefusesMalformedTexts) {
  for (const char* text : {"Ann", "=a.jpg", "  =a.jpg", "Ann=", "Ann=   ", ""}) {
    try {
      parse_references({"Ok=o.jpg", text});
      FAIL() << text;
    } catch (const InvalidValue& error) {
      EXPECT_EQ(std::string(error.what()),
                std::string("--reference must look like NAME=PHOTO, got '") + text + "'");
      EXPECT_EQ(classify(error), FailureCode::SETTINGS_INVALID);
    }
  }
}

// A second run with the output folder as its footage folder: what the first run made is no
// footage, but a folder of the user's that happens to be called "segments" is.
TEST(ListFootage, TheProgramsOwnOutputsAreNoFootage) {
  TempFolder folder;
  const std::filesystem::path& root = folder.path();
  for (const char* file :
       {"beach.mp4", "Day1/segments/clip.mp4", "film.mp4", "film_render_report.json",
        "film_draft.mp4", "film_draft_render_report.json", "vacation_movie.mp4",
        "segments/segment-000.mp4", ".render-work-film/clip-1.mp4", "memory_map.json"}) {
    std::filesystem::create_directories((root / file).parent_path());
    write_file_atomic(root / file, "");
  }
  std::vector<std::string> listed;
  for (const std::filesystem::path& file : list_media(root, root).files) {
    listed.push_back(file.lexically_relative(root).generic_string());
  }
  // A film without its report beside it cannot be told from footage.
  EXPECT_EQ(listed, (std::vector<std::string>{"beach.mp4", "Day1/segments/clip.mp4",
                                              "vacation_movie.mp4"}));
}

}  // namespace
}  // namespace cinevola
