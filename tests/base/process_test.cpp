/*
 * Tests ChildProcess, run_process and find_executable by running real programs, mostly through
 * /bin/sh. It checks how the exit status encodes signals, where each OutputMode sends the child's
 * streams, reading piped output, and start failures raised as std::system_error with their errno.
 * It also covers validation of ProcessOptions, environment changes, the working directory,
 * signalling the child or its whole group, and that destruction and moves end and reap children.
 * Several checks read /proc for process state and open descriptors.
 */
#include "base/process.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace cinevola {
namespace {

namespace fs = std::filesystem;

// Builds ProcessOptions from an argument vector; both streams are captured unless other modes are
// given.
ProcessOptions command(std::vector<std::string> arguments,
                       OutputMode stdout_mode = OutputMode::capture,
                       OutputMode stderr_mode = OutputMode::capture) {
  ProcessOptions spec;
  spec.arguments = std::move(arguments);
  spec.stdout_mode = stdout_mode;
  spec.stderr_mode = stderr_mode;
  return spec;
}

// Runs script through /bin/sh -c so that one string can redirect, background and signal.
ProcessOptions shell(const std::string& script, OutputMode stdout_mode = OutputMode::capture,
                     OutputMode stderr_mode = OutputMode::capture) {
  return command({"/bin/sh", "-c", script}, stdout_mode, stderr_mode);
}

// Reads piped standard output until read_output returns 0, which ends the loop.
std::string read_all(ChildProcess& child) {
  std::string text;
  std::array<std::byte, 4096> buffer;
  while (const std::size_t count = child.read_output(buffer)) {
    text.append(reinterpret_cast<const char*>(buffer.data()), count);
  }
  return text;
}

// Reads one byte at a time so that nothing after the newline is taken from the pipe. The newline
// is dropped, and end of output also ends the line.
std::string read_line(ChildProcess& child) {
  std::string line;
  std::byte byte;
  while (child.read_output({&byte, 1}) == 1 && static_cast<char>(byte) != '\n') {
    line += static_cast<char>(byte);
  }
  return line;
}

std::string read_file(const fs::path& path) {
  std::ifstream stream(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(stream), {}};
}

// The temporary ofstream closes at the end of its statement, so the text is written before the
// permissions change.
void write_file(const fs::path& path, const std::string& text, fs::perms permissions) {
  std::ofstream(path, std::ios::binary) << text;
  fs::permissions(path, permissions);
}

std::set<int> open_fds(const fs::path& fd_directory) {
  std::set<int> fds;
  for (const auto& entry : fs::directory_iterator(fd_directory)) {
    fds.insert(std::stoi(entry.path().filename().string()));
  }
  return fds;
}

// Gone, or a zombie left for an init that does not reap: either way it runs no more.
bool process_gone(pid_t pid) {
  // Signal 0 only probes for the process; ESRCH means no such process, and any other error counts
  // as still present.
  if (::kill(pid, 0) != 0) return errno == ESRCH;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string contents((std::istreambuf_iterator<char>(stat)), {});
  // The state letter follows the last closing parenthesis and a space; searching from the end
  // skips a command name that itself holds a parenthesis.
  const auto state = contents.rfind(')');
  return state != std::string::npos && contents.substr(state + 2, 1) == "Z";
}

bool becomes_gone(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!process_gone(pid)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

bool reaped(pid_t pid) {
  int status = 0;
  // With WNOHANG, waitpid fails with ECHILD once pid is no longer a child to wait for, that is,
  // once it has been reaped.
  return ::waitpid(pid, &status, WNOHANG) == -1 && errno == ECHILD;
}

class TemporaryDirectory : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "process_test_XXXXXX").string();
    // mkdtemp replaces the XXXXXX in the buffer itself, hence the writable data(), and creates a
    // folder with a unique name.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    directory_ = pattern;
  }
  void TearDown() override { fs::remove_all(directory_); }

  fs::path directory_;
};

class ProcessFiles : public TemporaryDirectory {};

struct ExitCase {
  std::string script;
  int exit_status;
};

// A normal exit gives its code and death by signal gives the signal number negated: SIGKILL 9
// becomes -9 and SIGTERM 15 becomes -15.
TEST(ProcessExit, StatusIsTheExitCodeOrTheNegatedSignal) {
  const ExitCase cases[] = {
      {"exit 0", 0},
      {"exit 3", 3},
      {"kill -9 $$", -9},
      {"kill -TERM $$", -15},
  };
  for (const auto& [script, exit_status] : cases) {
    EXPECT_EQ(run_process(shell(script)).exit_status, exit_status) << script;
  }
}

struct RoutingCase {
  OutputMode stdout_mode;
  OutputMode stderr_mode;
  std::string output;
  std::string error_output;
};

TEST(ProcessOutput, StreamsGoWhereTheirModesSay) {
  // merge sends standard error into standard output, so the three lines appear in writing order.
  // With pipe the caller reads standard output itself, and the text it read plus result.output
  // must equal the expected whole.
  const RoutingCase cases[] = {
      {OutputMode::capture, OutputMode::capture, "one\nthree\n", "two\n"},
      {OutputMode::capture, OutputMode::discard, "one\nthree\n", ""},
      {OutputMode::discard, OutputMode::capture, "", "two\n"},
      {OutputMode::capture, OutputMode::merge, "one\ntwo\nthree\n", ""},
      {OutputMode::pipe, OutputMode::merge, "one\ntwo\nthree\n", ""},
      {OutputMode::pipe, OutputMode::capture, "one\nthree\n", "two\n"},
  };
  for (const auto& [stdout_mode, stderr_mode, output, error_output] : cases) {
    SCOPED_TRACE(testing::Message() << "stdout mode " << static_cast<int>(stdout_mode)
                                    << ", stderr mode " << static_cast<int>(stderr_mode));
    ChildProcess child(shell("echo one; echo two >&2; echo three", stdout_mode, stderr_mode));
    // Piped output is read before wait, since the child can block writing to a pipe that nobody
    // reads.
    const std::string piped = stdout_mode == OutputMode::pipe ? read_all(child) : "";
    const ProcessResult result = child.wait();
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(piped + result.output, output);
    EXPECT_EQ(result.error_output, error_output);
  }
}

TEST(ProcessOutput, CapturesLargeStreamsWrittenAtTheSameTime) {
  constexpr std::size_t size = 4'000'000;
  // Both 4000000-byte streams are written at once, far beyond what a pipe buffers, so capture has
  // to drain them together; reading one to its end first would leave the child stuck on the other.
  const ProcessResult result = run_process(
      shell("head -c 4000000 /dev/zero | tr '\\0' o & head -c 4000000 /dev/zero | tr '\\0' e >&2;"
            " wait"));
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.output, std::string(size, 'o'));
  EXPECT_EQ(result.error_output, std::string(size, 'e'));
}

TEST(ProcessOutput, StandardInputIsTheNullDevice) {
  // Our own standard input becomes a pipe at its end, so an inherited one would show.
  std::array<int, 2> pipe_fds{};
  ASSERT_EQ(::pipe(pipe_fds.data()), 0);
  // dup keeps the real standard input so it can be put back after the two runs; once both pipe
  // ends are closed, descriptor 0 is the only reader of a pipe with no writer.
  const int saved_stdin = ::dup(STDIN_FILENO);
  ::dup2(pipe_fds[0], STDIN_FILENO);
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
  const ProcessResult cat = run_process(command({"cat"}));
  // readlink of the child's own descriptor 0 shows what its standard input is open on.
  const ProcessResult link = run_process(command({"readlink", "/proc/self/fd/0"}));
  ::dup2(saved_stdin, STDIN_FILENO);
  ::close(saved_stdin);

  EXPECT_EQ(cat.exit_status, 0) << cat.error_output;
  EXPECT_EQ(cat.output, "");
  EXPECT_EQ(link.output, "/dev/null\n");
}

TEST_F(ProcessFiles, StandardErrorFileIsCreatedOrTruncated) {
  const fs::path existing = directory_ / "existing.log";
  // The old text is longer than the new, so a file that was not truncated would keep its tail.
  write_file(existing, "old contents that are longer than the new ones\n", fs::perms::owner_all);
  for (const fs::path& log : {existing, directory_ / "new.log"}) {
    ProcessOptions spec = shell("echo out; echo err >&2", OutputMode::capture, OutputMode::file);
    spec.stderr_file = log;

    const ProcessResult result = run_process(spec);

    EXPECT_EQ(result.output, "out\n");
    EXPECT_EQ(read_file(log), "err\n") << log;
  }
}

TEST(ProcessPipe, ReadsFixedSizeFramesWithAShortLastOne) {
  // 1000000 bytes make 244 full 4096-byte frames (999424 bytes) and a last frame of 576.
  ChildProcess child(command({"head", "-c", "1000000", "/dev/zero"}, OutputMode::pipe));

  std::vector<std::byte> frame(4096);
  std::size_t full_frames = 0;
  // read_output_exact fills the whole frame unless output ends first, so only the last read is
  // short, and after it reads return 0.
  std::size_t count;
  while ((count = child.read_output_exact(frame)) == frame.size()) ++full_frames;

  EXPECT_EQ(full_frames, 244u);
  EXPECT_EQ(count, 1'000'000u - 244 * 4096);
  EXPECT_EQ(child.read_output_exact(frame), 0u);
  EXPECT_EQ(child.wait().exit_status, 0);
}

TEST(ProcessPipe, DrainsCapturedStandardErrorWhileWaitingForOutput) {
  // The child fills the standard error pipe many times over before its first byte of output.
  ChildProcess child(shell("head -c 1000000 /dev/zero >&2; echo done", OutputMode::pipe));

  // read_all finishes only if captured standard error is drained meanwhile; otherwise the child
  // blocks on the full error pipe and never writes "done".
  EXPECT_EQ(read_all(child), "done\n");
  const ProcessResult result = child.wait();
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.error_output.size(), 1'000'000u);
}

TEST(ProcessPipe, WaitWithoutReadingEndsAWriterInsteadOfHanging) {
  ChildProcess child(shell("exec cat /dev/zero", OutputMode::pipe));
  // cat dies of SIGPIPE, so wait without reading left the writer with no reader instead of
  // blocking on a full pipe.
  EXPECT_EQ(child.wait().exit_status, -SIGPIPE);
}

TEST_F(ProcessFiles, StartFailuresRaiseTheirErrno) {
  const fs::path not_executable = directory_ / "script";
  // Owner read and write only, with no execute bit, so starting the script fails with EACCES.
  write_file(not_executable, "#!/bin/sh\n", fs::perms::owner_read | fs::perms::owner_write);
  ProcessOptions in_missing_directory = shell("true");
  in_missing_directory.working_directory = directory_ / "missing";

  const std::pair<ProcessOptions, int> cases[] = {
      {command({"cinevola-no-such-program"}), ENOENT},
      {command({(directory_ / "missing").string()}), ENOENT},
      {command({not_executable.string()}), EACCES},
      {in_missing_directory, ENOENT},
  };
  for (const auto& [spec, error] : cases) {
    try {
      ChildProcess child(spec);
      ADD_FAILURE() << spec.arguments[0] << " started";
    } catch (const std::system_error& failure) {
      // The code is the errno in the generic category, and the message names the program.
      EXPECT_EQ(failure.code(), std::error_code(error, std::generic_category()))
          << spec.arguments[0];
      EXPECT_NE(std::string(failure.what()).find(spec.arguments[0]), std::string::npos);
    }
  }
}

TEST(ProcessSpecValidation, InvalidModesAreRejected) {
  // The five cases are no arguments, merge on standard output, file on standard output, pipe on
  // standard error, and file on standard error without stderr_file; the constructor must reject
  // each with std::invalid_argument.
  ProcessOptions no_program;
  ProcessOptions stdout_merge = shell("true", OutputMode::merge);
  ProcessOptions stdout_file = shell("true", OutputMode::file);
  stdout_file.stderr_file = "/tmp/unused";
  ProcessOptions stderr_pipe = shell("true", OutputMode::capture, OutputMode::pipe);
  ProcessOptions file_without_path = shell("true", OutputMode::capture, OutputMode::file);
  for (const ProcessOptions& spec :
       {no_program, stdout_merge, stdout_file, stderr_pipe, file_without_path}) {
    EXPECT_THROW(ChildProcess{spec}, std::invalid_argument);
  }
}

TEST(ProcessEnvironment, SetsOverridesAndRemovesVariables) {
  ::setenv("CINEVOLA_TEST_OVERRIDE", "old", 1);
  ::setenv("CINEVOLA_TEST_REMOVE", "present", 1);
  ProcessOptions spec = command({"env"});
  // A value sets or overrides a variable and std::nullopt removes it; variables not listed are
  // inherited.
  spec.environment = {{"CINEVOLA_TEST_SET", "hello"},
                      {"CINEVOLA_TEST_OVERRIDE", "new"},
                      {"CINEVOLA_TEST_REMOVE", std::nullopt}};

  const std::string output = run_process(spec).output;
  ::unsetenv("CINEVOLA_TEST_OVERRIDE");
  ::unsetenv("CINEVOLA_TEST_REMOVE");

  // A multiset keeps duplicates, so a variable listed twice by env would fail the comparison.
  std::multiset<std::string> ours;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("CINEVOLA_TEST_")) ours.insert(line);
  }
  EXPECT_EQ(ours,
            (std::multiset<std::string>{"CINEVOLA_TEST_OVERRIDE=new", "CINEVOLA_TEST_SET=hello"}));
  EXPECT_NE(output.find("PATH="), std::string::npos) << "the rest is inherited";
}

TEST_F(ProcessFiles, RunsInTheWorkingDirectory) {
  ProcessOptions spec = command({"pwd", "-P"});
  spec.working_directory = directory_;
  // pwd -P prints the physical folder, so the expected text also goes through canonical in case
  // the temporary folder lies behind a symlink.
  EXPECT_EQ(run_process(spec).output, fs::canonical(directory_).string() + "\n");
}

TEST(ProcessSignals, TerminateReachesTheWholeGroup) {
  // The shell prints the background sleep's pid and then waits, so the group holds a grandchild.
  ChildProcess child(shell("sleep 100 & echo $!; wait", OutputMode::pipe, OutputMode::discard));
  const pid_t grandchild = std::stoi(read_line(child));
  // A new session is the default: the child leads it, so its session id equals its pid.
  EXPECT_EQ(::getsid(child.pid()), child.pid());
  EXPECT_TRUE(child.running());

  // SIGTERM reaches the whole process group, so the sleep dies with the shell.
  child.terminate();

  EXPECT_EQ(child.wait().exit_status, -SIGTERM);
  // The grandchild is no child of the test, so it cannot be waited for and is polled instead.
  EXPECT_TRUE(becomes_gone(grandchild));
}

TEST(ProcessSignals, WithoutANewSessionOnlyTheChildIsSignalled) {
  ProcessOptions spec = command({"sleep", "100"});
  // Without a new session the child stays in the test's process group, as the next check shows,
  // and kill signals only the child.
  spec.new_session = false;
  ChildProcess child(spec);
  EXPECT_EQ(::getpgid(child.pid()), ::getpgrp());

  child.kill();

  EXPECT_EQ(child.wait().exit_status, -SIGKILL);
}

TEST(ProcessSignals, ChildStartsWithDefaultSignalHandling) {
  // Common in the parent: SIGTERM blocked for a signal-handling thread, SIGPIPE ignored.
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  sigset_t saved_mask;
  ::pthread_sigmask(SIG_BLOCK, &term, &saved_mask);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction saved_pipe_action {};
  ::sigaction(SIGPIPE, &ignore, &saved_pipe_action);
  // The mask and the SIGPIPE action are changed only around these two starts and restored right
  // after. The children still dying by SIGTERM and SIGPIPE shows they began with default handling.
  ChildProcess sleeper(command({"sleep", "100"}));
  ChildProcess writer(shell("exec cat /dev/zero", OutputMode::pipe));
  ::pthread_sigmask(SIG_SETMASK, &saved_mask, nullptr);
  ::sigaction(SIGPIPE, &saved_pipe_action, nullptr);

  sleeper.terminate();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (sleeper.running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // kill after the polling loop ends the sleeper even if SIGTERM had no effect, so wait cannot
  // hang; the expectation still asks for SIGTERM as the cause.
  sleeper.kill();
  EXPECT_EQ(sleeper.wait().exit_status, -SIGTERM);
  EXPECT_EQ(writer.wait().exit_status, -SIGPIPE);
}

TEST(ProcessSignals, RunningKeepsTheStatusForWait) {
  ChildProcess child(shell("exit 5"));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // running reports the end without using up the exit status, so wait below still returns 5.
  while (child.running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_FALSE(child.running());
  EXPECT_EQ(child.wait().exit_status, 5);
}

TEST(ProcessLifetime, DestructorKillsTheGroupAndReaps) {
  pid_t pid;
  pid_t grandchild;
  {
    ChildProcess child(shell("sleep 100 & echo $!; wait", OutputMode::pipe, OutputMode::discard));
    pid = child.pid();
    // Leaving the block destroys child while the shell and its sleep still run.
    grandchild = std::stoi(read_line(child));
  }
  EXPECT_TRUE(reaped(pid));
  EXPECT_TRUE(becomes_gone(grandchild));
}

TEST(ProcessLifetime, MovesTransferOwnership) {
  ChildProcess quick(shell("exit 3"));
  ChildProcess moved(std::move(quick));
  EXPECT_EQ(quick.pid(), -1);

  ChildProcess target(command({"sleep", "100"}));
  const pid_t replaced = target.pid();
  // Move assignment ends and reaps the sleeping child it replaces, and takes over the quick one.
  target = std::move(moved);

  EXPECT_TRUE(reaped(replaced)) << "assignment ends the child it replaces";
  EXPECT_EQ(target.wait().exit_status, 3);
}

TEST(ProcessLifetime, LeaksNoDescriptors) {
  // A snapshot of the test's descriptors. It is compared after a full run, an abandoned piped
  // child with unread output, and a failed start.
  const std::set<int> before = open_fds("/proc/self/fd");
  run_process(shell("echo out; echo err >&2"));
  {
    ChildProcess abandoned(shell("exec cat /dev/zero", OutputMode::pipe));
    std::array<std::byte, 16> buffer;
    abandoned.read_output(buffer);
  }
  // /dev/null cannot be executed, so the constructor throws, and the failed start must leave no
  // descriptor open.
  EXPECT_THROW(ChildProcess{command({"/dev/null"})}, std::system_error);
  EXPECT_EQ(open_fds("/proc/self/fd"), before);
}

TEST(ProcessLifetime, OtherChildrenInheritNoPipes) {
  // A child may hold only the three standard streams and descriptors of ours that lack FD_CLOEXEC,
  // which any child inherits.
  std::set<int> inheritable{STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO};
  for (int fd : open_fds("/proc/self/fd")) {
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0 && (flags & FD_CLOEXEC) == 0) inheritable.insert(fd);
  }
  // piped starts first so its pipe descriptors are open while listed is spawned; listed must not
  // hold them.
  ChildProcess piped(shell("exec sleep 100", OutputMode::pipe, OutputMode::capture));
  // The kernel resumes posix_spawn's caller before exec closes close-on-exec descriptors, so the
  // listing waits for the child to speak. The shell stays to be listed: a program it became would
  // open files of its own as it starts (sleep reads its locale).
  ChildProcess listed(shell("echo ready; sleep 100", OutputMode::pipe, OutputMode::capture));
  ASSERT_EQ(read_line(listed), "ready");

  const std::set<int> held = open_fds("/proc/" + std::to_string(listed.pid()) + "/fd");
  for (int fd : held) EXPECT_TRUE(inheritable.contains(fd)) << "fd " << fd << " leaked";
}

class ExecutableSearch : public TemporaryDirectory {
 protected:
  void SetUp() override {
    TemporaryDirectory::SetUp();
    // PATH and the current folder are saved because the tests change both; TearDown restores them
    // before the folder is removed.
    saved_path_ = std::getenv("PATH");
    saved_directory_ = fs::current_path();
  }
  void TearDown() override {
    ::setenv("PATH", saved_path_.c_str(), 1);
    fs::current_path(saved_directory_);
    TemporaryDirectory::TearDown();
  }

  std::string saved_path_;
  fs::path saved_directory_;
};

TEST_F(ExecutableSearch, FindsTheFirstExecutableRegularFile) {
  for (const char* name : {"plain", "executable", "folder", "cwd"}) {
    fs::create_directory(directory_ / name);
  }
  write_file(directory_ / "plain" / "tool", "", fs::perms::owner_read);
  fs::create_directory(directory_ / "folder" / "tool");
  write_file(directory_ / "executable" / "tool", "", fs::perms::owner_all);
  write_file(directory_ / "cwd" / "local", "", fs::perms::owner_all);
  fs::current_path(directory_ / "cwd");
  // In search order: plain holds a non-executable tool, folder holds a folder named tool, the
  // empty entry is the current folder, and executable holds the only match.
  const std::string path = (directory_ / "plain").string() + ":" +
                           (directory_ / "folder").string() +
                           "::" + (directory_ / "executable").string();
  ::setenv("PATH", path.c_str(), 1);

  const std::optional<fs::path> tool = find_executable("tool");
  ASSERT_TRUE(tool);
  // equivalent compares the files themselves, since the returned path may be spelled differently.
  EXPECT_TRUE(fs::equivalent(*tool, directory_ / "executable" / "tool"));
  const std::optional<fs::path> local = find_executable("local");
  ASSERT_TRUE(local) << "an empty PATH entry is the current directory";
  EXPECT_TRUE(fs::equivalent(*local, directory_ / "cwd" / "local"));
  EXPECT_EQ(find_executable("cinevola-no-such-program"), std::nullopt);
}

TEST(FindExecutable, HandlesNamesWithASlashAndTheSystemShell) {
  const std::optional<fs::path> sh = find_executable("sh");
  ASSERT_TRUE(sh);
  EXPECT_TRUE(sh->is_absolute());
  EXPECT_EQ(sh->filename(), "sh");

  // A name with a slash is not searched on PATH but checked as given.
  EXPECT_EQ(find_executable("/bin/sh"), fs::path("/bin/sh"));
  EXPECT_EQ(find_executable("/etc/passwd"), std::nullopt) << "not executable";
  EXPECT_EQ(find_executable("/bin/"), std::nullopt) << "a directory";
  EXPECT_EQ(find_executable("/cinevola/missing"), std::nullopt);
}

}  // namespace
}  // namespace cinevola
