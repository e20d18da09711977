/*
 * Tests the id helpers. asset_key writes path, size and rounded duration as text; asset_id digests
 * that key and adds the first free suffix when given a set of taken ids; scene_id appends the
 * start time. AliasTable reads a map's id aliases, resolves ids through them and rewrites the ids
 * inside a copy of a plan.
 */
#include "mapping/ids.hpp"

#include <gtest/gtest.h>

#include "base/failure.hpp"

namespace cinevola {
namespace {

TEST(AssetId, DigestsPathSizeAndDurationToOneDecimal) {
  // The duration is rounded to one decimal. A missing size becomes 0 and a missing duration
  // becomes 0.0.
  EXPECT_EQ(asset_key("Day1/clip.mp4", 512, 95.04), "Day1/clip.mp4|512|95.0");
  EXPECT_EQ(asset_id("Day1/clip.mp4", 512, 95.04), "a7f57245593");
  EXPECT_EQ(asset_key("Day1/IMG_1.jpg", 300, std::nullopt), "Day1/IMG_1.jpg|300|0.0");
  EXPECT_EQ(asset_id("Day1/IMG_1.jpg", 300, std::nullopt), "a342c8b8955");
  // A backslash path digests to the same id as the forward-slash one.
  EXPECT_EQ(asset_id("Day1\\clip.mp4", 512, 95.04), "a7f57245593");
  EXPECT_EQ(asset_key("x.mp4", std::nullopt, std::nullopt), "x.mp4|0|0.0");

  struct Case {
    double duration;
    const char* written;
  };
  // Ties go to the even digit of the exact binary value: 12.25 is exact, 0.15 lies below.
  for (const Case& c :
       {Case{12.31, "12.3"}, Case{12.34, "12.3"}, Case{12.25, "12.2"}, Case{12.35, "12.3"},
        Case{0.15, "0.1"}, Case{0.04, "0.0"}, Case{95.0, "95.0"}, Case{3600.96, "3601.0"}}) {
    EXPECT_EQ(asset_key("a", 1, c.duration), std::string("a|1|") + c.written) << c.duration;
  }
}

TEST(AssetId, ClashesTakeTheFirstFreeSuffix) {
  const std::string base = asset_id("Day1/clip.mp4", 512, 95.04);
  std::set<std::string> given;
  for (const char* expected : {"a7f57245593", "a7f57245593-2", "a7f57245593-3"}) {
    // Same key through the rounding and the slash rule.
    const std::string id = asset_id("Day1\\clip.mp4", 512, 95.01, &given);
    EXPECT_EQ(id, expected);
    given.insert(id);
  }
  given.erase("a7f57245593-2");
  // Once -2 is freed it is the first free suffix again, although -3 is still taken.
  EXPECT_EQ(asset_id("Day1/clip.mp4", 512, 95.0, &given), "a7f57245593-2");
  EXPECT_EQ(asset_id("Day1/clip.mp4", 512, 95.0), base);  // without a set: the base id
}

TEST(SceneId, AppendsTheStartInWholeMilliseconds) {
  // 12.48 s is 12480 ms, zero-padded to seven digits.
  EXPECT_EQ(scene_id("a7f57245593", 12.48), "a7f57245593-t0012480");
  EXPECT_EQ(scene_id("a342c8b8955", 0.0), "a342c8b8955-t0000000");
  EXPECT_EQ(scene_id("a1", 0.0125), "a1-t0000012");  // 12.5 ms, ties to even
  EXPECT_EQ(scene_id("a1", 0.0135), "a1-t0000014");
  // 12345.6789 s is 12345678.9 ms, rounded to 12345679 and not cut to seven digits.
  EXPECT_EQ(scene_id("a1", 12345.6789), "a1-t12345679");  // more than 7 digits in full
}

TEST(AliasTable, ReadsTheMapsAliasesAndResolves) {
  const Json map = parse_json(R"({"assets": [], "id_aliases": {
      "asset-0001": "a7f57245593", "asset-0001-scene-001": "a7f57245593-t0000000"}})");
  const AliasTable table = AliasTable::of(map);
  EXPECT_EQ(table.resolve("asset-0001"), "a7f57245593");
  EXPECT_EQ(table.resolve("asset-0001-scene-001"), "a7f57245593-t0000000");
  EXPECT_EQ(table.resolve("a7f57245593"), "a7f57245593");
  // An id with no alias resolves to itself.
  EXPECT_EQ(table.resolve("asset-0002"), "asset-0002");

  // A map without id_aliases gives an empty table.
  EXPECT_TRUE(AliasTable::of(parse_json(R"({"assets": []})")).aliases().empty());
  for (const char* bad : {R"({"id_aliases": []})", R"({"id_aliases": {"asset-0001": 3}})"}) {
    // An alias list that is not an object, or an alias whose value is not a string, throws
    // InvalidValue.
    EXPECT_THROW(AliasTable::of(parse_json(bad)), InvalidValue) << bad;
  }
}

TEST(AliasTable, MigratesClipsAndGroupMembersOfACopy) {
  const AliasTable table({{"asset-0001", "a1"},
                          {"asset-0001-scene-001", "a1-t0000000"},
                          {"asset-0002", "a2"},
                          {"asset-0002-scene-003", "a2-t0004000"}});
  const Json plan = parse_json(R"({"version": 2, "clips": [
      {"scene_id": "asset-0001-scene-001", "asset_id": "asset-0001", "start": 1.5},
      {"kind": "card"},
      {"kind": "photo_group", "members": [
          {"scene_id": "asset-0002-scene-003", "asset_id": "asset-0002"},
          {"scene_id": "a9-t0000000", "members": [{"asset_id": "asset-0001"}]}]}],
      "summary": {"asset_id": "asset-0001"}})");
  const Json original = plan;

  // migrate_plan returns a new plan and leaves its argument unchanged. Ids inside clips and nested
  // members are rewritten; unknown ids stay as they are; "summary" lies outside clips and keeps
  // its old id.
  const Json migrated = table.migrate_plan(plan);
  EXPECT_EQ(plan, original);
  EXPECT_EQ(migrated, parse_json(R"({"version": 2, "clips": [
      {"scene_id": "a1-t0000000", "asset_id": "a1", "start": 1.5},
      {"kind": "card"},
      {"kind": "photo_group", "members": [
          {"scene_id": "a2-t0004000", "asset_id": "a2"},
          {"scene_id": "a9-t0000000", "members": [{"asset_id": "a1"}]}]}],
      "summary": {"asset_id": "asset-0001"}})"));

  // A plan without clips gets an empty clips array.
  EXPECT_EQ(table.migrate_plan(parse_json(R"({"version": 2})")),
            parse_json(R"({"version": 2, "clips": []})"));
}

}  // namespace
}  // namespace cinevola
