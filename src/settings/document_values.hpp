#pragma once

// The value kinds of the typed documents (the memory map and the movie plan). A document read
// after its contract and written again is the same text: numbers keep whether they were written
// whole, a field keeps the difference between absent and null, and an object keeps the field
// order it was read in.

#include <concepts>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/json_io.hpp"

namespace cinevola {

// A number field. A document may write a whole number where a number is declared (the map's
// colour bins, hand-written documents); such a number is written back whole. Numbers the
// program computes are written as they always are, with a decimal point.
class Number {
 public:
  Number() = default;
  Number(double value) : value_(value) {}  // NOLINT(google-explicit-constructor)
  static Number whole(long long value);

  operator double() const { return value_; }  // NOLINT(google-explicit-constructor)
  double value() const { return value_; }
  bool is_whole() const { return whole_.has_value(); }

 private:
  double value_ = 0.0;
  std::optional<long long> whole_;
};

void to_json(Json& json, const Number& number);
void from_json(const Json& json, Number& number);

// A field that may be absent, null or set; the document writes the first two differently.
template <typename T>
class Nullable {
 public:
  Nullable() = default;                         // absent
  Nullable(std::nullptr_t) : present_(true) {}  // NOLINT(google-explicit-constructor)
  template <typename U = T>
  requires(std::constructible_from<T, U&&> && !std::same_as<std::remove_cvref_t<U>, Nullable> &&
           !std::same_as<std::remove_cvref_t<U>, std::nullptr_t>)
      Nullable(U&& value)  // NOLINT(google-explicit-constructor)
      : present_(true), value_(T(std::forward<U>(value))) {}
  // Present: the value, or null when there is none.
  static Nullable or_null(std::optional<T> value) {
    Nullable field(nullptr);
    field.value_ = std::move(value);
    return field;
  }

  bool present() const { return present_; }
  bool has_value() const { return value_.has_value(); }
  // None when absent or null.
  const std::optional<T>& value() const { return value_; }
  const T& operator*() const { return *value_; }
  const T* operator->() const { return &*value_; }
  template <typename U>
  T value_or(U&& fallback) const {
    return value_.value_or(std::forward<U>(fallback));
  }

  bool operator==(const Nullable&) const = default;

 private:
  bool present_ = false;
  std::optional<T> value_;
};

// A map of numbers in the document's order ("metrics", "sound", "why").
using NumberMap = std::vector<std::pair<std::string, Number>>;

// The number of `key`, none when the map lacks it.
std::optional<double> find_number(const NumberMap& map, std::string_view key);

// The field names of an object as a document held them; empty for an object the program built,
// which is written in its type's own order.
using FieldOrder = std::vector<std::string>;

// Reading an object of a document that passed its contract: every field is absent or of its
// declared kind, and every required field is there.
class FieldReader {
 public:
  explicit FieldReader(const Json& object) : object_(object) {}

  FieldOrder order() const;

  template <typename T>
  T required(std::string_view key) const {
    return object_.at(key).template get<T>();
  }
  template <typename T>
  std::optional<T> optional(std::string_view key) const {
    const auto found = object_.find(key);
    if (found == object_.end() || found->is_null()) return std::nullopt;
    return found->template get<T>();
  }
  template <typename T>
  Nullable<T> nullable(std::string_view key) const {
    const auto found = object_.find(key);
    if (found == object_.end()) return {};
    if (found->is_null()) return nullptr;
    return found->template get<T>();
  }
  std::optional<NumberMap> number_map(std::string_view key) const;
  Nullable<NumberMap> nullable_number_map(std::string_view key) const;
  // The field as it is, null when absent: for parts another contract governs.
  Json any(std::string_view key) const;

 private:
  const Json& object_;
};

// Writing an object of a document in its type's order; `finish` lays the fields in the order
// the document was read in, when it was read.
class FieldWriter {
 public:
  template <typename T>
  FieldWriter& required(const char* key, const T& value) {
    object_[key] = value;
    return *this;
  }
  template <typename T>
  FieldWriter& optional(const char* key, const std::optional<T>& value) {
    if (value) object_[key] = *value;
    return *this;
  }
  template <typename T>
  FieldWriter& nullable(const char* key, const Nullable<T>& value) {
    if (value.present()) object_[key] = value.has_value() ? Json(*value) : Json();
    return *this;
  }
  FieldWriter& number_map(const char* key, const std::optional<NumberMap>& value);
  FieldWriter& nullable_number_map(const char* key, const Nullable<NumberMap>& value);
  // A part another contract governs; null stands for absent.
  FieldWriter& any(const char* key, const Json& value);

  // Hands the object over; the writer is empty afterwards.
  Json finish(const FieldOrder& order);

 private:
  Json object_ = Json::object();
};

}  // namespace cinevola
