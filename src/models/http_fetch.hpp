#pragma once

// A thin wrapper of libcurl for fetching one file. libcurl's errors stop here: a failed request
// raises FetchError with libcurl's own error text, or "HTTP 404" for an error status.

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace cinevola {

class FetchError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Whether a URL may be fetched: https anywhere, plain http only to this computer (127.0.0.1,
// ::1 or localhost), where nobody on the way can read or change it.
bool secure_or_loopback(const std::string& url);

// Fetches `url` with GET and hands the body to `receive` as it arrives. Redirects are followed
// to https locations only. `stall_timeout` limits connecting and any stretch without data;
// a slow but moving transfer may take as long as it needs. An exception from `receive` ends
// the transfer and is raised as it is.
void fetch_url(const std::string& url, std::chrono::seconds stall_timeout,
               const std::function<void(std::string_view)>& receive);

}  // namespace cinevola
