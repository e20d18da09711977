#include "loopback_http_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace cinevola {
namespace {

// errno is read when the exception is built, so call this right after the failing call, before
// anything else can overwrite errno.
[[noreturn]] void throw_socket_error(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// Only the reason phrase is chosen here, so any other status still gets a valid status line, e.g.
// 500 becomes "HTTP/1.1 500 Status".
std::string reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 302:
      return "Found";
    case 404:
      return "Not Found";
    default:
      return "Status";
  }
}

// Sends what the client still takes; a client that has gone away is no error of the server's.
// False when the client went away.
bool send_all(int connection, std::string_view bytes) {
  // send may accept only part of the bytes, so the loop drops what was sent and tries again; EINTR
  // retries, and any other error ends the loop with false. MSG_NOSIGNAL turns a closed peer into
  // an error return instead of SIGPIPE.
  while (!bytes.empty()) {
    const ssize_t sent = ::send(connection, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

}  // namespace

LoopbackHttpServer::LoopbackHttpServer() {
  listener_ = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (listener_.get() < 0) throw_socket_error("cannot open a socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, so tests never collide; getsockname below reads the
  // chosen port back.
  address.sin_port = 0;
  if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    throw_socket_error("cannot bind to the loopback address");
  }
  if (::listen(listener_.get(), 8) != 0) throw_socket_error("cannot listen");
  socklen_t length = sizeof address;
  if (::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw_socket_error("cannot read the port");
  }
  port_ = ntohs(address.sin_port);
  int stop[2];
  // Each wait_readable polls the read end of this pipe beside its descriptor; one byte written to
  // it stops the server.
  if (::pipe2(stop, O_CLOEXEC) != 0) throw_socket_error("cannot open a pipe");
  stop_reader_ = UniqueFd(stop[0]);
  stop_writer_ = UniqueFd(stop[1]);
  // The thread starts last, so every member that serve reads is already set.
  thread_ = std::thread([this] { serve(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
  const char stop = 's';
  // Nothing ever reads this byte, so the pipe stays readable and every later wait_readable in
  // serve or handle also returns false.
  [[maybe_unused]] const ssize_t written = ::write(stop_writer_.get(), &stop, 1);
  thread_.join();
}

// Replaces any earlier reply for the path; it applies to requests handled after this call.
void LoopbackHttpServer::answer(const std::string& path, HttpReply reply) {
  const std::lock_guard lock(lock_);
  replies_[path] = std::move(reply);
}

std::string LoopbackHttpServer::url() const {
  return fmt::format("http://127.0.0.1:{}", port_);
}

std::vector<std::string> LoopbackHttpServer::requests() const {
  const std::lock_guard lock(lock_);
  return requests_;
}

// Waits with no timeout; when the stop pipe and fd are both ready, stopping wins. Any revents on
// the pipe, including a hangup, counts as a stop.
bool LoopbackHttpServer::wait_readable(int fd) const {
  pollfd watched[2] = {{fd, POLLIN, 0}, {stop_reader_.get(), POLLIN, 0}};
  for (;;) {
    if (::poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    return watched[1].revents == 0;
  }
}

void LoopbackHttpServer::serve() {
  while (wait_readable(listener_.get())) {
    // UniqueFd closes the connection when handle returns, which ends every reply. A failed accept
    // is skipped, and the loop polls again.
    const UniqueFd connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (connection.get() >= 0) handle(connection.get());
  }
}

void LoopbackHttpServer::handle(int connection) {
  std::string request;
  // Reads until the blank line that ends the head; a request body is ignored. A client that closes
  // first gets no reply and is not recorded.
  while (request.find("\r\n\r\n") == std::string::npos) {
    if (!wait_readable(connection)) return;
    char buffer[4096];
    const ssize_t count = ::recv(connection, buffer, sizeof buffer, 0);
    if (count <= 0) return;
    request.append(buffer, static_cast<std::size_t>(count));
  }
  // "GET /path HTTP/1.1"
  const std::size_t path_start = request.find(' ') + 1;
  // The path lies between the first two spaces, e.g. "GET /files/a.onnx HTTP/1.1" gives
  // "/files/a.onnx"; a query string stays part of the path.
  const std::string path = request.substr(path_start, request.find(' ', path_start) - path_start);

  HttpReply reply(404, "not found");
  {
    const std::lock_guard lock(lock_);
    requests_.push_back(path);
    // The reply is copied under the lock, so an answer() call made later cannot change this
    // response.
    if (const auto found = replies_.find(path); found != replies_.end()) reply = found->second;
  }
  std::string head =
      fmt::format("HTTP/1.1 {} {}\r\nConnection: close\r\n", reply.status, reason(reply.status));
  // ENDLESS announces no length, so only the closed connection could mark the body's end.
  if (reply.ending != HttpReply::Ending::ENDLESS) {
    head += fmt::format("Content-Length: {}\r\n", reply.body.size());
  }
  // Extra headers follow the standard ones, e.g. the Location of a redirect.
  for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
  send_all(connection, head + "\r\n");
  if (reply.ending == HttpReply::Ending::ENDLESS) {
    // An empty body returns at once rather than looping forever; otherwise the body repeats until
    // a send fails.
    while (!reply.body.empty() && send_all(connection, reply.body)) {
    }
    return;
  }
  if (reply.ending == HttpReply::Ending::WHOLE) {
    send_all(connection, reply.body);
    return;
  }
  if (reply.ending == HttpReply::Ending::CLOSED_MID_BODY) {
    // Content-Length announced the whole body but only its first half is sent, e.g. 5 of 10 bytes.
    send_all(connection, std::string_view(reply.body).substr(0, reply.body.size() / 2));
    return;
  }
  // Stalled until the client closes the connection (or the server stops).
  char ignored[4096];
  // STALLED sends the head and never a body; data the client sends is discarded until it closes or
  // the server stops.
  while (wait_readable(connection) && ::recv(connection, ignored, sizeof ignored, 0) > 0) {
  }
}

}  // namespace cinevola
