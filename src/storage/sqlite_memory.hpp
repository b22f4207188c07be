// How SQLite takes its memory in this process; set once, before SQLite's first use.
#pragma once

namespace kestrune::storage {

// Two settings, so that long reads beside steady writes leave malloc's arenas as they found
// them:
// - Each connection keeps its whole page cache (2,000 KiB, the default cache_size) in one block
//   of its own, taken at its first read and kept until it closes. Otherwise, whenever another
//   connection has written since a connection's last read, SQLite drops every page that
//   connection had cached and reads them again, each into a malloc block of about 4 KiB kept
//   until the next such drop: megabytes of small blocks per read, made anew between
//   longer-lived ones.
// - A block of 256 KiB or more (a sort's buffer, which grows to the cache size; a page cache's
//   block) is mapped from the system and unmapped when freed, so it leaves no hole in the arenas
//   for small long-lived blocks to settle in; smaller blocks come from malloc.
// Later calls do nothing; so does a call after SQLite was first used (logged at debug level).
void configure_sqlite_memory();

}  // namespace kestrune::storage
