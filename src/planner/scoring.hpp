#pragma once

// The small rules selection applies to one asset or scene at a time; the validator shares the
// rule of what counts as one source.

#include <compare>
#include <optional>
#include <string>

#include "base/json_io.hpp"

namespace cinevola {

// The identity of a clip's source. With identical files treated as one, copies of a file in two
// folders share it: the asset id is then left empty and the file's figures decide.
struct SourceKey {
  std::string asset_id;
  long long size_bytes = 0;
  double duration_tenths = 0.0;  // seconds rounded to 1 decimal; 0 when missing
  std::optional<long long> width;
  std::optional<long long> height;

  auto operator<=>(const SourceKey&) const = default;
};

SourceKey source_key(const Json& asset, bool treat_identical_files_as_one);

}  // namespace cinevola
