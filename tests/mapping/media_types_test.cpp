/*
 * Checks how file names sort into video, photo and unsupported kinds by their lower-cased last
 * suffix. It also checks the text form of counts of skipped unsupported files: written in key
 * order, parsed back with malformed tokens dropped, and turned into one English sentence that
 * groups the files by kind.
 */
#include "mapping/media_types.hpp"

#include <gtest/gtest.h>

#include "base/failure.hpp"

namespace cinevola {
namespace {

TEST(MediaTypes, ClassifiesByTheLowerCasedLastSuffix) {
  // The set sizes pin the lists, so adding or removing an extension fails here; 13 + 7 = 20 shows
  // the video and photo sets share no suffix.
  EXPECT_EQ(VIDEO_EXTENSIONS.size(), 13u);
  EXPECT_EQ(PHOTO_EXTENSIONS.size(), 7u);
  EXPECT_EQ(MEDIA_EXTENSIONS.size(), 20u);
  EXPECT_EQ(UNSUPPORTED.size(), 10u);

  EXPECT_TRUE(is_photo_file("Day1/IMG_1.JPG"));
  EXPECT_TRUE(is_video_file("Day1/clip.MOV"));
  EXPECT_TRUE(is_video_file("trip.backup.mts"));
  // Only the last suffix counts: '.txt' makes this no video despite the '.mp4' before it.
  EXPECT_FALSE(is_video_file("clip.mp4.txt"));
  EXPECT_FALSE(is_photo_file("README"));
  EXPECT_TRUE(is_photo_file("._IMG_2.jpg"));  // a resource fork still looks like a photo
  // A dot in a folder name gives the file inside it no extension.
  EXPECT_EQ(file_extension("folder.d/name"), "");
  EXPECT_EQ(unsupported_kind("IMG_3.HEIC"), "HEIC photos");
  EXPECT_EQ(unsupported_kind("DSC_1.nef"), "RAW photos");
  EXPECT_EQ(unsupported_kind("IMG_1.jpg"), std::nullopt);
}

TEST(SkippedCounts, FormatAndParseRoundTrip) {
  const SkippedCounts counts = {{".heic", 120}, {".cr2", 3}};
  // Output is ordered by key, not by the order of the initializer: '.cr2' comes before '.heic'.
  EXPECT_EQ(format_unsupported(counts), ".cr2=3 .heic=120");
  EXPECT_EQ(format_unsupported({}), "");
  EXPECT_EQ(parse_unsupported(format_unsupported(counts)), counts);

  // Unknown kinds such as '.jpg', non-numeric counts and tokens without '=' are dropped, while the
  // valid tokens still parse.
  EXPECT_EQ(parse_unsupported(".heic=120 .cr2=3 .jpg=4 .nef=x junk"), counts);
  // Any whitespace separates tokens, a repeated key keeps its last count (7), and a zero count is
  // kept.
  EXPECT_EQ(parse_unsupported("\t.dng=1\n.dng=7  .rw2=0"),
            (SkippedCounts{{".dng", 7}, {".rw2", 0}}));
  // Each text is refused whole: upper-case or dotless keys, empty, signed, fractional or
  // overflowing counts, a second '=', a space before '=' or a bare '='.
  for (const char* ignored : {".HEIC=1", "heic=1", ".heic=", ".heic=-1", ".heic=+1", ".heic=1=2",
                              ".heic =1", ".heic=1.5", ".heic=99999999999999999999999", "="}) {
    EXPECT_TRUE(parse_unsupported(ignored).empty()) << ignored;
  }
}

TEST(SkippedCounts, DescribeSumsPerKindInKindOrder) {
  struct Case {
    SkippedCounts counts;
    const char* sentence;
  };
  const Case cases[] = {
      {{{".heic", 1}}, "1 HEIC photo was skipped (not supported yet)."},
      {{{".cr2", 1}, {".nef", 1}}, "2 RAW photos were skipped (not supported yet)."},
      {{{".heic", 2}, {".heif", 1}, {".dng", 4}},
       "2 HEIC photos, 1 HEIF photo and 4 RAW photos were skipped (not supported yet)."},
      {{{".heic", 120}, {".cr2", 3}},
       "120 HEIC photos and 3 RAW photos were skipped (not supported yet)."},
      {{{".heif", 1}, {".arw", 1}},
       "1 HEIF photo and 1 RAW photo were skipped (not supported yet)."},
      {{}, ""},
      // Nothing skipped of a kind is nothing to report.
      {{{".heic", 0}}, ""},
      {{{".heic", 0}, {".orf", 1}}, "1 RAW photo was skipped (not supported yet)."},
  };
  // Counts are summed per kind (.cr2, .nef, .dng, .arw and .orf all make RAW), kinds appear in a
  // fixed order with 'and' before the last, and zero counts say nothing.
  for (const Case& c : cases) EXPECT_EQ(describe_unsupported(c.counts), c.sentence);
  // A supported extension in the counts is an error, not a silent skip.
  EXPECT_THROW(describe_unsupported({{".jpg", 1}}), InvalidValue);
}

}  // namespace
}  // namespace cinevola
