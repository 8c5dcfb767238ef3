#include "remote/handlers/pair.h"

#include <sodium.h>

#include <algorithm>

#include "core/app.h"
#include "util/runtime.h"
#include "util/utf8.h"

namespace zx {

namespace {

inline constexpr std::string_view kDefaultClientName = "Téléphone";

bool six_digits(std::string_view pin) {
    return pin.size() == 6 && std::all_of(pin.begin(), pin.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Drops the instants older than the window; what is left is the window's count.
void prune(std::vector<MonotonicInstant>& list, MonotonicInstant now) {
    std::erase_if(list, [&](MonotonicInstant at) { return at < now - kPairAttemptWindow; });
}

RemoteResponse refuse(http::status status, std::string_view text) { return remote_text_response(status, text); }

// The header kept only when it is visible ASCII or tabs, cut to its first 120 characters.
std::string client_agent(const http::fields& fields) {
    auto agent = remote_visible_header(fields, http::field::user_agent);
    if (!agent) return {};
    return std::string(agent->substr(0, kClientAgentLength));
}

std::string client_name(std::string_view asked) {
    const std::string_view trimmed = utf8_trim_white_space(asked);
    if (trimmed.empty()) return std::string(kDefaultClientName);
    return utf8_prefix(trimmed, kClientNameLength);
}

}  // namespace

std::optional<RemoteResponse> remote_pair_check(PinStore& store, std::string_view pin, const std::string& address,
                                                MonotonicInstant now) {
    std::lock_guard lock(store.lock);
    prune(store.attempts, now);
    if (store.attempts.size() >= kPairGlobalAttempts) {
        // Someone is guessing: the desktop must make a new PIN.
        store.pin.reset();
        return refuse(http::status::too_many_requests, kPairTooMany);
    }
    store.attempts.push_back(now);

    // Every address's list shrinks here, and an address with no attempt left in the window goes,
    // so that the map holds only the last minute's addresses.
    for (auto it = store.attempts_by_address.begin(); it != store.attempts_by_address.end();) {
        prune(it->second, now);
        it = it->second.empty() ? store.attempts_by_address.erase(it) : std::next(it);
    }
    auto& mine = store.attempts_by_address[address];
    if (mine.size() >= kPairAddressAttempts) return refuse(http::status::too_many_requests, kPairTooMany);
    mine.push_back(now);

    if (!store.pin) return refuse(http::status::unauthorized, kPinWrong);
    if (now > store.expiry) {
        store.pin.reset();
        return refuse(http::status::unauthorized, kPinExpired);
    }
    // Over the whole length: the time taken does not tell how many digits matched.
    if (store.pin->size() != pin.size() || sodium_memcmp(store.pin->data(), pin.data(), pin.size()) != 0)
        return refuse(http::status::unauthorized, kPinWrong);
    store.pin.reset();
    return std::nullopt;
}

namespace {

// Runs on the state's own copy: the handler's work outlives no route object.
Task<RemoteResponse> pair(RemoteServerState state, const RouteInput& in) {
    const std::string sent = in.body["pin"].get<std::string>();
    const std::string_view pin = utf8_trim_white_space(sent);
    if (!six_digits(pin)) co_return refuse(http::status::bad_request, kPinMalformed);
    Clock& clock = state.app->runtime->clock();
    if (auto refused = remote_pair_check(*state.pins, pin, in.peer_ip, clock.now_monotonic()))
        co_return std::move(*refused);

    const uint64_t now_secs = clock.now_unix_ms() / 1000;
    const std::string token = remote_random_hex(32);
    RemoteClient client{"c_" + remote_random_hex(8),
                        client_name(in.body.contains("name") ? in.body["name"].get<std::string>() : ""),
                        remote_token_digest(token),
                        now_secs,
                        now_secs,
                        client_agent(in.request)};
    json answer;
    answer["token"] = token;
    answer["clientId"] = client.id;
    answer["name"] = client.name;

    std::shared_ptr<ClientsStore> clients = state.clients;
    auto save = [clients, now_secs, client = std::move(client)]() {
        auto change = [&client](ClientsFile& file) {
            auto& list = file.clients;
            while (list.size() >= kPairedClientsKept) {
                // The client paired longest ago goes, however recently it was used.
                auto oldest = std::min_element(list.begin(), list.end(),
                                               [](const auto& a, const auto& b) { return a.paired_at < b.paired_at; });
                list.erase(oldest);
            }
            list.push_back(client);
        };
        // A phone told that pairing failed must not hold a token that works until the next
        // start, and the phone that would have made room for it stays paired.
        return remote_clients_change(*clients, static_cast<int64_t>(now_secs), change, UnsavedChange::Undone);
    };
    Result<void> saved = co_await state.app->runtime->run_blocking(std::move(save));
    if (!saved) co_return refuse(http::status::internal_server_error, saved.error());
    co_return remote_json_response(answer);
}

}  // namespace

void add_pair_routes(Router& router, const RemoteServerState& state) {
    // `name` may be left out, but a null name is refused like any other value that is not text.
    std::vector<BodyField> body{{"pin", BodyType::Text, true}, {"name", BodyType::Text, false, false}};
    router.add(
        Route{RouteMethod::Post, "/api/pair", RouteGuard::Origin, {}, std::move(body), [state](const RouteInput& in) {
                  return pair(state, in);
              }});
}

}  // namespace zx
