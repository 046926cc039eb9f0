// The process runner on POSIX systems: posix_spawn with an explicit argument vector
// (no shell) of a program found in the absolute PATH folders, standard input from the null
// device, no other descriptor of this process, output either drained through two pipes at
// once (each kept up to kMaxCapturedBytes) or sent to the null device, a time limit, and a
// waitpid that survives signals.
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>

#include "platform/program_search.h"

extern char** environ;

namespace tessary::platform {
namespace {

std::string errno_text(int err) { return std::generic_category().message(err); }

// Owns one file descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int* out() { return &fd_; }

 private:
  int fd_ = -1;
};

// A pipe whose two ends are close-on-exec in this process, so that a child started by
// another thread at the same moment never inherits them (the child's copies made by
// dup2 in the file actions are not close-on-exec).
struct Pipe {
  Fd read;
  Fd write;
};

// macOS has no pipe2, so a pipe is made with pipe() and then marked close-on-exec. A
// child spawned by another thread between the two calls would inherit both ends, and a
// copy of our write end held by an unrelated child would keep our reader waiting for an
// end of file until that child exits. So pipe creation and every spawn take this lock:
// a spawn never sees a pipe that is not yet close-on-exec. (Spawning is short, and all
// children are started through run_process.)
std::mutex& spawn_mutex() {
  static std::mutex mutex;
  return mutex;
}

Result<void> make_pipe(Pipe& p) {
  int fds[2];
  std::lock_guard lock(spawn_mutex());
  if (::pipe(fds) != 0) return make_error(errno_text(errno));
  *p.read.out() = fds[0];
  *p.write.out() = fds[1];
  for (const int fd : fds) {
    if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) return make_error(errno_text(errno));
  }
  return {};
}

// Spawn attributes that give the child default signal handling and no blocked signals,
// whatever this process (or a library in it, such as the HTTP client) has set meanwhile.
class SpawnAttr {
 public:
  SpawnAttr() {
    inited_ = ::posix_spawnattr_init(&attr_) == 0;
    if (!inited_) return;
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    // A process group of its own, so that a child past its time limit goes with the
    // helpers it started.
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP;
#ifdef __APPLE__
    // The child keeps only the descriptors the file actions set up (0, 1 and 2): nothing
    // else this process has open, whoever opened it without close-on-exec, leaks into it.
    flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
#endif
    ok_ = ::posix_spawnattr_setsigmask(&attr_, &none) == 0 &&
          ::posix_spawnattr_setsigdefault(&attr_, &defaults) == 0 &&
          ::posix_spawnattr_setpgroup(&attr_, 0) == 0 &&
          ::posix_spawnattr_setflags(&attr_, flags) == 0;
  }
  ~SpawnAttr() {
    if (inited_) ::posix_spawnattr_destroy(&attr_);
  }
  SpawnAttr(const SpawnAttr&) = delete;
  SpawnAttr& operator=(const SpawnAttr&) = delete;
  bool ok() const { return ok_; }
  posix_spawnattr_t* get() { return &attr_; }

 private:
  posix_spawnattr_t attr_{};
  bool inited_ = false;
  bool ok_ = false;
};

class FileActions {
 public:
  FileActions() { ok_ = ::posix_spawn_file_actions_init(&fa_) == 0; }
  ~FileActions() {
    if (ok_) ::posix_spawn_file_actions_destroy(&fa_);
  }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  bool ok() const { return ok_; }
  posix_spawn_file_actions_t* get() { return &fa_; }

 private:
  posix_spawn_file_actions_t fa_{};
  bool ok_ = false;
};

using Clock = std::chrono::steady_clock;

// Milliseconds left until `deadline` for poll(): -1 without a deadline, 0 once it passed.
int poll_wait_ms(const std::optional<Clock::time_point>& deadline) {
  if (!deadline) return -1;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
  if (left.count() <= 0) return 0;
  return left.count() > 60000 ? 60000 : static_cast<int>(left.count());
}

bool passed(const std::optional<Clock::time_point>& deadline) {
  return deadline && Clock::now() >= *deadline;
}

// Keeps the first kMaxCapturedBytes of a stream; `cut` marks that more came.
void keep_capped(std::string& sink, bool& cut, const char* data, std::size_t n) {
  const std::size_t room = sink.size() < kMaxCapturedBytes ? kMaxCapturedBytes - sink.size() : 0;
  if (n > room) cut = true;
  sink.append(data, n < room ? n : room);
}

// Reads both pipes until both reach end of file, whichever writes first, or until the
// deadline passes (`timed_out` then set, the pipes left unread).
Status drain(int out_fd, int err_fd, ProcessOutcome& outcome,
             const std::optional<Clock::time_point>& deadline, bool& timed_out) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&outcome.out, &outcome.err};
  bool* cuts[2] = {&outcome.out_cut, &outcome.err_cut};
  int open_count = 2;
  char buf[65536];
  while (open_count > 0) {
    if (passed(deadline)) {
      timed_out = true;
      return {};
    }
    int n = ::poll(fds, 2, poll_wait_ms(deadline));
    if (n < 0) {
      if (errno == EINTR) continue;
      return make_error(errno_text(errno));
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        keep_capped(*sinks[i], *cuts[i], buf, static_cast<std::size_t>(got));
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        fds[i].fd = -1;  // end of file (or an unreadable pipe): stop polling it
        --open_count;
      }
    }
  }
  return {};
}

// The programs started here and not yet reaped, each the leader of its own process group.
// A pid leaves the set before it is reaped, so a group ended later is never a stranger's.
struct Children {
  std::mutex mu;
  std::set<pid_t> running;
  bool refusing = false;
};
Children& children() {
  static Children* registry = new Children;  // never destroyed: used until the process exits
  return *registry;
}

// Waits until the child has ended without reaping it, then lets go of its group.
void forget_when_ended(pid_t pid) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  std::lock_guard lock(children().mu);
  children().running.erase(pid);
}

// Waits for the child until the deadline; past it the child's process group (the child
// leads its own, see SpawnAttr) is killed and `timed_out` set.
void wait_until(pid_t pid, const std::optional<Clock::time_point>& deadline, bool& timed_out) {
  if (!deadline || timed_out) return;
  while (true) {
    siginfo_t info{};
    const int rc = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    if (rc == 0 && info.si_pid == pid) return;  // ended: wait_for() collects it
    if (rc != 0 && errno != EINTR) return;      // nothing to wait for: wait_for() says so
    if (passed(deadline)) {
      timed_out = true;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void kill_child(pid_t pid) {
  ::kill(-pid, SIGKILL);  // the child's group: helpers it started go too
  ::kill(pid, SIGKILL);
}

// The program file posix_spawn is given: a path as named, a bare name from the absolute
// folders of PATH: the first executable one, else the first one there at all (whose start
// then fails with "Permission denied", as execvp reports it).
std::optional<std::string> resolve_program(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::optional<std::string> present;
  for (auto& candidate : posix_program_candidates(program, path != nullptr ? path : "")) {
    if (candidate == program || ::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (!present && ::access(candidate.c_str(), F_OK) == 0) present = candidate;
  }
  return present;
}

// Closes every descriptor above standard error in the child, whoever opened it without
// close-on-exec (a socket of a request running on another thread, for instance). macOS
// gets the same from POSIX_SPAWN_CLOEXEC_DEFAULT in SpawnAttr.
int add_close_others(posix_spawn_file_actions_t* actions) {
#if !defined(__APPLE__) && defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  return ::posix_spawn_file_actions_addclosefrom_np(actions, STDERR_FILENO + 1);
#else
  (void)actions;
  return 0;
#endif
}

int wait_for(pid_t pid) {
  forget_when_ended(pid);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

Result<ProcessOutcome> run_process(const ProcessSpec& spec) {
  if (spec.program.empty()) return make_error(errno_text(ENOENT));

  std::vector<char*> argv;
  argv.reserve(spec.args.size() + 2);
  argv.push_back(const_cast<char*>(spec.program.c_str()));
  for (const auto& a : spec.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  FileActions actions;
  SpawnAttr attr;
  if (!actions.ok() || !attr.ok()) return make_error(errno_text(ENOMEM));
  int rc = ::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);

  Pipe out_pipe, err_pipe;
  if (spec.capture_output) {
    if (auto s = make_pipe(out_pipe); !s) return s.error();
    if (auto s = make_pipe(err_pipe); !s) return s.error();
    if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(actions.get(), out_pipe.write.get(), STDOUT_FILENO);
    if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(actions.get(), err_pipe.write.get(), STDERR_FILENO);
  } else {
    if (rc == 0) rc = ::posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(actions.get(), STDOUT_FILENO, STDERR_FILENO);
  }
  if (rc == 0) rc = add_close_others(actions.get());
  if (rc != 0) return make_error(errno_text(rc));

  const auto program = resolve_program(spec.program);
  if (!program) return make_error(errno_text(ENOENT));

  std::optional<Clock::time_point> deadline;
  if (spec.time_limit.count() > 0) deadline = Clock::now() + spec.time_limit;

  pid_t pid = -1;
  {
    // Started and registered under one lock: end_child_processes never misses a child.
    std::lock_guard lock(children().mu);
    if (children().refusing) return make_error(errno_text(ECANCELED));
    std::lock_guard spawn_lock(spawn_mutex());  // see make_pipe
    rc = ::posix_spawn(&pid, program->c_str(), actions.get(), attr.get(), argv.data(), environ);
    if (rc != 0) return make_error(errno_text(rc));
    children().running.insert(pid);
  }

  ProcessOutcome outcome;
  Status drained;
  if (spec.capture_output) {
    out_pipe.write.reset();
    err_pipe.write.reset();
    drained = drain(out_pipe.read.get(), err_pipe.read.get(), outcome, deadline, outcome.timed_out);
    if (outcome.timed_out) kill_child(pid);
    out_pipe.read.reset();  // a child still writing now gets SIGPIPE instead of blocking
    err_pipe.read.reset();
  }
  wait_until(pid, deadline, outcome.timed_out);
  if (outcome.timed_out) kill_child(pid);
  outcome.exit_code = wait_for(pid);
  if (!drained) return drained.error();
  return outcome;
}

void end_child_processes(bool refuse_new) {
  std::lock_guard lock(children().mu);
  if (refuse_new) children().refusing = true;
  for (pid_t pid : children().running) ::kill(-pid, SIGKILL);
}

}  // namespace tessary::platform
