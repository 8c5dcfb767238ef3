#pragma once
// How the pages' own scheme answers a window: path resolution against the embedded front end,
// the content type, and for pages the Content-Security-Policy header with fresh nonces. Pure
// logic: the GTK back end only copies the answer into WebKit's response.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/asset_store.h"

namespace zx {

struct PageAnswer {
    std::string key;  // the asset that answered ("/index.html")
    std::string body;
    std::string content_type;
    std::vector<std::pair<std::string, std::string>> headers;
};

// A fresh random number for each nonce; the program uses the system's secure random source.
using NonceSource = std::function<uint64_t()>;
uint64_t secure_random_u64();

// Percent-decoding of a path; an invalid escape stays as written.
std::string percent_decode(std::string_view text);

// The asset that answers `request_path`: the key itself, then with ".html", then with
// "/index.html", and finally "/index.html". Gives the key and the bytes.
std::pair<std::string, std::string> resolve_asset(const AssetSource& assets, std::string_view request_path);

// The content type from the bytes (known signatures) and the requested path's extension.
std::string content_type_for(std::string_view bytes, std::string_view request_path);

// The policy of a page: the configured directives with the page's nonces and digests added.
// Every placeholder in `page` is replaced by its own nonce.
std::string page_policy(std::string_view configured_policy, const std::vector<std::string>& script_digests,
                        std::string& page, const NonceSource& nonce);

// The whole answer of the page server for a request of a window whose origin is `origin`.
PageAnswer serve_page_request(const AssetSource& assets, std::string_view configured_policy,
                              std::string_view request_path, std::string_view origin, const NonceSource& nonce);

}  // namespace zx
