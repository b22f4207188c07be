// The SQLite VFS the pool opens its database files through: the default one (the system's, or
// whatever stands in for it when a file is opened), except that the writes SQLite makes to a WAL
// file one after another are gathered and passed on as one. SQLite writes each frame of a commit
// as two writes, its header and its page, so a commit of twenty pages is forty system calls; here
// it is one, made when SQLite next syncs the file, or reads, sizes, truncates or closes it, or
// writes elsewhere in it, or once kMaxWriteBytes are gathered (storage/write_limit.hpp).
//
// Sound only while every commit syncs the WAL (synchronous FULL, which the pool sets on its
// connections): SQLite marks a commit in the WAL index, where other connections look, only after
// that sync. A gathered write that fails is answered at the call that passed it on.
#pragma once

namespace kestrune::storage {

// Registers the VFS once (not as the default) and answers its name.
const char* gathered_wal_vfs();

}  // namespace kestrune::storage
