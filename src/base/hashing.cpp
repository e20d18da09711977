/*
 * Computes SHA-1 and SHA-256 digests as lower-case hex through OpenSSL's EVP interface. A Digest
 * owns one context: it starts in the constructor, takes bytes through update and is finished once
 * by hex. Files are streamed in FILE_BLOCK_BYTES blocks, so they never need to fit in memory.
 */
#include "base/hashing.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <cerrno>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace cinevola {
namespace {

struct DigestContextDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using DigestContext = std::unique_ptr<EVP_MD_CTX, DigestContextDeleter>;

// OpenSSL reports failures by return value; they only happen when allocation fails.
void check(int ok) {
  // Raising bad_alloc makes classify report out_of_memory.
  if (ok != 1) throw std::bad_alloc();
}

class Digest {
 public:
  explicit Digest(const EVP_MD* algorithm) : context_(EVP_MD_CTX_new()) {
    if (!context_) throw std::bad_alloc();
    check(EVP_DigestInit_ex(context_.get(), algorithm, nullptr));
  }
  void update(std::string_view bytes) {
    check(EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size()));
  }
  // Finalises the context, so it is called once per Digest. Each byte becomes two hex digits,
  // giving 40 characters for SHA-1 and 64 for SHA-256.
  std::string hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    check(EVP_DigestFinal_ex(context_.get(), digest, &length));
    return fmt::format("{:02x}", fmt::join(digest, digest + length, ""));
  }

 private:
  DigestContext context_;
};

}  // namespace

std::string sha1_hex(std::string_view bytes) {
  Digest digest(EVP_sha1());
  digest.update(bytes);
  return digest.hex();
}

std::string sha256_hex(std::string_view bytes) {
  Digest digest(EVP_sha256());
  digest.update(bytes);
  return digest.hex();
}

std::string sha256_file_hex(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    throw std::filesystem::filesystem_error("cannot open file", path,
                                            std::error_code(errno, std::generic_category()));
  }
  Digest digest(EVP_sha256());
  std::vector<char> buffer(FILE_BLOCK_BYTES);
  // A short last block fails the read but leaves gcount above zero, so the tail is still hashed;
  // the next read yields nothing and ends the loop. An empty file gives the digest of no bytes.
  while (file.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) ||
         file.gcount() > 0) {
    digest.update(std::string_view(buffer.data(), static_cast<std::size_t>(file.gcount())));
  }
  // End of file sets failbit and eofbit but not badbit, so only a real read error reaches this
  // point.
  if (file.bad()) {
    throw std::filesystem::filesystem_error("cannot read file", path,
                                            std::make_error_code(std::errc::io_error));
  }
  return digest.hex();
}

}  // namespace cinevola
