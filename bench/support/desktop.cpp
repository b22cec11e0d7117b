/*
 * Starts child programs with their input and output on pipes, and builds from them a desktop of
 * its own: an X server, a session bus and the accessibility bus that this bus starts on request.
 * Each step reads a line from a child and puts the result into the environment, which later
 * children inherit, so the order of the steps matters. The accessibility bus's processes are not
 * direct children; they are found by scanning /proc, which also supplies the CPU times.
 */
#include "bench/support/desktop.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace {

struct ProcessEntry {
  pid_t pid = 0;
  pid_t parent = 0;
  std::string name;
};

// A snapshot: a process that ends between the listing and the read of its stat file is skipped.
std::vector<ProcessEntry> Processes() {
  std::vector<ProcessEntry> all;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // The name stands in parentheses and may itself hold spaces or parentheses, hence the first
    // '(' and the last ')'. From "12 (a) b) S 1" come the name "a) b", state S and parent 1.
    const auto open = line.find('(');
    const auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    all.push_back({pid_t(std::stol(pid)), parent, line.substr(open + 1, close - open - 1)});
  }
  return all;
}

// The kernel separates the arguments with NUL bytes; spaces make them searchable as one string.
// The result is empty if the process has gone.
std::string CommandLine(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
  std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::replace(line.begin(), line.end(), '\0', ' ');
  return line;
}

}  // namespace

// outputFd is the descriptor in the child whose output ReadLine returns.
Spawned::Spawned(const std::vector<std::string>& command, int outputFd) {
  int out[2];
  int in[2];
  // Close-on-exec keeps the pipe's other ends out of this child and later ones. A stray copy of
  // the input's write end would keep the child from seeing end of input after CloseInput. The
  // copies made by dup2 below do stay open in the child.
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], outputFd);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  if (outputFd != 2) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (const std::string& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const int failed = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // With the parent's copy of the write end closed, ReadLine sees end of file once the child's
  // side is gone.
  close(out[1]);
  close(in[0]);
  output_ = out[0];
  input_ = in[1];
  if (failed != 0) {
    pid_ = -1;
    throw std::runtime_error("cannot start " + command[0]);
  }
}

// A child already reaped by WaitEnd has pid_ -1 and gets no signal, since its number may belong to
// another process by then.
Spawned::~Spawned() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  CloseInput();
  if (output_ >= 0) close(output_);
}

void Spawned::CloseInput() {
  if (input_ >= 0) close(input_);
  input_ = -1;
}

// Polls every 5 ms. True means the child has been reaped, now or earlier; on false it is still
// running and still owned.
bool Spawned::WaitEnd(int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (pid_ > 0) {
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return true;
    }
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Text after the newline stays in buffer_ for the next call. An empty result can mean a timeout,
// the end of the output or an empty line.
std::string Spawned::ReadLine(int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (true) {
    const auto newline = buffer_.find('\n');
    if (newline != std::string::npos) {
      std::string line = buffer_.substr(0, newline);
      buffer_.erase(0, newline + 1);
      return line;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return {};
    pollfd ready{output_, POLLIN, 0};
    // A timeout or an interrupted poll goes back to the deadline check above.
    if (poll(&ready, 1, int(left.count())) <= 0) continue;
    char chunk[4096];
    const ssize_t got = read(output_, chunk, sizeof chunk);
    if (got <= 0) return {};
    buffer_.append(chunk, std::size_t(got));
  }
}

PrivateDesktop::PrivateDesktop() {
  char folder[] = "/tmp/portgrab-bench-desktop-XXXXXX";
  if (mkdtemp(folder) == nullptr) throw std::runtime_error("no scratch folder");
  folder_ = folder;

  // Xvfb picks a free display and writes its number to descriptor 3, the one captured here; "99"
  // becomes ":99".
  xserver_ = std::make_unique<Spawned>(std::vector<std::string>{"Xvfb", "-displayfd", "3", "-nolisten", "tcp",
                                                                "-noreset", "-screen", "0", "1024x768x24"},
                                       3);
  const std::string display = xserver_->ReadLine(30000);
  if (display.empty()) throw std::runtime_error("Xvfb did not start");
  setenv("DISPLAY", (":" + display).c_str(), 1);
  setenv("XDG_RUNTIME_DIR", folder_.c_str(), 1);
  // A home of its own: a screen reader writes its settings there.
  const std::string home = folder_ + "/home";
  std::filesystem::create_directory(home);
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
  setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
  setenv("GSETTINGS_BACKEND", "memory", 1);
  unsetenv("AT_SPI_BUS_ADDRESS");
  unsetenv("WAYLAND_DISPLAY");

  sessionBus_ = std::make_unique<Spawned>(
      std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--nopidfile",
                               "--address=unix:path=" + folder_ + "/bus", "--print-address=1"});
  // The daemon prints its address once it has set up its socket, so this read also waits until
  // clients can connect.
  const std::string session = sessionBus_->ReadLine(30000);
  if (session.empty()) throw std::runtime_error("the session bus did not start");
  setenv("DBUS_SESSION_BUS_ADDRESS", session.c_str(), 1);

  // Asking for the accessibility bus starts it, as a screen reader's start does.
  Spawned ask({"gdbus", "call", "--session", "--dest", "org.a11y.Bus", "--object-path", "/org/a11y/bus",
               "--method", "org.a11y.Bus.GetAddress"});
  const std::string reply = ask.ReadLine(30000);  // ('unix:path=...',)
  const auto first = reply.find('\'');
  const auto last = reply.rfind('\'');
  if (first == std::string::npos || last <= first) throw std::runtime_error("no accessibility bus: " + reply);
  accessibilityBus_ = reply.substr(first + 1, last - first - 1);

  // The launcher that the session bus started runs the accessibility bus's
  // daemon, which listens in our runtime folder.
  for (const ProcessEntry& process : Processes()) {
    // Other sessions may run a dbus-daemon too; the scratch folder in the command line singles out
    // this one.
    if (process.name == "dbus-daemon" &&
        CommandLine(process.pid).find(folder_ + "/at-spi/") != std::string::npos) {
      accessibilityDaemon_ = process.pid;
      started_.push_back(process.parent);
    }
  }
  if (accessibilityDaemon_ <= 0) throw std::runtime_error("the accessibility bus daemon was not found");
}

PrivateDesktop::~PrivateDesktop() {
  // The registry and the launcher's bus end with the launcher; the session
  // bus's other children with it.
  for (const ProcessEntry& process : Processes()) {
    if (process.parent == accessibilityDaemon_ || process.pid == accessibilityDaemon_) kill(process.pid, SIGTERM);
  }
  for (const pid_t pid : started_) kill(pid, SIGTERM);
  // Both children are killed and reaped before their folder is removed. The error code keeps a
  // failed removal from throwing out of the destructor.
  sessionBus_.reset();
  xserver_.reset();
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

// User plus system time since the process started, or -1 if it cannot be read. Callers subtract
// two readings.
long long ProcessCpuNs(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return -1;
  std::istringstream rest(line.substr(line.rfind(')') + 2));
  std::string field;
  long long utime = 0;
  long long stime = 0;
  for (int index = 3; rest >> field; ++index) {  // fields from the state on, counted as in proc(5)
    if (index == 14) utime = std::stoll(field);
    if (index == 15) {
      stime = std::stoll(field);
      break;
    }
  }
  // The kernel counts in clock ticks: at 100 a second, 250 ticks give 2,500,000,000 ns.
  // Multiplying first keeps the fraction of a second.
  return (utime + stime) * 1'000'000'000LL / sysconf(_SC_CLK_TCK);
}
