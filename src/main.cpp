// Process entry: no arguments; the configuration comes from the environment.
#include <malloc.h>

#include "api/startup.hpp"

// Read by jemalloc, the allocator the build links (KESTRUNE_ALLOCATOR): its background thread
// gives freed pages back to the system a few seconds after they were freed, also while the
// server is idle (without it pages are only given back during later allocations).
extern "C" {
const char* malloc_conf = "background_thread:true";
}

int main() {
  // Bodies of up to 2 MiB and their copies are built on many worker threads. With glibc's
  // sliding mmap threshold each thread's arena keeps such blocks once freed (about 75 MB
  // more per 20 requests of 1 MiB, for good); a fixed threshold maps them and returns them
  // at once.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  return kestrune::api::run_server();
}
