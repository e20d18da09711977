#include "mapping/memory_mapper.hpp"

#include <algorithm>

#include "base/failure.hpp"
#include "base/files.hpp"
#include "base/text.hpp"

namespace cinevola {
void set_reference(References& references, const std::string& name,
                   const std::filesystem::path& photo) {
  auto existing = std::find_if(references.begin(), references.end(),
                               [&](const auto& entry) { return entry.first == name; });
  if (existing != references.end()) {
    existing->second = photo;
  } else {
    references.emplace_back(name, photo);
  }
}

References parse_references(const std::vector<std::string>& texts) {
  References references;
  for (const std::string& text : texts) {
    const std::size_t equals = text.find('=');
    const std::string name = std::string(trim(std::string_view(text).substr(0, equals)));
    const std::string photo = equals == std::string::npos ? std::string() : text.substr(equals + 1);
    if (equals == std::string::npos || name.empty() || trim(photo).empty()) {
      throw InvalidValue("--reference must look like NAME=PHOTO, got '" + text + "'");
    }
    set_reference(references, name, user_path(photo));
  }
  return references;
}

}  // namespace cinevola
