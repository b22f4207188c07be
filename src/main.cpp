// Process entry: no arguments; the configuration comes from the environment.
#include <malloc.h>

#include "api/startup.hpp"

// Read by jemalloc when the build links it (KESTRUNE_ALLOCATOR=jemalloc): its background
// thread gives freed pages back also while the server is idle.
extern "C" {
const char* malloc_conf = "background_thread:true";
}

int main() {
  // Bodies of up to 2 MiB and their copies are built on many worker threads. With glibc's
  // sliding mmap threshold each thread's arena keeps such blocks once freed (about 75 MB
  // more per 20 requests of 1 MiB, for good); a fixed threshold maps them and returns them
  // at once.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  // One arena per worker thread keeps what each worker once built; two arenas shared by all
  // keep RSS near what is in use, and served the most requests in the soak.
  mallopt(M_ARENA_MAX, 2);
  return kestrune::api::run_server();
}
