// The login in memory and in the credential store: the access token's check, its expiry, the
// session slot, and the store's entries on the memory store, failing where a locked keyring
// would.

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "auth/auth_client_fixture.h"
#include "auth/auth_service.h"
#include "auth/keyring.h"
#include "auth/test_tokens.h"
#include "credentials/memory_credential_store.h"

namespace zx {
namespace {

using test::b64url;
using test::TestTokenKey;

// Flattens a result to one string, so a single comparison covers both success and the exact error
// text. error() is read only when the result is false.
std::string outcome(const AuthResult<void>& r) { return r ? "ok" : auth_error_message(r.error()); }

TEST(JwtVerify, RefusesEveryTokenButOneSignedWithTheKey) {
    // `other` signs the very same input in one case, so the refusal there can come from nothing
    // but the key.
    TestTokenKey key, other;
    const std::string h = b64url(R"({"alg":"EdDSA","typ":"JWT"})");
    const std::string p = b64url(R"({"sub":"usr_1","exp":1700000900})");
    // The signature covers the two encoded texts joined by a dot, not the JSON behind them.
    // Swapping either segment afterwards makes it stale, which the changed-payload case relies on.
    const std::string sig = b64url(key.signature(h, p));
    // 16 bytes leave one over after five groups of three, so standard base64 ends in two "="
    // signs. The text would decode with padding allowed; the case shows that the padding itself is
    // refused.
    const std::string padded_header = b64url(R"({"alg":"EdDSA"} )") + "==";  // 16 bytes, padded
    struct Case {
        std::string name;
        std::string token;
        std::string expected;  // "ok" or the start of the error text
    };
    // The expected texts also fix the order of the checks. The padded and non-JSON headers carry a
    // signature made for `h`, yet the header error is the one reported, so the header is judged
    // before the signature. The HS256 token is properly signed with the key, so its algorithm
    // alone gets it refused. An expired token passes, because jwt_verify leaves `exp` to its
    // callers.
    const std::vector<Case> cases = {
        {"valid", h + "." + p + "." + sig, "ok"},
        {"expired but well signed", key.token_with_payload(R"({"exp":1})"), "ok"},
        {"two segments", h + "." + p,
         "invalid_response: réponse serveur invalide : jwt: format invalide (attendu 3 segments)"},
        {"four segments", h + "." + p + "." + sig + ".x",
         "invalid_response: réponse serveur invalide : jwt: format invalide"},
        {"HS256", key.token(R"({"alg":"HS256","typ":"JWT"})", R"({"exp":1})"),
         "invalid_response: réponse serveur invalide : jwt: alg attendu EdDSA, reçu HS256"},
        {"alg missing", key.token(R"({"typ":"JWT"})", "{}"),
         "invalid_response: réponse serveur invalide : jwt: alg attendu EdDSA, reçu "},
        {"padded header", padded_header + "." + p + "." + sig,
         "invalid_response: réponse serveur invalide : jwt header b64: "},
        {"header not JSON", b64url("alg=EdDSA") + "." + p + "." + sig,
         "invalid_response: réponse serveur invalide : jwt header json: "},
        {"63-byte signature", h + "." + p + "." + b64url(key.signature(h, p).substr(0, 63)),
         "invalid_response: réponse serveur invalide : jwt sig: taille 63 (attendu 64)"},
        {"another key's signature", h + "." + p + "." + b64url(other.signature(h, p)),
         "invalid_response: réponse serveur invalide : jwt: signature invalide ("},
        {"payload changed after signing", h + "." + b64url(R"({"sub":"usr_2","exp":1700000900})") + "." + sig,
         "invalid_response: réponse serveur invalide : jwt: signature invalide ("},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string got = outcome(jwt_verify(c.token, key.public_hex()));
        // Failures are compared by their start only, since several messages go on with detail
        // after the fixed part. "ok" is matched whole.
        if (c.expected == "ok")
            EXPECT_EQ(got, "ok");
        else
            EXPECT_TRUE(got.starts_with(c.expected)) << got;
    }
}

TEST(JwtVerify, AMalformedKeyIsAnInternalFault) {
    TestTokenKey key;
    std::string token = key.token_with_payload("{}");
    // 62 of the 64 digits are still valid hex but decode to 31 bytes, so the size check answers. A
    // bad key is reported as internal, unlike a bad token, which is an invalid response.
    EXPECT_EQ(outcome(jwt_verify(token, key.public_hex().substr(0, 62))),
              "internal: interne : pubkey: taille 31 (attendu 32)");
    // Here the length is right, but 'g' is no hex digit, so decoding fails before any size can be
    // checked.
    EXPECT_TRUE(outcome(jwt_verify(token, std::string(64, 'g'))).starts_with("internal: interne : pubkey hex: "));
}

TEST(JwtExp, OnlyANonNegativeWholeNumberCounts) {
    TestTokenKey key;
    struct Case {
        std::string payload;
        std::optional<uint64_t> exp;
    };
    // 18446744073709551616 is 2^64, one more than uint64_t holds, and must give nothing rather
    // than wrap to 0. A real 0 is a value of its own, distinct from a missing claim. The last
    // payload is valid JSON but an array, so it has no claim to look up.
    const std::vector<Case> cases = {
        {R"({"exp":1700000000})", 1700000000},
        {R"({"exp":0})", 0},
        {R"({"sub":"x"})", std::nullopt},
        {R"({"exp":1.5})", std::nullopt},
        {R"({"exp":-3})", std::nullopt},
        {R"({"exp":"123"})", std::nullopt},
        {R"({"exp":18446744073709551616})", std::nullopt},
        {R"([1700000000])", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload);
        EXPECT_EQ(jwt_exp(key.token_with_payload(c.payload)), c.exp);
    }
    EXPECT_EQ(jwt_exp("a.b"), std::nullopt);
}

// A service over a memory store, with the token key of the test and a manual clock.
struct ServiceFixture {
    // Declaration order matters: the service's initializer reads the key and takes pointers to the
    // client and the store, so all three must be built first. Members go in reverse order, so the
    // service is destroyed before what it points to.
    TestTokenKey key;
    test::AuthClientFixture client{std::string("http://127.0.0.1:9")};
    MemoryCredentialStore store;
    AuthService service{[this] {
        AuthServiceOptions o;
        o.credentials = &store;
        o.client = client.client.get();
        o.token_pubkey_hex = key.public_hex();
        return o;
    }()};
    // Tasks still running use the service: they end before it goes.
    ~ServiceFixture() { client.runtime->stop_and_join(); }

    // Signs with the fixture's own key, the one the service was given, so the token passes
    // verification whatever the payload. Only the claims and the recovery token vary between
    // tests; a test changes the other fields on the returned value.
    IssuedSession issued(std::string payload, std::optional<std::string> recovery = std::nullopt) {
        IssuedSession s;
        s.access_token = key.token_with_payload(payload);
        s.refresh_token = "rt-new";
        s.install_secret = "secret-new";
        s.user = {"usr_1", "a@b.test", "fr"};
        s.recovery_token = std::move(recovery);
        return s;
    }
};

TEST(SetSession, ExpiryIsTheClaimOrSevenDaysFromTheInstallingTime) {
    ServiceFixture f;
    // The manual clock stands still during the test, so the fallback can be compared exactly. It
    // counts milliseconds while `exp` is in seconds, hence the division; 604800 is 7 * 24 * 3600.
    const uint64_t now = f.client.clock->now_unix_ms() / 1000;
    const uint64_t fallback = now + 604800;
    struct Case {
        std::string payload;
        uint64_t expires_at;
    };
    const std::vector<Case> cases = {
        {R"({"sub":"usr_1"})", fallback},
        {R"({"exp":1.5})", fallback},
        {R"({"exp":-3})", fallback},
        {R"({"exp":"123"})", fallback},
        {R"({"exp":18446744073709551616})", fallback},
        {R"({"exp":1700000000})", 1700000000},
        {R"({"exp":5})", 5},  // long past: installed all the same
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload);
        // All rows share one service, so from the second row on each install also replaces the
        // session of the row before.
        ASSERT_EQ(outcome(set_session(f.service, f.issued(c.payload), "fp-1")), "ok");
        auto s = auth_session_snapshot(f.service);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->expires_at, c.expires_at);
        EXPECT_EQ(s->device_fp, "fp-1");
        EXPECT_EQ(s->user.email, "a@b.test");
        EXPECT_EQ(s->install_secret, "secret-new");
    }
}

TEST(SetSession, ARefusedTokenLeavesTheSlotAndACopyOutlivesItsReplacement) {
    ServiceFixture f;
    ASSERT_EQ(outcome(set_session(f.service, f.issued(R"({"exp":100})"), "fp-1")), "ok");
    // Kept through the refusal, the replacement and the clear below, to show that a snapshot does
    // not follow the slot.
    auto first = auth_session_snapshot(f.service);

    IssuedSession forged = f.issued(R"({"exp":200})");
    // A fresh key pair signs the same claims, so the token is well formed and fails on its
    // signature alone. The slot must still show 100, not 200.
    forged.access_token = TestTokenKey().token_with_payload(R"({"exp":200})");
    EXPECT_NE(outcome(set_session(f.service, forged, "fp-2")), "ok");
    EXPECT_EQ(auth_session_snapshot(f.service)->expires_at, 100u);

    ASSERT_EQ(outcome(set_session(f.service, f.issued(R"({"exp":300})"), "fp-3")), "ok");
    EXPECT_EQ(auth_session_snapshot(f.service)->expires_at, 300u);
    EXPECT_EQ(first->expires_at, 100u);
    EXPECT_EQ(first->device_fp, "fp-1");

    auth_session_clear(f.service);
    EXPECT_FALSE(auth_session_snapshot(f.service));
    EXPECT_EQ(first->expires_at, 100u);
}

// The memory store, recording the order of writes and refusing the writes of one entry.
class OrderedStore final : public CredentialStore {
public:
    // Public so that tests can seed and inspect entries directly, without touching the log or
    // meeting a refusal.
    MemoryCredentialStore inner;
    std::vector<std::string> written;
    std::string refused_entry;
    std::string refused_removal;

    Result<void> open(std::string_view e) override { return inner.open(e); }
    Result<std::optional<std::string>> read(std::string_view e) override { return inner.read(e); }
    Result<bool> remove(std::string_view e) override {
        if (e == refused_removal) return make_error("suppression refusée");
        return inner.remove(e);
    }
    Result<void> write(std::string_view e, std::string_view v) override {
        // The refusal comes before the log and the inner store, so `written` lists only writes
        // that were passed on, and a refused entry keeps its old value.
        if (e == refused_entry) return make_error("le trousseau est verrouillé");
        written.emplace_back(e);
        return inner.write(e, v);
    }
};

TEST(PersistSession, WritesInOrderAndStopsAtTheFirstFailure) {
    ServiceFixture f;
    // Declared before the service that keeps a pointer to it, so it outlives that service. The
    // client and key are borrowed from the fixture.
    OrderedStore store;
    AuthServiceOptions o;
    o.credentials = &store;
    o.client = f.client.client.get();
    o.token_pubkey_hex = f.key.public_hex();
    AuthService service(o);
    store.inner.set_entry("auth_refresh_token", "rt-old");
    store.inner.set_entry("auth_recovery_token", "rc-old");
    store.inner.set_entry("auth_install_secret", "secret-old");

    ASSERT_EQ(outcome(auth_persist_session(service, f.issued("{}", "rc-new"))), "ok");
    EXPECT_EQ(store.written,
              (std::vector<std::string>{"auth_refresh_token", "auth_recovery_token", "auth_install_secret"}));
    EXPECT_EQ(store.inner.entry("auth_recovery_token"), "rc-new");

    // Without a recovery token the older one stays.
    store.written.clear();
    IssuedSession plain = f.issued("{}");
    plain.refresh_token = "rt-2";
    ASSERT_EQ(outcome(auth_persist_session(service, plain)), "ok");
    EXPECT_EQ(store.written, (std::vector<std::string>{"auth_refresh_token", "auth_install_secret"}));
    EXPECT_EQ(store.inner.entry("auth_recovery_token"), "rc-new");

    // Refused at the recovery token: the refresh token is new, the install secret still old.
    store.inner.set_entry("auth_install_secret", "secret-old");
    store.refused_entry = "auth_recovery_token";
    IssuedSession next = f.issued("{}", "rc-3");
    next.refresh_token = "rt-3";
    next.install_secret = "secret-3";
    // Nothing is rolled back: the write made before the failure stays, and the one after it is
    // never tried. The store is left with rt-3 beside rc-new and secret-old.
    EXPECT_EQ(outcome(auth_persist_session(service, next)), "keyring: keyring : le trousseau est verrouillé");
    EXPECT_EQ(store.inner.entry("auth_refresh_token"), "rt-3");
    EXPECT_EQ(store.inner.entry("auth_recovery_token"), "rc-new");
    EXPECT_EQ(store.inner.entry("auth_install_secret"), "secret-old");

    // Refused at the first write: nothing written.
    store.refused_entry = "auth_refresh_token";
    next.refresh_token = "rt-4";
    EXPECT_FALSE(auth_persist_session(service, next));
    EXPECT_EQ(store.inner.entry("auth_refresh_token"), "rt-3");
    EXPECT_EQ(store.inner.entry("auth_install_secret"), "secret-old");
}

TEST(Keyring, MissingEntriesAreNoErrorAndClearAlwaysSucceeds) {
    ServiceFixture f;
    // The star opens the result and leaves the optional, so a missing entry is a success that
    // holds nothing. Deleting one is a success too.
    EXPECT_EQ(*auth_keyring_get(f.store, "auth_refresh_token"), std::nullopt);
    EXPECT_TRUE(auth_keyring_delete(f.store, "auth_refresh_token"));
    // The bytes 0xff and 0xfe never occur in UTF-8. Reading such an entry gives a keyring error
    // instead of handing the bytes on.
    f.store.set_entry("odd", std::string("\xff\xfe", 2));
    EXPECT_EQ(auth_error_code(auth_keyring_get(f.store, "odd").error()), "keyring");

    for (auto e : {"auth_refresh_token", "auth_recovery_token", "auth_install_secret", "auth_device_fp"})
        f.store.set_entry(e, "v");
    // A store that refuses everything: the clear still succeeds and nothing goes.
    f.store.fail_remove("service absent");
    f.store.fail_read("service absent");
    f.store.fail_write("service absent");
    auth_keyring_clear(f.service);
    // entry() looks at the stored value directly and still answers while reads are set to fail;
    // the next line goes through read() and gets the error.
    EXPECT_EQ(f.store.entry("auth_refresh_token"), "v");
    EXPECT_EQ(auth_keyring_get(f.store, "auth_refresh_token").error(), AuthError::keyring("service absent"));
    // Only removal works again; reads and writes still fail. The clear therefore has to manage
    // without reading an entry first or overwriting it.
    f.store.fail_remove(std::nullopt);
    auth_keyring_clear(f.service);
    for (auto e : {"auth_refresh_token", "auth_recovery_token", "auth_install_secret"})
        EXPECT_FALSE(f.store.entry(e)) << e;
    // The fingerprint belongs to the device rather than to the session, so clearing the session
    // must leave it.
    EXPECT_EQ(f.store.entry("auth_device_fp"), "v");

    // One entry refused: the others still go.
    OrderedStore one;
    AuthServiceOptions o;
    o.credentials = &one;
    o.client = f.client.client.get();
    o.token_pubkey_hex = f.key.public_hex();
    AuthService service(o);
    for (auto e : {"auth_refresh_token", "auth_recovery_token", "auth_install_secret"}) one.inner.set_entry(e, "v");
    // Unlike auth_persist_session, which stops at its first failure, the clear carries on past a
    // refused entry.
    one.refused_removal = "auth_refresh_token";
    auth_keyring_clear(service);
    EXPECT_EQ(one.inner.entry("auth_refresh_token"), "v");
    EXPECT_FALSE(one.inner.entry("auth_recovery_token"));
    EXPECT_FALSE(one.inner.entry("auth_install_secret"));
}

TEST(DeviceFingerprint, MadeOnceStoredBeforeUseAndKeptAsStored) {
    {
        ServiceFixture f;
        auto fp = auth_device_fingerprint(f.service);
        ASSERT_TRUE(fp);
        // 64 lowercase hex digits, the text of 32 bytes.
        EXPECT_EQ(fp->size(), 64u);
        EXPECT_EQ(fp->find_first_not_of("0123456789abcdef"), std::string::npos) << *fp;
        EXPECT_EQ(f.store.entry("auth_device_fp"), *fp);
        // The second call must return the stored value; a newly made one would differ and raise
        // the write count to 2.
        EXPECT_EQ(*auth_device_fingerprint(f.service), *fp);
        EXPECT_EQ(f.store.writes(), 1);
    }
    {
        ServiceFixture f;
        // A stored value is returned as it is, with no check of its length or alphabet, so an
        // existing device keeps its identity.
        f.store.set_entry("auth_device_fp", "Not Hex At All");
        EXPECT_EQ(*auth_device_fingerprint(f.service), "Not Hex At All");
    }
    {
        // A store that cannot write: the new value is not used.
        ServiceFixture f;
        f.store.fail_write("verrouillé");
        EXPECT_EQ(auth_device_fingerprint(f.service).error(), AuthError::keyring("verrouillé"));
        f.store.fail_write(std::nullopt);
        // Writes work again at this point, so the count of 0 shows that a failed read does not
        // lead to a new fingerprint being made and stored over one that could not be read. The
        // refused write above is not counted either.
        f.store.fail_read("illisible");
        EXPECT_EQ(auth_device_fingerprint(f.service).error(), AuthError::keyring("illisible"));
        EXPECT_EQ(f.store.writes(), 0);
    }
}

TEST(DeviceFingerprint, ThirtyTwoThreadsAskingAtOnceGetOneValue) {
    ServiceFixture f;
    // Sized before the threads start, so each thread fills its own element without a lock and
    // nothing reallocates. The values are read only after the joins.
    std::vector<std::string> got(32);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (size_t i = 0; i < got.size(); ++i)
        threads.emplace_back([&, i] {
            // Each thread waits here until all 32 have arrived, so the calls really overlap.
            // Without the wait the first could store its value before the last had started, and
            // the race would go untested.
            ++ready;
            while (ready.load() < 32) std::this_thread::yield();
            got[i] = *auth_device_fingerprint(f.service);
        });
    for (auto& t : threads) t.join();
    // The set drops duplicates, so size 1 means 32 equal answers. The single write rules out
    // threads that each stored a value and then agreed on the last.
    EXPECT_EQ(std::set<std::string>(got.begin(), got.end()).size(), 1u);
    EXPECT_EQ(f.store.writes(), 1);
}

}  // namespace
}  // namespace zx
