/*
 * Checks sha1_hex and sha256_hex against fixed hex digests, and that sha256_file_hex of a written
 * file equals the digest of the same bytes in memory, with a missing file raising
 * filesystem_error.
 */
#include "base/hashing.hpp"

#include <gtest/gtest.h>

#include "base/files.hpp"
#include "temp_folder.hpp"

namespace cinevola {
namespace {

TEST(Hashing, KnownDigests) {
  EXPECT_EQ(sha1_hex(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(sha1_hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  // Only the first ten hex digits are compared.
  EXPECT_EQ(sha1_hex("Day1/clip.mp4|512|95.0").substr(0, 10), "7f57245593");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  TempFolder folder;
  const std::string big(200000, 'q');
  write_file_atomic(folder.path() / "f", big);
  EXPECT_EQ(sha256_file_hex(folder.path() / "f"), sha256_hex(big));
  EXPECT_THROW(sha256_file_hex(folder.path() / "missing"), std::filesystem::filesystem_error);
}

}  // namespace
}  // namespace cinevola
