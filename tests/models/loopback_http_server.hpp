#pragma once

// A small HTTP server on 127.0.0.1 for tests of downloads. It answers each GET with the reply
// set for its path (404 for any other), one connection at a time, on a thread of its own.

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/unique_fd.hpp"

namespace cinevola {

struct HttpReply {
  enum class Ending {
    WHOLE,            // the whole body, then the connection is closed
    CLOSED_MID_BODY,  // half the announced body, then the connection is closed
    STALLED,          // the head, then nothing until the client gives up
    ENDLESS,          // no length, and the body over and over until the client goes away
  };
  HttpReply(int status = 200, std::string body = {}, Ending ending = Ending::WHOLE)
      : status(status), body(std::move(body)), ending(ending) {}

  int status;
  std::string body;
  Ending ending;
  std::vector<std::pair<std::string, std::string>> headers;
};

class LoopbackHttpServer {
 public:
  LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;
  ~LoopbackHttpServer();

  void answer(const std::string& path, HttpReply reply);
  // "http://127.0.0.1:PORT", without a final slash.
  std::string url() const;
  // The paths asked for so far, in order.
  std::vector<std::string> requests() const;

 private:
  void serve();
  void handle(int connection);
  // Waits until the descriptor is readable or the server stops; false when it stops.
  bool wait_readable(int fd) const;

  UniqueFd listener_;
  UniqueFd stop_reader_;
  UniqueFd stop_writer_;
  int port_ = 0;
  mutable std::mutex lock_;
  std::map<std::string, HttpReply> replies_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

}  // namespace cinevola
