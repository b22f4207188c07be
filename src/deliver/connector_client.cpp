/*
 * Turns a URL and headers into a GET request with the connector's total timeout and passes it to
 * fetch. Both methods build the request through the same helper, so a change there affects the two
 * alike; get_status only switches off reading the body.
 */
#include "deliver/connector_client.hpp"

namespace kestrune::deliver {
namespace {

HttpRequest connector_get(const std::string& url, const std::vector<HttpHeader>& headers) {
  HttpRequest request;
  request.method = "GET";
  request.url = url;
  request.headers = headers;
  request.total_timeout = ConnectorHttpClient::kTotalTimeout;
  return request;
}

}  // namespace

HttpResponse ConnectorHttpClient::get(const std::string& url, const std::vector<HttpHeader>& headers) const {
  return fetch(connector_get(url, headers));
}

long ConnectorHttpClient::get_status(const std::string& url, const std::vector<HttpHeader>& headers) const {
  HttpRequest request = connector_get(url, headers);
  request.read_body = false;
  return fetch(request).status;
}

ConnectorHttpClient connector_http_client() { return {}; }

}  // namespace kestrune::deliver
