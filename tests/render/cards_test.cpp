/*
 * Tests the title and credits cards and photo groups. card_command builds an FFmpeg command that
 * draws each line from its own text file over a black colour source. render_card runs that command
 * and returns the probe result. card_pages splits long credits into pages that fit the frame, and
 * music_credits gathers credit lines from sidecar files beside the music. The photo-group tests
 * check the filter graph text, then render a real group to check frame count, sound, reuse of the
 * cached segment and failure when a member's file is gone.
 */
#include "render/cards.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/failure.hpp"
#include "base/files.hpp"
#include "base/numbers.hpp"
#include "render/segment_filters.hpp"
#include "render_fixtures.hpp"
#include "temp_folder.hpp"

namespace cinevola {
namespace {

using render_test::make_photo;
using render_test::video_frames;

RenderProfile small_profile() {
  // Real encodes at 640 x 360 with the ultrafast preset keep the rendering tests quick.
  RenderProfile profile;
  profile.width = 640;
  profile.height = 360;
  profile.preset = "ultrafast";
  return profile;
}

// Returns the value after the first occurrence of an option, or an empty string when the option is
// absent or comes last.
std::string argument_after(const std::vector<std::string>& command, const std::string& option) {
  for (std::size_t i = 0; i + 1 < command.size(); ++i) {
    if (command[i] == option) return command[i + 1];
  }
  return {};
}

TEST(CardsMedia, LinesStandAroundTheCentreAndFadeWithTheCard) {
  TempFolder folder;
  const std::filesystem::path card = folder.path() / "card-0.mp4";
  // Font size 42 is given for a 1080-line frame. Two lines sit 1.5 line heights apart, so each is
  // offset ±0.75 x 42 = ±31.5 from the centre.
  const std::vector<std::string> two =
      card_command({"Music", "C:\\x 100%"}, 3.0, card, RenderProfile{}, 2, 42);
  const std::string chain = argument_after(two, "-vf");
  // Named from the card's folder, where FFmpeg runs.
  EXPECT_NE(chain.find(":textfile='card-0.line0.txt':expansion=none:fontcolor=white:fontsize=42:"
                       "x=(w-text_w)/2:y=(h-text_h)/2+(-31.5)"),
            std::string::npos);
  // Both fades last 0.60 s on a 3 s card, and the fade out ends at 2.40 + 0.60 = 3.0 s.
  EXPECT_NE(chain.find("y=(h-text_h)/2+(31.5),fade=t=in:st=0:d=0.60,fade=t=out:st=2.40:d=0.60,"
                       "setsar=1,fps=30,format=yuv420p,setparams=colorspace=bt709:"),
            std::string::npos);
  // Text goes to a file read with expansion=none, so backslashes and percent signs stay literal.
  EXPECT_EQ(read_file(folder.path() / "card-0.line1.txt"), "C:\\x 100%");
  // The default profile is 1920 x 1080 at 30 fps, and the source lasts exactly the card's 3.0 s.
  EXPECT_EQ(argument_after(two, "-i"), "color=c=black:s=1920x1080:r=30:d=3.0");

  RenderProfile draft;
  draft.width = 1280;
  draft.height = 720;
  // At 720 lines the font scales to 42 x 720 / 1080 = 28. One line is centred (offset 0.0), and on
  // 1.2 s the fades take 0.40 s each.
  const std::string one = argument_after(card_command({"End"}, 1.2, card, draft, 2, 42), "-vf");
  EXPECT_NE(one.find("fontsize=28:x=(w-text_w)/2:y=(h-text_h)/2+(0.0),fade=t=in:st=0:d=0.40,"
                     "fade=t=out:st=0.80:d=0.40,"),
            std::string::npos);
}

TEST(CardsMedia, RenderedCardPassesItsCheckAndShowsItsText) {
  TempFolder folder;
  const std::filesystem::path card = folder.path() / "card-1.mp4";
  const CardResult result =
      render_card(SystemMediaTools(), {"A story worth keeping", "Ana's 100% C:\\trip"}, 3.0, card,
                  small_profile(), 2, 42);
  EXPECT_EQ(result.check.width, 640);
  EXPECT_EQ(result.to_json()["text"], Json({"A story worth keeping", "Ana's 100% C:\\trip"}));
  // 3 s at 30 fps gives 90 frames.
  EXPECT_EQ(video_frames(card), 90);
  // The lines light the middle of the black card; its top stays black.
  EXPECT_GT(render_test::plane_mean(card, 1.5, 0, "640:80:0:140"), 18.0);
  EXPECT_LT(render_test::plane_mean(card, 1.5, 0, "640:80:0:0"), 16.5);
}

// Long credits go over several cards, each showing what its frame holds with every line's
// filter in one FFmpeg argument.
TEST(CardsMedia, CreditsOfAnyLengthAreSplitOverCardsThatFitTheFrame) {
  std::vector<std::string> credits;
  for (int i = 0; i < 1000; ++i) credits.push_back("Track " + std::to_string(i) + " by Artist");
  for (const long long height : {1080LL, 720LL, 240LL}) {
    SCOPED_TRACE(height);
    const std::vector<std::vector<std::string>> pages = card_pages(credits, height, 30);
    std::vector<std::string> joined;
    RenderProfile profile;
    profile.height = height;
    // The expected font size scales with the frame: 30, 20 and round(6.67) = 7 for 1080, 720 and
    // 240 lines.
    const long long size = round_to_whole(30.0 * static_cast<double>(height) / 1080.0);
    for (std::size_t page = 0; page < pages.size(); ++page) {
      // The block of lines, 1.5 line heights apart, stands inside the frame.
      EXPECT_LE(static_cast<long long>(pages[page].size() - 1) * size * 3 / 2 + size, height);
      joined.insert(joined.end(), pages[page].begin(), pages[page].end());
    }
    // Pages put back together give the credits unchanged, so splitting neither drops nor reorders
    // lines.
    EXPECT_EQ(joined, credits);
    EXPECT_GT(pages.front().size(), 10u);
    TempFolder folder;
    for (const std::string& argument :
         card_command(pages.front(), 5.0, folder.path() / "card-1.mp4", profile, 2, 30)) {
      // Each argument must stay under 16384 bytes, even with every line's filter in one -vf value.
      EXPECT_LT(argument.size(), 16384u);
    }
  }
  EXPECT_EQ(card_pages({"Song by Zoë", "Licence CC BY 4.0"}, 1080, 30),
            (std::vector<std::vector<std::string>>{{"Song by Zoë", "Licence CC BY 4.0"}}));
  // Empty credits give no pages at all, not one empty card.
  EXPECT_TRUE(card_pages({}, 1080, 30).empty());
}

TEST(MusicCredits, CollectsEachTracksLinesOnceInTrackOrder) {
  TempFolder folder;
  write_file_atomic(folder.path() / "one.credits.txt", "  Artist A  \n\nSong by B\nSong by B\n");
  write_file_atomic(folder.path() / "two.credits.txt", "Artist A\r\nLicence CC BY\n");
  // Lines are trimmed, blank lines and CR are dropped, and a track without a credits file adds
  // nothing. The second file's "Artist A" is left out, while the first file's repeated "Song by B"
  // stays.
  EXPECT_EQ(music_credits(std::vector<std::filesystem::path>{
                folder.path() / "one.mp3", folder.path() / "none.wav", folder.path() / "two.m4a"}),
            (std::vector<std::string>{"Artist A", "Song by B", "Song by B", "Licence CC BY"}));
  EXPECT_TRUE(music_credits(std::nullopt).empty());
  EXPECT_TRUE(
      music_credits(std::vector<std::filesystem::path>{folder.path() / "none.wav"}).empty());

  // Reading a pipe would never end.
  ASSERT_EQ(::mkfifo((folder.path() / "piped.credits.txt").c_str(), 0644), 0);
  try {
    music_credits(std::vector<std::filesystem::path>{folder.path() / "piped.mp3"});
    ADD_FAILURE() << "no failure";
  } catch (const EngineFailure& failure) {
    EXPECT_EQ(failure.code(), FailureCode::MUSIC_UNUSABLE);
  }
}

TEST(PhotoGroupsMedia, GraphFitsEachPhotoInItsCell) {
  // Two photos on a 1920 x 1080 frame for 4 s. Each cell fits 912 x 1032 inside half the width.
  const std::string graph = photo_group_graph(2, 4.0, RenderProfile{}, 0.0, 0.5, "none");
  // Loop of 120 frames is 4 s at 30 fps. The second photo fades in 0.30 s after the clip starts.
  EXPECT_NE(graph.find("[1:v]scale=912:1032:force_original_aspect_ratio=decrease:out_range=tv:"
                       "out_color_matrix=bt709,format=yuva420p,loop=loop=120:size=1:start=0,"
                       "fade=t=in:st=0.30:d=0.3:alpha=1[p1]"),
            std::string::npos);
  // Photo 1 is centred in the right half, starting at x = 960.
  EXPECT_NE(graph.find("[o0][p1]overlay=x=960+(960-w)/2:y=(H-h)/2:format=auto[o1];[o1]setsar=1,"
                       "fps=30,format=yuv420p,setparams="),
            std::string::npos);
  // The 0.5 s fade out starts at 3.5 s, so it ends with the 4 s clip.
  EXPECT_NE(graph.find("range=tv,fade=t=out:st=3.500:d=0.5[v]"), std::string::npos);
}

TEST(PhotoGroupsMedia, RendersEveryFrameAndIsReusedUntilAMemberChanges) {
  TempFolder folder;
  const std::filesystem::path resume = folder.path() / "resume";
  std::filesystem::create_directories(resume);
  // A "%d" in the file name would be read as an image-sequence pattern if passed through
  // unescaped.
  make_photo(folder.path() / "a 50%d.jpg", 360, 640);
  make_photo(folder.path() / "b.png", 360, 640, "testsrc");
  const AssetIndex assets = {{"a1", {.path = (folder.path() / "a 50%d.jpg").string()}},
                             {"a2", {.path = (folder.path() / "b.png").string()}}};
  const PlanClip clip{.media_type = ClipMedia::PHOTO_GROUP,
                      .duration_seconds = 4.0,
                      .fade_out = 0.5,
                      .members = std::vector<ClipMember>{{.asset_id = "a1"}, {.asset_id = "a2"}}};
  const SegmentRecord made =
      render_photo_group(SystemMediaTools(), clip, assets, {}, small_profile(), 2, resume);
  EXPECT_EQ(made.source_resolution, "group of 2");
  // 4 s at 30 fps gives 120 frames, and an audio stream of the same length is written too.
  EXPECT_EQ(video_frames(made.path), 120);
  const Json sound = render_test::stream_of(render_test::probe(made.path), "audio");
  EXPECT_NEAR(std::stod(sound["duration"].get<std::string>()), 4.0, 0.05);

  EXPECT_TRUE(
      render_photo_group(SystemMediaTools(), clip, assets, {}, small_profile(), 2, resume).cached);
  EXPECT_FALSE(render_photo_group(SystemMediaTools(), clip, assets, {"", "punchy"}, small_profile(),
                                  2, resume)
                   .cached);

  std::filesystem::remove(folder.path() / "b.png");
  // With a member file removed, the cached segment is not reused and the render fails as
  // SOURCE_MISSING.
  try {
    render_photo_group(SystemMediaTools(), clip, assets, {}, small_profile(), 2, resume);
    ADD_FAILURE() << "no failure";
  } catch (const EngineFailure& failure) {
    EXPECT_EQ(failure.code(), FailureCode::SOURCE_MISSING);
  }
}

}  // namespace
}  // namespace cinevola
