#pragma once

// The byte-level BPE tokenizer of the CLIP text model, built from a tokenizer.json file: its
// normalizer, its pre-tokenizer's split pattern, its merges and vocabulary, its added tokens and
// the start and end tokens its post-processor puts round every text.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

namespace cinevola {

class ClipTokenizer {
 public:
  // A file that cannot be read, or that describes a tokenizer of another kind, raises
  // EngineFailure with model_unavailable.
  explicit ClipTokenizer(const std::filesystem::path& tokenizer_file);
  ~ClipTokenizer();
  ClipTokenizer(ClipTokenizer&&) noexcept;
  ClipTokenizer& operator=(ClipTokenizer&&) noexcept;

  // The token ids of a UTF-8 text, with the start and end tokens.
  std::vector<std::int64_t> encode(std::string_view text) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace cinevola
