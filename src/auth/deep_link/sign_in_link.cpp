#include "auth/deep_link/sign_in_link.h"

#include <boost/url/parse.hpp>

#include <cctype>

#include "auth/session_issue.h"
#include "util/utf8.h"

namespace zx {

namespace {

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            int hi = hex_digit(text[i + 1]);
            int lo = hex_digit(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

constexpr const char* kReceivedEvent = "auth-deep-link-received";
constexpr const char* kConfirmEvent = "auth-deep-link-confirm";

void start_sign_in(AuthService& service, SignInLink link) {
    if (link.kind == "consume")
        service.runtime().spawn(auth_deep_link_consume(service, std::move(link.token)));
    else
        service.runtime().spawn(auth_deep_link_recovery(service, std::move(link.token)));
}

// The question to the pages: the kind of link, the account signed in now (to be replaced), the
// account the link signs in when the link has been exchanged already, and which hold it is about,
// so that an answer given to this question never takes a later link that replaced it.
void ask_about(AuthService& service, const AuthService::HeldLink& held, const std::optional<AuthSession>& session) {
    json ask = json::object();
    ask["question"] = held.serial;
    ask["kind"] = held.kind;
    ask["email"] = session ? json(session->user.email) : json(nullptr);
    ask["account"] = held.issued ? json(held.issued->user.email) : json(nullptr);
    service.emit_value(kConfirmEvent, ask);
}

// A link exchanged before the user was asked left a live session at the server for this
// computer, listed among that account's devices. When the user refuses it, the question
// expires, or another link takes its place, the session is ended there (its tokens were never
// stored here, so nothing else could end it).
Task<void> end_issued_session(AuthService& service, IssuedSession issued) {
    AuthSession session;
    session.access_token = std::move(issued.access_token);
    session.install_secret = std::move(issued.install_secret);
    session.user = std::move(issued.user);
    auto ended = co_await auth_logout_request(service.client(), std::move(session));
    if (!ended) service.log("[auth] fin de la session non acceptée : " + auth_error_message(ended.error()));
}

void drop(AuthService& service, std::optional<AuthService::HeldLink> dropped) {
    if (dropped && dropped->issued) service.runtime().spawn(end_issued_session(service, std::move(*dropped->issued)));
}

// The question about an exchanged link lives kHeldLinkLifetime: then its session is ended. The
// question itself stays, expired, until the user answers it or another link takes its place: the
// dialog may still be open, and a late yes is told that the link has expired.
Task<void> expire(AuthService& service, uint64_t serial) {
    co_await service.runtime().clock().sleep(kHeldLinkLifetime);
    std::optional<AuthService::HeldLink> ended;
    {
        auto& gate = service.link_gate();
        std::lock_guard guard(gate.lock);
        if (gate.held && gate.held->serial == serial) {
            ended = AuthService::HeldLink{};
            ended->issued.swap(gate.held->issued);
            gate.held->device_fp.clear();
            gate.held->expired = true;
        }
    }
    drop(service, std::move(ended));
}

// Holds `held` in place of any earlier link and asks the pages about it (again once they
// listen, when they do not yet). `through`: the sign-in started here that let the link in; it is
// kept for the user's own link while the user is asked about another account's.
void hold(AuthService& service, AuthService::HeldLink held,
          std::optional<AuthService::PendingSignIn> through = std::nullopt) {
    auto session = auth_session_snapshot(service);
    auto& gate = service.link_gate();
    std::optional<AuthService::HeldLink> replaced;
    {
        std::lock_guard guard(gate.lock);
        held.unheard = !gate.pages_listen;
        held.serial = ++gate.last_serial;
        replaced.swap(gate.held);
        gate.held = held;
        if (through && !gate.pending) gate.pending = std::move(through);
    }
    drop(service, std::move(replaced));
    if (held.issued) service.runtime().spawn(expire(service, held.serial));
    ask_about(service, held, session);
}

// Addresses compare without regard to ASCII case, as mail systems treat them.
bool same_address(std::string_view a, std::string_view b) { return ascii_lower(a) == ascii_lower(b); }

// A magic link that a sign-in started here let in: exchanged at once, but installed only when it
// signs in the address that was asked for and nobody signed in meanwhile; otherwise the user is
// asked first, told which account it is.
Task<void> consume_pending(AuthService& service, std::string token, AuthService::PendingSignIn pending) {
    auto login = co_await auth_issue_login(service, std::move(token));
    if (!login) {
        auth_deep_link_consume_failed(service, login.error());
        co_return;
    }
    const bool asked_for = pending.email && same_address(*pending.email, login->issued.user.email);
    if (asked_for && !auth_session_snapshot(service)) {
        co_await auth_deep_link_install(service, std::move(*login));
        co_return;
    }
    AuthService::HeldLink held;
    held.kind = "consume";
    held.issued = std::move(login->issued);
    held.device_fp = std::move(login->device_fp);
    held.at = service.runtime().clock().now_monotonic();
    // Not the account asked for: the user's own link is still to come, and is let in as awaited.
    std::optional<AuthService::PendingSignIn> through;
    if (!asked_for) through = std::move(pending);
    hold(service, std::move(held), std::move(through));
}

}  // namespace

std::optional<std::string> deep_link_normalise(std::string_view link) {
    auto url = boost::urls::parse_absolute_uri(link);
    if (!url) return std::nullopt;
    size_t scheme_len = url->scheme().size();
    return ascii_lower(link.substr(0, scheme_len)) + std::string(link.substr(scheme_len));
}

std::string deep_link_public_part(std::string_view link) {
    return std::string(link.substr(0, link.find_first_of("?#")));
}

std::string deep_link_path(std::string_view link) {
    std::string_view rest = link.substr(std::min(link.size(), kLinkPrefix.size()));
    std::string_view path = rest.substr(0, rest.find('?'));
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    // The parser admits only ASCII in a URI (anything else comes percent-encoded), so the ASCII
    // mapping is the full lower-case mapping here.
    return ascii_lower(path);
}

std::map<std::string, std::string> deep_link_query(std::string_view link) {
    std::map<std::string, std::string> out;
    size_t mark = link.find('?');
    if (mark == std::string_view::npos) return out;
    std::string_view query = link.substr(mark + 1);
    while (true) {
        size_t amp = query.find('&');
        std::string_view piece = query.substr(0, amp);
        if (size_t eq = piece.find('='); eq != std::string_view::npos) {
            std::string value = percent_decode(piece.substr(eq + 1));
            std::string key(piece.substr(0, eq));
            if (!utf8_first_invalid(value))
                out[key] = std::move(value);
            else
                out.erase(key);
        }
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return out;
}

std::optional<SignInLink> deep_link_recognise(std::string_view link) {
    if (link.size() < kLinkPrefix.size() || !link.starts_with(kLinkPrefix)) return std::nullopt;
    std::string path = deep_link_path(link);
    auto query = deep_link_query(link);
    if (path == "auth/consume")
        if (auto it = query.find("refresh"); it != query.end()) return SignInLink{"consume", it->second};
    if (path == "auth/recovery")
        if (auto it = query.find("token"); it != query.end()) return SignInLink{"recovery", it->second};
    return std::nullopt;
}

void auth_sign_in_started(AuthService& service, std::optional<std::string> email) {
    auto now = service.runtime().clock().now_monotonic();
    auto& gate = service.link_gate();
    std::lock_guard guard(gate.lock);
    gate.pending = AuthService::PendingSignIn{now, std::move(email)};
}

std::vector<LinkOutcome> auth_deep_link_handle(AuthService& service, const std::vector<std::string>& links) {
    std::vector<LinkOutcome> outcomes;
    for (const auto& raw : links) {
        auto link = deep_link_normalise(raw);
        if (!link) {
            outcomes.push_back(LinkOutcome::Dropped);
            continue;
        }
        service.emit(kReceivedEvent, deep_link_public_part(*link));
        auto sign_in = deep_link_recognise(*link);
        if (!sign_in) {
            service.log("[auth] deep link non reconnu : " + deep_link_public_part(*link));
            outcomes.push_back(LinkOutcome::Unrecognised);
            continue;
        }
        auto session = auth_session_snapshot(service);
        auto now = service.runtime().clock().now_monotonic();
        auto& gate = service.link_gate();
        std::optional<AuthService::PendingSignIn> pending;
        std::optional<AuthService::HeldLink> dropped;
        if (sign_in->kind == "consume" && !session) {
            // One sign-in started here lets one magic link in. A recovery link never comes from
            // a sign-in of this program: it is always asked about.
            std::lock_guard guard(gate.lock);
            if (gate.pending && now - gate.pending->since < kPendingSignInWindow) {
                pending.swap(gate.pending);
                dropped.swap(gate.held);
            }
        }
        drop(service, std::move(dropped));
        if (pending) {
            service.runtime().spawn(consume_pending(service, std::move(sign_in->token), std::move(*pending)));
            outcomes.push_back(LinkOutcome::Started);
            continue;
        }
        AuthService::HeldLink held;
        held.kind = std::move(sign_in->kind);
        held.token = std::move(sign_in->token);
        held.at = now;
        hold(service, std::move(held));
        outcomes.push_back(LinkOutcome::Held);
    }
    return outcomes;
}

void auth_deep_link_pages_listen(AuthService& service) {
    std::optional<AuthService::HeldLink> held;
    {
        auto& gate = service.link_gate();
        std::lock_guard guard(gate.lock);
        gate.pages_listen = true;
        if (gate.held && gate.held->unheard && !gate.held->expired) {
            gate.held->unheard = false;
            held = gate.held;
        }
    }
    if (held) ask_about(service, *held, auth_session_snapshot(service));
}

void auth_deep_link_answer(AuthService& service, bool accept, std::optional<uint64_t> question) {
    auto now = service.runtime().clock().now_monotonic();
    std::optional<AuthService::HeldLink> held;
    {
        auto& gate = service.link_gate();
        std::lock_guard guard(gate.lock);
        // The answer to a question about a link that another has replaced since: the user was
        // never asked about the link held now, whose own question follows; it stays held.
        if (question && gate.held && gate.held->serial != *question) return;
        held.swap(gate.held);
        // Accepted in time, another account's link ends the sign-in that was kept for the user's.
        if (held && accept && held->issued && !held->expired && now - held->at < kHeldLinkLifetime)
            gate.pending.reset();
    }
    if (!held) return;
    if (!accept) {
        drop(service, std::move(held));
        return;
    }
    if (held->expired || now - held->at >= kHeldLinkLifetime) {
        service.emit("auth-deep-link-error", std::string(kLinkExpired));
        drop(service, std::move(held));
        return;
    }
    if (held->issued) {
        IssuedLogin login{std::move(*held->issued), std::move(held->device_fp)};
        service.runtime().spawn(auth_deep_link_install(service, std::move(login)));
        return;
    }
    start_sign_in(service, SignInLink{std::move(held->kind), std::move(held->token)});
}

}  // namespace zx
