#pragma once
// What a file carries beside its bytes and mode that a file replacing it must
// take over: its POSIX ACL and its user.* extended attributes.

class FileSystem;

// Gives the file `to` the ACL and the user.* attributes of the file `from`;
// an ACL that `to` took from its folder's default is removed where `from` has
// none. False when one of them cannot be read or given: the file `from` is
// then better written in place. A file system without extended attributes has
// none to give, and that is no failure.
bool CopyFileAttributes(FileSystem& system, int from, int to);
