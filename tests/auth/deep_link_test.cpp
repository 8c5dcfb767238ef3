// Sign-in links as the desktop hands them over: how a link is read (path, query, decoding),
// what the pages are told (never the query), and when a link is acted on at once or held until
// the user answers.

#include <gtest/gtest.h>

#include "auth/account_fixture.h"
#include "auth/deep_link/sign_in_link.h"
#include "auth/session_issue.h"

namespace zx {
namespace {

using namespace std::chrono_literals;
using test::AccountFixture;
using test::Events;
using test::kEmail;

// The requests that redeem a token, as (path, token).
std::vector<std::pair<std::string, std::string>> redeemed(AccountFixture& f) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& r : f.server.requests()) {
        if (r.path != "/api/auth/refresh" && r.path != "/api/auth/recovery") continue;
        auto body = parse_json(r.body);
        if (!body) continue;
        out.emplace_back(r.path, (*body)[r.path == "/api/auth/refresh" ? "refresh_token" : "recovery_token"]);
    }
    return out;
}

bool has_event(AccountFixture& f, const std::string& name) {
    for (const auto& [e, _] : f.seen_events())
        if (e == name) return true;
    return false;
}

// A token the fake accepts, mailed without the program asking (so nothing is pending here).
std::string mailed_token(AccountFixture& f, const std::string& email = kEmail) {
    AuthCall call;
    call.method = "POST";
    call.path = "/api/auth/magic-link/request";
    call.body = json{{"email", email}, {"locale", "fr"}, {"intent", "login"}};
    EXPECT_TRUE(f.client.call(call));
    return f.server.mailbox().back().token;
}

TEST(SignInLinkReading, EachLinkStartsItsSignInOrIsLogged) {
    struct Case {
        std::string link;
        std::string path;   // the route the sign-in calls; "" when none starts
        std::string value;  // the token it sends, or the logged link
    };
    const std::vector<Case> cases = {
        {"zephyrix://auth/consume?refresh=abc", "/api/auth/refresh", "abc"},
        {"zephyrix://auth/consume/?refresh=abc", "/api/auth/refresh", "abc"},
        {"zephyrix://AUTH/Consume//?refresh=abc", "/api/auth/refresh", "abc"},
        {"ZEPHYRIX://auth/consume?refresh=abc", "/api/auth/refresh", "abc"},
        {"zephyrix://auth/consume?refresh=a%2Bb+c%2fd", "/api/auth/refresh", "a+b+c/d"},
        {"zephyrix://auth/consume?refresh=one&refresh=two", "/api/auth/refresh", "two"},
        {"zephyrix://auth/consume?flag&&refresh=x=y", "/api/auth/refresh", "x=y"},
        {"zephyrix://auth/consume?refresh=", "/api/auth/refresh", ""},
        {"zephyrix://auth/recovery?token=rc1&refresh=no", "/api/auth/recovery", "rc1"},
        {"zephyrix://auth/consume?Refresh=abc", "", "zephyrix://auth/consume"},
        {"zephyrix://auth/consume?refresh=%FF", "", "zephyrix://auth/consume"},
        {"zephyrix://auth/consume?refresh=ok&refresh=%C3", "", "zephyrix://auth/consume"},
        {"zephyrix://auth/recovery?refresh=abc", "", "zephyrix://auth/recovery"},
        {"zephyrix://auth/other?refresh=abc", "", "zephyrix://auth/other"},
        {"zephyrix:auth/consume?refresh=abc", "", "zephyrix:auth/consume"},
        {"https://auth/consume?refresh=abc", "", "https://auth/consume"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        AccountFixture f;
        auth_sign_in_started(*f.service, kEmail);
        auto outcome = auth_deep_link_handle(*f.service, {c.link});
        if (c.path.empty()) {
            EXPECT_EQ(outcome, std::vector{LinkOutcome::Unrecognised});
            EXPECT_EQ(f.seen_lines(), std::vector<std::string>{"[auth] deep link non reconnu : " + c.value});
            EXPECT_TRUE(redeemed(f).empty());
            auto received = f.seen_events();
            ASSERT_EQ(received.size(), 1u);
            EXPECT_EQ(received[0], (test::Event{"auth-deep-link-received", json(c.value).dump()}));
            continue;
        }
        // A recovery link is asked about even while a magic link is awaited.
        bool recovery = c.path == "/api/auth/recovery";
        EXPECT_EQ(outcome, std::vector{recovery ? LinkOutcome::Held : LinkOutcome::Started});
        if (recovery) auth_deep_link_answer(*f.service, true);
        ASSERT_TRUE(f.eventually([&] { return has_event(f, "auth-deep-link-error"); }));
        EXPECT_EQ(redeemed(f), (std::vector<std::pair<std::string, std::string>>{{c.path, c.value}}));
        auto events = f.seen_events();
        ASSERT_GE(events.size(), 1u);
        EXPECT_EQ(events[0].first, "auth-deep-link-received");
        EXPECT_EQ(events[0].second.find('?'), std::string::npos);
        EXPECT_TRUE(json(c.link.substr(0, c.link.find('?'))).dump().size() == events[0].second.size());
    }
}

// A bad percent escape never gets this far: the URI parser refuses the link.
TEST(SignInLinkReading, WhatTheParserRefusesIsDropped) {
    AccountFixture f;
    auth_sign_in_started(*f.service, kEmail);
    EXPECT_EQ(auth_deep_link_handle(*f.service,
                                    {"zephyrix://auth/consume?refresh=a b", "not a url",
                                     "zephyrix://auth/consume?refresh=a%2", "zephyrix://auth/consume?refresh=%zz1"}),
              std::vector<LinkOutcome>(4, LinkOutcome::Dropped));
    EXPECT_TRUE(f.seen_events().empty());
    EXPECT_TRUE(f.seen_lines().empty());
    // Read on its own, a bad escape stays as written.
    EXPECT_EQ(deep_link_query("zephyrix://x?a=%zz1&b=c%2&d=%41"),
              (std::map<std::string, std::string>{{"a", "%zz1"}, {"b", "c%2"}, {"d", "A"}}));
}

TEST(SignInLinkGate, WithoutAPendingSignInTheLinkWaitsForTheUser) {
    AccountFixture f;
    std::string token = mailed_token(f);
    const std::string link = "zephyrix://auth/consume?refresh=" + token;
    EXPECT_EQ(auth_deep_link_handle(*f.service, {link}), std::vector{LinkOutcome::Held});
    EXPECT_EQ(f.seen_events(),
              (Events{{"auth-deep-link-received", R"("zephyrix://auth/consume")"},
                      {"auth-deep-link-confirm", R"({"question":1,"kind":"consume","email":null,"account":null})"}}));
    for (const auto& [_, payload] : f.seen_events()) EXPECT_EQ(payload.find(token), std::string::npos);

    // Refused: forgotten for good.
    ASSERT_TRUE(f.invoke("auth_deep_link_answer", R"({"accept":false})").ok);
    ASSERT_TRUE(f.invoke("auth_deep_link_answer", R"({"accept":true})").ok);
    EXPECT_TRUE(redeemed(f).empty());

    // Asked again and accepted: the sign-in goes ahead.
    auth_deep_link_handle(*f.service, {link});
    ASSERT_TRUE(f.invoke("auth_deep_link_answer", R"({"accept":true})").ok);
    ASSERT_TRUE(f.eventually([&] { return auth_session_snapshot(*f.service).has_value(); }));
    EXPECT_EQ(redeemed(f).size(), 1u);
    ASSERT_TRUE(f.eventually([&] { return has_event(f, "auth-state-changed"); }));
    EXPECT_EQ(f.seen_events().back(), (test::Event{"auth-state-changed", R"("logged_in")"}));
}

// Only the account that was asked for signs in unasked: a magic link asked for one address
// (less than 30 minutes ago, nobody signed in) is taken at once when it signs in that address;
// the link of another account, or one brought back by the browser sign-in (no address asked
// for), is exchanged but installed only once the user accepts the account named in the
// question; a recovery link, or a link past the 30 minutes, is asked about before its token is
// spent.
TEST(SignInLinkGate, OnlyTheAccountAskedForSignsInUnasked) {
    const std::string other = "bea@zephyrix.test";
    struct Case {
        std::string name;
        std::string start;  // the command that starts the sign-in
        std::chrono::minutes later;
        std::string link;     // "consume" or "recovery"
        std::string account;  // whose token the link carries
        bool at_once;
        std::string asked;  // the question, when the user is asked
        size_t spent;       // tokens redeemed before the answer
    };
    const std::string magic = R"(auth_request_magic_link {"email":"ana@zephyrix.test"})";
    const std::string browser = R"(auth_open_oauth_url {"provider":"google"})";
    const std::vector<Case> cases = {
        {"the address asked for", magic, 29min, "consume", kEmail, true, "", 1},
        {"another account", magic, 0min, "consume", other, false,
         R"({"question":1,"kind":"consume","email":null,"account":"bea@zephyrix.test"})", 1},
        {"the browser sign-in", browser, 0min, "consume", kEmail, false,
         R"({"question":1,"kind":"consume","email":null,"account":"ana@zephyrix.test"})", 1},
        {"too long ago", magic, 30min, "consume", kEmail, false,
         R"({"question":1,"kind":"consume","email":null,"account":null})", 0},
        {"a recovery link", magic, 0min, "recovery", kEmail, false,
         R"({"question":1,"kind":"recovery","email":null,"account":null})", 0},
    };
    for (const auto& c : cases) {
        for (bool accept : {false, true}) {
            SCOPED_TRACE(c.name + (accept ? ", accepted" : ", refused"));
            AccountFixture f;
            auto space = c.start.find(' ');
            ASSERT_TRUE(f.invoke(c.start.substr(0, space), c.start.substr(space + 1)).ok);
            std::string token;
            if (c.link == "recovery") {
                // A recovery token of the account, as a password sign-in leaves it.
                AuthCall call;
                call.method = "POST";
                call.path = "/api/auth/password/login";
                call.body = json{{"email", kEmail}, {"password", test::kPassword}, {"device_fp", std::string(64, 'c')}};
                auto answer = f.client.call(call);
                ASSERT_TRUE(answer);
                token = *auth_read_session_response(*answer)->recovery_token;
            } else {
                token = mailed_token(f, c.account);
            }
            f.client.clock->advance(c.later);
            f.forget_events();
            auto outcome = auth_deep_link_handle(*f.service, {"zephyrix://auth/" + c.link + "?" +
                                                              (c.link == "recovery" ? "token=" : "refresh=") + token});
            if (c.at_once) {
                EXPECT_EQ(outcome, std::vector{LinkOutcome::Started});
                ASSERT_TRUE(f.eventually([&] { return has_event(f, "auth-state-changed"); }));
                EXPECT_EQ(f.seen_events().back(), (test::Event{"auth-state-changed", R"("logged_in")"}));
                EXPECT_EQ(auth_session_snapshot(*f.service)->user.email, c.account);
                // One sign-in started here lets one link in, not the one after it.
                EXPECT_EQ(auth_deep_link_handle(*f.service, {"zephyrix://auth/consume?refresh=again"}),
                          std::vector{LinkOutcome::Held});
                EXPECT_EQ(redeemed(f).size(), 1u);
                break;
            }
            ASSERT_TRUE(f.eventually([&] { return has_event(f, "auth-deep-link-confirm"); }));
            auto events = f.seen_events();
            EXPECT_EQ(events.back(), (test::Event{"auth-deep-link-confirm", c.asked}));
            EXPECT_EQ(redeemed(f).size(), c.spent);
            EXPECT_FALSE(auth_session_snapshot(*f.service));
            EXPECT_FALSE(f.store.entry("auth_refresh_token"));

            auth_deep_link_answer(*f.service, accept);
            if (!accept) {
                // Refused: nothing signs in and nothing more is spent.
                auth_deep_link_answer(*f.service, true);
                EXPECT_EQ(redeemed(f).size(), c.spent);
                EXPECT_FALSE(auth_session_snapshot(*f.service));
                EXPECT_FALSE(f.store.entry("auth_refresh_token"));
                continue;
            }
            ASSERT_TRUE(f.eventually([&] { return auth_session_snapshot(*f.service).has_value(); }));
            EXPECT_EQ(auth_session_snapshot(*f.service)->user.email, c.account);
            EXPECT_TRUE(f.store.entry("auth_refresh_token"));
            EXPECT_EQ(redeemed(f).size(), 1u);
            ASSERT_TRUE(f.eventually([&] { return has_event(f, "auth-state-changed"); }));
            EXPECT_EQ(f.seen_events().back(), (test::Event{"auth-state-changed", R"("logged_in")"}));
        }
    }
}

// Another account's link that arrives while a sign-in of this computer waits is exchanged before
// the user is asked. Refused, left unanswered until its question expires, or replaced by the
// user's own link, it leaves nothing behind: the session it issued is ended at the server, and
// the sign-in still waits for the user's own link, which then signs in unasked.
TEST(SignInLinkGate, AnotherAccountsLinkNotTakenLeavesNoSessionAndKeepsTheSignIn) {
    for (const std::string how : {"refused", "expired", "own link first"}) {
        SCOPED_TRACE(how);
        AccountFixture f;
        ASSERT_TRUE(f.invoke("auth_request_magic_link", R"({"email":"ana@zephyrix.test"})").ok);
        const std::string own = f.server.mailbox().back().token;
        const std::string foreign = mailed_token(f, "bea@zephyrix.test");
        EXPECT_EQ(auth_deep_link_handle(*f.service, {"zephyrix://auth/consume?refresh=" + foreign}),
                  std::vector{LinkOutcome::Started});
        ASSERT_TRUE(f.eventually([&] { return has_event(f, "auth-deep-link-confirm"); }));
        std::string access;
        {
            auto& gate = f.service->link_gate();
            std::lock_guard guard(gate.lock);
            ASSERT_TRUE(gate.held && gate.held->issued);
            access = gate.held->issued->access_token;
        }
        // The status the server gives the issued session's token, asked through a client of its
        // own, whose clock the held link's expiry does not sleep on.
        test::AuthClientFixture probe(f.server.origin());
        auto server_status = [&] {
            AuthSession issued;
            issued.access_token = access;
            auto answer = probe.call(auth_methods_call(issued));
            return answer ? answer->status : 0;
        };
        EXPECT_EQ(server_status(), 200);
        if (how == "refused") {
            auth_deep_link_answer(*f.service, false);
        } else if (how == "expired") {
            ASSERT_TRUE(f.eventually([&] { return f.client.clock->sleepers() > 0; }));
            f.client.clock->advance(kHeldLinkLifetime);
        }
        // Refused or expired, the session ends then, whether the user's own link ever comes or not.
        if (how != "own link first") {
            ASSERT_TRUE(f.eventually([&] { return server_status() == 401; })) << "the issued session is still alive";
        }
        f.forget_events();
        EXPECT_EQ(auth_deep_link_handle(*f.service, {"zephyrix://auth/consume?refresh=" + own}),
                  std::vector{LinkOutcome::Started});
        ASSERT_TRUE(f.eventually([&] { return auth_session_snapshot(*f.service).has_value(); }));
        EXPECT_EQ(auth_session_snapshot(*f.service)->user.email, kEmail);
        EXPECT_FALSE(has_event(f, "auth-deep-link-confirm"));
        ASSERT_TRUE(f.eventually([&] { return server_status() == 401; }));
        // A late yes to the question signs the other account in no more.
        auth_deep_link_answer(*f.service, true);
        EXPECT_EQ(auth_session_snapshot(*f.service)->user.email, kEmail);
    }
}

// The status the account server gives an access token, asked through a client of its own,
// whose clock the held links' expiry does not sleep on.
int server_status(AccountFixture& f, const std::string& access) {
    test::AuthClientFixture probe(f.server.origin());
    AuthSession issued;
    issued.access_token = access;
    auto answer = probe.call(auth_methods_call(issued));
    return answer ? answer->status : 0;
}

// The access token of the held link's session, once it has been exchanged and asked about.
std::string held_access(AccountFixture& f) {
    auto& gate = f.service->link_gate();
    std::lock_guard guard(gate.lock);
    return gate.held && gate.held->issued ? gate.held->issued->access_token : std::string();
}

// The user leaves the question about another account's link open past its lifetime: its session
// is ended at the server, and a yes given after that is told the link has expired, instead of
// closing the dialog on nothing.
TEST(SignInLinkGate, ALateYesToAnotherAccountsLinkIsToldItExpired) {
    AccountFixture f;
    ASSERT_TRUE(f.invoke("auth_request_magic_link", R"({"email":"ana@zephyrix.test"})").ok);
    const std::string foreign = mailed_token(f, "bea@zephyrix.test");
    EXPECT_EQ(auth_deep_link_handle(*f.service, {"zephyrix://auth/consume?refresh=" + foreign}),
              std::vector{LinkOutcome::Started});
    ASSERT_TRUE(f.eventually([&] { return has_event(f, "auth-deep-link-confirm"); }));
    const std::string access = held_access(f);
    ASSERT_FALSE(access.empty());
    ASSERT_TRUE(f.eventually([&] { return f.client.clock->sleepers() > 0; }));
    f.client.clock->advance(kHeldLinkLifetime);
    ASSERT_TRUE(f.eventually([&] { return server_status(f, access) == 401; })) << "the issued session is still alive";

    f.forget_events();
    auth_deep_link_answer(*f.service, true);
    EXPECT_EQ(f.seen_events(), (Events{{"auth-deep-link-error", R"("link_expired")"}}));
    EXPECT_FALSE(auth_session_snapshot(*f.service));
    EXPECT_FALSE(f.store.entry("auth_refresh_token"));
    // Told once: the question is gone.
    auth_deep_link_answer(*f.service, true);
    EXPECT_EQ(f.seen_events().size(), 1u);
}

// A link of a third account takes the place of another account's while its question is open:
// the first one's session is ended at once, and the end of the first question's lifetime ends
// nothing of the second, which the user may still take.
TEST(SignInLinkGate, AReplacedLinkIsEndedAndItsExpiryLeavesTheNewerOne) {
    AccountFixture f;
    ASSERT_TRUE(f.invoke("auth_request_magic_link", R"({"email":"ana@zephyrix.test"})").ok);
    // Two other accounts: each session is the only one of its account here, and only its own
    // logout ends it.
    const std::string first_token = mailed_token(f, "bea@zephyrix.test");
    const std::string other = "cai@zephyrix.test";
    const std::string second_token = mailed_token(f, other);
    auth_deep_link_handle(*f.service, {"zephyrix://auth/consume?refresh=" + first_token});
    ASSERT_TRUE(f.eventually([&] { return !held_access(f).empty(); }));
    const std::string first = held_access(f);
    ASSERT_TRUE(f.eventually([&] { return f.client.clock->sleepers() == 1; }));

    f.client.clock->advance(kHeldLinkLifetime / 2);
    // The sign-in of this computer still waits for its own link: the second link is exchanged too.
    EXPECT_EQ(auth_deep_link_handle(*f.service, {"zephyrix://auth/consume?refresh=" + second_token}),
              std::vector{LinkOutcome::Started});
    ASSERT_TRUE(f.eventually([&] {
        const std::string now_held = held_access(f);
        return !now_held.empty() && now_held != first;
    }));
    const std::string second = held_access(f);
    EXPECT_TRUE(f.eventually([&] { return server_status(f, first) == 401; })) << "the replaced link's session lives";
    ASSERT_TRUE(f.eventually([&] { return f.client.clock->sleepers() == 2; }));

    // The first question's lifetime ends: the second link is still held, its session alive.
    f.client.clock->advance(kHeldLinkLifetime / 2);
    ASSERT_TRUE(f.eventually([&] { return f.client.clock->sleepers() == 1; }));
    EXPECT_EQ(held_access(f), second);
    EXPECT_EQ(server_status(f, second), 200);
    f.forget_events();
    auth_deep_link_answer(*f.service, true);
    ASSERT_TRUE(f.eventually([&] { return auth_session_snapshot(*f.service).has_value(); }));
    EXPECT_EQ(auth_session_snapshot(*f.service)->user.email, other);
    EXPECT_FALSE(has_event(f, "auth-deep-link-error"));
}

// A recovery link is never exchanged before the user answers; when it takes the place of another
// account's link that was, the session that link issued is ended at the server all the same, and
// the question is now about the recovery link.
TEST(SignInLinkGate, ARecoveryLinkThatReplacesAnExchangedLinkEndsItsSession) {
    AccountFixture f;
    ASSERT_TRUE(f.invoke("auth_request_magic_link", R"({"email":"ana@zephyrix.test"})").ok);
    const std::string foreign = mailed_token(f, "bea@zephyrix.test");
    auth_deep_link_handle(*f.service, {"zephyrix://auth/consume?refresh=" + foreign});
    ASSERT_TRUE(f.eventually([&] { return !held_access(f).empty(); }));
    const std::string exchanged = held_access(f);
    ASSERT_EQ(server_status(f, exchanged), 200);

    f.forget_events();
    EXPECT_EQ(auth_deep_link_handle(*f.service, {"zephyrix://auth/recovery?token=rc_x"}),
              std::vector{LinkOutcome::Held});
    EXPECT_TRUE(f.eventually([&] { return server_status(f, exchanged) == 401; }))
        << "the replaced link's session lives";
    {
        auto& gate = f.service->link_gate();
        std::lock_guard guard(gate.lock);
        ASSERT_TRUE(gate.held);
        EXPECT_EQ(gate.held->kind, "recovery");
        EXPECT_FALSE(gate.held->issued);
    }
    ASSERT_FALSE(f.seen_events().empty());
    EXPECT_EQ(f.seen_events().back().first, "auth-deep-link-confirm");
    EXPECT_NE(f.seen_events().back().second.find(R"("kind":"recovery")"), std::string::npos);
    EXPECT_EQ(redeemed(f).size(), 1u);  // the magic link's only: the recovery token waits
}

TEST(SignInLinkGate, ASignedInUserIsAlwaysAsked) {
    AccountFixture f;
    f.sign_in();
    ASSERT_TRUE(f.invoke("auth_request_magic_link", R"({"email":"ana@zephyrix.test"})").ok);
    f.forget_events();
    EXPECT_EQ(auth_deep_link_handle(*f.service, {"zephyrix://auth/recovery?token=rc_x"}),
              std::vector{LinkOutcome::Held});
    EXPECT_EQ(f.seen_events().back(),
              (test::Event{"auth-deep-link-confirm",
                           R"({"question":1,"kind":"recovery","email":"ana@zephyrix.test","account":null})"}));
    EXPECT_TRUE(redeemed(f).empty());
}

TEST(SignInLinkGate, ANewerLinkReplacesTheHeldOneWhichExpiresAfterTenMinutes) {
    AccountFixture f;
    auth_deep_link_handle(*f.service,
                          {"zephyrix://auth/consume?refresh=first", "zephyrix://auth/recovery?token=second"});
    ASSERT_TRUE(f.invoke("auth_deep_link_answer", R"({"accept":true})").ok);
    ASSERT_TRUE(f.eventually([&] { return has_event(f, "auth-deep-link-error"); }));
    EXPECT_EQ(redeemed(f), (std::vector<std::pair<std::string, std::string>>{{"/api/auth/recovery", "second"}}));

    f.forget_events();
    auth_deep_link_handle(*f.service, {"zephyrix://auth/consume?refresh=late"});
    f.client.clock->advance(10min);
    ASSERT_TRUE(f.invoke("auth_deep_link_answer", R"({"accept":true})").ok);
    EXPECT_EQ(f.seen_events().back(), (test::Event{"auth-deep-link-error", R"("link_expired")"}));
    EXPECT_EQ(redeemed(f).size(), 1u);
}

// The questions follow one another: a yes given to the question about a link that another has
// replaced since never takes the newer link, which the user has not been asked about yet.
TEST(SignInLinkGate, AnAnswerAboutAReplacedLinkNeverTakesTheNewerOne) {
    AccountFixture f;
    auth_deep_link_handle(*f.service, {"zephyrix://auth/consume?refresh=first"});
    auth_deep_link_handle(*f.service, {"zephyrix://auth/recovery?token=second"});
    std::vector<uint64_t> questions;
    for (const auto& [e, payload] : f.seen_events())
        if (e == "auth-deep-link-confirm") {
            auto asked = parse_json(payload);
            ASSERT_TRUE(asked) << payload;
            questions.push_back((*asked)["question"].get<uint64_t>());
        }
    ASSERT_EQ(questions.size(), 2u);
    ASSERT_NE(questions[0], questions[1]);

    ASSERT_TRUE(f.invoke("auth_deep_link_answer", json{{"accept", true}, {"question", questions[0]}}.dump()).ok);
    {
        auto& gate = f.service->link_gate();
        std::lock_guard guard(gate.lock);
        ASSERT_TRUE(gate.held.has_value()) << "the answer about the first link took the second";
        EXPECT_EQ(gate.held->token, "second");
    }
    ASSERT_TRUE(f.invoke("auth_deep_link_answer", json{{"accept", true}, {"question", questions[1]}}.dump()).ok);
    ASSERT_TRUE(f.eventually([&] { return has_event(f, "auth-deep-link-error"); }));
    EXPECT_EQ(redeemed(f), (std::vector<std::pair<std::string, std::string>>{{"/api/auth/recovery", "second"}}));
}

}  // namespace
}  // namespace zx

namespace zx {
namespace {

size_t confirms(AccountFixture& f) {
    size_t n = 0;
    for (const auto& [e, _] : f.seen_events()) n += e == "auth-deep-link-confirm";
    return n;
}

// The link that starts the program comes before any page listens: the question is asked again,
// once, when the page's boot asks for the account state.
TEST(SignInLinkGate, ALinkHeldBeforeThePagesListenIsAskedAboutAgainOnce) {
    AccountFixture f;
    auth_deep_link_handle(*f.service, {"zephyrix://auth/consume?refresh=at_start"});
    EXPECT_EQ(confirms(f), 1u);
    ASSERT_TRUE(f.invoke("auth_get_state").ok);
    EXPECT_EQ(confirms(f), 2u);
    ASSERT_TRUE(f.invoke("auth_get_state").ok);
    EXPECT_EQ(confirms(f), 2u);
    // Links held while the pages listen are asked about once.
    auth_deep_link_handle(*f.service, {"zephyrix://auth/consume?refresh=later"});
    ASSERT_TRUE(f.invoke("auth_get_state").ok);
    EXPECT_EQ(confirms(f), 3u);
    EXPECT_TRUE(redeemed(f).empty());
}

}  // namespace
}  // namespace zx
