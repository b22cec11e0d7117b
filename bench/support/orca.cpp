#include "bench/support/orca.h"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "bench/support/desktop.h"
#include "platform/forms/name_change_listeners.h"

namespace {

void WriteFile(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// Waits up to timeout for condition; true when it held.
template <class Condition>
bool Within(std::chrono::milliseconds timeout, Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

pid_t ChildOf(pid_t parent) {
  std::ifstream children("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children");
  pid_t child = -1;
  children >> child;
  return child;
}

}  // namespace

bool NameChangesListened(const std::string& accessibilityBus) {
  Spawned ask({"gdbus", "call", "--address", accessibilityBus, "--dest", "org.a11y.atspi.Registry",
               "--object-path", "/org/a11y/atspi/registry", "--method",
               "org.a11y.atspi.Registry.GetRegisteredEvents"});
  // ([(':1.1', 'Focus::'), (':1.1', 'Object:PropertyChange:AccessibleName'), ...],)
  const std::string reply = ask.ReadLine(30000);
  std::vector<std::string> quoted;
  for (std::size_t open = reply.find('\''); open != std::string::npos; open = reply.find('\'', open + 1)) {
    const std::size_t close = reply.find('\'', open + 1);
    if (close == std::string::npos) break;
    quoted.push_back(reply.substr(open + 1, close - open - 1));
    open = close;
  }
  for (std::size_t i = 1; i < quoted.size(); i += 2) {  // each listener's bus name, then its event
    if (NameChangeListeners::HearsNameChanges(quoted[i])) return true;
  }
  return false;
}

Orca::Orca(const PrivateDesktop& desktop) : desktop_(desktop) {
  const std::filesystem::path home = getenv("HOME");
  WriteFile(home / ".config/speech-dispatcher/speechd.conf", "AudioOutputMethod \"libao\"\n");
  WriteFile(home / ".libao", "default_driver=null\n");
  // --kill-child: Orca goes with unshare, however that ends. A user who is not
  // root needs a user namespace to mount /proc, mapped to the same ids.
  std::string unshare = "unshare --pid --fork --mount-proc --kill-child";
  if (geteuid() != 0) {
    unshare += " --user --map-user=" + std::to_string(geteuid()) + " --map-group=" + std::to_string(getegid());
  }
  unshare_ =
      std::make_unique<Spawned>(std::vector<std::string>{"sh", "-c", "exec " + unshare + " orca >/dev/null 2>&1"});
  if (!Within(std::chrono::seconds(60), [&] { return NameChangesListened(desktop_.AccessibilityBus()); })) {
    throw std::runtime_error("Orca did not start listening");
  }
  pid_ = ChildOf(unshare_->Pid());
}

Orca::~Orca() = default;  // unshare is killed, and Orca with it

void Orca::Quit() {
  // Orca handles SIGTERM when something wakes its main loop, and before the
  // bytes come nothing may: then it is killed, which ends it for the bus
  // just the same.
  if (pid_ > 0) kill(pid_, SIGTERM);
  if (!unshare_->WaitEnd(5000) && pid_ > 0) {
    kill(pid_, SIGKILL);
    unshare_->WaitEnd(5000);
  }
  if (!Within(std::chrono::seconds(10), [&] { return !NameChangesListened(desktop_.AccessibilityBus()); })) {
    throw std::runtime_error("Orca's listeners stayed after it quit");
  }
  pid_ = -1;
}
