// How SQLite takes its memory in this process; set once, before SQLite's first use.
#pragma once

namespace kestrune::storage {

// Each connection keeps its whole page cache (2,000 KiB, the default cache_size, and the pages' headers) in one block
// of its own, taken at its first read and kept until it closes. Otherwise, whenever another connection has written
// since a connection's last read, SQLite drops every page that connection had cached and reads them again, each into a
// malloc block of about 4 KiB kept until the next such drop: under steady writes beside long reads, megabytes of small
// blocks per read, made anew between longer-lived ones, and malloc's arenas fragment and grow with the data. A
// savepoint keeps what it needs to undo in memory up to kMaxWriteBytes (storage/write_limit.hpp). SQLite keeps no
// count of its memory in use (sqlite3_memory_used() answers 0, and no soft heap limit applies). Later calls do
// nothing; so does a call after SQLite was first used (logged at debug level).
void configure_sqlite_memory();

}  // namespace kestrune::storage
