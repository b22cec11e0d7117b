// Saving onto the file systems of USB sticks and memory cards, vfat and exFAT,
// which the guest's Debian kernel mounts and the host's may not.

#include "tests/fileio/real_file_system.h"

INSTANTIATE_TEST_SUITE_P(Guest, RealFileSystemTest, ::testing::Values(Vfat, ExFat), KindName);
