#pragma once
// Sign-in links of the program's scheme: "zephyrix://auth/consume?refresh=..." (a magic link or
// the end of the browser sign-in) and "zephyrix://auth/recovery?token=...". The desktop hands
// each opened link to `auth_deep_link_handle`, which tells the pages that a link came (without
// its query: tokens never reach a page), recognises the two sign-in links and either takes the
// link at once or holds it and asks the pages first ("auth-deep-link-confirm"). A link opened by
// someone else must never sign the user in to another account unasked: only a magic link that a
// sign-in started here is waiting for, while nobody is signed in, is exchanged at once, and its
// session is installed only when it is the account of the address that was asked for; any other
// account is named in the question. A recovery link is always asked about, and so is any link
// nobody here is waiting for, before its token is spent.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "auth/auth_service.h"

namespace zx {

inline constexpr std::string_view kLinkPrefix = "zephyrix://";
// How long a magic-link request or an opened browser sign-in page lets a link in unasked.
inline constexpr std::chrono::minutes kPendingSignInWindow{30};
// How long a held link waits for the user's answer.
inline constexpr std::chrono::minutes kHeldLinkLifetime{10};
// The "auth-deep-link-error" of a held link accepted after its lifetime.
inline constexpr std::string_view kLinkExpired = "link_expired";

// The link as the handler works on it: parsed as an absolute URI, scheme lower-cased; nothing
// when it does not parse.
std::optional<std::string> deep_link_normalise(std::string_view link);
// The link up to its first '?' or '#': what events and diagnostic lines may show.
std::string deep_link_public_part(std::string_view link);

// The text between the prefix and the first '?', trailing '/' removed, lower-cased.
std::string deep_link_path(std::string_view link);
// The query read into key → value: pieces split at '&', a piece without '=' skipped, keys as
// written, values percent-decoded ("+" stays "+", a bad escape stays as written), a value that
// is not UTF-8 once decoded dropped with its key, a later key replacing an earlier one.
std::map<std::string, std::string> deep_link_query(std::string_view link);

struct SignInLink {
    std::string kind;  // "consume" or "recovery"
    std::string token;
};
// The sign-in link that `link` (normalised) is, if any.
std::optional<SignInLink> deep_link_recognise(std::string_view link);

// A magic link was asked for `email`, or the browser sign-in page opened (no address): one
// magic link is let in for a while.
void auth_sign_in_started(AuthService& service, std::optional<std::string> email);

// What the handler did with one link: Started, exchanged for a session that is installed or,
// for another account than the one asked for, held.
enum class LinkOutcome { Dropped, Unrecognised, Started, Held };

// Handles the links of one launch, in order; starts sign-in tasks on the service's runtime and
// never waits for them.
std::vector<LinkOutcome> auth_deep_link_handle(AuthService& service, const std::vector<std::string>& links);

// The pages ask for the account state: from now on they hear the question about a held link,
// and a link held before they listened is asked about now.
void auth_deep_link_pages_listen(AuthService& service);

// The user's answer about the held link: accepted, its sign-in starts (or, when it waited too
// long, "auth-deep-link-error" "link_expired" says the link has expired); refused, it is
// forgotten. Nothing held: nothing.
// A held link that was exchanged already leaves nothing behind: refused, expired (after
// kHeldLinkLifetime, answered or not) or replaced by another link, the session it issued is
// ended at the server; and when it was another account's than the one a sign-in here asked for,
// that sign-in still lets the user's own link in.
// `question`: the hold the question was about (its "question" member); an answer about a link
// that another has replaced since is ignored. Without it the answer is about the link held now.
void auth_deep_link_answer(AuthService& service, bool accept, std::optional<uint64_t> question = std::nullopt);

}  // namespace zx
