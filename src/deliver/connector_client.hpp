// The HTTP client of one connector run or connection test. Every exchange has 20 seconds in
// all, from connecting to the last byte of the answer, redirects included; everything else
// is what `fetch` does for every call (http and https only, redirects only to the same
// origin, so credentials reach no other host).
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "deliver/http_client.hpp"

namespace kestrune::deliver {

class ConnectorHttpClient {
 public:
  static constexpr std::chrono::seconds kTotalTimeout{20};

  // One GET with these headers; the final answer with its body. Throws HttpError.
  HttpResponse get(const std::string& url, const std::vector<HttpHeader>& headers) const;
  // The same, ending at the final answer's head: the status alone, the body not downloaded.
  long get_status(const std::string& url, const std::vector<HttpHeader>& headers) const;
};

// A client for one run or test; callers build one each time and keep nothing.
ConnectorHttpClient connector_http_client();

}  // namespace kestrune::deliver
