#pragma once

// The reader of one object of the validated configuration, used by each subsystem's settings
// reader at its entry. A missing key or a value of the wrong kind raises InvalidValue naming the
// setting's dotted path.

#include <string>
#include <utility>
#include <vector>

#include "base/json_io.hpp"

namespace cinevola {

// Weights by name, in the configuration's order.
using NamedWeights = std::vector<std::pair<std::string, double>>;

class SettingsSection {
 public:
  // `object` must outlive the section; `path` is its dotted place ("mapper.tail").
  SettingsSection(const Json& object, std::string path);

  SettingsSection section(const std::string& key) const;
  const Json& object() const { return object_; }
  const std::string& path() const { return path_; }

  double number(const std::string& key) const;
  long long whole(const std::string& key) const;
  bool flag(const std::string& key) const;
  std::string text(const std::string& key) const;
  std::vector<std::string> texts(const std::string& key) const;
  NamedWeights weights(const std::string& key) const;
  // The keys of an object setting, in the configuration's order.
  std::vector<std::string> keys(const std::string& key) const;

 private:
  [[noreturn]] static void fail(const std::string& path, const std::string& problem);
  const Json& get(const std::string& key) const;

  const Json& object_;
  std::string path_;
};

}  // namespace cinevola
