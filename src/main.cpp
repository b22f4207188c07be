// Process entry: no arguments; the configuration comes from the environment.
#include "api/startup.hpp"

int main() { return kestrune::api::run_server(); }
