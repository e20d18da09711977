#include "planner/scoring.hpp"

#include "base/numbers.hpp"
#include "planner/document_fields.hpp"

namespace cinevola {

SourceKey source_key(const Json& asset, bool treat_identical_files_as_one) {
  SourceKey key;
  if (!treat_identical_files_as_one) {
    key.asset_id = asset.at("id").get<std::string>();
    return key;
  }
  key.size_bytes = optional_whole(asset, "size_bytes").value_or(0);
  key.duration_tenths = round_to(number_or(asset, "duration_seconds", 0.0), 1);
  key.width = optional_whole(asset, "width");
  key.height = optional_whole(asset, "height");
  return key;
}

}  // namespace cinevola
