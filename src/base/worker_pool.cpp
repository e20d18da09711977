/*
 * Runs JSON jobs in child processes of options.executable, each joined to the parent by a Unix
 * socket pair that carries one JSON value per line. run_worker_pool starts the workers, sends each
 * its set-up line, then hands out one job at a time and gives the next job as each answer arrives.
 * serve_worker_jobs is the worker's side and answers each job line with a result or an error. The
 * death of any worker fails every job in hand or waiting with one message, and the running workers
 * are then killed.
 */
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
    // send may write only part of the bytes, so the rest goes out in further calls.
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
  // One call may hold several lines or part of one.
  char chunk[1 << 16];
  for (;;) {
    const ssize_t count = ::recv(socket, chunk, sizeof chunk, 0);
    if (count > 0) {
      buffer.append(chunk, static_cast<std::size_t>(count));
      return true;
    }
    if (count == 0) return false;
    if (errno == EINTR) continue;
    // A reset connection from a dead worker is read as the end of the stream, like a close.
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
  // nullopt while the worker is idle.
  std::optional<std::size_t> job;  // the job in hand
};

std::string ending_text(ChildProcess& process) {
  const ProcessResult ended = process.wait();
  // A negative exit_status is taken as the negated signal number.
  if (ended.exit_status < 0) return "killed by signal " + std::to_string(-ended.exit_status);
  return "exit status " + std::to_string(ended.exit_status);
}

// One run of the pool: the workers, the jobs not yet handed out and the outcomes given so far.
class WorkerPool {
 public:
  WorkerPool(const WorkerPoolOptions& options, const std::vector<Json>& jobs,
             const std::function<void(std::size_t, JobOutcome)>& on_outcome)
      : options_(options), jobs_(jobs), on_outcome_(on_outcome) {
    for (std::size_t index = 0; index < jobs.size(); ++index) waiting_.push_back(index);
  }

  void run() {
    start_workers();
    for (Worker& worker : workers_) hand_out(worker);
    while (finished_ < jobs_.size()) collect_answers();
    close_workers();
  }

 private:
  void start_workers() {
    // At most one worker per job and at least one: 8 workers for 3 jobs start 3, and 0 start 1.
    const int count = std::max(1, std::min<int>(options_.workers, static_cast<int>(jobs_.size())));
    workers_.resize(static_cast<std::size_t>(count));
    for (Worker& worker : workers_) {
      int pair[2];
      if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        throw_errno("cannot create a channel to a worker process");
      }
      worker.channel = UniqueFd(pair[0]);
      // theirs closes when this loop step ends, after the child is started with it. The parent
      // then holds no copy of the worker's end and sees the end of the stream once the worker
      // dies.
      UniqueFd theirs(pair[1]);
      ProcessOptions process;
      process.arguments = {options_.executable.string()};
      process.arguments.insert(process.arguments.end(), options_.worker_arguments.begin(),
                               options_.worker_arguments.end());
      // The descriptor number in the child is also passed as its last argument.
      process.arguments.push_back(std::to_string(WORKER_CHANNEL));
      process.passed_descriptors = {{theirs.get(), WORKER_CHANNEL}};
      // A worker told of our end removes its temporary folders before it ends.
      process.parent_death_signal = SIGTERM;
      worker.process = std::make_unique<ChildProcess>(process);
      send_line(worker.channel.get(), options_.setup);
    }
  }

  void hand_out(Worker& worker) {
    if (waiting_.empty()) return;
    // The job is recorded before sending, so a failed send reports it together with the others.
    worker.job = waiting_.front();
    waiting_.pop_front();
    try {
      send_line(worker.channel.get(), jobs_[*worker.job]);
    } catch (const std::system_error&) {
      // The worker died between two jobs.
      worker_died(worker);
    }
  }

  // Every job in hand and every job waiting fails with the death of one worker.
  void worker_died(Worker& worker) {
    broken_ = true;
    const std::string error =
        "a worker process ended unexpectedly (" + ending_text(*worker.process) + ")";
    for (Worker& other : workers_) {
      if (other.job) {
        on_outcome_(*other.job, {std::nullopt, error});
        other.job.reset();
        ++finished_;
      }
    }
    while (!waiting_.empty()) {
      on_outcome_(waiting_.front(), {std::nullopt, error});
      waiting_.pop_front();
      ++finished_;
    }
  }

  // Waits until a worker answers or ends, and takes what arrived.
  void collect_answers() {
    std::vector<pollfd> polled;
    // A closed channel also wakes poll, and receive_some then reads its end.
    for (Worker& worker : workers_) polled.push_back({worker.channel.get(), POLLIN, 0});
    if (::poll(polled.data(), polled.size(), -1) < 0) {
      // An interrupted wait just returns, and run polls again while jobs remain.
      if (errno == EINTR) return;
      throw_errno("cannot wait for the worker processes");
    }
    for (std::size_t i = 0; i < workers_.size() && finished_ < jobs_.size(); ++i) {
      if (polled[i].revents == 0) continue;
      Worker& worker = workers_[i];
      if (!receive_some(worker.channel.get(), worker.received)) {
        worker_died(worker);
        // After a death every job is finished, so no other channel is read.
        break;
      }
      take_answers(worker);
    }
  }

  // Each whole line the worker sent is the outcome of its job in hand; it gets the next one.
  void take_answers(Worker& worker) {
    // broken_ also stops the loop when hand_out found this worker dead.
    while (!broken_) {
      const std::optional<std::string> line = take_line(worker.received);
      if (!line) break;
      const Json message = parse_json(*line, "a worker's result");
      if (!worker.job) throw std::runtime_error("a worker process answered a job it was not given");
      const std::size_t index = *worker.job;
      worker.job.reset();
      if (message.contains("error")) {
        on_outcome_(index, {std::nullopt, message["error"].get<std::string>()});
      } else {
        // at throws when an answer holds neither an error nor a result.
        on_outcome_(index, {message.at("result"), {}});
      }
      ++finished_;
      hand_out(worker);
    }
  }

  // Closing the channels tells the workers to end; after a death the others are stopped, as
  // their jobs have been given up.
  void close_workers() {
    for (Worker& worker : workers_) {
      // Resetting the channel closes the parent's end, which ends the read loop in
      // serve_worker_jobs so that it returns 0.
      worker.channel = UniqueFd();
      if (broken_ && worker.process->running()) worker.process->kill();
    }
    for (Worker& worker : workers_) {
      // When no worker died, each one is waited for; after a death, only those still running are.
      if (worker.process->running() || !broken_) worker.process->wait();
    }
  }

  const WorkerPoolOptions& options_;
  const std::vector<Json>& jobs_;
  const std::function<void(std::size_t, JobOutcome)>& on_outcome_;
  std::vector<Worker> workers_;
  std::deque<std::size_t> waiting_;
  std::size_t finished_ = 0;
  bool broken_ = false;
};

}  // namespace

void run_worker_pool(const WorkerPoolOptions& options, const std::vector<Json>& jobs,
                     const std::function<void(std::size_t, JobOutcome)>& on_outcome) {
  if (jobs.empty()) return;
  WorkerPool(options, jobs, on_outcome).run();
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
  // A channel closed before the set-up arrives ends the worker with status 1.
  if (!setup_line) return 1;
  const JobHandler handle = set_up(parse_json(*setup_line, "the worker set-up"));
  while (const std::optional<std::string> line = next_line()) {
    Json answer;
    try {
      answer = {{"result", handle(parse_json(*line, "a worker job"))}};
    } catch (const std::exception& error) {
      // A std::exception from parsing or from the handler answers with its message, and the worker
      // goes on to the next job.
      answer = {{"error", error.what()}};
    }
    send_line(channel, answer);
  }
  return 0;
}

}  // namespace cinevola
