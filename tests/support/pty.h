#pragma once
// A pseudo-terminal pair: the test writes to the master as a device would,
// the program opens the slave as its serial port.

#include <fcntl.h>
#include <pty.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

class Pty {
 public:
  Pty() {
    char name[256];
    if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0) {
      throw std::system_error(errno, std::generic_category(), "openpty");
    }
    slavePath_ = name;
    // A helper program the test starts opens the slave by its name: were the
    // master inherited, closing it here would not end the device.
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slave_, F_SETFD, FD_CLOEXEC);
    // The test keeps a slave descriptor of its own: it reads the line settings
    // back through it, and writes to the master land even while the program
    // has the slave closed. A program of its own that it starts would see
    // that descriptor as another reader: before such a start it lets go of
    // the slave (CloseSlave), as a device's other end never holds it, and
    // opens it again afterwards; the pty keeps its bytes and settings.
  }
  ~Pty() {
    CloseMaster();
    if (slave_ >= 0) close(slave_);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  const std::string& SlavePath() const { return slavePath_; }
  int Master() const { return master_; }
  int Slave() const { return slave_; }

  // Whether another program could take the lock that terminal programs take
  // on the slave now (a lock is held per open, and the test's is its own).
  bool SlaveLockable() const {
    if (flock(slave_, LOCK_EX | LOCK_NB) != 0) return false;
    flock(slave_, LOCK_UN);
    return true;
  }

  // Writes every byte, as the device sends them.
  void Write(std::string_view bytes) const {
    while (!bytes.empty()) {
      const ssize_t written = write(master_, bytes.data(), bytes.size());
      if (written < 0) {
        if (errno == EINTR) continue;
        throw std::system_error(errno, std::generic_category(), "write to pty master");
      }
      bytes.remove_prefix(static_cast<std::size_t>(written));
    }
  }
  // The device goes away: every slave descriptor reports a hang-up from now on.
  void CloseMaster() {
    if (master_ >= 0) close(master_);
    master_ = -1;
  }
  void CloseSlave() {
    if (slave_ >= 0) close(slave_);
    slave_ = -1;
  }
  void ReopenSlave() {
    CloseSlave();
    slave_ = open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slave_ < 0) throw std::system_error(errno, std::generic_category(), "open pty slave");
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string slavePath_;
};
