// Process entry: no arguments; the configuration comes from the environment.
#include <malloc.h>

#include "api/startup.hpp"

// Read by jemalloc when the build links it (KESTRUNE_ALLOCATOR=jemalloc): its background
// thread gives freed pages back also while the server is idle.
extern "C" {
const char* malloc_conf = "background_thread:true";
}

int main() {
  // One arena per worker thread keeps what each worker once built; two arenas shared by all
  // keep RSS near what is in use, and served the most requests in the soak.
  mallopt(M_ARENA_MAX, 2);
  return kestrune::api::run_server();
}
