// Process entry: no arguments; the configuration comes from the environment.
#include "api/startup.hpp"

#ifdef __GLIBC__
#include <malloc.h>
#endif
#ifdef _WIN32
#include <windows.h>
#endif

// Read by jemalloc when the build links it (KESTRUNE_ALLOCATOR=jemalloc): its background
// thread gives freed pages back also while the server is idle.
extern "C" {
const char* malloc_conf = "background_thread:true";
}

int main() {
#ifdef _WIN32
  // Every text the server writes is UTF-8 (the first start's notice with a generated password
  // among them); the console would read it in its own code page.
  ::SetConsoleOutputCP(CP_UTF8);
#endif
#ifdef __GLIBC__
  // One arena per worker thread keeps what each worker once built; two arenas shared by all
  // keep RSS near what is in use, and served the most requests in the soak.
  mallopt(M_ARENA_MAX, 2);
#endif
  return kestrune::api::run_server();
}
