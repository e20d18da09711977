/*
 * Keeps one JSON object of analysis entries keyed by video_cache_key: it is loaded from the cache
 * file, then patched by replaying the journal beside it. The readers look entries up and drop
 * damaged parts as they meet them. Every writer goes through entry(), which marks the key as
 * changed and queues it for the journal. save_if_due appends queued entries as one line each and
 * remembers their text in written_. save then writes the whole object atomically, reusing that
 * text, and deletes the journal; call it once, after the last store.
 */
#include "mapping/analysis_cache.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>

#include "base/files.hpp"
#include "base/output.hpp"
#include "base/text.hpp"
#include "settings/contracts.hpp"

namespace cinevola {
namespace {

// The fingerprint's form: sorted keys, ", " and ": ", non-ASCII escaped.
constexpr JsonStyle FINGERPRINT_STYLE{-1, ", ", ": ", true, true, false};
// The cache file: one line, ", " and ": ", non-ASCII escaped.
constexpr JsonStyle CACHE_STYLE{-1, ", ", ": ", true, false, false};

// Why the entry cannot be used, or nothing when it can.
std::optional<std::string> cache_entry_fault(const Json& entry) {
  // check_cache_entry reports a bad entry by throwing, and its message becomes the reason find
  // prints.
  try {
    contracts::check_cache_entry(entry);
  } catch (const contracts::ContractError& error) {
    return error.what();
  }
  return std::nullopt;
}

// The video's path within a cache key "vN|PATH|SIZE|MTIME_NS|FINGERPRINT".
std::string video_of_key(const std::string& key) {
  // Example: "v7|/clips/a.mp4|10|20|{}" gives "/clips/a.mp4"; a key with fewer than two '|' comes
  // back whole.
  const std::size_t first = key.find('|');
  const std::size_t last = first == std::string::npos ? first : key.find('|', first + 1);
  return last == std::string::npos ? key : key.substr(first + 1, last - first - 1);
}

// An entry that holds only a probe's outcome or a photo's analysis is no damaged video analysis.
bool holds_video_analysis(const Json& entry) {
  // Non-objects and objects with "ranges" count as analyses, so check_cache_entry judges them. An
  // object holding only a probe, a failed probe or a photo is a record that find passes over
  // without a note.
  return !(entry.is_object() && !entry.contains("ranges") &&
           (entry.contains("probe") || entry.contains("probe_failed") || entry.contains("photo")));
}

}  // namespace

std::string analysis_fingerprint(const Json& config) {
  Json mapper = config.at("mapper");
  // Erasing a key the mapper section lacks changes nothing, so configs with and without these keys
  // give the same fingerprint.
  for (const char* key : {"people", "workers", "matching"}) mapper.erase(key);
  return to_json_text(mapper, FINGERPRINT_STYLE);
}

std::string video_cache_key(const std::filesystem::path& file, const std::string& fingerprint) {
  // canonical resolves links and relative parts, so a file reached by two paths gets one key; for
  // a missing file it throws filesystem_error, which cache_keys turns into an empty key.
  const std::filesystem::path resolved = std::filesystem::canonical(file);
  struct stat status {};
  if (::stat(resolved.c_str(), &status) != 0) {
    throw std::filesystem::filesystem_error("cannot examine file", resolved,
                                            std::error_code(errno, std::generic_category()));
  }
  // Example: 12 s and 345 ns give 12000000345, so a rewrite within the same second still changes
  // the key.
  const long long mtime_ns =
      static_cast<long long>(status.st_mtim.tv_sec) * 1000000000LL + status.st_mtim.tv_nsec;
  return "v" + std::to_string(ANALYSIS_VERSION) + "|" + resolved.string() + "|" +
         std::to_string(status.st_size) + "|" + std::to_string(mtime_ns) + "|" + fingerprint;
}

// The journal sits beside the file with the extension swapped, e.g. analysis_cache.json beside
// analysis_cache.journal. A stored value that is not an object is ignored, leaving entries_ empty.
AnalysisCache::AnalysisCache(std::filesystem::path file, std::string fingerprint,
                             std::chrono::milliseconds journal_interval)
    : file_(std::move(file)),
      journal_(std::filesystem::path(file_).replace_extension(".journal")),
      fingerprint_(std::move(fingerprint)),
      journal_interval_(journal_interval),
      entries_(Json::object()) {
  try {
    Json stored = read_json_file(file_);
    if (stored.is_object()) entries_ = std::move(stored);
  } catch (const InvalidValue&) {
    // A broken cache is an empty one.
  } catch (const std::system_error&) {
    // So is a missing or unreadable one.
  }
  // Replayed after the file is read, so entries appended since the last save override the saved
  // ones.
  replay_journal();
}

// Entries appended by a run that ended before its final write; a torn last line ends the replay.
void AnalysisCache::replay_journal() {
  std::string journal;
  try {
    journal = read_file(journal_);
  } catch (const std::system_error&) {
    return;
  }
  // Each line is [key, entry], and later lines for a key replace earlier ones. A last line without
  // a newline, or a line that does not parse or has the wrong shape, ends the replay, and
  // everything after it is ignored.
  for (std::string_view rest = journal; !rest.empty();) {
    const std::size_t end = rest.find('\n');
    if (end == std::string_view::npos) break;
    try {
      Json line = parse_json(rest.substr(0, end), "the analysis cache journal");
      if (!line.is_array() || line.size() != 2 || !line[0].is_string()) break;
      entries_[line[0].get<std::string>()] = std::move(line[1]);
    } catch (const InvalidValue&) {
      break;
    }
    // Replayed entries are not yet in the file, so save must rewrite it even when this run stores
    // nothing.
    changed_ = true;
    rest.remove_prefix(end + 1);
  }
}

const Json* AnalysisCache::find(const std::string& key) {
  const auto found = entries_.find(key);
  if (found == entries_.end() || !holds_video_analysis(found.value())) return nullptr;
  if (const std::optional<std::string> fault = cache_entry_fault(found.value())) {
    print_line("Analysis cache: dropped the damaged entry of " + printable(video_of_key(key)) +
               ": " + printable(*fault));
    // The text last appended for this key no longer matches the entry, so save must format it
    // afresh.
    written_.erase(key);
    // The probe record stays: only the analysis is done again.
    if (found->is_object() && found->contains("probe")) {
      found.value() = Json{{"probe", found->at("probe")}};
    } else {
      entries_.erase(found);
    }
    return nullptr;
  }
  return &found.value();
}

bool AnalysisCache::finished(const std::string& key) {
  const Json* entry = find(key);
  if (!entry) return false;
  // The problem is read from "problem", or failing that from "warning"; an entry with neither
  // counts as finished.
  const Json& problem =
      entry->contains("problem") ? (*entry)["problem"] : entry->value("warning", Json());
  return problem.is_null();
}

std::optional<ProbeRecord> AnalysisCache::probe(const std::string& key) {
  const auto found = entries_.find(key);
  if (found == entries_.end() || !found->is_object() || !found->contains("probe")) {
    return std::nullopt;
  }
  try {
    return ProbeRecord::from_json(found->at("probe"));
  } catch (const InvalidValue& error) {
    print_line("Analysis cache: dropped the damaged entry of " + printable(video_of_key(key)) +
               ": " + printable(error.what()));
    // The analysis stays: it was made from the file, which is unchanged.
    found->erase("probe");
    // An entry left with nothing else is removed rather than kept as an empty object.
    if (found->empty()) entries_.erase(found);
    written_.erase(key);
    return std::nullopt;
  }
}

bool AnalysisCache::probe_failed(const std::string& key) const {
  const auto found = entries_.find(key);
  return found != entries_.end() && found->is_object() && found->contains("probe_failed");
}

const Json* AnalysisCache::photo(const std::string& key) const {
  const auto found = entries_.find(key);
  if (found == entries_.end() || !found->is_object()) return nullptr;
  const auto frame = found->find("photo");
  // A "photo" that is neither an object nor null counts as not analysed, so the photo is queued
  // again.
  if (frame == found->end() || !(frame->is_object() || frame->is_null())) return nullptr;
  return &*frame;
}

Json& AnalysisCache::entry(const std::string& key) {
  // Each key is queued for the next append only once, however often it changes. Its previously
  // appended text is forgotten, as the caller is about to modify the entry.
  Json& stored = entries_[key];
  if (!stored.is_object()) stored = Json::object();
  written_.erase(key);
  if (std::find(unjournaled_.begin(), unjournaled_.end(), key) == unjournaled_.end()) {
    unjournaled_.push_back(key);
  }
  changed_ = true;
  return stored;
}

void AnalysisCache::store(const std::string& key, Json analysis) {
  Json& stored = entry(key);
  Json updated = Json::object();
  // Everything else in the old entry, such as a photo or a probe_failed flag, is replaced by the
  // analysis fields.
  if (stored.contains("probe")) updated["probe"] = std::move(stored["probe"]);
  for (auto& [field, value] : analysis.items()) updated[field] = std::move(value);
  stored = std::move(updated);
}

void AnalysisCache::store_probe(const std::string& key, const ProbeOutcome& outcome) {
  const auto found = entries_.find(key);
  // Built on a copy so it can be compared with the stored entry before entry() marks anything
  // changed.
  Json updated = found != entries_.end() && found->is_object() ? *found : Json::object();
  if (outcome.record) {
    updated.erase("probe_failed");
    updated["probe"] = outcome.record->to_json();
  } else {
    updated.erase("probe");
    updated["probe_failed"] = true;
  }
  // A file that fails its probe again changes nothing, and the file is not rewritten for it.
  if (found == entries_.end() || *found != updated) entry(key) = std::move(updated);
}

void AnalysisCache::store_photo(const std::string& key, const std::optional<Json>& frame) {
  entry(key)["photo"] = frame ? *frame : Json();
}

void AnalysisCache::save_if_due() {
  const auto now = std::chrono::steady_clock::now();
  // last_append_ starts at the steady clock's epoch, so the first pending change is normally
  // appended at once; later ones wait for the interval.
  if (unjournaled_.empty() || now - last_append_ < journal_interval_) return;
  append_to_journal();
  last_append_ = now;
}

void AnalysisCache::append_to_journal() {
  std::string lines;
  for (const std::string& key : unjournaled_) {
    // Each key's text is kept in written_ for save to reuse; a line reads ["KEY", {...}].
    std::string& text = written_[key];
    text = to_json_text(entries_[key], CACHE_STYLE);
    lines += "[" + to_json_text(Json(key), CACHE_STYLE) + ", " + text + "]\n";
  }
  std::filesystem::create_directories(journal_.parent_path());
  append_file(journal_, lines);
  unjournaled_.clear();
}

void AnalysisCache::save() {
  // With nothing stored and nothing replayed, the file is left untouched.
  if (!changed_) return;
  // The whole object as to_json_text writes it, with the entries already written to the
  // journal taken from there rather than formatted again.
  std::string text = "{";
  for (const auto& [key, value] : entries_.items()) {
    if (text.size() > 1) text += ", ";
    text += to_json_text(Json(key), CACHE_STYLE) + ": ";
    const auto written = written_.find(key);
    text += written != written_.end() ? written->second : to_json_text(value, CACHE_STYLE);
  }
  text += "}";
  std::filesystem::create_directories(file_.parent_path());
  // The journal is removed only after the atomic write returns; a write that throws leaves it to
  // be replayed next time.
  write_file_atomic(file_, text);
  std::filesystem::remove(journal_);
  unjournaled_.clear();
  written_.clear();
  changed_ = false;
}

}  // namespace cinevola
