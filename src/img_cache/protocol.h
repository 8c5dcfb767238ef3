#pragma once
// The "asset" scheme: the pages address a remote image as the scheme's address with the image's
// address in the query key "u" (unpadded URL-safe Base64). The answer comes from the cache
// folder, or from a download through the shared image client, which is then stored.
//
// `img_cache_protocol_handle` is the request logic, free of any web-view type, so that it can
// be tested with a plain address; `asset_protocol_handler` is what the shell's scheme callback
// calls for each request.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/names.h"
#include "img_cache/store.h"
#include "util/http_client.h"
#include "util/runtime.h"

namespace zx {

struct AssetResponse {
    int status = 200;
    HttpHeaders headers;  // Content-Type first
    std::string body;
    std::string content_type() const;
};

// 200 with the given type, a one-year immutable cache lifetime and any origin allowed.
AssetResponse img_cache_response(std::string_view content_type, std::string body);
// The status with an empty text/plain body; the reason is never sent nor logged.
AssetResponse img_cache_error_response(int status);

// Settings of the shared image client. The body cap and the schemes allowed (http and https,
// redirects included, enforced by the HTTP client) bound what an image host can make us store.
struct ImageClientSettings {
    std::chrono::milliseconds total_timeout{30'000};
    std::string user_agent{kProviderUserAgent};
    uint64_t max_body_bytes = 16ull * 1024 * 1024;
    // Idle connections kept for the next images of the same hosts (the shared client's: 64).
    std::shared_ptr<HttpConnectionPool> connections;
};
// The process-wide settings, built once on first use.
const ImageClientSettings& img_cache_http_client();

// The image address carried by a request address, or the reason for a 400.
Result<std::string> img_cache_request_address(std::string_view uri);

// Answers one request of the scheme. Runs on the runtime; downloads and file work go to the
// blocking pool. After a newly stored image, an eviction pass is asked for.
Task<AssetResponse> img_cache_protocol_handle(ImgCache cache, std::string uri, ImageClientSettings client);
// The same with the shared image client.
Task<AssetResponse> img_cache_protocol_handle(ImgCache cache, std::string uri);

// For the shell: starts one task for the request and returns at once. `respond` is called once,
// on the main thread when the cache has a main loop, else on a runtime thread.
void asset_protocol_handler(ImgCache cache, std::string uri, std::function<void(AssetResponse)> respond);

}  // namespace zx
