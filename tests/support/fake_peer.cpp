// A peer for the script tests, on 127.0.0.1:
//   kestrune_fake_peer free-port             prints a loopback port nobody listens on now
//   kestrune_fake_peer serve <file> <auth>   listens on a free port, writes it to <file>, and
//                                            answers every request 200 "{}" when its
//                                            Authorization header is exactly <auth>, else 401,
//                                            until it is ended
#include <httplib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "support/free_port.hpp"

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "free-port" && argc == 2) {
    std::cout << kestrune::testing::free_port() << '\n';
    return 0;
  }
  if (mode != "serve" || argc != 4) {
    std::cerr << "usage: kestrune_fake_peer free-port | serve <port file> <authorization>\n";
    return 2;
  }
  const std::string expected = argv[3];
  httplib::Server server;
  server.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    res.status = req.get_header_value("Authorization") == expected ? 200 : 401;
    res.set_content("{}", "application/json");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) return 1;
  // Written whole under another name first, so a reader never sees half a number.
  const std::filesystem::path file = argv[2];
  const std::filesystem::path part = file.string() + ".part";
  std::ofstream(part) << port << '\n';
  std::filesystem::rename(part, file);
  return server.listen_after_bind() ? 0 : 1;
}
