#pragma once

// A pool of worker processes: fresh copies of a program started in a worker mode, each set up
// once and then given one job at a time. Jobs and results are JSON lines over a socket that each
// worker gets as descriptor WORKER_CHANNEL; the workers' own standard streams are ours, so what
// they print reaches the same output.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/json_io.hpp"

namespace cinevola {

inline constexpr int WORKER_CHANNEL = 3;

struct WorkerPoolOptions {
  std::filesystem::path executable;
  // Arguments that start the executable as a worker; the channel's number is appended.
  std::vector<std::string> worker_arguments;
  Json setup;  // handed to every worker once, before its first job
  int workers = 1;
};

// A job's result, or the text of the error that replaced it.
struct JobOutcome {
  std::optional<Json> result;
  std::string error;
};

// Runs every job on the pool and calls `on_outcome` with the job's index for each, in the order
// in which they finish, on the calling thread. A job whose handler raised gets the error's text.
// When a worker process dies, every job not finished by then gets an outcome with the error
// "a worker process ended unexpectedly (...)", and the other workers are stopped.
void run_worker_pool(const WorkerPoolOptions& options, const std::vector<Json>& jobs,
                     const std::function<void(std::size_t, JobOutcome)>& on_outcome);

// The worker's side: reads the set-up line and makes the job handler from it, then answers each
// job line with a result line until the pool closes the channel. Returns the process's exit
// status.
using JobHandler = std::function<Json(const Json& job)>;
int serve_worker_jobs(int channel, const std::function<JobHandler(const Json& setup)>& set_up);

}  // namespace cinevola
