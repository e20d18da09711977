/*
 * Gives typed, read-only access to one JSON object of the settings, tracking its dotted path. Each
 * getter looks up a key with get, checks its kind, and throws InvalidValue as "The setting PATH
 * PROBLEM", for example "The setting decision.weights.x is not a number".
 */
#include "settings/settings_section.hpp"

#include "base/failure.hpp"

namespace cinevola {

SettingsSection::SettingsSection(const Json& object, std::string path)
    : object_(object), path_(std::move(path)) {
  // A section is refused at construction, so the getters can assume an object.
  if (!object_.is_object()) fail(path_, "is not an object");
}

SettingsSection SettingsSection::section(const std::string& key) const {
  // The child's path extends this one, so errors deeper down name the full dotted path.
  return {get(key), path_ + "." + key};
}

double SettingsSection::number(const std::string& key) const {
  const Json& value = get(key);
  if (!value.is_number()) fail(path_ + "." + key, "is not a number");
  return value.get<double>();
}

long long SettingsSection::whole(const std::string& key) const {
  const Json& value = get(key);
  // Only integer-stored values pass: 3.0 is refused as not a whole number.
  if (!value.is_number_integer()) fail(path_ + "." + key, "is not a whole number");
  return value.get<long long>();
}

bool SettingsSection::flag(const std::string& key) const {
  const Json& value = get(key);
  if (!value.is_boolean()) fail(path_ + "." + key, "is not true or false");
  return value.get<bool>();
}

std::string SettingsSection::text(const std::string& key) const {
  const Json& value = get(key);
  if (!value.is_string()) fail(path_ + "." + key, "is not a text");
  return value.get<std::string>();
}

std::vector<std::string> SettingsSection::texts(const std::string& key) const {
  const Json& value = get(key);
  std::vector<std::string> result;
  if (!value.is_array()) fail(path_ + "." + key, "is not a list of texts");
  for (const Json& item : value) {
    // One non-string item refuses the whole list.
    if (!item.is_string()) fail(path_ + "." + key, "is not a list of texts");
    result.push_back(item.get<std::string>());
  }
  return result;
}

NamedWeights SettingsSection::weights(const std::string& key) const {
  const Json& value = get(key);
  NamedWeights result;
  if (!value.is_object()) fail(path_ + "." + key, "is not a map of numbers");
  // Entries are kept in the object's iteration order.
  for (const auto& [name, weight] : value.items()) {
    if (!weight.is_number()) fail(path_ + "." + key, "is not a map of numbers");
    result.emplace_back(name, weight.get<double>());
  }
  return result;
}

std::vector<std::string> SettingsSection::keys(const std::string& key) const {
  const Json& value = get(key);
  if (!value.is_object()) fail(path_ + "." + key, "is not an object");
  std::vector<std::string> result;
  for (const auto& item : value.items()) result.push_back(item.key());
  return result;
}

void SettingsSection::fail(const std::string& path, const std::string& problem) {
  throw InvalidValue("The setting " + path + " " + problem);
}

const Json& SettingsSection::get(const std::string& key) const {
  const auto found = object_.find(key);
  // fail throws, so a missing key never reaches the dereference.
  if (found == object_.end()) fail(path_ + "." + key, "is missing");
  return *found;
}

}  // namespace cinevola
