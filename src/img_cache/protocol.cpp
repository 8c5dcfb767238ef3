#include "img_cache/protocol.h"

#include <sodium.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <sstream>
#include <variant>

#include "img_cache/store.h"
#include "util/ascii.h"
#include "util/atomic_write.h"
#include "util/digest.h"
#include "util/input_file.h"
#include "util/main_loop.h"
#include "util/utf8.h"

namespace zx {

namespace fs = std::filesystem;

namespace {

// The image failed at its source (502) or could not be kept (500): the status is the answer.
struct Failure {
    int status;
};

// The bytes of the cached file `name`; nothing when it cannot be read (it was removed meanwhile).
std::optional<AssetResponse> cache_read(const fs::path& dir, const std::string& name) {
    InputFile opened(dir / name);
    std::istream& in = opened.stream();
    if (!in) return std::nullopt;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return img_cache_response(img_cache_content_type(name), std::move(bytes).str());
}

// The Content-Type header as text when it is visible ASCII and tabs only.
std::string received_content_type(const HttpResponse& response) {
    for (const auto& [name, value] : response.headers) {
        if (!ascii_starts_with_lower(name, "content-type") || name.size() != 12) continue;
        const bool printable =
            std::all_of(value.begin(), value.end(), [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); });
        return printable ? value : "application/octet-stream";
    }
    return "application/octet-stream";
}

// Downloads and stores the image; the answer, or the failure's status.
std::variant<AssetResponse, Failure> fetch_and_store(ImgCacheIndex& index, const fs::path& dir, const std::string& hash,
                                                     const std::string& address, const ImageClientSettings& client) {
    HttpRequest request;
    request.url = address;
    request.user_agent = client.user_agent;
    request.total_timeout = client.total_timeout;
    request.max_body_bytes = client.max_body_bytes;
    request.pool = client.connections.get();
    auto result = http_perform(request);
    if (!result.ok()) return Failure{502};
    const HttpResponse& response = result.value;
    if (response.status < 200 || response.status > 299) return Failure{502};
    const std::string type = received_content_type(response);
    if (!ascii_starts_with_lower(type, "image/")) return Failure{502};
    const std::string file_name = hash + "." + img_cache_extension(type);
    if (!storage_write_atomic(dir / file_name, response.body)) return Failure{500};
    (void)index.stored(dir, file_name, response.body.size());  // unlisted folder: listed on next use
    return img_cache_response(img_cache_content_type(file_name), response.body);
}

struct Outcome {
    AssetResponse response;
    bool stored = false;  // newly stored: an eviction pass is due
};

// The cached image, or else a download stored in the cache. Blocking.
Outcome lookup_or_fetch(const ImgCache& cache, const std::string& address, const ImageClientSettings& client) {
    auto dir = img_cache_dir(cache.data_dir);
    if (!dir) return {img_cache_error_response(500)};
    const std::string hash = sha256_hex(address);
    return img_cache_with_index(cache, [&](ImgCacheIndex& index) -> Outcome {
        // A folder that cannot be listed answers as a miss: the download is tried and stored.
        auto name = index.find(*dir, hash);
        if (name && *name) {
            if (auto hit = cache_read(*dir, **name)) return {std::move(*hit)};
            index.forget(**name);
        }
        auto fetched = fetch_and_store(index, *dir, hash, address, client);
        if (auto* failure = std::get_if<Failure>(&fetched)) return {img_cache_error_response(failure->status)};
        return {std::get<AssetResponse>(std::move(fetched)), true};
    });
}

}  // namespace

std::string AssetResponse::content_type() const {
    for (const auto& [name, value] : headers) {
        if (name == "Content-Type") return value;
    }
    return "";
}

AssetResponse img_cache_response(std::string_view content_type, std::string body) {
    AssetResponse response;
    response.status = 200;
    // The bytes come from providers: the type is never guessed from them, and a document made of
    // them (an SVG opened on its own) runs no script.
    response.headers = {{"Content-Type", std::string(content_type)},
                        {"Cache-Control", "public, max-age=31536000, immutable"},
                        {"Access-Control-Allow-Origin", "*"},
                        {"X-Content-Type-Options", "nosniff"},
                        {"Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'; sandbox"}};
    response.body = std::move(body);
    return response;
}

AssetResponse img_cache_error_response(int status) {
    AssetResponse response;
    response.status = status;
    response.headers = {{"Content-Type", "text/plain"}};
    return response;
}

const ImageClientSettings& img_cache_http_client() {
    static const ImageClientSettings settings = [] {
        ImageClientSettings s;
        s.connections = std::make_shared<HttpConnectionPool>(64);
        return s;
    }();
    return settings;
}

Result<std::string> img_cache_request_address(std::string_view uri) {
    std::string_view query;
    if (const size_t mark = uri.find('?'); mark != std::string_view::npos) {
        query = uri.substr(mark + 1);
        query = query.substr(0, query.find('#'));
    }
    std::optional<std::string_view> value;
    while (!query.empty()) {
        const size_t amp = query.find('&');
        const std::string_view piece = query.substr(0, amp);
        const size_t eq = piece.find('=');
        if (piece.substr(0, eq) == "u") {
            value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
            break;
        }
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    if (!value) return make_error("paramètre u manquant");
    std::string bytes(value->size(), '\0');
    size_t length = 0;
    // libsodium rejects padding in this variant, characters outside the URL-safe alphabet and
    // stray bits in the last digit, so only the canonical form is accepted.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), value->data(), value->size(),
                          nullptr, &length, nullptr, sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0) {
        return make_error("base64url invalide");
    }
    bytes.resize(length);
    if (utf8_first_invalid(bytes)) return make_error("URL non-utf8");
    if (!ascii_starts_with_lower(bytes, "http://") && !ascii_starts_with_lower(bytes, "https://")) {
        return make_error("scheme non-http");
    }
    return bytes;
}

Task<AssetResponse> img_cache_protocol_handle(ImgCache cache, std::string uri, ImageClientSettings client) {
    auto address = img_cache_request_address(uri);
    if (!address) co_return img_cache_error_response(400);
    auto work = [&cache, address = std::move(*address), client = std::move(client)] {
        return lookup_or_fetch(cache, address, client);
    };
    auto job = img_cache_blocking(cache, std::move(work));
    Outcome outcome = co_await std::move(job);
    if (outcome.stored) img_cache_request_eviction(cache);
    co_return std::move(outcome.response);
}

Task<AssetResponse> img_cache_protocol_handle(ImgCache cache, std::string uri) {
    return img_cache_protocol_handle(std::move(cache), std::move(uri), img_cache_http_client());
}

void asset_protocol_handler(ImgCache cache, std::string uri, std::function<void(AssetResponse)> respond) {
    Runtime* runtime = cache.runtime;
    runtime->spawn([](ImgCache cache, std::string uri, std::function<void(AssetResponse)> respond) -> Task<void> {
        MainLoop* main_loop = cache.main_loop;
        AssetResponse response = co_await img_cache_protocol_handle(std::move(cache), std::move(uri));
        if (main_loop) {
            auto shared = std::make_shared<AssetResponse>(std::move(response));
            main_loop->post([respond, shared] { respond(std::move(*shared)); });
        } else {
            respond(std::move(response));
        }
    }(std::move(cache), std::move(uri), std::move(respond)));
}

}  // namespace zx
