#include "sync/sync_commands.h"

#include <fmt/format.h>

#include "auth/auth_service.h"
#include "categories/document.h"
#include "core/app.h"
#include "core/command_args.h"
#include "core/dispatcher.h"
#include "storage/settings_store.h"
#include "sync/backup_restore.h"
#include "sync/json_writer.h"
#include "sync/media_id.h"
#include "sync/store_updates.h"
#include "util/utf8.h"

namespace zx {

// --- Payloads ------------------------------------------------------------------------------

struct RecordMoviePosition {
    std::string title;
    std::optional<int32_t> year;
    int64_t position_ms = 0;
    int64_t duration_ms = 0;
    bool completed = false;
};

struct RecordEpisodePosition {
    std::string series_title;
    std::optional<int32_t> year;
    std::optional<std::string> series_id;
    int32_t season = 0;
    int32_t episode = 0;
    int64_t position_ms = 0;
    int64_t duration_ms = 0;
    bool completed = false;
};

struct RemoveMediaPosition {
    std::string title;
    std::optional<int32_t> year;
};

struct RemoveEpisodePosition {
    std::string series_title;
    std::optional<int32_t> year;
    std::optional<std::string> series_id;
    int32_t season = 0;
    int32_t episode = 0;
};

struct SetFavorite {
    std::string kind;
    std::string title;
    std::optional<int32_t> year;
    std::optional<std::string> series_id;
    std::optional<std::string> live_channel_id;
    bool active = false;
};

struct SetLastChannel {
    std::string channel_id;
    std::string channel_name;
    std::optional<int32_t> channel_num;
};

struct SetPrefs {
    std::string blob;
};

namespace {

// The members of one payload object: keys in any order, unknown keys skipped, an optional key
// absent or null. A key given twice is refused by `Args` before this reads anything.
class Payload {
public:
    explicit Payload(const json& v) : m_v(v) {}

    template <typename T>
    Result<void> required(const char* key, T& out) const {
        auto it = m_v.find(key);
        if (it == m_v.end()) return make_error(fmt::format("missing field `{}`", key));
        out = ZX_TRY(decode<T>(key, *it));
        return {};
    }
    template <typename T>
    Result<void> optional(const char* key, std::optional<T>& out) const {
        auto it = m_v.find(key);
        if (it == m_v.end() || it->is_null()) return {};
        out = ZX_TRY(decode<T>(key, *it));
        return {};
    }

private:
    template <typename T>
    static Result<T> decode(const char* key, const json& v) {
        auto r = ArgDecode<T>::decode(v);
        if (!r) return make_error(fmt::format("`{}`: {}", key, r.error()));
        return std::move(r.value());
    }
    const json& m_v;
};

template <typename T, Result<void> (*Read)(const Payload&, T&)>
struct PayloadDecode {
    static Result<T> decode(const json& v) {
        if (!v.is_object()) return make_error(expected_type_error(v, "a map"));
        T out;
        ZX_TRY_VOID(Read(Payload(v), out));
        return out;
    }
};

Result<void> read_record_movie(const Payload& p, RecordMoviePosition& r) {
    ZX_TRY_VOID(p.required("title", r.title));
    ZX_TRY_VOID(p.optional("year", r.year));
    ZX_TRY_VOID(p.required("position_ms", r.position_ms));
    ZX_TRY_VOID(p.required("duration_ms", r.duration_ms));
    return p.required("completed", r.completed);
}

Result<void> read_record_episode(const Payload& p, RecordEpisodePosition& r) {
    ZX_TRY_VOID(p.required("series_title", r.series_title));
    ZX_TRY_VOID(p.optional("year", r.year));
    ZX_TRY_VOID(p.optional("series_id", r.series_id));
    ZX_TRY_VOID(p.required("season", r.season));
    ZX_TRY_VOID(p.required("episode", r.episode));
    ZX_TRY_VOID(p.required("position_ms", r.position_ms));
    ZX_TRY_VOID(p.required("duration_ms", r.duration_ms));
    return p.required("completed", r.completed);
}

Result<void> read_remove_media(const Payload& p, RemoveMediaPosition& r) {
    ZX_TRY_VOID(p.required("title", r.title));
    return p.optional("year", r.year);
}

Result<void> read_remove_episode(const Payload& p, RemoveEpisodePosition& r) {
    ZX_TRY_VOID(p.required("series_title", r.series_title));
    ZX_TRY_VOID(p.optional("year", r.year));
    ZX_TRY_VOID(p.optional("series_id", r.series_id));
    ZX_TRY_VOID(p.required("season", r.season));
    return p.required("episode", r.episode);
}

Result<void> read_set_favorite(const Payload& p, SetFavorite& r) {
    ZX_TRY_VOID(p.required("kind", r.kind));
    ZX_TRY_VOID(p.required("title", r.title));
    ZX_TRY_VOID(p.optional("year", r.year));
    ZX_TRY_VOID(p.optional("series_id", r.series_id));
    ZX_TRY_VOID(p.optional("live_channel_id", r.live_channel_id));
    return p.required("active", r.active);
}

Result<void> read_set_last_channel(const Payload& p, SetLastChannel& r) {
    ZX_TRY_VOID(p.required("channel_id", r.channel_id));
    ZX_TRY_VOID(p.required("channel_name", r.channel_name));
    return p.optional("channel_num", r.channel_num);
}

Result<void> read_set_prefs(const Payload& p, SetPrefs& r) { return p.required("blob", r.blob); }

}  // namespace

template <>
struct ArgDecode<RecordMoviePosition> : PayloadDecode<RecordMoviePosition, read_record_movie> {};
template <>
struct ArgDecode<RecordEpisodePosition> : PayloadDecode<RecordEpisodePosition, read_record_episode> {};
template <>
struct ArgDecode<RemoveMediaPosition> : PayloadDecode<RemoveMediaPosition, read_remove_media> {};
template <>
struct ArgDecode<RemoveEpisodePosition> : PayloadDecode<RemoveEpisodePosition, read_remove_episode> {};
template <>
struct ArgDecode<SetFavorite> : PayloadDecode<SetFavorite, read_set_favorite> {};
template <>
struct ArgDecode<SetLastChannel> : PayloadDecode<SetLastChannel, read_set_last_channel> {};
template <>
struct ArgDecode<SetPrefs> : PayloadDecode<SetPrefs, read_set_prefs> {};

namespace {

constexpr size_t kTitleHintChars = 256;
constexpr size_t kChannelNameHintChars = 128;
constexpr size_t kHistoryOutboxMax = 500;

// The signed-in device's fingerprint, its first 64 bytes; none when nobody is signed in.
std::optional<std::string> device_id(App& app) {
    if (!app.auth) return std::nullopt;
    auto session = auth_session_snapshot(*app.auth);
    if (!session) return std::nullopt;
    return record_device_id(session->device_fp);
}

// Binds the store to the signed-in account before a command reads or changes it, so that a
// command run after a change of account, before any pass, works on that account's records
// (the pass binds it too). Signed out: the store stays as it is.
Result<void> bind_to_login(App& app) {
    if (!app.auth) return {};
    auto session = auth_session_snapshot(*app.auth);
    if (!session) return {};
    return sync_store_bind_account(*app.sync_store, session->user.id);
}

std::string episode_hint(const std::string& series_title, int32_t season, int32_t episode) {
    return fmt::format("{} S{}E{}", series_title, season, episode);
}

// Runs `fn` on the blocking pool.
template <typename Fn>
auto blocking(App* app, Fn fn) {
    return app->runtime->run_blocking(std::move(fn));
}

Task<void> pass_in_background(App* app) {
    if (!app->sync_pass) co_return;
    auto pass = app->sync_pass->run();
    (void)co_await std::move(pass);
}

// Starts one pass that nobody waits for.
void start_pass(App* app) {
    if (app->sync_pass) app->runtime->spawn(pass_in_background(app));
}

Result<std::string> record_movie(App& app, const RecordMoviePosition& p) {
    SyncStoreService& service = *app.sync_store;
    const int64_t now = service.now_secs();
    MediaStateDto s;
    s.media_id = media_id_hash("movie", p.title, p.year, std::nullopt, std::nullopt, std::nullopt);
    s.kind = "movie";
    s.position_ms = std::max<int64_t>(p.position_ms, 0);
    s.duration_ms = std::max<int64_t>(p.duration_ms, 0);
    s.completed = p.completed;
    s.title_hint = utf8_prefix(p.title, kTitleHintChars);
    s.year_hint = p.year;
    s.last_played_at = now;
    s.updated_at = now;
    s.device_id = device_id(app);
    std::string id = s.media_id;
    ZX_TRY_VOID(sync_store_upsert_media_state(service, std::move(s)));
    return id;
}

Result<std::string> record_episode(App& app, const RecordEpisodePosition& p) {
    SyncStoreService& service = *app.sync_store;
    const int64_t now = service.now_secs();
    const std::string hint = utf8_prefix(episode_hint(p.series_title, p.season, p.episode), kTitleHintChars);
    MediaStateDto s;
    s.media_id =
        media_id_hash("series_episode", p.series_title, p.year,
                      p.series_id ? std::optional<std::string_view>(*p.series_id) : std::nullopt, p.season, p.episode);
    s.kind = "series_episode";
    s.position_ms = std::max<int64_t>(p.position_ms, 0);
    s.duration_ms = std::max<int64_t>(p.duration_ms, 0);
    s.completed = p.completed;
    s.series_id = p.series_id;
    s.season_num = p.season;
    s.episode_num = p.episode;
    s.title_hint = hint;
    s.year_hint = p.year;
    s.last_played_at = now;
    s.updated_at = now;
    s.device_id = device_id(app);
    const std::string id = s.media_id;
    ZX_TRY_VOID(sync_store_upsert_media_state(service, std::move(s)));

    HistoryDto event;
    event.media_id = id;
    event.kind = "series_episode";
    event.position_ms = p.position_ms;
    event.duration_ms = p.duration_ms;
    event.completed = p.completed;
    event.title_hint = hint;
    event.played_at = now;
    ZX_TRY_VOID(sync_store_load(service));
    uint64_t change = 0;
    {
        auto store = sync_store_lock(service);
        change = store.change();
        auto& outbox = store->history_outbox;
        outbox.push_back(std::move(event));
        if (outbox.size() > kHistoryOutboxMax)
            outbox.erase(outbox.begin(), outbox.begin() + static_cast<ptrdiff_t>(outbox.size() - kHistoryOutboxMax));
    }
    ZX_TRY_VOID(sync_store_save(service, change));
    return id;
}

Result<void> remove_movie(App& app, const RemoveMediaPosition& p) {
    const std::string id = media_id_hash("movie", p.title, p.year, std::nullopt, std::nullopt, std::nullopt);
    return sync_store_remove_media_state(*app.sync_store, id, "movie", p.title, std::nullopt, std::nullopt,
                                         std::nullopt, app.sync_store->now_secs(), device_id(app));
}

Result<void> remove_episode(App& app, const RemoveEpisodePosition& p) {
    const std::string id =
        media_id_hash("series_episode", p.series_title, p.year,
                      p.series_id ? std::optional<std::string_view>(*p.series_id) : std::nullopt, p.season, p.episode);
    return sync_store_remove_media_state(*app.sync_store, id, "series_episode",
                                         episode_hint(p.series_title, p.season, p.episode), p.series_id, p.season,
                                         p.episode, app.sync_store->now_secs(), device_id(app));
}

Result<std::string> set_favorite(App& app, const SetFavorite& p) {
    SyncStoreService& service = *app.sync_store;
    const int64_t now = service.now_secs();
    FavoriteDto f;
    if (p.kind == "movie")
        f.media_id = media_id_hash("movie", p.title, p.year, std::nullopt, std::nullopt, std::nullopt);
    else if (p.kind == "series")
        f.media_id = media_id_hash("series", p.title, p.year,
                                   p.series_id ? std::optional<std::string_view>(*p.series_id) : std::nullopt,
                                   std::nullopt, std::nullopt);
    else if (p.kind == "live")
        f.media_id = for_live_channel(p.live_channel_id.value_or(p.title), p.title);
    else
        return make_error("invalid_kind");
    f.kind = p.kind;
    SyncStore snapshot = ZX_TRY(sync_store_snapshot(service));
    auto stored = snapshot.favorites.find(favorite_key(f));
    f.added_at = stored != snapshot.favorites.end() ? stored->second.added_at : now;
    f.title_hint = utf8_prefix(p.title, kTitleHintChars);
    f.year_hint = p.year;
    f.updated_at = now;
    if (!p.active) f.removed_at = now;
    std::string id = f.media_id;
    ZX_TRY_VOID(sync_store_upsert_favorite(service, std::move(f)));
    return id;
}

Result<void> set_last_channel(App& app, const SetLastChannel& p) {
    TvLastChannelDto c;
    c.channel_id = for_live_channel(p.channel_id, p.channel_name);
    c.name_hint = utf8_prefix(p.channel_name, kChannelNameHintChars);
    c.channel_num = p.channel_num;
    c.updated_at = app.sync_store->now_secs();
    c.device_id = device_id(app);
    return sync_store_set_last_channel(*app.sync_store, std::move(c));
}

Result<void> set_prefs(App& app, const SetPrefs& p) {
    if (!parse_json(p.blob)) return make_error("blob_not_json");
    return sync_store_set_prefs(*app.sync_store, p.blob);
}

// Whether a record is this device's own doing: recorded or removed here signed out (no device),
// or signed in as this device. Signed out, this device's fingerprint is not known here, so a
// record that names a device cannot be told apart and counts as its own too: nothing recorded
// elsewhere is given to a film here until a sign-in tells them apart. The fingerprint itself
// stays in the back end.
bool recorded_here(const MediaStateDto& s, const std::optional<std::string>& device) {
    return !s.device_id || !device || *s.device_id == *device;
}

std::string list_media_states(const SyncStore& store, const std::optional<std::string>& device) {
    JsonWriter w(JsonWriter::Style::compact);
    w.begin_array();
    for (const auto& [id, s] : store.media_state) {
        w.begin_object();
        w.key("media_id");
        w.string(s.media_id);
        w.key("kind");
        w.string(s.kind);
        w.key("position_ms");
        w.integer(s.position_ms);
        w.key("duration_ms");
        w.integer(s.duration_ms);
        w.key("completed");
        w.boolean(s.completed);
        auto opt_string = [&](const char* key, const std::optional<std::string>& v) {
            if (v) {
                w.key(key);
                w.string(*v);
            }
        };
        auto opt_int = [&](const char* key, const auto& v) {
            if (v) {
                w.key(key);
                w.integer(*v);
            }
        };
        opt_string("series_id", s.series_id);
        opt_int("season_num", s.season_num);
        opt_int("episode_num", s.episode_num);
        opt_string("title_hint", s.title_hint);
        opt_int("year_hint", s.year_hint);
        w.key("last_played_at");
        w.integer(s.last_played_at);
        w.key("updated_at");
        w.integer(s.updated_at);
        opt_int("removed_at", s.removed_at);
        w.key("own");
        w.boolean(recorded_here(s, device));
        w.end_object();
    }
    w.end_array();
    return w.take();
}

std::string list_favorites(const SyncStore& store) {
    JsonWriter w(JsonWriter::Style::compact);
    w.begin_array();
    for (const auto& [key, f] : store.favorites) {
        w.begin_object();
        w.key("media_id");
        w.string(f.media_id);
        w.key("kind");
        w.string(f.kind);
        w.key("title_hint");
        f.title_hint ? w.string(*f.title_hint) : w.null();
        w.key("year_hint");
        f.year_hint ? w.integer(*f.year_hint) : w.null();
        w.key("added_at");
        w.integer(f.added_at);
        w.key("updated_at");
        w.integer(f.updated_at);
        w.key("removed_at");
        f.removed_at ? w.integer(*f.removed_at) : w.null();
        w.end_object();
    }
    w.end_array();
    return w.take();
}

std::string status_json(const SyncStore& store, const std::optional<SyncStoreRefusal>& refusal) {
    size_t media = 0, favorites = 0;
    for (const auto& [k, s] : store.media_state) media += s.dirty ? 1 : 0;
    for (const auto& [k, f] : store.favorites) favorites += f.dirty ? 1 : 0;
    JsonWriter w(JsonWriter::Style::compact);
    w.begin_object();
    w.key("pull_cursor");
    w.integer(store.state.pull_cursor);
    w.key("last_pull_at");
    w.integer(store.state.last_pull_at);
    w.key("last_push_at");
    w.integer(store.state.last_push_at);
    w.key("last_error_code");
    store.state.last_error_code ? w.string(*store.state.last_error_code) : w.null();
    w.key("last_error_at");
    w.integer(store.state.last_error_at);
    w.key("pending_media_state");
    w.integer(static_cast<int64_t>(media));
    w.key("pending_favorites");
    w.integer(static_cast<int64_t>(favorites));
    w.key("pending_history");
    w.integer(static_cast<int64_t>(store.history_outbox.size()));
    w.key("pending_tv_last_channel");
    w.boolean(store.tv_last_channel && store.tv_last_channel->dirty);
    w.key("pending_prefs");
    w.boolean(store.prefs && store.prefs->dirty);
    w.key("skipped_records");
    w.integer(store.state.skipped_records);
    // A change the store could not keep: its command answered the refusal, and this is where the
    // page tells of it afterwards.
    w.key("refused_change");
    refusal ? w.string(refusal->message) : w.null();
    w.key("refused_change_at");
    w.integer(refusal ? refusal->at : 0);
    w.end_object();
    return w.take();
}

Result<void> set_share_enabled(SyncStoreService& service, bool enabled) {
    ZX_TRY_VOID(sync_store_load(service));
    uint64_t change = 0;
    {
        auto store = sync_store_lock(service);
        change = store.change();
        store->state.share_enabled = enabled;
    }
    return sync_store_save(service, change);
}

// Commands whose answer is built on the blocking pool from the decoded payload.
template <typename P, typename Fn>
void add_payload_command(CommandTable& table, std::string_view name, Fn fn, bool pass_after = false) {
    table.add_task(name, [fn, pass_after](CommandContext ctx, Args args) -> Task<Result<json>> {
        P payload = ZX_CO_TRY(args.required<P>("payload"));
        App* app = ctx.app;
        auto job = [app, fn, payload = std::move(payload)]() -> Result<json> {
            ZX_TRY_VOID(bind_to_login(*app));
            return fn(*app, payload);
        };
        auto task = blocking(app, std::move(job));
        Result<json> answer = co_await std::move(task);
        if (answer && pass_after) start_pass(app);
        co_return answer;
    });
}

// Commands that answer text written from a copy of the store.
void add_snapshot_command(CommandTable& table, std::string_view name, std::string (*write)(const SyncStore&)) {
    table.add_text_task(name, [write](CommandContext ctx, Args) -> Task<Result<JsonText>> {
        App* app = ctx.app;
        auto job = [app, write]() -> Result<JsonText> {
            ZX_TRY_VOID(bind_to_login(*app));
            SyncStore store = ZX_TRY(sync_store_snapshot(*app->sync_store));
            return JsonText{write(store)};
        };
        auto task = blocking(app, std::move(job));
        co_return co_await std::move(task);
    });
}

}  // namespace

// --- Profile file --------------------------------------------------------------------------

std::string sync_profile_export(const SyncStore& store, int64_t exported_at) {
    JsonWriter w(JsonWriter::Style::pretty);
    w.begin_object();
    w.key("version");
    w.integer(1);
    w.key("app");
    w.string("zephyrix");
    w.key("exportedAt");
    w.integer(exported_at);
    w.key("mediaState");
    w.begin_array();
    for (const auto& [k, s] : store.media_state) write_record(w, static_cast<const MediaStateDto&>(s));
    w.end_array();
    w.key("favorites");
    w.begin_array();
    for (const auto& [k, f] : store.favorites) write_record(w, static_cast<const FavoriteDto&>(f));
    w.end_array();
    w.key("tvLastChannel");
    if (store.tv_last_channel)
        write_record(w, static_cast<const TvLastChannelDto&>(*store.tv_last_channel));
    else
        w.null();
    w.key("prefs");
    if (store.prefs)
        write_record(w, static_cast<const PrefsDto&>(*store.prefs));
    else
        w.null();
    w.end_object();
    return w.take();
}

namespace {

struct ExportEnvelope {
    uint32_t version = 0;
    std::string app;
    int64_t exported_at = 0;
    std::vector<MediaStateDto> media_state;
    std::vector<FavoriteDto> favorites;
    std::optional<TvLastChannelDto> tv_last_channel;
    std::optional<PrefsDto> prefs;
};

template <typename T>
Result<T> member(const char* key, Result<T> r) {
    if (!r) return make_error(fmt::format("`{}`: {}", key, r.error()));
    return r;
}

Result<ExportEnvelope> read_envelope(std::string_view text) {
    StrictJson doc = ZX_TRY(parse_json_strict(text));
    if (!doc.duplicated_under.empty()) return make_error(fmt::format("duplicate field `{}`", doc.first_duplicate));
    const json& v = doc.value;
    if (!v.is_object()) return make_error(expected_type_error(v, "struct ExportEnvelope"));
    ExportEnvelope e;
    Payload p(v);
    ZX_TRY_VOID(p.required("version", e.version));
    ZX_TRY_VOID(p.required("app", e.app));
    ZX_TRY_VOID(p.required("exportedAt", e.exported_at));
    if (auto it = v.find("mediaState"); it != v.end())
        e.media_state = ZX_TRY(member("mediaState", read_media_states(*it)));
    if (auto it = v.find("favorites"); it != v.end()) e.favorites = ZX_TRY(member("favorites", read_favorites(*it)));
    if (auto it = v.find("tvLastChannel"); it != v.end())
        e.tv_last_channel = ZX_TRY(member("tvLastChannel", read_optional_last_channel(*it)));
    if (auto it = v.find("prefs"); it != v.end()) e.prefs = ZX_TRY(member("prefs", read_optional_prefs(*it)));
    return e;
}

}  // namespace

Result<ImportStats> sync_profile_import(SyncStoreService& service, std::string_view text) {
    auto read = read_envelope(text);
    if (!read) return make_error("parse_export: " + read.error());
    ExportEnvelope e = std::move(read.value());
    if (e.app != "zephyrix") return make_error("not_a_zephyrix_profile");
    if (e.version != 1) return make_error(fmt::format("unsupported_version_{}", e.version));

    ImportStats stats;
    // A store that cannot be read takes no item: nothing counts and nothing is written.
    if (!sync_store_load(service)) return stats;
    const int64_t now = service.now_secs();
    const int64_t latest = now + kImportFutureMarginSecs;
    auto clamp = [latest](int64_t t) { return std::min(t, latest); };
    bool changed = false;
    uint64_t change = 0;
    {
        auto store = sync_store_lock(service);
        change = store.change();
        auto apply = [&](Result<bool> r) {
            if (!r) return false;
            changed = changed || r.value();
            return true;
        };
        for (MediaStateDto& s : e.media_state) {
            s.updated_at = clamp(s.updated_at);
            stats.media_state += apply(sync_store_apply_media_state(*store, std::move(s))) ? 1 : 0;
        }
        for (FavoriteDto& f : e.favorites) {
            f.updated_at = clamp(f.updated_at);
            stats.favorites += apply(sync_store_apply_favorite(*store, std::move(f))) ? 1 : 0;
        }
        if (e.tv_last_channel) {
            e.tv_last_channel->updated_at = clamp(e.tv_last_channel->updated_at);
            stats.tv_last_channel = apply(sync_store_apply_last_channel(*store, std::move(*e.tv_last_channel)));
        }
        if (e.prefs) stats.prefs = apply(sync_store_apply_prefs(*store, std::move(e.prefs->blob), now));
    }
    if (changed) ZX_TRY_VOID(sync_store_save(service, change));
    return stats;
}

namespace {

// {settings: [[key, value or null], ...], categories: document or null}.
Result<BackupRestoreRequest> decode_backup_restore(const Args& args) {
    BackupRestoreRequest out;
    const json changes = ZX_TRY(args.required<json>("settings"));
    if (!changes.is_array()) return make_error(expected_type_error(changes, "a sequence"));
    out.settings.reserve(changes.size());
    for (const auto& change : changes) {
        if (!change.is_array() || change.size() != 2 || !change[0].is_string() ||
            !(change[1].is_string() || change[1].is_null()))
            return make_error("`settings` : chaque changement est [clé, texte ou null]");
        out.settings.emplace_back(change[0].get<std::string>(),
                                  change[1].is_null() ? std::nullopt : std::optional<std::string>(change[1]));
    }
    if (auto doc = ZX_TRY(args.optional<json>("categories"))) out.categories = ZX_TRY(categories_from_json(*doc));
    return out;
}

}  // namespace

void register_sync_commands(CommandTable& table) {
    add_payload_command<RecordMoviePosition>(
        table, "sync_record_movie_position",
        [](App& app, const RecordMoviePosition& p) -> Result<json> { return json(ZX_TRY(record_movie(app, p))); });
    add_payload_command<RecordEpisodePosition>(
        table, "sync_record_episode_position",
        [](App& app, const RecordEpisodePosition& p) -> Result<json> { return json(ZX_TRY(record_episode(app, p))); });
    add_payload_command<RemoveMediaPosition>(table, "sync_remove_movie_position",
                                             [](App& app, const RemoveMediaPosition& p) -> Result<json> {
                                                 ZX_TRY_VOID(remove_movie(app, p));
                                                 return json(nullptr);
                                             });
    add_payload_command<RemoveEpisodePosition>(table, "sync_remove_episode_position",
                                               [](App& app, const RemoveEpisodePosition& p) -> Result<json> {
                                                   ZX_TRY_VOID(remove_episode(app, p));
                                                   return json(nullptr);
                                               });
    add_payload_command<SetFavorite>(
        table, "sync_set_favorite",
        [](App& app, const SetFavorite& p) -> Result<json> { return json(ZX_TRY(set_favorite(app, p))); }, true);
    add_payload_command<SetLastChannel>(table, "sync_set_last_channel",
                                        [](App& app, const SetLastChannel& p) -> Result<json> {
                                            ZX_TRY_VOID(set_last_channel(app, p));
                                            return json(nullptr);
                                        });
    add_payload_command<SetPrefs>(table, "sync_set_prefs", [](App& app, const SetPrefs& p) -> Result<json> {
        ZX_TRY_VOID(set_prefs(app, p));
        return json(nullptr);
    });

    table.add_text_task("sync_get_media_state", [](CommandContext ctx, Args args) -> Task<Result<JsonText>> {
        std::string id = ZX_CO_TRY(args.required<std::string>("mediaId"));
        App* app = ctx.app;
        auto job = [app, id]() -> Result<JsonText> {
            ZX_TRY_VOID(bind_to_login(*app));
            SyncStore store = ZX_TRY(sync_store_snapshot(*app->sync_store));
            auto it = store.media_state.find(id);
            if (it == store.media_state.end()) return JsonText{"null"};
            return JsonText{media_state_to_json(it->second)};
        };
        auto task = blocking(app, std::move(job));
        co_return co_await std::move(task);
    });
    table.add_text_task("sync_list_media_states", [](CommandContext ctx, Args) -> Task<Result<JsonText>> {
        App* app = ctx.app;
        auto job = [app]() -> Result<JsonText> {
            ZX_TRY_VOID(bind_to_login(*app));
            SyncStore store = ZX_TRY(sync_store_snapshot(*app->sync_store));
            return JsonText{list_media_states(store, device_id(*app))};
        };
        auto task = blocking(app, std::move(job));
        co_return co_await std::move(task);
    });
    add_snapshot_command(table, "sync_list_favorites", list_favorites);
    add_snapshot_command(table, "sync_get_last_channel", [](const SyncStore& store) -> std::string {
        if (!store.tv_last_channel) return "null";
        return last_channel_to_json(*store.tv_last_channel);
    });
    table.add_text_task("sync_status", [](CommandContext ctx, Args) -> Task<Result<JsonText>> {
        App* app = ctx.app;
        auto job = [app]() -> Result<JsonText> {
            ZX_TRY_VOID(bind_to_login(*app));
            SyncStore store = ZX_TRY(sync_store_snapshot(*app->sync_store));
            return JsonText{status_json(store, sync_store_last_refusal(*app->sync_store))};
        };
        auto task = blocking(app, std::move(job));
        co_return co_await std::move(task);
    });
    add_snapshot_command(table, "sync_get_share_enabled", [](const SyncStore& store) -> std::string {
        return store.state.share_enabled ? "true" : "false";
    });

    table.add_task("sync_set_share_enabled", [](CommandContext ctx, Args args) -> Task<Result<json>> {
        bool enabled = ZX_CO_TRY(args.required<bool>("enabled"));
        App* app = ctx.app;
        auto job = [app, enabled]() -> Result<void> {
            ZX_TRY_VOID(bind_to_login(*app));
            return set_share_enabled(*app->sync_store, enabled);
        };
        auto task = blocking(app, std::move(job));
        Result<void> saved = co_await std::move(task);
        if (!saved) co_return saved.take_error();
        if (enabled) start_pass(app);
        co_return json(nullptr);
    });
    table.add_task("sync_run_now", [](CommandContext ctx, Args) -> Task<Result<json>> {
        App* app = ctx.app;
        if (!app->sync_pass) co_return json(false);
        auto pass = app->sync_pass->run();
        Result<bool> outcome = co_await std::move(pass);
        if (!outcome) co_return outcome.take_error();
        co_return json(outcome.value());
    });

    table.add_text_task("sync_export_profile", [](CommandContext ctx, Args) -> Task<Result<JsonText>> {
        App* app = ctx.app;
        auto job = [app]() -> Result<JsonText> {
            ZX_TRY_VOID(bind_to_login(*app));
            SyncStore store = ZX_TRY(sync_store_snapshot(*app->sync_store));
            std::string text = sync_profile_export(store, app->sync_store->now_secs());
            JsonText answer;
            json_append_string(answer.text, text);
            return answer;
        };
        auto task = blocking(app, std::move(job));
        co_return co_await std::move(task);
    });
    table.add_task("sync_import_profile", [](CommandContext ctx, Args args) -> Task<Result<json>> {
        std::string text = ZX_CO_TRY(args.required<std::string>("json"));
        App* app = ctx.app;
        auto job = [app, text = std::move(text)]() -> Result<json> {
            ZX_TRY_VOID(bind_to_login(*app));
            ImportStats s = ZX_TRY(sync_profile_import(*app->sync_store, text));
            return json{{"media_state", s.media_state},
                        {"favorites", s.favorites},
                        {"tv_last_channel", s.tv_last_channel},
                        {"prefs", s.prefs}};
        };
        auto task = blocking(app, std::move(job));
        co_return co_await std::move(task);
    });
    // The pages' backup, checked and prepared by them, restored as one step (see backup_restore.h).
    table.add_task("backup_restore", [](CommandContext ctx, Args args) -> Task<Result<json>> {
        auto request = decode_backup_restore(args);
        if (!request) co_return request.take_error();
        App* app = ctx.app;
        auto job = [app, request = std::move(request.value())]() -> Result<json> {
            ZX_TRY_VOID(
                backup_restore(*app->settings, CategoriesFolder{app->paths.data_dir, app->runtime->clock()}, request));
            return json(nullptr);
        };
        auto task = blocking(app, std::move(job));
        co_return co_await std::move(task);
    });
}

}  // namespace zx
