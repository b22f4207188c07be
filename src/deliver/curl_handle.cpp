/*
 * Starts libcurl once per process; later calls return the stored result, so a failure is not
 * retried.
 */
#include "deliver/curl_handle.hpp"

#include <mutex>

namespace kestrune::deliver::detail {

CURLcode curl_ready() {
  static std::once_flag once;
  static CURLcode result = CURLE_OK;
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return result;
}

}  // namespace kestrune::deliver::detail
