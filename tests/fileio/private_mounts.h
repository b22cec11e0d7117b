#pragma once
// Mounts of the test's own, in a private mount namespace, and loop devices
// over image files for file systems made by the test.

#include <fcntl.h>
#include <linux/loop.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/files.h"

// This thread moves to a private mount namespace and back, so the machine's
// mounts never change. Processes that it starts meanwhile see its mounts.
class PrivateMounts {
 public:
  PrivateMounts() : home_(open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC)) {
    if (home_ < 0 || unshare(CLONE_NEWNS) != 0) Fail("unshare");
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) Fail("private mounts");
  }
  ~PrivateMounts() {
    for (auto it = mounted_.rbegin(); it != mounted_.rend(); ++it) umount2(it->c_str(), MNT_DETACH);
    setns(home_, CLONE_NEWNS);
    close(home_);
  }
  PrivateMounts(const PrivateMounts&) = delete;
  PrivateMounts& operator=(const PrivateMounts&) = delete;

  void Mount(const std::string& source, const std::string& at, const char* type, const char* options) {
    if (mount(source.c_str(), at.c_str(), type, MS_NOSUID | MS_NODEV, options) != 0) {
      throw std::runtime_error("mount " + std::string(type) + " " + source + " (" + options +
                               "): " + std::strerror(errno));
    }
    mounted_.push_back(at);
  }
  void Tmpfs(const std::string& at, const char* options) { Mount("portgrab-test", at, "tmpfs", options); }
  void Bind(const std::string& from, const std::string& to) {
    if (mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) != 0) Fail("bind mount");
    mounted_.push_back(to);
  }
  void ReadOnly(const std::string& folder) {
    if (mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0) Fail("bind mount");
    mounted_.push_back(folder);
    if (mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) Fail("read-only");
  }

 private:
  int home_;
  std::vector<std::string> mounted_;
};

// A free loop device over an image file, found through /dev/loop-control. It
// lets go of the image as soon as nothing holds it: once this object is gone,
// when the file system mounted from it is unmounted.
class LoopDevice {
 public:
  explicit LoopDevice(const std::string& image) {
    const int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    if (control < 0) {
      throw std::runtime_error(std::string("no loop device: /dev/loop-control: ") + std::strerror(errno) +
                               ". Saving onto real file systems is tested on loop devices: as root, load the"
                               " loop module, or give this root /dev/loop-control and /dev/loop0 to loop7.");
    }
    const int backing = open(image.c_str(), O_RDWR | O_CLOEXEC);
    std::string problem = backing < 0 ? image + ": " + std::strerror(errno) : "";
    // Another process may take the free device between the question and the
    // claim: then ask again.
    for (int attempt = 0; attempt < 20 && fd_ < 0 && problem.empty(); ++attempt) {
      const int number = ioctl(control, LOOP_CTL_GET_FREE);
      if (number < 0) {
        problem = std::string("no free loop device: ") + std::strerror(errno);
        break;
      }
      path_ = "/dev/loop" + std::to_string(number);
      const int fd = open(path_.c_str(), O_RDWR | O_CLOEXEC);
      if (fd < 0) {
        problem = path_ + ", the free loop device: " + std::strerror(errno);
        break;
      }
      loop_config config = {};
      config.fd = static_cast<unsigned>(backing);
      config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
      if (ioctl(fd, LOOP_CONFIGURE, &config) == 0) {
        fd_ = fd;
      } else {
        if (errno != EBUSY) problem = path_ + ": LOOP_CONFIGURE: " + std::strerror(errno);
        close(fd);
      }
    }
    if (backing >= 0) close(backing);
    close(control);
    if (fd_ < 0) throw std::runtime_error(problem.empty() ? "every loop device taken" : problem);
  }
  ~LoopDevice() { close(fd_); }
  LoopDevice(const LoopDevice&) = delete;
  LoopDevice& operator=(const LoopDevice&) = delete;

  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  int fd_ = -1;
};
