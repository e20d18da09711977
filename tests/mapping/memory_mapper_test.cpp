#include "mapping/memory_mapper.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "base/failure.hpp"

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

}  // namespace
}  // namespace cinevola
