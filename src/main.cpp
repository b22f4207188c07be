// Process entry: no arguments; the configuration comes from the environment.
#include <malloc.h>

#include "api/startup.hpp"

int main() {
  // Bodies of up to 2 MiB and their copies are built on many worker threads. With glibc's
  // sliding mmap threshold each thread's arena keeps such blocks once freed (about 75 MB
  // more per 20 requests of 1 MiB, for good); a fixed threshold maps them and returns them
  // at once.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  return kestrune::api::run_server();
}
