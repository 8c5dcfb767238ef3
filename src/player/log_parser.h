#pragma once
// Reading the engine log after a start that never played: which failure it shows, and the
// lines a user may see, with the provider's credentials masked.
//
// The engine writes every line as "[   0.071][w][ffmpeg] text" (seconds since the instance
// began, a one-letter level f, e, w, i, v or d, the module) and writes at debug level whatever
// is asked. Only the fatal, error and warning lines are classified: the verbose lines of every
// network start hold words ("Starting connection attempt", "Could not set AVOption",
// "Could not create device") that would otherwise read as failures.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"

namespace zx {

enum class PlaybackFailureKind {
    Http511,
    Http4xx,
    Http5xx,
    ConnectionTimeout,
    ConnectionRefused,
    DnsFailure,
    CodecError,
    HwdecFailure,
    NoData,
    Unknown,
};

// "http_511", "http_4xx", ... (also the suffix of the pages' translation keys).
std::string_view failure_kind_value(PlaybackFailureKind kind);
// "Http511", "Http4xx", ... as the diagnostics name it.
std::string_view failure_kind_name(PlaybackFailureKind kind);
// The action identifiers offered to the user, in order.
std::vector<std::string> failure_kind_actions(PlaybackFailureKind kind);

struct LogClassification {
    PlaybackFailureKind kind = PlaybackFailureKind::NoData;
    std::optional<uint16_t> http_status;
    std::string excerpt;
};

// Masks the provider credentials of one line: the user-name and password segments after
// "/live/", "/movie/", "/series/" or "/timeshift/" read "...", and the values of "username="
// and "password=" read "***".
std::string player_log_redact_line(std::string_view line);

// The excerpt: the lines oldest first joined with "\n", at most 1500 bytes of them. When they
// are longer, the line `keep` (the one that decided; none by default) stays: the oldest other
// lines go first (marked "…\n" in front), then the newer ones, and what is still too long is cut
// on a character boundary (marked "\n…" at the end).
std::string failure_excerpt(const std::vector<std::string>& lines, size_t keep = static_cast<size_t>(-1));

struct LogWindow {
    // The text written since the start being judged.
    std::string text;
    // The engine's network timeout, in seconds: a start that failed to open after at least this
    // long without another cause timed out.
    double network_timeout_secs = 0;
};

LogClassification classify_engine_log(const LogWindow& window);

// Whether the text written since the start shows the stream that start opened played, then
// reached its end (a short film). The end of a stream the start replaced is not its own, nor the
// end of one that never played.
bool engine_log_shows_normal_end(std::string_view text);

// The log from byte `from` (the length the file had when the start began), at most `max_bytes`;
// empty when it cannot be read. A file shorter than `from` (a new instance began a new log) is
// read from its start.
std::optional<std::string> read_log_since(const std::filesystem::path& path, uint64_t from, uint64_t max_bytes);

}  // namespace zx
