// The guest's test programs open the machine's real serial ports, so they run
// only where the guest's kernel command line says so, never on a host.

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
  std::ifstream cmdline("/proc/cmdline");
  const std::string line((std::istreambuf_iterator<char>(cmdline)), {});
  if (line.find("portgrab.guest=1") == std::string::npos) {
    std::cerr << argv[0] << ": runs only inside the test guest (tests/guest/run.sh)\n";
    return 2;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
