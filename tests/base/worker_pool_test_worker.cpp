// A worker for the pool's tests: echoes jobs, fails or dies on request.

#include <signal.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

#include "base/output.hpp"
#include "base/worker_pool.hpp"

int main(int argc, char** argv) {
  // Expects exactly one argument, an integer passed to serve_worker_jobs; any other argument count
  // exits with status 2.
  if (argc != 2) return 2;
  // The setup function runs once and returns the job handler, which captures the prefix.
  return cinevola::serve_worker_jobs(std::stoi(argv[1]), [](const cinevola::Json& setup) {
    const std::string prefix = setup.at("prefix").get<std::string>();
    return [prefix](const cinevola::Json& job) -> cinevola::Json {
      if (job.contains("print")) cinevola::print_line(job["print"].get<std::string>());
      if (job.contains("sleep_ms")) ::usleep(job["sleep_ms"].get<unsigned>() * 1000);
      // The job's n is dumped as JSON text, giving "job 2 failed".
      if (job.value("fail", false)) throw std::runtime_error("job " + job["n"].dump() + " failed");
      // SIGKILL cannot be caught, so the worker ends in the middle of the job.
      if (job.value("die", false)) ::raise(SIGKILL);
      if (job.contains("big")) return std::string(job["big"].get<std::size_t>(), 'x');
      return prefix + std::to_string(job["n"].get<int>());
    };
  });
}
