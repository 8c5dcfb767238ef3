#pragma once
// The user's provider accounts, kept as one JSON document (`SourcesFile`) in the credential
// store entry "xtream". Nothing is kept in memory: each operation reads the entry afresh and,
// when it changes something, writes the whole document back.
//
// Lock: every operation holds one process-wide lock from its read to its write, so two
// commands at once never lose each other's change. The calls block on the credential store:
// run them on the runtime's blocking pool.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "credentials/credential_store.h"
#include "sources/source.h"
#include "util/result.h"

namespace zx {

inline constexpr std::string_view kSourcesEntry = "xtream";
// Where a stored text that cannot be read is kept before anything replaces it.
inline constexpr std::string_view kSourcesDamagedEntry = "xtream.corrupt";
inline constexpr std::string_view kDefaultSourceName = "Source principale";

// The time source of new ids, in Unix milliseconds.
using IdClock = std::function<uint64_t()>;

// "src_" followed by the milliseconds, in decimal.
std::string sources_new_id(uint64_t now_ms);

// The store answers: "Keyring : " and the store's explanation otherwise.
Result<void> sources_credential_entry(CredentialStore& store);

// Reads the document: no entry reads as empty; the older single-account form is migrated
// (and written back); a text that is neither form reads as empty after a copy of it has been
// kept in `kSourcesDamagedEntry`.
Result<SourcesFile> sources_load(CredentialStore& store, const IdClock& clock);
Result<void> sources_save(CredentialStore& store, const SourcesFile& file);

// The active source, or nothing (also when the document cannot be read).
std::optional<Source> sources_load_active(CredentialStore& store, const IdClock& clock);

// The operations of the commands. A new id is the next millisecond not already taken by a
// source of the list, so that one removal never deletes two accounts.
Result<SourcesFile> sources_list(CredentialStore& store, const IdClock& clock);
Result<Source> sources_add(CredentialStore& store, Source source, const IdClock& clock);
Result<void> sources_update(CredentialStore& store, Source source, const IdClock& clock);
Result<void> sources_remove(CredentialStore& store, const std::string& id, const IdClock& clock);
Result<void> sources_set_active(CredentialStore& store, const std::string& id, const IdClock& clock);
Result<void> xtream_creds_save(CredentialStore& store, XtreamCredentials creds, const IdClock& clock);
// Deletes the entry (and the kept copy of a damaged one): every source and the active choice.
Result<void> xtream_creds_clear(CredentialStore& store);

}  // namespace zx
