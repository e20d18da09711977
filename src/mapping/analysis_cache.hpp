#pragma once

// The analysis cache that lets a second map of unchanged footage decode no video again.

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json_io.hpp"
#include "mapping/footage_probe.hpp"

namespace cinevola {

inline constexpr int ANALYSIS_VERSION = 7;

// The mapper settings that shape analysis results, as sorted one-line JSON: the people,
// worker and matching settings are left out, as they do not change what a video yields.
std::string analysis_fingerprint(const Json& config);

// "v4|PATH|SIZE|MTIME_NS|FINGERPRINT": any change of the file or of the settings misses. Videos
// and photos are keyed alike.
std::string video_cache_key(const std::filesystem::path& file, const std::string& fingerprint);

// The cache file "analysis_cache.json": one entry per file, holding its probe record and its
// analysis (a video's ranges, frames, problem, sound and tail, or a photo's frame record). Read
// once (anything unreadable counts as empty). New entries are appended to a journal beside it at
// most once a second, so an interrupted map keeps what it did, and the file is rewritten whole
// once, at the end.
inline constexpr std::chrono::milliseconds CACHE_JOURNAL_INTERVAL{1000};

class AnalysisCache {
 public:
  AnalysisCache(std::filesystem::path file, std::string fingerprint,
                std::chrono::milliseconds journal_interval = CACHE_JOURNAL_INTERVAL);
  const std::string& fingerprint() const { return fingerprint_; }
  // The video analysis under the key, or none when the file has not been analysed. A damaged
  // entry is dropped with a printed note, so that its video is analysed again.
  const Json* find(const std::string& key);
  // Whether the key has a usable video analysis without a problem. A video whose analysis met a
  // problem (a read error, a crashed worker) is analysed again on the next run: the problem may
  // be gone.
  bool finished(const std::string& key);
  // The file's stored probe record; none when absent. A damaged one is dropped with a printed
  // note, so that the file is probed again.
  std::optional<ProbeRecord> probe(const std::string& key);
  // Whether the file's last probe failed. Such a file is probed again on every run, as it may
  // have been mended, but before the analysis starts, so that one still broken costs only its
  // probe.
  bool probe_failed(const std::string& key) const;
  // A photo's stored analysis: its frame record, or null when it could not be decoded; none when
  // the photo has not been analysed.
  const Json* photo(const std::string& key) const;

  // A video's analysis; the entry's probe record is kept.
  void store(const std::string& key, Json analysis);
  void store_probe(const std::string& key, const ProbeOutcome& outcome);
  void store_photo(const std::string& key, const std::optional<Json>& frame);

  // Appends what changed to the journal when the last append is a second old.
  void save_if_due();
  // Rewrites the whole file when anything changed, and removes the journal.
  void save();

 private:
  void replay_journal();
  Json& entry(const std::string& key);
  void append_to_journal();

  std::filesystem::path file_;
  std::filesystem::path journal_;
  std::string fingerprint_;
  std::chrono::milliseconds journal_interval_;
  Json entries_;
  std::vector<std::string> unjournaled_;        // keys changed since the last append
  std::map<std::string, std::string> written_;  // entries as last appended, unchanged since
  bool changed_ = false;                        // since the file was read
  std::chrono::steady_clock::time_point last_append_;
};

}  // namespace cinevola
