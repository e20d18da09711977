#include "base/worker_pool.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <cerrno>
#include <deque>
#include <functional>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "base/process.hpp"
#include "base/unique_fd.hpp"

namespace cinevola {
namespace {

[[noreturn]] void throw_errno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// MSG_NOSIGNAL: a worker that died must surface as an error here, not as SIGPIPE.
void send_all(int socket, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      throw_errno("cannot send to a worker process");
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

void send_line(int socket, const Json& message) {
  send_all(socket, to_json_text(message, JSON_ONE_LINE) + "\n");
}

// Reads what is there; false at the end of the stream.
bool receive_some(int socket, std::string& buffer) {
  char chunk[1 << 16];
  for (;;) {
    const ssize_t count = ::recv(socket, chunk, sizeof chunk, 0);
    if (count > 0) {
      buffer.append(chunk, static_cast<std::size_t>(count));
      return true;
    }
    if (count == 0) return false;
    if (errno == EINTR) continue;
    if (errno == ECONNRESET) return false;
    throw_errno("cannot receive from a worker process");
  }
}

std::optional<std::string> take_line(std::string& buffer) {
  const std::size_t newline = buffer.find('\n');
  if (newline == std::string::npos) return std::nullopt;
  std::string line = buffer.substr(0, newline);
  buffer.erase(0, newline + 1);
  return line;
}

struct Worker {
  std::unique_ptr<ChildProcess> process;
  UniqueFd channel;
  std::string received;
  std::optional<std::size_t> job;  // the job in hand
};

std::string ending_text(ChildProcess& process) {
  const ProcessResult ended = process.wait();
  if (ended.exit_status < 0) return "killed by signal " + std::to_string(-ended.exit_status);
  return "exit status " + std::to_string(ended.exit_status);
}

}  // namespace

void run_worker_pool(const WorkerPoolOptions& options, const std::vector<Json>& jobs,
                     const std::function<void(std::size_t, JobOutcome)>& on_outcome) {
  if (jobs.empty()) return;
  const int count = std::max(1, std::min<int>(options.workers, static_cast<int>(jobs.size())));

  std::vector<Worker> workers(static_cast<std::size_t>(count));
  for (Worker& worker : workers) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
      throw_errno("cannot create a channel to a worker process");
    }
    worker.channel = UniqueFd(pair[0]);
    UniqueFd theirs(pair[1]);
    ProcessSpec spec;
    spec.arguments = {options.executable.string()};
    spec.arguments.insert(spec.arguments.end(), options.worker_arguments.begin(),
                          options.worker_arguments.end());
    spec.arguments.push_back(std::to_string(WORKER_CHANNEL));
    spec.passed_descriptors = {{theirs.get(), WORKER_CHANNEL}};
    // A worker told of our end removes its temporary folders before it ends.
    spec.parent_death_signal = SIGTERM;
    worker.process = std::make_unique<ChildProcess>(spec);
    send_line(worker.channel.get(), options.setup);
  }

  std::deque<std::size_t> waiting;
  for (std::size_t index = 0; index < jobs.size(); ++index) waiting.push_back(index);
  std::size_t finished = 0;

  bool broken = false;
  std::function<void(const std::string&)> fail_everything_left;
  const auto hand_out = [&](Worker& worker) {
    if (waiting.empty()) return;
    worker.job = waiting.front();
    waiting.pop_front();
    try {
      send_line(worker.channel.get(), jobs[*worker.job]);
    } catch (const std::system_error&) {
      // The worker died between two jobs.
      broken = true;
      fail_everything_left("a worker process ended unexpectedly (" +
                           ending_text(*worker.process) + ")");
    }
  };
  fail_everything_left = [&](const std::string& error) {
    for (Worker& worker : workers) {
      if (worker.job) {
        on_outcome(*worker.job, {std::nullopt, error});
        worker.job.reset();
        ++finished;
      }
    }
    while (!waiting.empty()) {
      on_outcome(waiting.front(), {std::nullopt, error});
      waiting.pop_front();
      ++finished;
    }
  };

  for (Worker& worker : workers) hand_out(worker);

  while (finished < jobs.size()) {
    std::vector<pollfd> polled;
    for (Worker& worker : workers) polled.push_back({worker.channel.get(), POLLIN, 0});
    if (::poll(polled.data(), polled.size(), -1) < 0) {
      if (errno == EINTR) continue;
      throw_errno("cannot wait for the worker processes");
    }
    for (std::size_t i = 0; i < workers.size() && finished < jobs.size(); ++i) {
      if (polled[i].revents == 0) continue;
      Worker& worker = workers[i];
      if (!receive_some(worker.channel.get(), worker.received)) {
        broken = true;
        fail_everything_left("a worker process ended unexpectedly (" +
                             ending_text(*worker.process) + ")");
        break;
      }
      while (!broken) {
        const std::optional<std::string> line = take_line(worker.received);
        if (!line) break;
        const Json message = parse_json(*line, "a worker's result");
        if (!worker.job)
          throw std::runtime_error("a worker process answered a job it was not given");
        const std::size_t index = *worker.job;
        worker.job.reset();
        if (message.contains("error")) {
          on_outcome(index, {std::nullopt, message["error"].get<std::string>()});
        } else {
          on_outcome(index, {message.at("result"), {}});
        }
        ++finished;
        hand_out(worker);
      }
    }
  }
  // Closing the channels tells the workers to end; after a death the others are stopped, as
  // their jobs have been given up.
  for (Worker& worker : workers) {
    worker.channel = UniqueFd();
    if (broken && worker.process->running()) worker.process->kill();
  }
  for (Worker& worker : workers) {
    if (worker.process->running() || !broken) worker.process->wait();
  }
}

int serve_worker_jobs(int channel, const std::function<JobHandler(const Json& setup)>& set_up) {
  std::string received;
  const auto next_line = [&]() -> std::optional<std::string> {
    for (;;) {
      if (auto line = take_line(received)) return line;
      if (!receive_some(channel, received)) return std::nullopt;
    }
  };
  const std::optional<std::string> setup_line = next_line();
  if (!setup_line) return 1;
  const JobHandler handle = set_up(parse_json(*setup_line, "the worker set-up"));
  while (const std::optional<std::string> line = next_line()) {
    Json answer;
    try {
      answer = {{"result", handle(parse_json(*line, "a worker job"))}};
    } catch (const std::exception& error) {
      answer = {{"error", error.what()}};
    }
    send_line(channel, answer);
  }
  return 0;
}

}  // namespace cinevola
