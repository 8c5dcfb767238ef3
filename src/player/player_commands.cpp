/*
 * Turns named commands into calls on the one player and its results into the JSON the pages read.
 * A command's arguments are decoded inside its body, so a missing or mistyped one ends the command
 * with an error before the player is called. Values go back as JSON objects or plain values, and
 * operations with nothing to tell answer null. Errors travel as `Result` from the player to the
 * dispatcher unchanged. No state is kept here: whatever lasts between two commands lives in the
 * player.
 */
#include "player/player_commands.h"

#include <cerrno>
#include <cstring>
#include <iterator>

#include "player/error_history.h"
#include "player/player.h"
#include "util/input_file.h"
#include "util/utf8.h"

namespace zx {

namespace {

// The player is looked up at each call, not at registration, so the table can be filled while
// there is none; a command run then gets an error.
Result<Player*> player_of(const CommandContext& ctx) {
    if (!ctx.app->player) return make_error("Lecteur indisponible");
    return ctx.app->player;
}

}  // namespace

void add_player_task(CommandTable& table, std::string_view name, PlayerCommandBody body) {
    table.add_task(name, [body](CommandContext ctx, Args args) -> Task<Result<json>> {
        Player* player = ZX_CO_TRY(player_of(ctx));
        // The job owns its copy of the body and the moved arguments, since it runs on another
        // thread. The player is held by plain pointer and must outlive the job.
        auto job = [body, player, args = std::move(args)]() -> Result<json> { return body(*player, args); };
        co_return co_await ctx.app->runtime->run_blocking(std::move(job));
    });
}

namespace {

// The tail of the engine log, at most `max_bytes`, every line masked.
Result<json> engine_log_tail(const std::filesystem::path& path, uint64_t max_bytes) {
    InputFile opened(path);
    std::istream& in = opened.stream();
    if (!in) return make_error("Ouverture log : " + std::string(std::strerror(errno)));
    std::error_code ec;
    // The length is taken once, before the read, while the engine may still be appending to the
    // log.
    const uint64_t size = std::filesystem::file_size(path, ec);
    if (ec) return make_error("Metadata log : " + ec.message());
    // With 100000 bytes in the log and a limit of 65536, reading starts at byte 34464. A shorter
    // log is read from its beginning, the test keeping the unsigned subtraction from wrapping
    // round.
    in.seekg(static_cast<std::streamoff>(size > max_bytes ? size - max_bytes : 0));
    if (!in) return make_error("Seek log : " + std::string(std::strerror(errno)));
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return make_error("Lecture log : " + std::string(std::strerror(errno)));
    // Lines written since the length was taken are read as well; the cut keeps the answer within
    // the limit.
    if (bytes.size() > max_bytes) bytes.resize(max_bytes);
    // The start offset can fall in the middle of a multi-byte character, and JSON text must be
    // valid UTF-8.
    const std::string text = utf8_lossy(bytes);
    std::string out;
    size_t pos = 0;
    bool first = true;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // The separator goes before each line but the first, so empty lines survive and a final
        // newline is dropped: "a\r\n\r\nb\n" gives "a\n\nb". Testing `out` for emptiness instead
        // would lose a leading empty line.
        if (!first) out += '\n';
        out += player_log_redact_line(line);
        first = false;
        pos = end + 1;
    }
    return json(out);
}

}  // namespace

Result<json> command_done(Result<void> r) {
    if (!r) return r.take_error();
    return json(nullptr);
}

namespace {

// A start answers the generation it began: the pages tell its events from an older playback's.
Result<json> started_json(Result<uint64_t> r) {
    if (!r) return r.take_error();
    return json{{"generation", *r}};
}

}  // namespace

void register_player_commands(CommandTable& table) {
    // The position and the fullscreen wish are optional and reach the player as empty optionals
    // when not given, which leaves the choice to `play_url`.
    add_player_task(table, "play_stream", [](Player& p, const Args& args) -> Result<json> {
        auto url = ZX_TRY(args.required<std::string>("url"));
        auto start = ZX_TRY(args.optional<double>("startSeconds"));
        auto fullscreen = ZX_TRY(args.optional<bool>("fullscreen"));
        return started_json(p.play_url(url, start, fullscreen));
    });
    add_player_task(table, "stop_playback", [](Player& p, const Args&) { return command_done(p.stop()); });
    add_player_task(table, "close_player", [](Player& p, const Args&) { return command_done(p.close()); });
    // Restarting is a seek to 0 within the current stream, not a new start, so it answers null and
    // no generation.
    add_player_task(table, "player_restart", [](Player& p, const Args&) { return command_done(p.seek_to(0)); });
    add_player_task(table, "toggle_pause", [](Player& p, const Args&) { return command_done(p.pause_toggle()); });
    add_player_task(table, "player_seek_absolute", [](Player& p, const Args& args) -> Result<json> {
        return command_done(p.seek_to(ZX_TRY(args.required<double>("position"))));
    });
    add_player_task(table, "player_seek_relative", [](Player& p, const Args& args) -> Result<json> {
        return command_done(p.seek_by(ZX_TRY(args.required<double>("delta"))));
    });
    add_player_task(table, "player_set_fullscreen", [](Player& p, const Args& args) -> Result<json> {
        return command_done(p.apply_fullscreen(ZX_TRY(args.required<bool>("enable"))));
    });
    // Null means that no failure is recorded, which the caller can tell from an error.
    add_player_task(table, "player_get_last_failure", [](Player& p, const Args&) -> Result<json> {
        auto last = p.failures().last();
        return last ? playback_failure_json(*last) : json(nullptr);
    });
    add_player_task(table, "player_get_failure_history", [](Player& p, const Args&) -> Result<json> {
        return failure_history_json(p.failures().history());
    });
    add_player_task(table, "player_clear_failure_history", [](Player& p, const Args&) -> Result<json> {
        p.failures().clear_history();
        return json(nullptr);
    });
    add_player_task(table, "player_retry_last", [](Player& p, const Args&) { return started_json(p.retry_last()); });
    add_player_task(table, "player_get_mpv_log", [](Player& p, const Args& args) -> Result<json> {
        auto max_bytes = ZX_TRY(args.optional<uint64_t>("maxBytes"));
        // 64 KiB unless the caller gives its own limit; a limit of 0 gives an empty text.
        return engine_log_tail(p.log_path(), max_bytes.value_or(65536));
    });
    add_player_task(table, "player_rec_start", [](Player& p, const Args& args) -> Result<json> {
        auto channel = ZX_TRY(args.required<std::string>("channelName"));
        auto stream_id = ZX_TRY(args.optional<int64_t>("streamId"));
        return active_recording_json(ZX_TRY(p.recorder().start(channel, stream_id)));
    });
    // Can hold its pool thread for about 7 seconds, as `finish` waits for the engine to close the
    // file (the 6 second network time-out plus one). With no recording in progress it succeeds at
    // once.
    add_player_task(table, "player_rec_stop",
                    [](Player& p, const Args&) { return command_done(p.recorder().finish()); });
    add_player_task(table, "player_rec_status", [](Player& p, const Args&) -> Result<json> {
        auto active = p.recorder().status();
        return active ? active_recording_json(*active) : json(nullptr);
    });
    add_player_task(table, "player_get_state",
                    [](Player& p, const Args&) -> Result<json> { return player_state_json(p.read_state()); });

    add_player_task(table, "player_get_volume",
                    [](Player& p, const Args&) -> Result<json> { return json(p.volume_read()); });
    add_player_task(table, "player_set_volume", [](Player& p, const Args& args) -> Result<json> {
        return command_done(p.volume_apply(ZX_TRY(args.required<double>("volume"))));
    });
    // The player returns no outcome for a preset, so null tells only that the argument was decoded
    // and handed over.
    add_player_task(table, "player_set_audio_preset", [](Player& p, const Args& args) -> Result<json> {
        p.set_audio_preset(ZX_TRY(args.required<std::string>("preset")));
        return json(nullptr);
    });
    add_player_task(table, "player_get_tracks",
                    [](Player& p, const Args&) -> Result<json> { return track_list_json(p.tracks()); });
    // A call without an id is valid: the player then receives an empty optional, as it does for
    // the subtitle track.
    add_player_task(table, "player_set_audio_track", [](Player& p, const Args& args) -> Result<json> {
        return command_done(p.set_audio_track(ZX_TRY(args.optional<int64_t>("id"))));
    });
    add_player_task(table, "player_set_subtitle_track", [](Player& p, const Args& args) -> Result<json> {
        return command_done(p.set_subtitle_track(ZX_TRY(args.optional<int64_t>("id"))));
    });

    add_player_task(table, "player_compat_get",
                    [](Player& p, const Args&) -> Result<json> { return compat_state_json(p.compat().get()); });
    add_player_task(table, "player_compat_set_user_agent", [](Player& p, const Args& args) -> Result<json> {
        return command_done(p.compat_set_user_agent(ZX_TRY(args.required<std::string>("preset"))));
    });
    add_player_task(table, "player_compat_set_hwdec", [](Player& p, const Args& args) -> Result<json> {
        return command_done(p.compat_set_hwdec(ZX_TRY(args.required<bool>("hwdecDisabled"))));
    });
}

}  // namespace zx
