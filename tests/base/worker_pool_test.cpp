/*
 * Runs the worker pool against the test worker program. The tests check that every job answers
 * exactly once with the setup's prefix, that one job's error stays with that job, and that a
 * worker killed mid-job fails every job not yet finished with one shared message. run_jobs keys
 * outcomes by job index in a map and flags any index that answers twice.
 */
#include "base/worker_pool.hpp"

#include <gtest/gtest.h>

#include <map>

namespace cinevola {
namespace {

std::map<std::size_t, JobOutcome> run_jobs(const std::vector<Json>& jobs, int workers) {
  WorkerPoolOptions options;
  // The worker program is looked for in a tests folder beside CINEVOLA_BIN_DIR.
  options.executable =
      std::filesystem::path(CINEVOLA_BIN_DIR).parent_path() / "tests" / "worker_pool_test_worker";
  // The setup goes to every worker, which puts the prefix before each job's number.
  options.setup = {{"prefix", "done "}};
  options.workers = workers;
  std::map<std::size_t, JobOutcome> outcomes;
  // Outcomes come back through the callback tagged with the job's index in the jobs vector, not
  // with its n.
  run_worker_pool(options, jobs, [&](std::size_t index, JobOutcome outcome) {
    EXPECT_FALSE(outcomes.contains(index)) << "job " << index << " answered twice";
    outcomes[index] = std::move(outcome);
  });
  return outcomes;
}

TEST(WorkerPool, RunsEveryJobOnceWithTheSetUp) {
  std::vector<Json> jobs;
  // Sleeps of (n*7)%5 ms, from 0 to 4, make jobs finish out of order across the three workers.
  for (int n = 0; n < 20; ++n) jobs.push_back({{"n", n}, {"sleep_ms", (n * 7) % 5}});
  jobs.push_back({{"n", 20}, {"big", 3000000}});  // a result larger than any socket buffer
  const auto outcomes = run_jobs(jobs, 3);
  ASSERT_EQ(outcomes.size(), jobs.size());
  for (int n = 0; n < 20; ++n) EXPECT_EQ(outcomes.at(n).result, Json("done " + std::to_string(n)));
  EXPECT_EQ(outcomes.at(20).result->get<std::string>().size(), 3000000u);
}

TEST(WorkerPool, AFailedJobGetsItsErrorAndTheOthersGoOn) {
  // Indexes 0, 1 and 2 hold n = 1, 2 and 3, so the failure shows up at index 1.
  const auto outcomes = run_jobs({{{"n", 1}}, {{"n", 2}, {"fail", true}}, {{"n", 3}}}, 2);
  EXPECT_EQ(outcomes.at(0).result, Json("done 1"));
  EXPECT_FALSE(outcomes.at(1).result);
  EXPECT_EQ(outcomes.at(1).error, "job 2 failed");
  EXPECT_EQ(outcomes.at(2).result, Json("done 3"));
}

TEST(WorkerPool, ADeadWorkerFailsEveryUnfinishedJob) {
  // Job 1 kills its worker after 100 ms, while jobs 2 to 7 each sleep 300 ms, so none of them can
  // have finished by then.
  std::vector<Json> jobs = {{{"n", 0}}, {{"n", 1}, {"sleep_ms", 100}, {"die", true}}};
  for (int n = 2; n < 8; ++n) jobs.push_back({{"n", n}, {"sleep_ms", 300}});
  const auto outcomes = run_jobs(jobs, 2);
  ASSERT_EQ(outcomes.size(), jobs.size());
  EXPECT_EQ(outcomes.at(0).result, Json("done 0"));
  EXPECT_FALSE(outcomes.at(1).result);
  // The message reports the SIGKILL that the worker raised on itself as signal 9.
  EXPECT_EQ(outcomes.at(1).error, "a worker process ended unexpectedly (killed by signal 9)");
  // Every job after the killed one, whether started or not, is expected to fail with the same
  // message.
  for (int n = 2; n < 8; ++n) {
    EXPECT_FALSE(outcomes.at(n).result) << n;
    EXPECT_EQ(outcomes.at(n).error, outcomes.at(1).error);
  }
}

}  // namespace
}  // namespace cinevola
