#include "settings/parameter_manuals.hpp"

#include <string_view>
#include <vector>

#include "base/quoted_values.hpp"
#include "base/text.hpp"

namespace cinevola {
namespace {

constexpr std::size_t HUMAN_DEFAULT_LIMIT = 80;
constexpr std::size_t HUMAN_DEFAULT_KEPT = 77;
constexpr std::size_t AI_DEFAULT_LIMIT = 60;

constexpr std::string_view GENERATED_NOTICE =
    "This file is generated from `parameters/*.json` by the manifest tool (`manifest --manual "
    "human`). Do not edit it by hand: change the manifest and generate it again.";

constexpr std::string_view COST_LINE =
    "Cost of a change: `remap` decodes the media again (minutes to an hour), `rebuild` rebuilds "
    "the memory map from the analysis cache (seconds), `replan` re-runs the decision (seconds), "
    "`rerender` also needs a new render (minutes), `none` changes speed or memory only. Any "
    "change that alters the movie needs a new render to be seen.";

constexpr std::string_view AI_HEADER =
    "Recipe parameters. A patch sets dotted paths to values; anything not listed here does not "
    "exist and is rejected. Cost: remap=decode media again, rebuild=seconds from cache, "
    "replan=seconds, rerender=plan then render, none=speed only.";

// Texts as they are, anything else as JSON.
std::string plain(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number()) return number_text(value);
  return to_json_text(value, JSON_ONE_LINE);
}

std::string json_kept(const Json& value) {
  return to_json_text(value, JSON_ONE_LINE);
}

std::string shown_default(const Json& value) {
  const std::string text = json_kept(value);
  if (utf8_length(text) <= HUMAN_DEFAULT_LIMIT) return text;
  return std::string(utf8_head(text, HUMAN_DEFAULT_KEPT)) + "...";
}

const Json* field(const Json& entry, const char* name) {
  const auto found = entry.find(name);
  return found == entry.end() ? nullptr : &*found;
}

bool present(const Json* value) {
  if (!value || value->is_null()) return false;
  if (value->is_string()) return !value->get_ref<const std::string&>().empty();
  return !value->is_structured() || !value->empty();
}

bool flag(const Json& entry, const char* name) {
  const Json* value = field(entry, name);
  return value && value->is_boolean() && value->get<bool>();
}

std::vector<std::string> texts(const Json& list) {
  std::vector<std::string> items;
  for (const Json& item : list) items.push_back(plain(item));
  return items;
}

std::string summary_line(const Json& entry) {
  std::vector<std::string> parts = {
      "type " + entry.at("type").get<std::string>(),
      "default `" + shown_default(entry.at("default")) + "`",
      "tier " + entry.at("tier").get<std::string>(),
      "cost " + entry.at("cost").get<std::string>(),
  };
  const Json* min = field(entry, "min");
  const Json* max = field(entry, "max");
  if (min || max) {
    std::string range = "range ";
    range += flag(entry, "min_exclusive") ? "(" : "[";
    range += join({min ? number_text(*min) : "-inf", max ? number_text(*max) : "inf"}, ", ");
    range += flag(entry, "max_exclusive") ? ")" : "]";
    if (const Json* unit = field(entry, "unit")) range += " " + unit->get<std::string>();
    parts.push_back(range);
  }
  if (const Json* values = field(entry, "enum"))
    parts.push_back("one of " + join(texts(*values), ", "));
  if (const Json* safe = field(entry, "safe")) {
    parts.push_back("safe " + number_text((*safe)[0]) + " to " + number_text((*safe)[1]));
  }
  return "- " + join(parts, "; ");
}

std::string condition_text(const std::string& path, const Json& wanted) {
  std::string text = "`" + path + "` is ";
  if (wanted.is_array()) {
    std::vector<std::string> values;
    for (const Json& item : wanted) values.push_back(json_kept(item));
    return text + join(values, " or ");
  }
  return text + (wanted == "non_empty" ? "not empty" : "not zero");
}

void append_parameter(std::string& out, const std::string& path, const Json& entry) {
  out += "### `" + path + "`\n";
  out += entry.at("effect").get<std::string>() + "\n\n";
  out += summary_line(entry) + "\n";

  struct Labelled {
    const char* field;
    const char* label;
  };
  for (const Labelled& labelled : {Labelled{"raise", "Raising"}, Labelled{"lower", "Lowering"},
                                   Labelled{"depends_on", "Depends on"},
                                   Labelled{"time_effect", "Time"}, Labelled{"risks", "Risk"}}) {
    const Json* value = field(entry, labelled.field);
    if (!present(value)) continue;
    std::string text;
    if (value->is_array()) {
      std::vector<std::string> paths;
      for (const Json& item : *value) paths.push_back("`" + plain(item) + "`");
      text = join(paths, ", ");
    } else {
      text = plain(*value);
    }
    out += std::string("- ") + labelled.label + ": " + text + "\n";
  }
  if (const Json* conditions = field(entry, "active_when")) {
    std::vector<std::string> parts;
    for (const auto& condition : conditions->items()) {
      parts.push_back(condition_text(condition.key(), condition.value()));
    }
    out += "- Only acts when: " + join(parts, "; ") + "\n";
  }
  if (const Json* off = field(entry, "off_value")) {
    out += "- Set to `" + json_kept(*off) +
           "` automatically whenever it cannot act (its dependency is off or the map lacks the "
           "signal)\n";
  }
  if (const Json* synonyms = field(entry, "synonyms"); present(synonyms)) {
    out += "- Also asked as: " + join(texts(*synonyms), "; ") + "\n";
  }
  out += "\n";
}

std::string ai_line(const std::string& path, const Json& entry) {
  const std::string shown = json_kept(entry.at("default"));
  std::string head = path + " [" + entry.at("tier").get<std::string>() + "," +
                     entry.at("cost").get<std::string>() + "] " +
                     entry.at("type").get<std::string>() +
                     " default=" + (utf8_length(shown) <= AI_DEFAULT_LIMIT ? shown : "...");
  std::vector<std::string> limits;
  const Json* min = field(entry, "min");
  const Json* max = field(entry, "max");
  if (min || max)
    limits.push_back((min ? number_text(*min) : "") + ".." + (max ? number_text(*max) : ""));
  if (const Json* values = field(entry, "enum")) limits.push_back(join(texts(*values), "|"));
  if (!limits.empty()) head += " (" + join(limits, ", ") + ")";

  std::vector<std::string> parts = {head, entry.at("effect").get<std::string>()};
  if (const Json* raise = field(entry, "raise"); present(raise))
    parts.push_back("up: " + plain(*raise));
  if (const Json* lower = field(entry, "lower"); present(lower))
    parts.push_back("down: " + plain(*lower));
  if (const Json* synonyms = field(entry, "synonyms"); present(synonyms)) {
    parts.push_back("asked as: " + join(texts(*synonyms), "; "));
  }
  return join(parts, " | ");
}

}  // namespace

std::string human_manual(const Manifest& manifest) {
  std::string out = "# Parameter manual\n\n";
  out += std::string(GENERATED_NOTICE) + "\n\n";
  out += std::string(COST_LINE) + "\n\n";
  for (const ManifestTopic& topic : manifest.topics) {
    out += "## " + topic.name + "\n\n" + topic.description + "\n\n";
    for (const std::string& path : topic.paths) append_parameter(out, path, manifest.entry(path));
  }
  out += "## Rules\n\n";
  for (const Json& rule : manifest.rules) out += "- Rejected: " + plain(rule.at("message")) + "\n";
  return out;
}

std::string ai_manual(const Manifest& manifest) {
  std::string out = std::string(AI_HEADER) + "\n";
  for (const std::string& path : manifest.paths) {
    const Json& entry = manifest.entry(path);
    if (entry.at("tier") == "internal") continue;
    out += ai_line(path, entry) + "\n";
  }
  std::vector<std::string> messages;
  for (const Json& rule : manifest.rules) messages.push_back(plain(rule.at("message")));
  out += "Rules: " + join(messages, "; ") + "\n";
  return out;
}

}  // namespace cinevola
