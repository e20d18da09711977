/*
 * Downloads a URL with libcurl and hands the body to a callback piece by piece. fetch_url first
 * checks the URL with secure_or_loopback, which parses it with libcurl's URL parser into a
 * lower-cased scheme and host. It then sets up one easy handle whose write callback forwards each
 * chunk to `receive`. Failures of setup, transfer or HTTP status are thrown as FetchError, and the
 * callback's own exception is rethrown after the transfer ends. The unique_ptr wrappers release
 * libcurl's handles and strings on every path.
 */
#include "models/http_fetch.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <exception>
#include <memory>
#include <optional>

#include "base/text.hpp"

namespace cinevola {
namespace {

// Lets unique_ptr release each libcurl object with libcurl's own matching free call.
struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct TextDeleter {
  void operator()(char* text) const { curl_free(text); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;
using CurlText = std::unique_ptr<char, TextDeleter>;

// libcurl's global state is set up once per process, before the first transfer.
void initialise_curl() {
  // A function-local static runs curl_global_init once, even across threads; a failure result is
  // kept, so every later call throws again.
  static const CURLcode initialised = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (initialised != CURLE_OK) {
    throw FetchError(fmt::format("cannot initialise libcurl: {}", curl_easy_strerror(initialised)));
  }
}

struct UrlParts {
  std::string scheme;
  std::string host;
};

std::optional<UrlParts> url_parts(const std::string& url) {
  const UrlHandle parsed(curl_url());
  if (!parsed) throw std::bad_alloc();
  // CURLU_NON_SUPPORT_SCHEME lets URLs with schemes this libcurl cannot fetch still parse, so they
  // are rejected by the scheme comparison instead.
  if (curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
      CURLUE_OK) {
    return std::nullopt;
  }
  const auto part = [&](CURLUPart which) -> std::optional<std::string> {
    char* text = nullptr;
    if (curl_url_get(parsed.get(), which, &text, 0) != CURLUE_OK) return std::nullopt;
    const CurlText owned(text);
    return ascii_lower_case(owned.get());
  };
  const std::optional<std::string> scheme = part(CURLUPART_SCHEME);
  const std::optional<std::string> host = part(CURLUPART_HOST);
  // A URL lacking either part is treated like one that does not parse.
  if (!scheme || !host) return std::nullopt;
  return UrlParts{*scheme, *host};
}

bool loopback_host(const std::string& host) {
  // libcurl returns an IPv6 host in brackets, hence "[::1]".
  return host == "127.0.0.1" || host == "[::1]" || host == "localhost";
}

bool loopback_url(const std::string& url) {
  const std::optional<UrlParts> parts = url_parts(url);
  return parts && loopback_host(parts->host);
}

template <typename Value>
void set_option(CURL* handle, CURLoption option, Value value) {
  if (const CURLcode result = curl_easy_setopt(handle, option, value); result != CURLE_OK) {
    throw FetchError(fmt::format("cannot set up the transfer: {}", curl_easy_strerror(result)));
  }
}

// `receive` is held by reference; the Transfer lives only for one fetch_url call.
struct Transfer {
  const std::function<void(std::string_view)>& receive;
  std::exception_ptr failure;
};

// No exception may cross libcurl's C frames: it is kept and raised after the transfer ends.
std::size_t receive_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  try {
    transfer->receive(std::string_view(data, size * count));
    return size * count;
  } catch (...) {
    transfer->failure = std::current_exception();
    // Returning CURL_WRITEFUNC_ERROR makes curl_easy_perform stop with a write error; the kept
    // exception is what reaches the caller.
    return CURL_WRITEFUNC_ERROR;
  }
}

}  // namespace

bool secure_or_loopback(const std::string& url) {
  const std::optional<UrlParts> parts = url_parts(url);
  if (!parts) return false;
  return parts->scheme == "https" || (parts->scheme == "http" && loopback_host(parts->host));
}

void fetch_url(const std::string& url, std::chrono::seconds stall_timeout,
               const std::function<void(std::string_view)>& receive) {
  if (!secure_or_loopback(url)) {
    throw FetchError("only https may be used, or plain http to this computer");
  }
  initialise_curl();
  const EasyHandle curl(curl_easy_init());
  if (!curl) throw FetchError("cannot start a transfer");
  // Must outlive the transfer; it starts empty so an unfilled buffer can be told from a message.
  char error_text[CURL_ERROR_SIZE] = "";
  Transfer transfer{receive, nullptr};
  const long seconds = static_cast<long>(stall_timeout.count());

  set_option(curl.get(), CURLOPT_ERRORBUFFER, error_text);
  set_option(curl.get(), CURLOPT_URL, url.c_str());
  set_option(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
  set_option(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
  set_option(curl.get(), CURLOPT_MAXREDIRS, 10L);
  // Redirects may go only to https, so a redirect can never lead to plain http, not even to
  // loopback.
  set_option(curl.get(), CURLOPT_REDIR_PROTOCOLS_STR, "https");
  // Makes statuses of 400 and above end the transfer as CURLE_HTTP_RETURNED_ERROR.
  set_option(curl.get(), CURLOPT_FAILONERROR, 1L);
  // Keeps libcurl from using signals for its timeouts, which matters when other threads run.
  set_option(curl.get(), CURLOPT_NOSIGNAL, 1L);
  set_option(curl.get(), CURLOPT_USERAGENT, "cinevola");
  // A stall, not a slow line, ends the transfer: the largest model takes minutes on a slow line.
  set_option(curl.get(), CURLOPT_CONNECTTIMEOUT, seconds);
  set_option(curl.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
  // With a 30-second stall timeout, less than one byte per second for 30 seconds aborts the
  // transfer.
  set_option(curl.get(), CURLOPT_LOW_SPEED_TIME, seconds);
  // This computer is never reached through a proxy.
  if (loopback_url(url)) set_option(curl.get(), CURLOPT_NOPROXY, "*");
  set_option(curl.get(), CURLOPT_WRITEFUNCTION, receive_body);
  set_option(curl.get(), CURLOPT_WRITEDATA, &transfer);

  const CURLcode result = curl_easy_perform(curl.get());
  // The callback's exception goes before any status check, so the caller sees its own error.
  if (transfer.failure) std::rethrow_exception(transfer.failure);
  long status = 0;
  // The status stays 0 when no response arrived.
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  if (result == CURLE_HTTP_RETURNED_ERROR) throw FetchError(fmt::format("HTTP {}", status));
  if (result != CURLE_OK) {
    throw FetchError(
        std::string(error_text[0] != '\0' ? trim(error_text) : curl_easy_strerror(result)));
  }
  // A final status outside 200–299 that libcurl does not count as an error, such as a 3xx without
  // a location, still fails.
  if (status < 200 || status >= 300) throw FetchError(fmt::format("HTTP {}", status));
}

}  // namespace cinevola
