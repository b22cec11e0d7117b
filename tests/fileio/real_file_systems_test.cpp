// Saving onto the file systems that the host's kernel mounts. (vfat and exFAT,
// which it does not, are tested in the guest: tests/guest/file_systems_test.cpp.)

#include "tests/fileio/real_file_system.h"

INSTANTIATE_TEST_SUITE_P(Host, RealFileSystemTest, ::testing::Values(Tmpfs, Ext4, Xfs, Btrfs), KindName);
