// The tracker over HTTP(S) with libcurl. The secret reaches libcurl in memory only: it is on
// no command line, in no file and in no message.
#pragma once

#include "sender_settings.h"
#include "tracker.h"

class CurlClient : public TrackerClient {
 public:
  // Keeps a reference: `settings` must outlive the client. Call curl_global_init() first.
  explicit CurlClient(const SenderSettings& settings) : settings_(settings) {}
  HttpResult exchange(const HttpRequest& request) override;

 private:
  const SenderSettings& settings_;
};
