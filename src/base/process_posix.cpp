#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "base/process.hpp"
#include "base/unique_fd.hpp"

extern char** environ;

namespace cinevola {
namespace {

[[noreturn]] void throw_errno(int error, const std::string& what) {
  throw std::system_error(error, std::generic_category(), what);
}

struct Pipe {
  UniqueFd read_end;
  UniqueFd write_end;
};

// O_CLOEXEC so that children started meanwhile by other threads never hold a write end, which
// would keep our reader from seeing the end of the stream.
Pipe make_pipe() {
  std::array<int, 2> fds{};
  if (::pipe2(fds.data(), O_CLOEXEC) != 0) throw_errno(errno, "cannot create a pipe");
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// What the child does between fork and exec, prepared beforehand: after a fork in a process
// with threads only async-signal-safe calls are allowed, so nothing here may allocate.
struct ChildSetup {
  struct Action {
    int source = -1;  // the descriptor to copy, or -1 to open `path`
    const char* path = nullptr;
    int flags = 0;
    int target = -1;
  };
  std::vector<Action> actions;
  const char* working_directory = nullptr;
  bool new_session = true;
  int parent_death_signal = SIGKILL;
  pid_t parent = 0;

  void open(int target, const char* file, int open_flags) {
    actions.push_back({-1, file, open_flags, target});
  }
  void dup2(int source, int target) { actions.push_back({source, nullptr, 0, target}); }
};

[[noreturn]] void fail_in_child(int report) {
  const int error = errno;
  while (::write(report, &error, sizeof error) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

// The child must not inherit a blocked or ignored signal from this process: a blocked SIGTERM
// would make terminate() useless, an ignored SIGPIPE would keep a writer alive.
void reset_signals() {
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    ::sigaction(signal_number, &default_action, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

[[noreturn]] void become_child(const ChildSetup& setup, const char* program, char* const* argv,
                               char* const* envp, int report) {
  reset_signals();
  if (setup.new_session && ::setsid() < 0) fail_in_child(report);
  // However the parent ends, the child is told; a parent already gone means no one waits.
  if (::prctl(PR_SET_PDEATHSIG, setup.parent_death_signal) != 0) fail_in_child(report);
  if (::getppid() != setup.parent) ::_exit(127);
  for (const ChildSetup::Action& action : setup.actions) {
    int source = action.source;
    if (source < 0) {
      source = ::open(action.path, action.flags);
      if (source < 0) fail_in_child(report);
    }
    if (source == action.target) {
      if (::fcntl(source, F_SETFD, 0) < 0) fail_in_child(report);
    } else {
      if (::dup2(source, action.target) < 0) fail_in_child(report);
      if (action.source < 0) ::close(source);
    }
  }
  if (setup.working_directory != nullptr && ::chdir(setup.working_directory) != 0) {
    fail_in_child(report);
  }
  ::execve(program, argv, envp);
  fail_in_child(report);
}

// Starts the child and returns its pid; a child that cannot be started raises with its errno.
pid_t start_child(const ChildSetup& setup, const std::filesystem::path& program,
                  const std::string& name, char* const* argv, char* const* envp) {
  Pipe report = make_pipe();
  // Above every descriptor number the child is given, so no action overwrites it.
  const int high = ::fcntl(report.write_end.get(), F_DUPFD_CLOEXEC, 64);
  if (high < 0) throw_errno(errno, "cannot start " + name);
  report.write_end = UniqueFd(high);
  const pid_t pid = ::fork();
  if (pid < 0) throw_errno(errno, "cannot start " + name);
  if (pid == 0) become_child(setup, program.c_str(), argv, envp, report.write_end.get());
  report.write_end = UniqueFd();
  int error = 0;
  std::size_t filled = 0;
  while (filled < sizeof error) {
    const ssize_t count = ::read(report.read_end.get(), reinterpret_cast<char*>(&error) + filled,
                                 sizeof error - filled);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    filled += static_cast<std::size_t>(count);
  }
  if (filled == 0) return pid;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  throw_errno(error, "cannot start " + name);
}

void validate(const ProcessOptions& spec) {
  if (spec.arguments.empty() || spec.arguments[0].empty()) {
    throw std::invalid_argument("a process needs a program");
  }
  const OutputMode out = spec.stdout_mode;
  if (out == OutputMode::file || out == OutputMode::merge) {
    throw std::invalid_argument("standard output cannot use the file or merge mode");
  }
  if (spec.stderr_mode == OutputMode::pipe) {
    throw std::invalid_argument("standard error cannot be a pipe; merge it into standard output");
  }
  if (spec.stderr_mode == OutputMode::file && spec.stderr_file.empty()) {
    throw std::invalid_argument("the file mode needs ProcessOptions::stderr_file");
  }
}

// Absolute, because a relative program would otherwise be resolved inside working_directory.
std::filesystem::path resolve_program(const std::string& name) {
  if (name.find('/') != std::string::npos) return std::filesystem::absolute(name);
  std::optional<std::filesystem::path> found = find_executable(name);
  if (!found) throw_errno(ENOENT, "cannot start " + name);
  return std::filesystem::absolute(*found);
}

std::vector<std::string> child_environment(const ProcessOptions& spec) {
  std::vector<std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view variable(*entry);
    bool overridden = false;
    for (const auto& [name, value] : spec.environment) {
      overridden = overridden || (variable.size() > name.size() && variable.starts_with(name) &&
                                  variable[name.size()] == '=');
    }
    if (!overridden) variables.emplace_back(variable);
  }
  for (const auto& [name, value] : spec.environment) {
    if (value) variables.push_back(name + "=" + *value);
  }
  return variables;
}

std::vector<char*> null_terminated(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  pointers.reserve(strings.size() + 1);
  for (std::string& text : strings) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

void poll_retrying(std::span<pollfd> fds) {
  while (::poll(fds.data(), fds.size(), -1) < 0) {
    if (errno != EINTR) throw_errno(errno, "poll");
  }
}

std::size_t read_retrying(int fd, void* buffer, std::size_t size) {
  for (;;) {
    const ssize_t count = ::read(fd, buffer, size);
    if (count >= 0) return static_cast<std::size_t>(count);
    if (errno != EINTR) throw_errno(errno, "cannot read a child's output");
  }
}

// Appends one chunk of fd to text; closes fd at the end of the stream.
void drain_chunk(UniqueFd& fd, std::string& text) {
  std::array<char, 65536> buffer;
  const std::size_t count = read_retrying(fd.get(), buffer.data(), buffer.size());
  if (count == 0) {
    fd = UniqueFd();
  } else {
    text.append(buffer.data(), count);
  }
}

int decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return status;
}

void signal_child(int pid, bool new_session, int signal_number) {
  // The group is gone when the child left it (setsid of its own); then only the child is left.
  if (new_session && ::kill(-pid, signal_number) == 0) return;
  ::kill(pid, signal_number);
}

// Kills an unreaped child with its group, closes its streams and reaps it: never a zombie.
void end_child(int pid, bool new_session, bool reaped, UniqueFd& stdout_fd,
               UniqueFd& stderr_fd) noexcept {
  if (pid >= 0 && !reaped) signal_child(pid, new_session, SIGKILL);
  stdout_fd = UniqueFd();
  stderr_fd = UniqueFd();
  if (pid >= 0 && !reaped) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

}  // namespace

ChildProcess::ChildProcess(const ProcessOptions& spec)
    : capture_stdout_(spec.stdout_mode == OutputMode::capture),
      capture_stderr_(spec.stderr_mode == OutputMode::capture),
      new_session_(spec.new_session) {
  validate(spec);
  const std::filesystem::path program = resolve_program(spec.arguments[0]);

  ChildSetup actions;
  actions.new_session = spec.new_session;
  actions.parent_death_signal = spec.parent_death_signal;
  actions.parent = ::getpid();
  // Never closed: FFmpeg misreads a closed standard input.
  actions.open(STDIN_FILENO, "/dev/null", O_RDONLY);

  Pipe stdout_pipe;
  switch (spec.stdout_mode) {
    case OutputMode::capture:
    case OutputMode::pipe:
      stdout_pipe = make_pipe();
      actions.dup2(stdout_pipe.write_end.get(), STDOUT_FILENO);
      break;
    case OutputMode::discard:
      actions.open(STDOUT_FILENO, "/dev/null", O_WRONLY);
      break;
    default:
      break;
  }

  Pipe stderr_pipe;
  UniqueFd stderr_file;
  switch (spec.stderr_mode) {
    case OutputMode::capture:
      stderr_pipe = make_pipe();
      actions.dup2(stderr_pipe.write_end.get(), STDERR_FILENO);
      break;
    case OutputMode::discard:
      actions.open(STDERR_FILENO, "/dev/null", O_WRONLY);
      break;
    case OutputMode::file: {
      // Opened here rather than by a file action so a relative path is ours, not the child's.
      int fd;
      do {
        fd = ::open(spec.stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      } while (fd < 0 && errno == EINTR);
      if (fd < 0) throw_errno(errno, "cannot open " + spec.stderr_file.string());
      stderr_file = UniqueFd(fd);
      actions.dup2(stderr_file.get(), STDERR_FILENO);
      break;
    }
    case OutputMode::merge:
      actions.dup2(STDOUT_FILENO, STDERR_FILENO);
      break;
    default:
      break;
  }

  // A descriptor already under its number in the child would keep its close-on-exec flag
  // through a dup2 onto itself, so it is passed through a copy.
  std::vector<UniqueFd> passed_copies;
  for (const auto& [ours, theirs] : spec.passed_descriptors) {
    int source = ours;
    if (ours == theirs) {
      const int copy = ::fcntl(ours, F_DUPFD_CLOEXEC, 10);
      if (copy < 0) throw_errno(errno, "cannot pass a descriptor to a child");
      passed_copies.emplace_back(copy);
      source = copy;
    }
    actions.dup2(source, theirs);
  }

  if (!spec.working_directory.empty()) actions.working_directory = spec.working_directory.c_str();

  std::vector<std::string> arguments = spec.arguments;
  const std::vector<char*> argv = null_terminated(arguments);
  std::vector<std::string> variables;
  std::vector<char*> envp;
  if (!spec.environment.empty()) {
    variables = child_environment(spec);
    envp = null_terminated(variables);
  }

  pid_ = start_child(actions, program, spec.arguments[0], argv.data(),
                     envp.empty() ? environ : envp.data());
  stdout_fd_ = std::move(stdout_pipe.read_end);
  stderr_fd_ = std::move(stderr_pipe.read_end);
  // The child's ends close here, so the end of the child is the end of its streams.
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept {
  *this = std::move(other);
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    end_child(pid_, new_session_, reaped_, stdout_fd_, stderr_fd_);
    pid_ = other.pid_;
    stdout_fd_ = std::move(other.stdout_fd_);
    stderr_fd_ = std::move(other.stderr_fd_);
    capture_stdout_ = other.capture_stdout_;
    capture_stderr_ = other.capture_stderr_;
    new_session_ = other.new_session_;
    reaped_ = other.reaped_;
    exit_status_ = other.exit_status_;
    error_output_ = std::move(other.error_output_);
    other.release();
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  end_child(pid_, new_session_, reaped_, stdout_fd_, stderr_fd_);
}

void ChildProcess::release() noexcept {
  pid_ = -1;
  stdout_fd_ = UniqueFd();
  stderr_fd_ = UniqueFd();
  capture_stdout_ = false;
  capture_stderr_ = false;
  reaped_ = false;
  exit_status_ = 0;
  error_output_.clear();
}

std::size_t ChildProcess::read_output(std::span<std::byte> buffer) {
  if (stdout_fd_.get() < 0 || capture_stdout_) {
    throw std::logic_error("standard output is not an open pipe");
  }
  if (buffer.empty()) return 0;
  // Captured standard error is drained here too: a child blocked on a full standard error pipe
  // would otherwise never write the standard output we wait for.
  while (capture_stderr_ && stderr_fd_.get() >= 0) {
    std::array<pollfd, 2> fds{{{stdout_fd_.get(), POLLIN, 0}, {stderr_fd_.get(), POLLIN, 0}}};
    poll_retrying(fds);
    if (fds[1].revents != 0) drain_chunk(stderr_fd_, error_output_);
    if (fds[0].revents != 0) break;
  }
  return read_retrying(stdout_fd_.get(), buffer.data(), buffer.size());
}

std::size_t ChildProcess::read_output_exact(std::span<std::byte> buffer) {
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    const std::size_t count = read_output(buffer.subspan(filled));
    if (count == 0) break;
    filled += count;
  }
  return filled;
}

ProcessResult ChildProcess::wait() {
  if (pid_ < 0) throw std::logic_error("no child process to wait for");
  if (reaped_) return ProcessResult{exit_status_, {}, {}};

  // A caller that waits is done reading the pipe; a child still writing gets SIGPIPE instead of
  // blocking forever.
  if (!capture_stdout_) stdout_fd_ = UniqueFd();

  ProcessResult result;
  result.error_output = std::move(error_output_);
  while (stdout_fd_.get() >= 0 || stderr_fd_.get() >= 0) {
    std::array<pollfd, 2> fds{{{stdout_fd_.get(), POLLIN, 0}, {stderr_fd_.get(), POLLIN, 0}}};
    poll_retrying(fds);
    if (fds[0].revents != 0) drain_chunk(stdout_fd_, result.output);
    if (fds[1].revents != 0) drain_chunk(stderr_fd_, result.error_output);
  }

  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0) {
    if (errno != EINTR) throw_errno(errno, "cannot wait for process " + std::to_string(pid_));
  }
  reaped_ = true;
  exit_status_ = decode_status(status);
  result.exit_status = exit_status_;
  return result;
}

bool ChildProcess::running() {
  if (pid_ < 0 || reaped_) return false;
  // WNOWAIT leaves the child unreaped: its pid, and so its process group, stay ours to signal
  // until wait() or the destructor collects the status.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) < 0) {
    if (errno != EINTR) throw_errno(errno, "cannot check process " + std::to_string(pid_));
  }
  return info.si_pid == 0;
}

void ChildProcess::terminate() {
  if (pid_ >= 0 && !reaped_) signal_child(pid_, new_session_, SIGTERM);
}

void ChildProcess::kill() {
  if (pid_ >= 0 && !reaped_) signal_child(pid_, new_session_, SIGKILL);
}

ProcessResult run_process(const ProcessOptions& spec) {
  return ChildProcess(spec).wait();
}

std::optional<std::filesystem::path> find_executable(const std::string& name) {
  const auto executable_file = [](const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
  };
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string::npos) {
    if (executable_file(name)) return std::filesystem::path(name);
    return std::nullopt;
  }
  const char* path_variable = std::getenv("PATH");
  const std::string_view search_path = path_variable != nullptr ? path_variable : "/bin:/usr/bin";
  std::size_t begin = 0;
  for (;;) {
    const std::size_t end = std::min(search_path.find(':', begin), search_path.size());
    const std::string_view directory = search_path.substr(begin, end - begin);
    // An empty entry is the current directory.
    std::filesystem::path candidate =
        std::filesystem::path(directory.empty() ? "." : directory) / name;
    if (executable_file(candidate)) return candidate;
    if (end == search_path.size()) return std::nullopt;
    begin = end + 1;
  }
}

}  // namespace cinevola
