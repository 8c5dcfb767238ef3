/*
 * Plays an account service in memory for tests, over a local HTTP server. Every request enters
 * Impl::handle, which takes the one lock, then serves the mailbox, applies an armed failure or
 * passes the request to route. Signing in goes through issue, which ties a user, a device, a
 * signed access token and a refresh token together; later calls are checked against that state by
 * bearer and check_signature. Tests prepare and inspect the same state through the public methods,
 * which take the lock themselves, while the Impl helpers expect it to be held already.
 */
#include "fakes/fake_account_server.h"

#include <sodium.h>

#include <fmt/format.h>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <variant>

namespace zx::test {

namespace {

using ojson = nlohmann::ordered_json;

std::string hex(const unsigned char* bytes, size_t n) {
    // sodium_bin2hex also writes a terminating zero, so two bytes need five characters of room;
    // the fifth is then dropped.
    std::string out(n * 2 + 1, '\0');
    sodium_bin2hex(out.data(), out.size(), bytes, n);
    out.pop_back();
    return out;
}

// The length counts random bytes, not characters: the default 24 bytes give 48 hex digits after
// the prefix.
std::string random_token(std::string_view prefix, size_t bytes = 24) {
    std::vector<unsigned char> raw(bytes);
    randombytes_buf(raw.data(), raw.size());
    return std::string(prefix) + hex(raw.data(), raw.size());
}

std::string b64url(std::string_view data) {
    std::string out(sodium_base64_ENCODED_LEN(data.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                      sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    // The reserved length includes the terminating zero, which is cut here. A 64-byte signature
    // reserves 87 characters and keeps 86.
    out.resize(std::strlen(out.c_str()));
    return out;
}

// Decoding shrinks text, so a buffer as long as the input is enough. No end pointer is passed,
// which makes libsodium refuse input with a stray character anywhere instead of stopping at it.
// Empty text decodes to an empty string, not to nullopt.
std::optional<std::string> b64url_decode(std::string_view text) {
    std::string out(text.size(), '\0');
    size_t len = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                          &len, nullptr, sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0)
        return std::nullopt;
    out.resize(len);
    return out;
}

std::string sha256_hex(std::string_view data) {
    unsigned char h[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(h, reinterpret_cast<const unsigned char*>(data.data()), data.size());
    return hex(h, sizeof h);
}

// The init, update and final calls take a key of any length, where the one-shot function wants
// exactly 32 bytes. The install secret is used as its 64 hex characters, not as the bytes they
// spell.
std::string hmac_hex(std::string_view key, std::string_view text) {
    crypto_auth_hmacsha256_state st;
    crypto_auth_hmacsha256_init(&st, reinterpret_cast<const unsigned char*>(key.data()), key.size());
    crypto_auth_hmacsha256_update(&st, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    unsigned char mac[crypto_auth_hmacsha256_BYTES];
    crypto_auth_hmacsha256_final(&st, mac);
    return hex(mac, sizeof mac);
}

std::string percent_decode(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // Needs two hex digits after the percent sign, else the character is copied as it is. In
        // "a%41" the sign is at 1, 1 + 2 is below 4, so "41" becomes "A" and the loop goes on at
        // 4. In "%4" the bound fails and both characters stay.
        if (text[i] == '%' && i + 2 < text.size() + 0 && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

TestResponse json_answer(int status, const ojson& body) {
    TestResponse r;
    r.status = status;
    r.body = body.dump();
    r.content_type = "application/json";
    return r;
}

// A success, with the extra keys a real server adds.
TestResponse ok(const ojson& data) {
    ojson body = ojson::object();
    body["ok"] = true;
    body["data"] = data;
    body["error"] = nullptr;
    body["request_id"] = random_token("req_", 8);
    return json_answer(200, body);
}

// The same envelope as ok, with data null and the error filled in, but without a request id.
TestResponse fail_with(int status, const std::string& code, const std::string& detail) {
    ojson body = ojson::object();
    body["ok"] = false;
    body["data"] = nullptr;
    body["error"] = ojson{{"code", code}, {"detail", detail}};
    return json_answer(status, body);
}

// Keyed by e-mail in the users map, while devices and tokens refer to a user by id.
struct User {
    std::string id;
    std::string email;
    std::string locale = "fr";
    // Plain text, compared directly. Empty means no password is set: password login is then
    // refused, and setting a first one asks for no current password.
    std::string password;
    bool has_oauth_link = false;
    int64_t created_at = 0;
};

// A user's installation, along with its one live session. It outlives that session: logging out or
// being revoked changes its fields but keeps the entry, and the next sign-in with the same
// fingerprint uses it again.
struct Device {
    std::string id;
    std::string user_id;
    std::string fingerprint;
    std::string platform;
    std::optional<std::string> hostname_hint;
    int64_t first_seen_at = 0;
    int64_t last_heartbeat_at = 0;
    std::string current_jti;  // "" when no session is live
    // Turns to "revoked" in end_session when asked, and back to "active" when issue opens a new
    // session on the device.
    std::string status = "active";
    std::optional<std::string> last_app_version;
    std::optional<std::string> last_ip_country;
    // Key for request signatures, replaced by each issue, so the client must sign with the secret
    // from its latest sign-in or refresh.
    std::string install_secret;
};

// A token's server-side record, stored under the token text. Spent records stay in the map and are
// refused by their flag.
struct SingleUse {
    std::string user_id;
    int64_t expires_at = 0;
    bool spent = false;
    // The device the token was issued to; "" for a magic link, which any device may redeem.
    std::string device_id;
};

// A failure waiting for requests to one path, or to any path when it is "*".
struct Armed {
    std::string path;
    FakeFailure failure;
    int left = 0;
};

}  // namespace

struct FakeAccountServer::Impl {
    FakeAccountOptions options;
    // Made afresh for each server: sign_jwt uses the secret half and bearer the public half, so a
    // token from one instance fails on another.
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    std::string origin;

    mutable std::mutex lock;            // everything below
    std::map<std::string, User> users;  // by e-mail
    // Adding a device may move the others, so a Device pointer or reference holds only until the
    // next push_back, and only while the lock is held.
    std::vector<Device> devices;
    std::map<std::string, SingleUse> refresh_tokens;
    std::map<std::string, SingleUse> recovery_tokens;
    std::vector<FakeMail> mails;
    std::deque<Armed> armed;
    // Shared by users and devices: a first user is usr_1 and a device made right after is dev_2.
    uint64_t next_id = 1;
    std::condition_variable held_changed;
    int held = 0;
    // Stays true once set, so requests held after the release pass straight through.
    bool released = false;

    // The clock from the options wins when one is given, which lets a test make tokens expire
    // without waiting. Both clocks are in whole seconds.
    int64_t now() const {
        if (options.now_secs) return options.now_secs();
        return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    }

    // The map is keyed by e-mail, so finding an id means a scan. The pointer stays good when users
    // are added, because std::map does not move its entries.
    User* user_by_id(const std::string& id) {
        for (auto& [_, u] : users)
            if (u.id == id) return &u;
        return nullptr;
    }

    Device* device_by_id(const std::string& id) {
        for (auto& d : devices)
            if (d.id == id) return &d;
        return nullptr;
    }

    // Ends the device's session: its access token and refresh tokens stop working.
    void end_session(Device& d, bool revoke) {
        d.current_jti.clear();
        if (revoke) d.status = "revoked";
        // Matches by device id, so magic-link tokens, which carry none, are left alone. Recovery
        // tokens live in another map and also stay usable.
        for (auto& [_, t] : refresh_tokens)
            if (t.device_id == d.id) t.spent = true;
    }

    // An existing user comes back unchanged; a new one starts with no password and the default
    // locale.
    User& ensure_user(const std::string& email) {
        auto it = users.find(email);
        if (it != users.end()) return it->second;
        User u;
        u.id = fmt::format("usr_{}", next_id++);
        u.email = email;
        u.created_at = now();
        return users.emplace(email, u).first->second;
    }

    std::string sign_jwt(const ojson& claims) {
        std::string head = b64url(R"({"alg":"EdDSA","typ":"JWT"})");
        std::string body = b64url(claims.dump());
        // The signature covers this exact text, both encoded parts and the dot between them.
        // bearer verifies the same bytes, so the encoding must not change after signing.
        std::string input = head + "." + body;
        unsigned char sig[crypto_sign_BYTES];
        crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(input.data()), input.size(), sk);
        return input + "." + b64url(std::string_view(reinterpret_cast<char*>(sig), sizeof sig));
    }

    // A new session for the user on the device with `fingerprint`: a fresh access token, refresh
    // token and install secret; a recovery token when asked.
    ojson issue(User& user, const std::string& fingerprint, const TestRequest& req, bool with_recovery) {
        Device* device = nullptr;
        // Both user and fingerprint must match, so one machine used by two accounts counts as two
        // devices. Where several entries match, the last one is taken.
        for (auto& d : devices)
            if (d.user_id == user.id && d.fingerprint == fingerprint) device = &d;
        if (!device) {
            Device d;
            d.id = fmt::format("dev_{}", next_id++);
            d.user_id = user.id;
            d.fingerprint = fingerprint;
            d.platform = "linux";
            d.first_seen_at = now();
            devices.push_back(d);
            // Taken after the push_back, since growing the vector can move its elements.
            device = &devices.back();
        }
        device->status = "active";
        device->last_heartbeat_at = now();
        // Only the newest id is kept, so an access token from an earlier sign-in on this device
        // now gets session_revoked even before it expires.
        device->current_jti = random_token("jti_", 12);
        device->install_secret = random_token("", 32);
        std::string agent = req.header("User-Agent");
        // Everything after the first slash counts as the version: "App/1.4.0" gives "1.4.0".
        // Without a slash the earlier value stays.
        if (auto slash = agent.find('/'); slash != std::string::npos)
            device->last_app_version = agent.substr(slash + 1);
        ojson claims = ojson::object();
        claims["sub"] = user.id;
        claims["sid"] = device->id;
        claims["jti"] = device->current_jti;
        claims["iat"] = now();
        claims["exp"] = now() + options.access_token_ttl;
        std::string refresh = random_token("rt_");
        // Bound to this device, so redeem refuses it from another fingerprint or once the device
        // is revoked.
        refresh_tokens[refresh] = {user.id, now() + options.refresh_token_ttl, false, device->id};
        ojson data = ojson::object();
        data["access_token"] = sign_jwt(claims);
        data["refresh_token"] = refresh;
        data["install_secret"] = device->install_secret;
        data["user"] = ojson{{"id", user.id}, {"email", user.email}, {"locale", user.locale}, {"plan", "free"}};
        if (with_recovery) {
            std::string recovery = random_token("rc_");
            // No device is recorded, which lets a recovery token open a session under any
            // fingerprint. It lives as long as a refresh token.
            recovery_tokens[recovery] = {user.id, now() + options.refresh_token_ttl, false};
            data["recovery_token"] = recovery;
        }
        data["token_type"] = "Bearer";
        return data;
    }

    // The device whose live session the bearer token names, or an error answer.
    std::variant<Device*, TestResponse> bearer(const TestRequest& req) {
        std::string auth = req.header("Authorization");
        if (!auth.starts_with("Bearer ")) return fail_with(401, "missing_token", "Authorization: Bearer attendu");
        std::string token = auth.substr(7);
        auto dot1 = token.find('.');
        // A missing first dot is carried over as npos, so the single test below covers both dots.
        // In "aa.bb.cc" the dots are at 2 and 5: the payload is the two characters from 3, the
        // signature starts at 6.
        auto dot2 = dot1 == std::string::npos ? dot1 : token.find('.', dot1 + 1);
        if (dot2 == std::string::npos) return fail_with(401, "invalid_token", "malformed");
        auto sig = b64url_decode(token.substr(dot2 + 1));
        auto payload = b64url_decode(token.substr(dot1 + 1, dot2 - dot1 - 1));
        // The length is tested first because the verify call reads a full signature from the
        // buffer. Its message is the first dot2 bytes of the token, "aa.bb" in the example, and no
        // claim is read until it passes.
        if (!sig || sig->size() != crypto_sign_BYTES || !payload ||
            crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(sig->data()),
                                        reinterpret_cast<const unsigned char*>(token.data()), dot2, pk) != 0)
            return fail_with(401, "invalid_token", "bad signature");
        // With exceptions off, bad JSON gives a discarded value, which is not an object and so
        // fails the next test.
        auto claims = ojson::parse(*payload, nullptr, false);
        if (!claims.is_object() || !claims.contains("exp") || !claims.contains("jti"))
            return fail_with(401, "invalid_token", "claims");
        // A token whose exp equals the current second has already expired.
        if (claims["exp"].get<int64_t>() <= now()) return fail_with(401, "token_expired", "exp passed");
        // A valid signature is not enough: the token id must still be the live one of an active
        // device. This is how logout, revocation and a newer sign-in end a token early.
        for (auto& d : devices)
            if (d.current_jti == claims["jti"].get<std::string>() && d.status == "active") return &d;
        return fail_with(401, "session_revoked", "this session has ended");
    }

    // Gives nullopt when the signature is good, otherwise the refusal to send. The device must
    // come from bearer, as its install secret is the key.
    std::optional<TestResponse> check_signature(const TestRequest& req, const Device& device) {
        std::string sig = req.header("X-App-Signature");
        std::string ts_text = req.header("X-App-Signature-Timestamp");
        int64_t ts = 0;
        try {
            size_t used = 0;
            ts = std::stoll(ts_text, &used);
            // stoll stops at the first non-digit, so "123abc" would read as 123; the count of used
            // characters catches that. An empty or non-numeric header throws by itself and ends in
            // the same refusal.
            if (used != ts_text.size()) throw std::invalid_argument("ts");
        } catch (const std::exception&) {
            return fail_with(401, "invalid_signature", "timestamp manquant");
        }
        // The window is inclusive in both directions: 300 seconds off is accepted, 301 is not.
        if (std::llabs(now() - ts) > 300) return fail_with(401, "invalid_signature", "timestamp hors fenêtre");
        // The signed text is method, target, timestamp and body hash joined by colons. It uses
        // req.target where routing uses req.path, and the hash of an empty body when there is
        // none.
        std::string expected = hmac_hex(device.install_secret,
                                        fmt::format("{}:{}:{}:{}", req.method, req.target, ts, sha256_hex(req.body)));
        // sodium_memcmp compares a fixed number of bytes, so the lengths must be equal first. The
        // expected text is lowercase hex, and a signature in uppercase does not match.
        if (sig.size() != expected.size() || sodium_memcmp(sig.data(), expected.data(), sig.size()) != 0)
            return fail_with(401, "invalid_signature", "signature refusée");
        return std::nullopt;
    }

    // Each required key must be present and hold a string, which lets the routes convert these
    // fields without a further check. Other keys pass through unchecked.
    std::optional<ojson> body_of(const TestRequest& req, std::initializer_list<const char*> required) {
        auto body = ojson::parse(req.body, nullptr, false);
        if (!body.is_object()) return std::nullopt;
        for (const char* key : required)
            if (!body.contains(key) || !body[key].is_string()) return std::nullopt;
        return body;
    }

    // Trades a token for a new session. A refusal for expiry or a wrong device comes before the
    // token is marked, so such a try doesn't use it up; from the mark on, a second use is refused.
    TestResponse redeem(std::map<std::string, SingleUse>& store, const std::string& token, const std::string& fp,
                        const TestRequest& req, bool with_recovery, const char* refused_code) {
        auto it = store.find(token);
        if (it == store.end() || it->second.spent) return fail_with(401, refused_code, "jeton inconnu ou déjà utilisé");
        if (it->second.expires_at <= now()) return fail_with(401, refused_code, "jeton expiré");
        if (!it->second.device_id.empty()) {
            const Device* owner = device_by_id(it->second.device_id);
            if (!owner || owner->fingerprint != fp || owner->status != "active")
                return fail_with(401, refused_code, "jeton d'un autre appareil");
        }
        it->second.spent = true;
        User* user = user_by_id(it->second.user_id);
        if (!user) return fail_with(401, refused_code, "compte supprimé");
        return ok(issue(*user, fp, req, with_recovery));
    }

    // Runs with the lock held. Public routes come first and return by themselves; what is left
    // must pass the token check, and for signed paths the signature check, before any account data
    // is touched.
    TestResponse route(const TestRequest& req) {
        const std::string& p = req.path;
        auto method_is = [&](const char* m) { return req.method == m; };
        auto bad_body = [] { return fail_with(400, "invalid_body", "corps JSON invalide"); };

        if (p == "/api/auth/config" && method_is("GET")) {
            ojson data = ojson::object();
            data["password_enabled"] = true;
            data["oauth_providers"] = {"google", "apple"};
            data["magic_link_ttl_seconds"] = 900;
            data["recovery_token_ttl_seconds"] = options.refresh_token_ttl;
            data["refresh_token_ttl_seconds"] = options.refresh_token_ttl;
            data["deep_link_scheme"] = "zephyrix";
            data["site_url"] = "https://zephyrix.app";
            data["maintenance"] = nullptr;
            return ok(data);
        }
        if (p == "/api/auth/magic-link/request" && method_is("POST")) {
            auto b = body_of(req, {"email", "locale", "intent"});
            if (!b) return bad_body();
            std::string email = (*b)["email"];
            if (email.find('@') == std::string::npos) return fail_with(400, "invalid_email", "adresse invalide");
            if ((*b)["intent"] != "login") return fail_with(400, "invalid_intent", "intent inconnu");
            // Asking for a link also creates the account when the address is new, so sign-up and
            // login are one step here.
            User& user = ensure_user(email);
            std::string token = random_token("rt_");
            // Kept among the refresh tokens without a device, so the ordinary refresh route
            // redeems it from any fingerprint. The 900 seconds equal the magic_link_ttl_seconds
            // given by the config route.
            refresh_tokens[token] = {user.id, now() + 900, false};
            mails.push_back({email, "magic_link", (*b)["locale"], token, "zephyrix://auth/consume?refresh=" + token});
            return ok(ojson{{"sent", true}});
        }
        if (p == "/api/auth/password/login" && method_is("POST")) {
            auto b = body_of(req, {"email", "password", "device_fp"});
            if (!b) return bad_body();
            auto it = users.find((*b)["email"].get<std::string>());
            // An unknown address, an account without a password and a wrong password share one
            // answer, so the client can't tell them apart.
            if (it == users.end() || it->second.password.empty() || it->second.password != (*b)["password"])
                return fail_with(401, "invalid_credentials", "identifiants invalides");
            return ok(issue(it->second, (*b)["device_fp"], req, true));
        }
        if (p == "/api/auth/password/reset/request" && method_is("POST")) {
            auto b = body_of(req, {"email", "locale"});
            if (!b) return bad_body();
            std::string email = (*b)["email"];
            // Only a known address gets a mail, but the reply is the same either way; a test has
            // to look in the mailbox to see the difference.
            if (users.count(email)) {
                std::string token = random_token("pr_");
                mails.push_back(
                    {email, "password_reset", (*b)["locale"], token, "https://zephyrix.app/reset?token=" + token});
            }
            return ok(ojson{{"sent", true}});
        }
        if (p == "/api/auth/refresh" && method_is("POST")) {
            auto b = body_of(req, {"refresh_token", "device_fp"});
            if (!b) return bad_body();
            // A refresh spends the old token and returns a new one, without a recovery token.
            return redeem(refresh_tokens, (*b)["refresh_token"], (*b)["device_fp"], req, false,
                          "invalid_refresh_token");
        }
        if (p == "/api/auth/recovery" && method_is("POST")) {
            auto b = body_of(req, {"recovery_token", "device_fp"});
            if (!b) return bad_body();
            // Recovery does ask for a new recovery token, because redeeming spends the one just
            // used.
            return redeem(recovery_tokens, (*b)["recovery_token"], (*b)["device_fp"], req, true,
                          "invalid_recovery_token");
        }
        if (p.starts_with("/api/auth/oauth/") && method_is("GET")) {
            TestResponse r;
            r.content_type = "text/html; charset=utf-8";
            // The prefix is 16 characters long, so "/api/auth/oauth/google" shows "google".
            r.body = "<!doctype html><title>Connexion</title><p>Connexion avec " + p.substr(16) + "</p>";
            return r;
        }

        // Reading the sign-in methods needs only the bearer token; the other known paths need a
        // signature too.
        bool is_signed = p == "/api/auth/logout" || p == "/api/auth/password/set" || p.starts_with("/api/devices");
        bool known = is_signed || p == "/api/auth/methods";
        // Unknown paths are refused before a token is asked for. A public path with the wrong
        // method also lands here as 404, while a protected one gets 405 at the end, after its
        // checks.
        if (!known) return fail_with(404, "not_found", "route inconnue");

        auto who = bearer(req);
        if (auto* refusal = std::get_if<TestResponse>(&who)) return *refusal;
        // This reference points into devices. It stays good below because the routes that can add
        // a device have returned by now.
        Device& device = *std::get<Device*>(who);
        if (is_signed)
            if (auto refusal = check_signature(req, device)) return *refusal;
        // Users are not removed from the map and a device gets its user_id from an existing user,
        // so the lookup finds one.
        User& user = *user_by_id(device.user_id);
        device.last_heartbeat_at = now();

        if (p == "/api/auth/methods" && method_is("GET")) {
            ojson data = ojson::object();
            data["has_password"] = !user.password.empty();
            data["has_oauth_link"] = user.has_oauth_link;
            // Decided by parity: a creation time of 1700000000 is reported, 1700000001 is not. A
            // fixed clock makes the outcome predictable.
            if (user.created_at % 2 == 0) data["user_created_at"] = user.created_at;  // sometimes absent
            data["email_verified"] = true;
            return ok(data);
        }
        if (p == "/api/auth/logout" && method_is("POST")) {
            // Ends the session but leaves the device "active", unlike the two DELETE routes.
            end_session(device, false);
            return ok(ojson{{"logged_out", true}});
        }
        if (p == "/api/auth/password/set" && method_is("POST")) {
            auto b = ojson::parse(req.body, nullptr, false);
            if (!b.is_object() || !b.contains("new_password") || !b["new_password"].is_string()) return bad_body();
            std::string next = b["new_password"];
            // The current password is checked before the new one, so with both wrong the answer
            // concerns the current one.
            if (!user.password.empty()) {
                if (!b.contains("current_password") || !b["current_password"].is_string())
                    return fail_with(400, "current_password_required", "mot de passe actuel requis");
                if (b["current_password"] != user.password)
                    return fail_with(400, "invalid_current_password", "mot de passe actuel incorrect");
            }
            if (next.size() < 8) return fail_with(400, "password_too_short", "8 caractères au moins");
            // These are long enough to pass the length test, so they need one of their own.
            if (next == "password" || next == "12345678" || next == "azertyuiop")
                return fail_with(400, "password_too_common", "mot de passe trop courant");
            user.password = next;
            return ok(ojson{{"updated", true}});
        }
        if (p == "/api/devices" && method_is("GET")) {
            ojson list = ojson::array();
            for (const auto& d : devices) {
                if (d.user_id != user.id) continue;
                ojson e = ojson::object();
                e["id"] = d.id;
                e["fingerprint"] = d.fingerprint;
                e["platform"] = d.platform;
                if (d.hostname_hint) e["hostname_hint"] = *d.hostname_hint;  // absent otherwise
                e["first_seen_at"] = d.first_seen_at;
                e["last_heartbeat_at"] = d.last_heartbeat_at;
                e["current_jti"] = d.current_jti.empty() ? ojson(nullptr) : ojson(d.current_jti);
                e["status"] = d.status;
                // Unknown values show up in two ways: the version is an explicit null, while the
                // host name and country keys are left out.
                e["last_app_version"] = d.last_app_version ? ojson(*d.last_app_version) : ojson(nullptr);
                if (d.last_ip_country) e["last_ip_country"] = *d.last_ip_country;
                e["is_current"] = &d == &device;
                e["push_enabled"] = false;
                list.push_back(e);
            }
            return ok(ojson{{"devices", list}});
        }
        // Must stay ahead of the prefix route below, which would take "all" for a device id.
        if (p == "/api/devices/all" && method_is("DELETE")) {
            uint32_t count = 0;
            for (auto& d : devices)
                if (d.user_id == user.id && &d != &device && d.status == "active") {
                    end_session(d, true);
                    ++count;
                }
            return ok(ojson{{"revoked_count", count}});
        }
        if (p.starts_with("/api/devices/") && method_is("DELETE")) {
            // Cuts the 13 characters of the prefix, then decodes: "dev_%32" names dev_2.
            std::string id = percent_decode(p.substr(13));
            for (auto& d : devices)
                if (d.user_id == user.id && d.id == id) {
                    end_session(d, true);
                    return ok(ojson{{"revoked", true}});
                }
            return fail_with(404, "device_not_found", "appareil inconnu");
        }
        return fail_with(405, "method_not_allowed", req.method + " " + p);
    }

    // The armed failure for this request, if any.
    std::optional<FakeFailure> take_failure(const std::string& path) {
        // Entries are tried in the order they were armed and one request takes at most one, so a
        // "*" entry armed earlier goes before an exact path.
        for (auto it = armed.begin(); it != armed.end(); ++it) {
            if (it->path != "*" && it->path != path) continue;
            // Copied before the entry may be erased. Armed for two requests, left goes from 2 to 1
            // and the entry stays, then from 1 to 0 and it goes. A count of zero or less still
            // fails one request.
            FakeFailure f = it->failure;
            if (--it->left <= 0) armed.erase(it);
            return f;
        }
        return std::nullopt;
    }

    TestResponse handle(const TestRequest& req) {
        std::unique_lock guard(lock);
        // Answered before the armed failures are looked at, so reading the mailbox does not use
        // one up, even one armed for "*". The reply is a bare array without the usual envelope.
        if (req.path == "/_fake/mailbox") {
            ojson list = ojson::array();
            for (const auto& m : mails)
                list.push_back(
                    {{"to", m.to}, {"kind", m.kind}, {"locale", m.locale}, {"token", m.token}, {"link", m.link}});
            return json_answer(200, list);
        }
        auto failure = take_failure(req.path);
        if (!failure) return route(req);
        using K = FakeFailure::Kind;
        switch (failure->kind) {
        case K::Status: {
            // With a code the failure has the service's own error form; without one, only the
            // status is set.
            if (!failure->code.empty()) return fail_with(failure->status, failure->code, "panne simulée");
            TestResponse r;
            r.status = failure->status;
            return r;
        }
        case K::Html404: {
            TestResponse r;
            r.status = 404;
            r.content_type = "text/html";
            r.body =
                "<html><head><title>404 Not Found</title></head><body><center><h1>404 Not "
                "Found</h1></center><hr><center>nginx</center></body></html>";
            return r;
        }
        case K::Slow: {
            // The request takes full effect first; only the sending of its answer is slowed, in
            // pieces of 8 bytes.
            TestResponse r = route(req);
            r.chunk_size = 8;
            r.chunk_delay = std::chrono::milliseconds(failure->delay_ms);
            return r;
        }
        case K::Silent: {
            TestResponse r;
            // The request is not routed, so it changes no account state. The hour is meant to
            // outlast a client's own timeout.
            r.delay_before = std::chrono::hours(1);
            return r;
        }
        case K::Oversized: {
            std::string head = R"({"ok":true,"data":")", tail = R"("})";
            TestResponse r;
            r.content_type = "application/json";
            // Fills the body to exactly size bytes. The JSON around the filler takes 19 + 2 bytes,
            // so a size of 100 holds 79 letters, and size must be at least 21.
            r.body = head + std::string(failure->size - head.size() - tail.size(), 'x') + tail;
            return r;
        }
        case K::DuplicateKey: {
            TestResponse r = route(req);
            // Puts a null data in front of the real one, so the object has the key twice and the
            // answer depends on which a parser keeps. Bodies that are not objects stay as they
            // are.
            if (r.body.starts_with("{")) r.body = R"({"data":null,)" + r.body.substr(1);
            return r;
        }
        case K::Held: {
            ++held;
            held_changed.notify_all();
            // Waiting gives up the lock, so other requests, held() and release_held() go on
            // meanwhile. The request is routed only after the release and sees the state as it is
            // then.
            held_changed.wait(guard, [this] { return released; });
            --held;
            return route(req);
        }
        case K::Body: {
            TestResponse r;
            r.status = failure->status;
            r.content_type = "application/json";
            r.body = failure->body;
            return r;
        }
        case K::Redirect: {
            TestResponse r;
            r.status = 302;
            r.headers.emplace_back("Location", failure->location);
            return r;
        }
        }
        return route(req);
    }
};

FakeAccountServer::FakeAccountServer(FakeAccountOptions options) : m_impl(std::make_unique<Impl>()) {
    // Must run before the key pair and the random tokens are made; a negative result means
    // libsodium can't be used.
    if (sodium_init() < 0) throw std::runtime_error("libsodium");
    m_impl->options = std::move(options);
    crypto_sign_keypair(m_impl->pk, m_impl->sk);
    // Reads the port from the stored options, as the parameter has been moved from.
    m_server = std::make_unique<TestServer>(m_impl->options.port);
    // The handler keeps a plain pointer, so Impl must outlive the serving of requests; the
    // destructor stops the server before the members go.
    Impl* impl = m_impl.get();
    m_server->route("*", [impl](const TestRequest& req) { return impl->handle(req); });
}

FakeAccountServer::~FakeAccountServer() {
    // Comes before the stop, so that a request waiting as Held can finish instead of staying
    // blocked while the server shuts down.
    release_held();
    m_server->stop();
}

std::string FakeAccountServer::origin() const { return m_server->base_url(); }

std::string FakeAccountServer::public_key_hex() const { return hex(m_impl->pk, sizeof m_impl->pk); }

// For an existing user this replaces the password and the link flag but keeps the id, devices and
// tokens. An empty password leaves the account without one.
void FakeAccountServer::add_user(const std::string& email, const std::string& password, bool has_oauth_link) {
    std::lock_guard guard(m_impl->lock);
    User& u = m_impl->ensure_user(email);
    u.password = password;
    u.has_oauth_link = has_oauth_link;
}

// Adds a device with no session and no install secret, last seen an hour ago and first seen a day
// ago, for device lists and revocation. The user is created when missing.
void FakeAccountServer::add_device(const std::string& email, const std::string& fingerprint,
                                   const std::string& platform, std::optional<std::string> hostname_hint) {
    std::lock_guard guard(m_impl->lock);
    User& u = m_impl->ensure_user(email);
    Device d;
    d.id = fmt::format("dev_{}", m_impl->next_id++);
    d.user_id = u.id;
    d.fingerprint = fingerprint;
    d.platform = platform;
    d.hostname_hint = std::move(hostname_hint);
    d.first_seen_at = m_impl->now() - 86400;
    d.last_heartbeat_at = m_impl->now() - 3600;
    d.last_ip_country = "FR";
    m_impl->devices.push_back(d);
}

// Returns a copy, so the caller can read it without the lock while requests add more mails.
std::vector<FakeMail> FakeAccountServer::mailbox() const {
    std::lock_guard guard(m_impl->lock);
    return m_impl->mails;
}

void FakeAccountServer::release_held() {
    std::lock_guard guard(m_impl->lock);
    m_impl->released = true;
    m_impl->held_changed.notify_all();
}

// Lets a test wait until a request has really reached the held state before it acts or releases.
int FakeAccountServer::held() const {
    std::lock_guard guard(m_impl->lock);
    return m_impl->held;
}

// Applies the token and signature checks of route to a request that came in elsewhere, and gives
// the user's id or the refusal to send. It takes no armed failure and does not update the
// heartbeat.
std::variant<std::string, TestResponse> FakeAccountServer::authorize_signed(const TestRequest& req) {
    std::lock_guard guard(m_impl->lock);
    auto bearer = m_impl->bearer(req);
    if (auto* refused = std::get_if<TestResponse>(&bearer)) return std::move(*refused);
    Device* device = std::get<Device*>(bearer);
    if (auto refused = m_impl->check_signature(req, *device)) return std::move(*refused);
    return device->user_id;
}

// Adds to the end of the queue, so several failures for one path are used up in the order they
// were armed.
void FakeAccountServer::fail(const std::string& path, FakeFailure failure, int times) {
    std::lock_guard guard(m_impl->lock);
    m_impl->armed.push_back({path, std::move(failure), times});
}

}  // namespace zx::test
