#include "settings/contracts.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "base/numbers.hpp"
#include "base/text.hpp"

namespace cinevola::contracts {
namespace {

// Lets the field index be searched with the keys of a document without copying them.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const {
    return std::hash<std::string_view>{}(text);
  }
};

}  // namespace

struct FieldRules::Data {
  enum class Kind { STR, INT, FLOAT, BOOL, ANY, LIST, MAP, OBJECT };

  Kind kind = Kind::ANY;
  bool required = false;
  bool nullable = false;
  std::optional<std::vector<std::string>> enum_values;
  std::optional<std::size_t> max_length;
  std::optional<FieldRules> item;
  std::optional<Fields> fields;
  bool open = false;
  std::string doc;
  // For objects: each declared field's position in `fields`, and how many are required.
  std::unordered_map<std::string, std::size_t, TextHash, std::equal_to<>> field_index;
  std::size_t required_count = 0;
};

struct SpecAccess {
  using Data = FieldRules::Data;
  using Kind = FieldRules::Data::Kind;
  static const Data& of(const FieldRules& spec) { return *spec.data_; }
  static FieldRules make(Data data) {
    return FieldRules(std::make_shared<const Data>(std::move(data)));
  }
};

namespace {

using Data = SpecAccess::Data;
using Kind = SpecAccess::Kind;

const Data& of(const FieldRules& spec) {
  return SpecAccess::of(spec);
}

struct KindInfo {
  std::string_view text;
  std::string_view in_messages;
};

KindInfo kind_info(Kind kind) {
  switch (kind) {
    case Kind::STR:
      return {"str", "text"};
    case Kind::INT:
      return {"int", "a whole number"};
    case Kind::FLOAT:
      return {"float", "a number"};
    case Kind::BOOL:
      return {"bool", "true or false"};
    case Kind::ANY:
      return {"any", "a value"};
    case Kind::LIST:
      return {"list", "a list"};
    case Kind::MAP:
      return {"map", "an object"};
    case Kind::OBJECT:
      return {"object", "an object"};
  }
  throw std::logic_error("unknown field declaration kind");
}

Data base_data(Kind kind, bool required, bool nullable, std::string doc) {
  Data data;
  data.kind = kind;
  data.required = required;
  data.nullable = nullable;
  data.doc = std::move(doc);
  return data;
}

FieldRules make_field_rules(Kind kind, FieldRulesOptions options) {
  return SpecAccess::make(
      base_data(kind, options.required, options.nullable, std::move(options.doc)));
}

FieldRules make_container(Kind kind, FieldRules item, FieldRulesOptions options) {
  Data data = base_data(kind, options.required, options.nullable, std::move(options.doc));
  data.item = std::move(item);
  return SpecAccess::make(std::move(data));
}

// Whether the UTF-8 text has more than `limit` characters; counting is skipped when even its
// bytes fit.
bool longer_than(std::string_view text, std::size_t limit) {
  return text.size() > limit && utf8_length(text) > limit;
}

bool is_whole_number(const Json& value) {
  return value.is_number_integer();
}

bool is_finite_number(const Json& value) {
  return value.is_number() && (!value.is_number_float() || std::isfinite(value.get<double>()));
}

// The entries of an object under construction. The entries copied come from one source
// object, so their keys are already distinct, and appending directly keeps building linear
// (inserting through the map's interface searches every existing key first).
Json::object_t::Container& entries_of(Json& object) {
  return static_cast<Json::object_t::Container&>(object.get_ref<Json::object_t&>());
}

// Extends the current path for the lifetime of the scope.
class PathPart {
 public:
  // "[]" for every element of a list, ".*" for every value of a map.
  PathPart(std::string& path, std::string_view suffix) : path_(path), size_(path.size()) {
    path_.append(suffix);
  }
  // A field: its name alone at the top level, else after a dot.
  struct Field {
    std::string_view name;
  };
  PathPart(std::string& path, Field field) : path_(path), size_(path.size()) {
    if (!path_.empty()) path_ += '.';
    path_.append(field.name);
  }
  PathPart(const PathPart&) = delete;
  PathPart& operator=(const PathPart&) = delete;
  ~PathPart() { path_.resize(size_); }

 private:
  std::string& path_;
  std::size_t size_;
};

// One pass over a document. Paths are built in one buffer that grows and shrinks with the
// walk, so the work stays proportional to the document's size.
class Cleaner {
 public:
  // Cleans `value` into `out`; false when the value is dropped.
  bool clean(const Json& value, const Data& spec, Json& out) {
    if (kept_whole(value, spec)) {
      if (!judge_whole(value, spec)) return false;
      out = value;
      return true;
    }
    switch (spec.kind) {
      case Kind::LIST:
        return clean_list(value, spec, out);
      case Kind::MAP:
        return clean_map(value, spec, out);
      case Kind::OBJECT:
        return clean_object(value, spec, out);
      default:
        throw std::logic_error("a container declaration was expected");
    }
  }

  std::vector<Flag> flags() const {
    std::array<Code, ALL_CODES.size()> by_text = ALL_CODES;
    std::sort(by_text.begin(), by_text.end(),
              [](Code a, Code b) { return code_value(a) < code_value(b); });
    std::vector<Flag> flags;
    for (Code code : by_text) {
      for (const auto& [path, count] : counts_[static_cast<std::size_t>(code)]) {
        flags.push_back({code, path, count});
      }
    }
    return flags;
  }

 private:
  [[noreturn]] void refuse(Code code, std::string message) const {
    throw ContractError(code, path_, std::move(message));
  }

  void flag(Code code) {
    auto& counts = counts_[static_cast<std::size_t>(code)];
    if (auto found = counts.find(path_); found != counts.end()) {
      ++found->second;
    } else {
      counts.emplace(path_, 1);
    }
  }

  // Cleans `value` and hands what is kept to `keep`, copying a value kept whole straight into
  // its place; false when the value is dropped.
  template <typename Keep>
  bool clean_into(const Json& value, const Data& spec, Keep keep) {
    if (kept_whole(value, spec)) {
      if (!judge_whole(value, spec)) return false;
      keep(value);
      return true;
    }
    Json cleaned;
    if (!clean(value, spec, cleaned)) return false;
    keep(std::move(cleaned));
    return true;
  }

  // Null and every kind without parts are either kept as they are or dropped whole; the
  // caller copies a kept value straight into its place.
  static bool kept_whole(const Json& value, const Data& spec) {
    return value.is_null() ||
           (spec.kind != Kind::LIST && spec.kind != Kind::MAP && spec.kind != Kind::OBJECT);
  }

  // False when the value is dropped (and flagged).
  bool judge_whole(const Json& value, const Data& spec) {
    if (value.is_null()) {
      if (spec.nullable) return true;
      refuse(Code::WRONG_TYPE,
             "is null but must be " + std::string(kind_info(spec.kind).in_messages));
    }
    switch (spec.kind) {
      case Kind::ANY:
        return true;
      case Kind::STR:
        return judge_text(value, spec);
      case Kind::INT:
        if (!is_whole_number(value)) refuse_kind(spec);
        return true;
      case Kind::FLOAT:
        if (!is_finite_number(value)) refuse_kind(spec);
        return true;
      case Kind::BOOL:
        if (!value.is_boolean()) refuse_kind(spec);
        return true;
      default:
        throw std::logic_error("a declaration without parts was expected");
    }
  }

  [[noreturn]] void refuse_kind(const Data& spec) const {
    refuse(Code::WRONG_TYPE, "must be " + std::string(kind_info(spec.kind).in_messages));
  }

  bool judge_text(const Json& value, const Data& spec) {
    if (!value.is_string()) refuse_kind(spec);
    const std::string& text = value.get_ref<const std::string&>();
    // Length first: an overlong text outside the closed set counts as too long only.
    if (spec.max_length && longer_than(text, *spec.max_length)) {
      flag(Code::TOO_LONG);
      return false;
    }
    if (spec.enum_values && std::find(spec.enum_values->begin(), spec.enum_values->end(), text) ==
                                spec.enum_values->end()) {
      flag(Code::UNKNOWN_VALUE);
      return false;
    }
    return true;
  }

  bool clean_list(const Json& value, const Data& spec, Json& out) {
    if (!value.is_array()) refuse_kind(spec);
    const auto& items = value.get_ref<const Json::array_t&>();
    const Data& item_spec = of(*spec.item);
    out = Json::array();
    auto& result = out.get_ref<Json::array_t&>();
    result.reserve(items.size());
    PathPart part(path_, "[]");
    for (std::size_t i = 0; i < items.size(); ++i) {
      try {
        clean_into(items[i], item_spec,
                   [&](auto&& kept) { result.push_back(std::forward<decltype(kept)>(kept)); });
      } catch (const ContractError& error) {
        // Every element shares one path, so the message says which one failed.
        throw ContractError(error.code(), error.path(),
                            error.message() + " (item " + std::to_string(i) + ")", error.hint());
      }
    }
    return true;
  }

  bool clean_map(const Json& value, const Data& spec, Json& out) {
    if (!value.is_object()) refuse_kind(spec);
    const auto& entries = value.get_ref<const Json::object_t&>();
    const Data& item_spec = of(*spec.item);
    out = Json::object();
    auto& result = entries_of(out);
    result.reserve(entries.size());
    PathPart part(path_, ".*");
    // Named copies of the pair's parts: clang 14 cannot capture structured bindings.
    for (const auto& item : entries) {
      const std::string& key = item.first;
      const Json& entry = item.second;
      if (longer_than(key, NAME_LIMIT)) {
        flag(Code::TOO_LONG);
        continue;
      }
      clean_into(entry, item_spec, [&](auto&& kept) {
        result.emplace_back(key, std::forward<decltype(kept)>(kept));
      });
    }
    return true;
  }

  bool clean_object(const Json& value, const Data& spec, Json& out) {
    if (!value.is_object()) refuse_kind(spec);
    const auto& entries = value.get_ref<const Json::object_t&>();
    out = Json::object();
    auto& result = entries_of(out);
    result.reserve(entries.size());
    std::size_t required_kept = 0;
    for (const auto& item : entries) {
      const std::string& key = item.first;
      const Json& entry = item.second;
      const auto declared = spec.field_index.find(key);
      if (declared == spec.field_index.end()) {
        if (spec.open) {
          result.emplace_back(key, entry);
        } else {
          const PathPart part(path_, PathPart::Field{key});
          flag(Code::UNKNOWN_FIELD);
        }
        continue;
      }
      const Data& field_spec = of((*spec.fields)[declared->second].second);
      const PathPart part(path_, PathPart::Field{key});
      const bool kept = clean_into(entry, field_spec, [&](auto&& kept_value) {
        result.emplace_back(key, std::forward<decltype(kept_value)>(kept_value));
      });
      if (!kept) {
        if (field_spec.required) return false;
        continue;
      }
      if (field_spec.required) ++required_kept;
    }
    if (required_kept < spec.required_count) {
      for (const auto& [name, field] : *spec.fields) {
        if (of(field).required && !out.contains(name)) {
          const PathPart part(path_, PathPart::Field{name});
          refuse(Code::MISSING_FIELD, "is required");
        }
      }
    }
    return true;
  }

  std::string path_;
  std::array<std::map<std::string, long long, std::less<>>, ALL_CODES.size()> counts_;
};

bool version_equals(const Json& value, long long version) {
  if (value.is_number_unsigned()) {
    return version >= 0 && value.get<std::uint64_t>() == static_cast<std::uint64_t>(version);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>() == version;
  if (value.is_number_float()) return value.get<double>() == static_cast<double>(version);
  return false;
}

// A found version as the user wrote it: a text in single quotes, a number as written.
std::string shown_version(const Json& value) {
  if (value.is_string()) return "'" + value.get<std::string>() + "'";
  if (value.is_number_float()) return format_number(value.get<double>());
  return to_json_text(value, JSON_ONE_LINE);
}

std::string joined_versions(const std::vector<long long>& versions) {
  return fmt::format("{}", fmt::join(versions, ", "));
}

void check_version(const Contract& contract, const Json& document) {
  const auto found = document.find(contract.version_field);
  if (found == document.end() || found->is_null()) {
    throw ContractError(Code::MISSING_FIELD, contract.version_field,
                        "is required in a " + contract.name, contract.hint);
  }
  const bool supported =
      std::any_of(contract.versions.begin(), contract.versions.end(),
                  [&](long long version) { return version_equals(*found, version); });
  if (!supported) {
    throw ContractError(Code::VERSION_MISMATCH, contract.version_field,
                        contract.name + " version " + shown_version(*found) +
                            " is not supported (supported: " + joined_versions(contract.versions) +
                            ")",
                        contract.hint);
  }
}

std::string error_text(Code code, const std::string& path, const std::string& message,
                       const std::string& hint) {
  std::string text = "[" + std::string(code_value(code)) + "] " +
                     (path.empty() ? std::string("document") : path) + ": " + message;
  if (!hint.empty()) text += " (" + hint + ")";
  return text;
}

std::string kind_notes(const Data& spec) {
  switch (spec.kind) {
    case Kind::MAP:
      return "map of text to " + std::string(kind_info(of(*spec.item).kind).text);
    case Kind::LIST: {
      const Kind item = of(*spec.item).kind;
      if (item == Kind::OBJECT) return "list of objects";
      if (item == Kind::LIST) return "list of lists";
      return "list of " + std::string(kind_info(item).text);
    }
    default:
      return std::string(kind_info(spec.kind).text);
  }
}

std::string notes(const Data& spec) {
  std::string text = kind_notes(spec);
  if (spec.required) text += ", required";
  if (spec.nullable) text += ", may be null";
  if (spec.enum_values) {
    text += ", one of " + join(*spec.enum_values, ", ");
  }
  if (spec.max_length && *spec.max_length != NAME_LIMIT) {
    text += ", at most " + std::to_string(*spec.max_length) + " characters";
  }
  return text;
}

void describe_fields(const Fields& fields, std::size_t depth, std::string& out) {
  for (const auto& [name, field] : fields) {
    const Data& spec = of(field);
    out.append(2 * depth, ' ');
    out += "- `" + name + "`: " + notes(spec);
    if (!spec.doc.empty()) out += ". " + spec.doc;
    out += '\n';
    if (spec.kind == Kind::OBJECT) {
      describe_fields(*spec.fields, depth + 1, out);
    } else if (spec.kind == Kind::LIST && of(*spec.item).kind == Kind::OBJECT) {
      describe_fields(*of(*spec.item).fields, depth + 1, out);
    }
  }
}

}  // namespace

std::string_view code_value(Code code) {
  switch (code) {
    case Code::MISSING_FIELD:
      return "missing_field";
    case Code::WRONG_TYPE:
      return "wrong_type";
    case Code::VERSION_MISMATCH:
      return "version_mismatch";
    case Code::NOT_A_DOCUMENT:
      return "not_a_document";
    case Code::UNKNOWN_FIELD:
      return "unknown_field";
    case Code::UNKNOWN_VALUE:
      return "unknown_value";
    case Code::TOO_LONG:
      return "too_long";
    case Code::DANGLING_REFERENCE:
      return "dangling_reference";
  }
  throw std::logic_error("unknown contract code");
}

ContractError::ContractError(Code code, std::string path, std::string message, std::string hint)
    : InvalidValue(error_text(code, path, message, hint)),
      code_(code),
      path_(std::move(path)),
      message_(std::move(message)),
      hint_(std::move(hint)) {}

std::string_view FieldRules::kind() const {
  return kind_info(data_->kind).text;
}
bool FieldRules::required() const {
  return data_->required;
}
bool FieldRules::nullable() const {
  return data_->nullable;
}
const std::optional<std::vector<std::string>>& FieldRules::enum_values() const {
  return data_->enum_values;
}
std::optional<std::size_t> FieldRules::max_length() const {
  return data_->max_length;
}
const std::optional<FieldRules>& FieldRules::item() const {
  return data_->item;
}
const std::optional<Fields>& FieldRules::fields() const {
  return data_->fields;
}
bool FieldRules::open() const {
  return data_->open;
}
const std::string& FieldRules::doc() const {
  return data_->doc;
}

bool FieldRules::operator==(const FieldRules& other) const {
  if (data_ == other.data_) return true;
  const Data& a = *data_;
  const Data& b = *other.data_;
  return a.kind == b.kind && a.required == b.required && a.nullable == b.nullable &&
         a.enum_values == b.enum_values && a.max_length == b.max_length && a.item == b.item &&
         a.fields == b.fields && a.open == b.open;
}

FieldRules Str(TextOptions options) {
  Data data = base_data(Kind::STR, options.required, options.nullable, std::move(options.doc));
  if (!options.one_of.empty()) data.enum_values = std::move(options.one_of);
  data.max_length = options.max_length;
  return SpecAccess::make(std::move(data));
}

FieldRules Int(FieldRulesOptions options) {
  return make_field_rules(Kind::INT, std::move(options));
}
FieldRules Num(FieldRulesOptions options) {
  return make_field_rules(Kind::FLOAT, std::move(options));
}
FieldRules Bool(FieldRulesOptions options) {
  return make_field_rules(Kind::BOOL, std::move(options));
}
FieldRules Anything(FieldRulesOptions options) {
  return make_field_rules(Kind::ANY, std::move(options));
}

FieldRules List(FieldRules item, FieldRulesOptions options) {
  return make_container(Kind::LIST, std::move(item), std::move(options));
}

FieldRules Map(FieldRules item, FieldRulesOptions options) {
  return make_container(Kind::MAP, std::move(item), std::move(options));
}

FieldRules Obj(Fields fields, ObjectOptions options) {
  Data data = base_data(Kind::OBJECT, options.required, options.nullable, std::move(options.doc));
  data.open = options.open;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (!data.field_index.emplace(fields[i].first, i).second) {
      throw std::logic_error("field declared twice: " + fields[i].first);
    }
    if (fields[i].second.required()) ++data.required_count;
  }
  data.fields = std::move(fields);
  return SpecAccess::make(std::move(data));
}

Json flags_to_json(const std::vector<Flag>& flags) {
  Json list = Json::array();
  for (const Flag& flag : flags) {
    list.push_back(Json{
        {"code", std::string(code_value(flag.code))}, {"path", flag.path}, {"count", flag.count}});
  }
  return list;
}

Sanitized Contract::sanitize(const Json& document) const {
  if (!document.is_object()) {
    throw ContractError(Code::NOT_A_DOCUMENT, name, "must be a JSON object");
  }
  if (!versions.empty()) check_version(*this, document);
  Cleaner cleaner;
  Json cleaned;
  bool kept = false;
  try {
    kept = cleaner.clean(document, of(spec), cleaned);
  } catch (const ContractError& error) {
    if (!error.hint().empty()) throw;
    throw ContractError(error.code(), error.path(), error.message(), hint);
  }
  if (!kept) {
    throw ContractError(Code::UNKNOWN_VALUE, name,
                        "has a value outside its closed set at the top level", hint);
  }
  return {std::move(cleaned), cleaner.flags()};
}

void check_references(const Json& plan, const Json& memory_map) {
  std::unordered_set<std::string_view> asset_ids;
  if (const auto assets = memory_map.find("assets");
      assets != memory_map.end() && assets->is_array()) {
    for (const Json& asset : *assets) {
      if (!asset.is_object()) continue;
      if (const auto id = asset.find("id"); id != asset.end() && id->is_string()) {
        asset_ids.insert(id->get_ref<const std::string&>());
      }
    }
  }
  const auto clips = plan.find("clips");
  if (clips == plan.end() || !clips->is_array()) return;
  std::size_t number = 0;
  const auto check = [&](const Json& holder) {
    if (!holder.is_object()) return;
    const auto id = holder.find("asset_id");
    if (id == holder.end() || !id->is_string()) return;
    const std::string& asset_id = id->get_ref<const std::string&>();
    if (!asset_ids.contains(asset_id)) {
      throw ContractError(Code::DANGLING_REFERENCE,
                          "clips[" + std::to_string(number) + "].asset_id",
                          asset_id + " is not an asset of the memory map",
                          "plan and map belong together; re-plan against this map");
    }
  };
  for (const Json& clip : *clips) {
    ++number;
    check(clip);
    if (!clip.is_object()) continue;
    if (const auto members = clip.find("members"); members != clip.end() && members->is_array()) {
      for (const Json& member : *members) check(member);
    }
  }
}

std::string describe(const Contract& contract) {
  std::string text = "## " + contract.name + "\n\n";
  text += contract.versions.empty() ? "No version field"
                                    : "Versions " + joined_versions(contract.versions);
  text += "; if it cannot be used: " + contract.hint + ".\n\n";
  describe_fields(*of(contract.spec).fields, 0, text);
  return text;
}

std::string contracts_markdown() {
  std::string text =
      "# Contracts\n"
      "\n"
      "Generated by the `contracts` tool from the program's own contracts; do not edit this "
      "file by hand. After changing a contract, run `contracts > docs/contracts.md`.\n"
      "\n"
      "Every document that crosses a stage boundary (the memory map, the movie plan, the recipe "
      "and the questionnaire) is read through its contract below. Fields the contract does not "
      "declare, texts outside their closed set and texts over their length limit are removed on "
      "reading and listed in the plan's `flags` with the codes `unknown_field`, "
      "`unknown_value` and `too_long`; a required field removed this way takes its whole object "
      "with it, so a list loses that element. A missing required field, a value of the wrong "
      "kind, an unsupported version or a file that is not a JSON object is an error with the "
      "code `missing_field`, `wrong_type`, `version_mismatch` or `not_a_document`, and a plan "
      "that names an asset its memory map lacks is refused with `dangling_reference`. The "
      "configuration's contract is the parameter manual `docs/parameters.md`.\n"
      "\n"
      "Each line names a field and its kind: `str` (text), `int` (a whole number, written "
      "without a decimal point), `float` (any number), `bool`, `any` (kept as it is), `list`, "
      "`map` (any key, one kind of value) or `object`. It then says whether the field is "
      "required or may be null, gives its closed set of values, and its length limit when that "
      "differs from 1024 characters (every text and every map key has one). Indented lines are "
      "the fields of the object above, or of each element of the list above.\n";
  for (const Contract& contract : CONTRACTS) {
    text += '\n';
    text += describe(contract);
  }
  return text;
}

}  // namespace cinevola::contracts
