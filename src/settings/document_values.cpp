/*
 * Converts the documents' value kinds to and from Json and reads and writes objects field by
 * field. FieldReader tells an absent field from a null one, and its order() records the key order
 * of an object as read. FieldWriter collects fields as they are set, and finish rearranges them by
 * such a recorded order, so a record read and written again keeps its layout.
 */
#include "settings/document_values.hpp"

#include <limits>

namespace cinevola {

Number Number::whole(long long value) {
  Number number(static_cast<double>(value));
  number.whole_ = value;
  return number;
}

void to_json(Json& json, const Number& number) {
  if (number.is_whole()) {
    json = static_cast<long long>(number.value());
  } else {
    json = number.value();
  }
}

void from_json(const Json& json, Number& number) {
  // Only integers that fit a long long keep their whole form: a signed integer always fits, an
  // unsigned one only up to the long long maximum, so 18446744073709551615 is read as a double
  // instead.
  const bool fits = json.is_number_integer() &&
                    (!json.is_number_unsigned() ||
                     json.get<unsigned long long>() <=
                         static_cast<unsigned long long>(std::numeric_limits<long long>::max()));
  number = fits ? Number::whole(json.get<long long>()) : Number(json.get<double>());
}

// Scans in document order, so with a duplicate key the first entry wins.
std::optional<double> find_number(const NumberMap& map, std::string_view key) {
  for (const auto& [name, value] : map) {
    if (name == key) return value;
  }
  return std::nullopt;
}

namespace {

Json number_map_json(const NumberMap& map) {
  Json object = Json::object();
  for (const auto& [key, value] : map) object[key] = value;
  return object;
}

NumberMap read_number_map(const Json& object) {
  NumberMap map;
  map.reserve(object.size());
  for (const auto& [key, value] : object.items()) map.emplace_back(key, value.get<Number>());
  return map;
}

}  // namespace

FieldOrder FieldReader::order() const {
  FieldOrder order;
  order.reserve(object_.size());
  for (const auto& [key, value] : object_.items()) order.push_back(key);
  return order;
}

std::optional<NumberMap> FieldReader::number_map(std::string_view key) const {
  const auto found = object_.find(key);
  if (found == object_.end() || found->is_null()) return std::nullopt;
  return read_number_map(*found);
}

Nullable<NumberMap> FieldReader::nullable_number_map(std::string_view key) const {
  const auto found = object_.find(key);
  if (found == object_.end()) return {};
  if (found->is_null()) return nullptr;
  return read_number_map(*found);
}

Json FieldReader::any(std::string_view key) const {
  const auto found = object_.find(key);
  // Absent gives a default Json, so absent and null come back alike.
  return found == object_.end() ? Json() : *found;
}

FieldWriter& FieldWriter::number_map(const char* key, const std::optional<NumberMap>& value) {
  if (value) object_[key] = number_map_json(*value);
  return *this;
}

FieldWriter& FieldWriter::nullable_number_map(const char* key, const Nullable<NumberMap>& value) {
  if (value.present()) object_[key] = value.has_value() ? number_map_json(*value) : Json();
  return *this;
}

FieldWriter& FieldWriter::any(const char* key, const Json& value) {
  // Null is skipped, so a field that any() read back as null is written back absent.
  if (!value.is_null()) object_[key] = value;
  return *this;
}

Json FieldWriter::finish(const FieldOrder& order) {
  // An empty order means the program built the object, which is returned as the writer set it.
  if (order.empty()) return std::move(object_);
  Json ordered = Json::object();
  for (const std::string& key : order) {
    const auto found = object_.find(key);
    if (found != object_.end()) ordered[key] = std::move(*found);
  }
  // Keys in the order that the writer never set are skipped above, and fields it set that the
  // order lacks follow here: order [b, a] with fields a, b, c set gives b, a, c.
  for (auto field = object_.begin(); field != object_.end(); ++field) {
    if (!ordered.contains(field.key())) ordered[field.key()] = std::move(field.value());
  }
  return ordered;
}

}  // namespace cinevola
