/*
 * Encodes text into token ids with the byte-level BPE tokenizer that a tokenizer.json file
 * describes. The constructor parses the file once into Impl: normalisation steps, pre-tokenizer
 * split steps, the vocabulary, merge ranks, added tokens, and the ids that frame a single text.
 * Any parse error or unsupported feature becomes EngineFailure model_unavailable. encode cuts
 * added tokens out of the raw text first. Each stretch between them is normalised, split into
 * pieces, turned into byte symbols, merged by rank and looked up, and the post-processor's ids go
 * before and after.
 */
#include "analysis/clip_tokenizer.hpp"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <array>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "base/failure.hpp"
#include "base/files.hpp"
#include "base/text.hpp"

namespace cinevola {
namespace {

using icu::UnicodeString;

// The file is read into keys without order: the program's ordered documents insert each key in
// linear time, far too slow for a vocabulary of 49408 entries.
using FileJson = nlohmann::json;

// What the byte-level pre-tokenizer splits each piece into when it uses its own pattern.
constexpr const char* BYTE_LEVEL_PATTERN =
    R"('s|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+)";

// A tokenizer.json that describes something this tokenizer does not do.
class UnusableFile : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Every unsupported feature throws this, and the constructor turns it into an EngineFailure.
[[noreturn]] void unusable(const std::string& why) {
  throw UnusableFile(why);
}

void check(UErrorCode status, const std::string& what) {
  if (U_FAILURE(status)) unusable(what + " (" + u_errorName(status) + ")");
}

// Converts UTF-8 into ICU's UTF-16 string; the length is passed explicitly, so the view need not
// be null-terminated.
UnicodeString unicode(std::string_view text) {
  return UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string utf8(const UnicodeString& text) {
  std::string result;
  return text.toUTF8String(result);
}

using Pattern = std::shared_ptr<const icu::RegexPattern>;

// Flags 0 compile a regular expression, while UREGEX_LITERAL matches the text as-is. The shared
// pointer lets the step lambdas keep the compiled pattern alive by copying it.
Pattern compiled(const std::string& pattern, uint32_t flags) {
  UErrorCode status = U_ZERO_ERROR;
  Pattern result(icu::RegexPattern::compile(unicode(pattern), flags, status));
  check(status, "its pattern " + pattern + " does not compile");
  return result;
}

// A pattern given as {"Regex": ...} or {"String": ...}.
Pattern pattern_of(const FileJson& spec) {
  if (spec.contains("Regex")) return compiled(spec.at("Regex").get<std::string>(), 0);
  return compiled(spec.at("String").get<std::string>(), UREGEX_LITERAL);
}

// Returns only the matched stretches; any text between matches is dropped. A failing status ends
// the loop, and check reports it.
std::vector<UnicodeString> matches(const icu::RegexPattern& pattern, const UnicodeString& text) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(text, status));
  std::vector<UnicodeString> result;
  while (U_SUCCESS(status) && matcher->find(status)) result.push_back(matcher->group(status));
  check(status, "its split pattern fails on a text");
  return result;
}

// GPT-2's table: every byte stands for a printable character, bytes that are printable
// themselves for their own.
std::array<std::string, 256> byte_symbols() {
  // Non-printable bytes take code points from 256 upward, in byte order, so every byte gets its
  // own distinct symbol.
  std::array<std::string, 256> table;
  UChar32 next = 256;
  for (int byte = 0; byte < 256; ++byte) {
    const bool printable = (byte >= '!' && byte <= '~') || (byte >= 0xA1 && byte <= 0xAC) ||
                           (byte >= 0xAE && byte <= 0xFF);
    table[byte] = utf8(UnicodeString(printable ? UChar32(byte) : next++));
  }
  return table;
}

using Normalization = std::function<void(UnicodeString&)>;
using PieceSplit = std::function<std::vector<UnicodeString>(const UnicodeString&)>;

// Escapes backslash and dollar so that ICU's replaceAll inserts the content literally instead of
// reading group references; "$1" becomes "\$1".
std::string literal_replacement(const std::string& content) {
  std::string result;
  for (const char c : content) {
    if (c == '\\' || c == '$') result += '\\';
    result += c;
  }
  return result;
}

// A null normalizer adds no step; a Sequence adds its members' steps recursively, in file order.
void add_normalizer(const FileJson& spec, std::vector<Normalization>& steps) {
  if (spec.is_null()) return;
  const std::string type = spec.at("type").get<std::string>();
  if (type == "Sequence") {
    for (const FileJson& step : spec.at("normalizers")) add_normalizer(step, steps);
  } else if (type == "NFC") {
    steps.push_back([](UnicodeString& text) {
      UErrorCode status = U_ZERO_ERROR;
      const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
      if (U_SUCCESS(status)) text = nfc->normalize(text, status);
      check(status, "NFC is not available");
    });
  } else if (type == "Lowercase") {
    steps.push_back([](UnicodeString& text) { text.toLower(icu::Locale::getRoot()); });
  } else if (type == "Replace") {
    const Pattern pattern = pattern_of(spec.at("pattern"));
    const UnicodeString content = unicode(literal_replacement(spec.at("content")));
    steps.push_back([pattern, content](UnicodeString& text) {
      UErrorCode status = U_ZERO_ERROR;
      std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(text, status));
      if (U_SUCCESS(status)) text = matcher->replaceAll(content, status);
      check(status, "its replacement fails on a text");
    });
  } else {
    unusable("its normalizer " + type + " is not supported");
  }
}

// Each step splits every piece into the pieces it keeps; `byte_level` tells whether the last
// step maps bytes to characters, which the vocabulary needs.
void add_pre_tokenizer(const FileJson& spec, std::vector<PieceSplit>& steps, bool& byte_level) {
  const std::string type = spec.at("type").get<std::string>();
  if (type == "Sequence") {
    for (const FileJson& step : spec.at("pretokenizers"))
      add_pre_tokenizer(step, steps, byte_level);
  } else if (type == "Split") {
    // Only the behaviour "Removed" with invert true is accepted, which means keeping the pattern's
    // matches, as `matches` does.
    if (spec.at("behavior") != "Removed" || spec.at("invert") != true) {
      unusable("only a split that keeps its pattern's matches is supported");
    }
    const Pattern pattern = pattern_of(spec.at("pattern"));
    steps.push_back([pattern](const UnicodeString& piece) { return matches(*pattern, piece); });
  } else if (type == "ByteLevel") {
    byte_level = true;
    // Without use_regex, the piece is kept whole (after the optional prefix space) instead of
    // being split with BYTE_LEVEL_PATTERN.
    const bool prefix_space = spec.value("add_prefix_space", false);
    const Pattern pattern =
        spec.value("use_regex", true) ? compiled(BYTE_LEVEL_PATTERN, 0) : nullptr;
    steps.push_back([prefix_space, pattern](const UnicodeString& piece) {
      UnicodeString text = piece;
      if (prefix_space && !text.startsWith(UnicodeString(u' '))) text.insert(0, u' ');
      return pattern ? matches(*pattern, text) : std::vector<UnicodeString>{text};
    });
  } else {
    unusable("its pre-tokenizer " + type + " is not supported");
  }
}

// The pair is read as [token, id]; only its id is used.
std::int64_t special_id(const FileJson& pair) {
  return pair.at(1).get<std::int64_t>();
}

// The ids the post-processor puts before and after a single text.
void read_post_processor(const FileJson& spec, std::vector<std::int64_t>& before,
                         std::vector<std::int64_t>& after) {
  if (spec.is_null()) return;
  const std::string type = spec.at("type").get<std::string>();
  if (type == "RobertaProcessing" || type == "BertProcessing") {
    before = {special_id(spec.at("cls"))};
    after = {special_id(spec.at("sep"))};
  } else if (type == "TemplateProcessing") {
    std::vector<std::int64_t>* side = &before;
    for (const FileJson& item : spec.at("single")) {
      if (item.contains("Sequence")) {
        side = &after;
        continue;
      }
      const std::string name = item.at("SpecialToken").at("id").get<std::string>();
      for (const FileJson& id : spec.at("special_tokens").at(name).at("ids")) {
        side->push_back(id.get<std::int64_t>());
      }
    }
  } else {
    unusable("its post-processor " + type + " is not supported");
  }
}

}  // namespace

struct ClipTokenizer::Impl {
  std::filesystem::path file;
  std::vector<Normalization> normalization;
  std::vector<PieceSplit> pre_tokenization;
  std::unordered_map<std::string, std::int64_t> vocabulary;
  // Rank of each merge by its pair written "first second" (byte-level symbols hold no space).
  std::unordered_map<std::string, std::size_t> merge_ranks;
  // Appended to the last symbol of every piece before merging.
  std::string end_of_word;
  std::optional<std::int64_t> unknown_id;
  std::vector<std::pair<std::string, std::int64_t>> added_tokens;
  std::vector<std::int64_t> before;
  std::vector<std::int64_t> after;
  std::array<std::string, 256> symbols = byte_symbols();

  // Accepts BPE only, with no continuing-subword prefix. Merges may be "a b" strings or [a, b]
  // pairs, ranked by their order in the file. emplace keeps the first entry when a token or a
  // merge appears twice.
  void read_model(const FileJson& model) {
    if (model.at("type") != "BPE") unusable("its model is not BPE");
    const FileJson& prefix = model.value("continuing_subword_prefix", FileJson());
    if (!prefix.is_null() && prefix != "") unusable("a continuing-subword prefix is not supported");
    for (const auto& [token, id] : model.at("vocab").items()) {
      vocabulary.emplace(token, id.get<std::int64_t>());
    }
    std::size_t rank = 0;
    for (const FileJson& merge : model.at("merges")) {
      const std::string key =
          merge.is_string() ? merge.get<std::string>()
                            : merge.at(0).get<std::string>() + " " + merge.at(1).get<std::string>();
      merge_ranks.emplace(key, rank++);
    }
    const FileJson& suffix = model.value("end_of_word_suffix", FileJson());
    if (!suffix.is_null()) end_of_word = suffix.get<std::string>();
    const FileJson& unknown = model.value("unk_token", FileJson());
    if (!unknown.is_null()) {
      const auto found = vocabulary.find(unknown.get<std::string>());
      if (found == vocabulary.end()) unusable("its unknown token is not in its vocabulary");
      unknown_id = found->second;
    }
  }

  // The pre-tokenizer is required and must include a ByteLevel step; added tokens with empty
  // content are skipped, so the search in encode always moves forward.
  void read(const FileJson& document) {
    add_normalizer(document.value("normalizer", FileJson()), normalization);
    bool byte_level = false;
    add_pre_tokenizer(document.at("pre_tokenizer"), pre_tokenization, byte_level);
    if (!byte_level) unusable("its pre-tokenizer is not byte-level");
    read_model(document.at("model"));
    for (const FileJson& token : document.value("added_tokens", FileJson::array())) {
      const std::string content = token.at("content").get<std::string>();
      if (!content.empty()) added_tokens.emplace_back(content, token.at("id").get<std::int64_t>());
    }
    read_post_processor(document.value("post_processor", FileJson()), before, after);
  }

  // Maps each UTF-8 byte to its symbol, then repeatedly finds the lowest-ranked adjacent pair. All
  // of that pair's non-overlapping occurrences are merged, left to right; with merge "a b", the
  // parts a b a b become ab ab. Merging stops when no adjacent pair has a rank, and an empty piece
  // yields no tokens.
  std::vector<std::string> merged(const std::string& piece) const {
    std::vector<std::string> parts;
    for (const char byte : piece) parts.push_back(symbols[static_cast<unsigned char>(byte)]);
    if (parts.empty()) return parts;
    parts.back() += end_of_word;
    while (parts.size() > 1) {
      std::size_t best_rank = std::numeric_limits<std::size_t>::max();
      std::size_t best = 0;
      for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        const auto found = merge_ranks.find(parts[i] + " " + parts[i + 1]);
        if (found != merge_ranks.end() && found->second < best_rank) {
          best_rank = found->second;
          best = i;
        }
      }
      if (best_rank == std::numeric_limits<std::size_t>::max()) break;
      const std::string first = parts[best];
      const std::string second = parts[best + 1];
      std::vector<std::string> joined;
      for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i + 1 < parts.size() && parts[i] == first && parts[i + 1] == second) {
          joined.push_back(first + second);
          ++i;
        } else {
          joined.push_back(parts[i]);
        }
      }
      parts = std::move(joined);
    }
    return parts;
  }

  // A token missing from the vocabulary maps to the unknown id; without an unknown token, encoding
  // fails.
  std::int64_t id_of(const std::string& token) const {
    const auto found = vocabulary.find(token);
    if (found != vocabulary.end()) return found->second;
    if (unknown_id) return *unknown_id;
    throw EngineFailure(FailureCode::MODEL_UNAVAILABLE,
                        "The tokenizer " + printable(file.filename().string()) +
                            " has no token for " + printable(token) + " and no unknown token");
  }

  // Runs every normalisation step, then applies each pre-tokenizer step to every current piece in
  // turn, so a later step splits the pieces of an earlier one.
  void encode_text(std::string_view text, std::vector<std::int64_t>& ids) const {
    UnicodeString normalised = unicode(text);
    for (const Normalization& step : normalization) step(normalised);
    std::vector<UnicodeString> pieces{normalised};
    for (const PieceSplit& step : pre_tokenization) {
      std::vector<UnicodeString> split;
      for (const UnicodeString& piece : pieces) {
        for (UnicodeString& part : step(piece)) split.push_back(std::move(part));
      }
      pieces = std::move(split);
    }
    for (const UnicodeString& piece : pieces) {
      for (const std::string& token : merged(utf8(piece))) ids.push_back(id_of(token));
    }
  }

  // The first added token in `text` at or after `from`: its place and its index.
  std::optional<std::pair<std::size_t, std::size_t>> next_added(std::string_view text,
                                                                std::size_t from) const {
    std::optional<std::pair<std::size_t, std::size_t>> first;
    for (std::size_t index = 0; index < added_tokens.size(); ++index) {
      const std::size_t at = text.find(added_tokens[index].first, from);
      if (at != std::string_view::npos && (!first || at < first->first)) first = {at, index};
    }
    return first;
  }
};

// Any std::exception raised while reading or parsing the file is reported as model_unavailable,
// naming the file.
ClipTokenizer::ClipTokenizer(const std::filesystem::path& tokenizer_file)
    : impl_(std::make_unique<Impl>()) {
  impl_->file = tokenizer_file;
  try {
    impl_->read(FileJson::parse(read_file(tokenizer_file)));
  } catch (const std::exception& error) {
    throw EngineFailure(FailureCode::MODEL_UNAVAILABLE,
                        "The tokenizer " + printable(tokenizer_file.filename().string()) +
                            " cannot be used (" + printable(error.what()) +
                            "); delete it so that it is downloaded again");
  }
}

// Defaulted here, where Impl is complete, as std::unique_ptr needs for destroying and moving it.
ClipTokenizer::~ClipTokenizer() = default;
ClipTokenizer::ClipTokenizer(ClipTokenizer&&) noexcept = default;
ClipTokenizer& ClipTokenizer::operator=(ClipTokenizer&&) noexcept = default;

// For "x<t>y" with added token <t>, the ids are: the before ids, the ids of "x", the id of <t>,
// the ids of "y", then the after ids.
std::vector<std::int64_t> ClipTokenizer::encode(std::string_view text) const {
  std::vector<std::int64_t> ids = impl_->before;
  std::size_t position = 0;
  // Added tokens are taken whole from the text before it is normalised, as the file's
  // format has it.
  while (const auto added = impl_->next_added(text, position)) {
    impl_->encode_text(text.substr(position, added->first - position), ids);
    ids.push_back(impl_->added_tokens[added->second].second);
    position = added->first + impl_->added_tokens[added->second].first.size();
  }
  impl_->encode_text(text.substr(position), ids);
  ids.insert(ids.end(), impl_->after.begin(), impl_->after.end());
  return ids;
}

}  // namespace cinevola
