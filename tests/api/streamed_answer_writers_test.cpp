// A streamed answer reads on a snapshot of its own, never in a write: a client that leaves a
// long list unread keeps no writer waiting.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "api/api_fixture.hpp"

namespace kestrune::api::testing {
namespace {

TEST(StreamedAnswers, AListLeftUnreadHoldsNoWriter) {
  const TestServer server;
  const auto session = server.session("lister", false);
  // About 20 MB of list, far more than the sockets between server and client hold.
  exec(server,
       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50000) "
       "INSERT INTO relations (company_id, id, name) SELECT 'default', printf('r%06d', i), printf('%0300d', i) FROM n");
  const int fd = server.connect();
  const std::string request =
      "GET /api/v1/relations HTTP/1.1\r\nHost: x\r\nx-session-id: " + session + "\r\nConnection: close\r\n\r\n";
  ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  std::string answer(64 * 1024, '\0');
  const ssize_t first = ::recv(fd, answer.data(), answer.size(), 0);
  ASSERT_GT(first, 0);
  answer.resize(static_cast<std::size_t>(first));

  // The list has begun and its producer waits for the client to read on.
  const auto created = call(server, "POST", "/api/v1/relations", session, R"({"name":"Na de lijst"})");
  EXPECT_EQ(created.status, 200) << created.body;

  char buf[64 * 1024];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  for (const char* id : {"r000001", "r050000"}) EXPECT_NE(answer.find(id), std::string::npos) << id;
  EXPECT_EQ(answer.find("Na de lijst"), std::string::npos);  // the list is the one of its start
  EXPECT_EQ(scalar(server, "SELECT count(*) FROM relations WHERE name = 'Na de lijst'"), "1");
}

}  // namespace
}  // namespace kestrune::api::testing
