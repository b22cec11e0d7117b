#pragma once
// Room on the disk for a file that is about to be written over from its start.

#include <sys/stat.h>

#include <cstddef>

class FileSystem;

// Makes sure that the file (of which `info` was read) can take `length` bytes
// from its start, before any of them is written: its length and content stay
// as they are. 0 when it can, else the errno: ENOSPC or EDQUOT when the room
// is not there, EFBIG past the file-size limit.
//
// Where the file system can reserve blocks (fallocate: ext4, xfs, btrfs,
// tmpfs, vfat), they are reserved. Where it cannot (exFAT, NFS before 4.2),
// the free space is counted instead, which another program can take away
// before the bytes are written.
int ReserveLength(FileSystem& system, int fd, const struct stat& info, std::size_t length);
