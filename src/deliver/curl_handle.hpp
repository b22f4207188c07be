// libcurl handles owned by unique_ptr, and libcurl's one-time global start, shared by the
// HTTP client and the SMTP backend.
#pragma once

#include <memory>

#include <curl/curl.h>

namespace kestrune::deliver::detail {

struct CurlDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
  void operator()(CURLU* h) const { curl_url_cleanup(h); }
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using EasyPtr = std::unique_ptr<CURL, CurlDeleter>;
using UrlPtr = std::unique_ptr<CURLU, CurlDeleter>;
using SlistPtr = std::unique_ptr<curl_slist, CurlDeleter>;

// Runs curl_global_init once (it must not race with itself or with handles being made) and
// answers its result.
CURLcode curl_ready();

}  // namespace kestrune::deliver::detail
