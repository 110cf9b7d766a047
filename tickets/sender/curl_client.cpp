/*
 * Sends one tracker request per call on a fresh libcurl handle and turns the outcome into an
 * HttpResult. An HTTP error status still makes a complete exchange; only a failure of the transfer
 * itself fills the error text. Whether the request went out whole is judged apart from whether the
 * answer came back.
 */
#include "curl_client.h"

#include <curl/curl.h>

#include <memory>

namespace {

// libcurl hands over the body in pieces, so each is appended; returning any other count would make
// it abort the transfer.
std::size_t collect(char* data, std::size_t size, std::size_t n, void* target) {
  static_cast<std::string*>(target)->append(data, size * n);
  return size * n;
}

struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() { curl_slist_free_all(list); }
  // libcurl copies the string, so a temporary will do.
  void add(const std::string& header) { list = curl_slist_append(list, header.c_str()); }
};

// What no retry mends: the address names no host, a scheme or form libcurl does not take, or
// TLS that cannot be set up with the server (an http:// server behind https://, a certificate
// this machine does not trust or that names another host).
bool badAddress(CURLcode rc) {
  switch (rc) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return true;
    default:
      return false;
  }
}

}  // namespace

HttpResult CurlClient::exchange(const HttpRequest& request) {
  HttpResult result;
  std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) {
    result.error = "cannot set up a request (libcurl)";
    return result;
  }
  CURL* h = curl.get();
  // Starts empty, so that the error text below can fall back on curl_easy_strerror when libcurl
  // wrote no detail.
  char errors[CURL_ERROR_SIZE] = "";
  const std::string url = settings_.baseUrl + request.path;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  // Any other scheme ends in CURLE_UNSUPPORTED_PROTOCOL, which badAddress counts as beyond retry.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errors);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(settings_.connectTimeout));
  curl_easy_setopt(h, CURLOPT_TIMEOUT, static_cast<long>(settings_.maxTime));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &result.body);

  HeaderList headers;
  headers.add("Accept: application/json");
  // No 100-continue round trip: the tracker answers the whole request.
  headers.add("Expect:");
  if (request.method == "POST") {
    headers.add("Content-Type: application/json");
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // libcurl keeps this pointer without copying, so the request's body must stay unchanged until
    // the transfer ends. The explicit size spares it a search for a terminating NUL.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  } else if (request.method != "GET") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  std::string bearer;
  if (settings_.basic) {
    curl_easy_setopt(h, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    curl_easy_setopt(h, CURLOPT_USERNAME, settings_.user.c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD, settings_.secret.c_str());
  } else {
    bearer = "Authorization: Bearer " + settings_.secret;
    headers.add(bearer);
  }
  // Set once the list is complete; libcurl reads it during the transfer, so it is freed only on
  // return.
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.list);

  const CURLcode rc = curl_easy_perform(h);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &result.status);
  curl_off_t uploaded = 0;
  curl_easy_getinfo(h, CURLINFO_SIZE_UPLOAD_T, &uploaded);
  long headerBytes = 0;
  curl_easy_getinfo(h, CURLINFO_REQUEST_SIZE, &headerBytes);
  // Asked even after a failure: a 500-byte POST that times out waiting for the answer has uploaded
  // 500 bytes, so it is sentWhole but not complete, and the tracker may have acted on it. The
  // header count matters for an empty body, where 0 == 0 would hold even if no connection was
  // made.
  result.sentWhole = headerBytes > 0 && uploaded == static_cast<curl_off_t>(request.body.size());
  result.complete = rc == CURLE_OK;
  if (!result.complete)
    result.error = "curl: (" + std::to_string(rc) + ") " +
                   (errors[0] != '\0' ? errors : curl_easy_strerror(rc));
  result.badAddress = badAddress(rc);
  // Redirects are not followed, so a 3xx answer comes back as it is, with its target here. The
  // string belongs to the handle and must be read before cleanup.
  char* location = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location != nullptr)
    result.location = location;
  return result;
}
