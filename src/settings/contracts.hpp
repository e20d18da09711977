#pragma once

// Contracts of the documents that pass between the stages and tools. Every reader passes a
// document through its contract first: what the contract does not declare is removed and
// counted in flags, what cannot be used at all is refused with a ContractError.

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/failure.hpp"
#include "base/json_io.hpp"

namespace cinevola::contracts {

// The closed set of contract codes, in their fixed order.
enum class Code {
  MISSING_FIELD,
  WRONG_TYPE,
  VERSION_MISMATCH,
  NOT_A_DOCUMENT,
  UNKNOWN_FIELD,
  UNKNOWN_VALUE,
  TOO_LONG,
  DANGLING_REFERENCE,
};

inline constexpr std::array ALL_CODES = {
    Code::MISSING_FIELD, Code::WRONG_TYPE,    Code::VERSION_MISMATCH, Code::NOT_A_DOCUMENT,
    Code::UNKNOWN_FIELD, Code::UNKNOWN_VALUE, Code::TOO_LONG,         Code::DANGLING_REFERENCE,
};

// The code as written in errors and flags ("missing_field").
std::string_view code_value(Code code);

// Longest texts, in characters: paths, folder names, messages, notes and place names may be
// long; every other text and every key of a map is a name.
inline constexpr std::size_t TEXT_LIMIT = 4096;
inline constexpr std::size_t NAME_LIMIT = 1024;

// A document that cannot be used. Its text is "[CODE] PATH: MESSAGE (HINT)".
class ContractError : public InvalidValue {
 public:
  ContractError(Code code, std::string path, std::string message, std::string hint = {});

  Code code() const { return code_; }
  const std::string& path() const { return path_; }
  const std::string& message() const { return message_; }
  const std::string& hint() const { return hint_; }

  FailureCode failure_code() const override { return FailureCode::DOCUMENT_INVALID; }

 private:
  Code code_;
  std::string path_;
  std::string message_;
  std::string hint_;
};

class FieldRules;
using Fields = std::vector<std::pair<std::string, FieldRules>>;

// One field's declaration. Specs are immutable and cheap to copy (children are shared), so
// one declaration can serve several documents.
class FieldRules {
 public:
  std::string_view kind() const;  // "str", "int", "float", "bool", "any", "list", "map", "object"
  bool required() const;
  bool nullable() const;
  const std::optional<std::vector<std::string>>& enum_values() const;
  std::optional<std::size_t> max_length() const;
  const std::optional<FieldRules>& item() const;  // element of a list, value of a map
  const std::optional<Fields>& fields() const;    // fields of an object, in declaration order
  bool open() const;
  const std::string& doc() const;

  // The description is left out: it does not change what the declaration accepts.
  bool operator==(const FieldRules& other) const;

 private:
  struct Data;
  friend struct SpecAccess;
  explicit FieldRules(std::shared_ptr<const Data> data) : data_(std::move(data)) {}

  std::shared_ptr<const Data> data_;
};

struct FieldRulesOptions {
  bool required = false;
  bool nullable = false;
  std::string doc = {};
};

struct TextOptions {
  bool required = false;
  bool nullable = false;
  std::vector<std::string> one_of = {};  // the closed set of allowed texts; empty: any text
  std::size_t max_length = NAME_LIMIT;
  std::string doc = {};
};

struct ObjectOptions {
  bool required = false;
  bool nullable = false;
  // An open object keeps the fields it does not declare, unflagged: for parts that another
  // contract governs, of which this one checks only a few fields.
  bool open = false;
  std::string doc = {};
};

FieldRules Str(TextOptions options = {});
FieldRules Int(FieldRulesOptions options = {});
FieldRules Num(FieldRulesOptions options = {});
FieldRules Bool(FieldRulesOptions options = {});
// Any value, kept unexamined: for parts another contract governs.
FieldRules Anything(FieldRulesOptions options = {});
FieldRules List(FieldRules item, FieldRulesOptions options = {});
// Any key text, every value checked against `item`.
FieldRules Map(FieldRules item, FieldRulesOptions options = {});
FieldRules Obj(Fields fields, ObjectOptions options = {});

// How often one code hit one path.
struct Flag {
  Code code;
  std::string path;
  long long count = 0;
  bool operator==(const Flag&) const = default;
};

// [{"code": CODE, "path": PATH, "count": N}, ...] as the plan records them.
Json flags_to_json(const std::vector<Flag>& flags);

struct Sanitized {
  Json document;
  // One per distinct code and path, sorted by code text and then path text.
  std::vector<Flag> flags;
};

struct Contract {
  std::string name;
  std::vector<long long> versions = {};  // empty: the document has no version field
  FieldRules spec;
  std::string hint = {};  // what to do when the document cannot be used
  std::string version_field = "schema_version";

  // The cleaned copy of `document` holding only declared fields, and what was removed; raises
  // ContractError for a document that cannot be used. The input is never changed.
  Sanitized sanitize(const Json& document) const;
};

// Raises "dangling_reference" for the first clip (or member of a clip) of the plan whose
// asset is not in the memory map.
void check_references(const Json& plan, const Json& memory_map);

// One contract as Markdown.
std::string describe(const Contract& contract);
// The manual of all four contracts, kept as docs/contracts.md.
std::string contracts_markdown();

// The recipe's layer names in their only allowed order.
inline constexpr std::array<std::string_view, 5> RECIPE_LAYERS = {"auto", "basic", "medium",
                                                                  "advanced", "patch"};

// The four documents. They are built before main() starts; initializers of globals in other
// files must not read them.
extern const Contract MEMORY_MAP;
extern const Contract PLAN;
extern const Contract RECIPE;
extern const Contract QUESTIONNAIRE;

inline constexpr std::array<std::reference_wrapper<const Contract>, 4> CONTRACTS = {
    MEMORY_MAP, PLAN, RECIPE, QUESTIONNAIRE};

// A video's entry in the map stage's analysis cache, a file of the program's own beside the map.
extern const Contract ANALYSIS_CACHE_ENTRY;
// Raises ContractError for an entry the map builder cannot use: one its contract refuses, or
// one with a scene range that is not [start, end] with 0 <= start <= end.
void check_cache_entry(const Json& entry);

}  // namespace cinevola::contracts
