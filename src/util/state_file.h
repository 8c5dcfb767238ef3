#pragma once
// The program's own files in its data folder (settings, categories, window bounds, ...): every
// one is read the same way, with a size fit for that file, and parsed with the JSON readers'
// depth limit, so that a file put there by someone else can neither block, swell nor crash
// the program.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace zx {

enum class StateFileStatus {
    Missing,     // no file of that name
    Read,        // read whole (and, for `state_file_read_json`, parsed)
    Unreadable,  // not a regular file, too large, or refused by the system: "illisible"
    Invalid,     // read, but not a document of the expected kind: "invalide"
};

struct StateFileText {
    StateFileStatus status = StateFileStatus::Missing;
    std::string text;   // when Read
    std::string error;  // when Unreadable: the reason ("Permission denied (os error 13)", ...)
};

// Reads `path` when it is a regular file of at most `max_bytes`. The file is opened without
// waiting on a writer (a FIFO in its place answers at once) and the checks are made on the
// descriptor that is read, so that nothing swapped in between is read instead.
StateFileText state_file_read(const std::filesystem::path& path, size_t max_bytes);

struct StateFileJson {
    StateFileStatus status = StateFileStatus::Missing;
    StrictJson doc;     // when Read
    std::string text;   // the bytes read, when Read or Invalid
    std::string error;  // when Unreadable or Invalid
};

// `state_file_read`, then `parse_json_strict`: invalid JSON, nesting past `kJsonMaxDepth` or
// text that is not UTF-8 make the file Invalid.
StateFileJson state_file_read_json(const std::filesystem::path& path, size_t max_bytes);

// Every store checks the text it is about to write against the limit its own reader applies, so
// that no change can leave a file that the next read refuses (and every change after it with
// it). Nothing when `bytes` fit; else "<file name> dépasserait <max_bytes> octets : modification
// refusée", and the caller writes nothing.
Result<void> state_file_check_size(std::string_view file_name, size_t bytes, size_t max_bytes);

// "<file name> illisible (<reason>)" or "<file name> invalide (<reason>)".
std::string state_file_problem(const std::filesystem::path& path, StateFileStatus status, std::string_view reason);

// Moves the file (or whatever stands at `path`) out of the way as "<name><tag><secs>", with
// "-2", "-3", ... when that name is taken, so that the next save never writes over what could
// not be read. Gives the new path.
Result<std::filesystem::path> state_file_set_aside(const std::filesystem::path& path, std::string_view tag,
                                                   int64_t secs);

// The markers of the copies kept aside: "<name>.corrupt-<secs>" and "<name>.unreadable-<secs>".
inline constexpr std::string_view kSetAsideCorrupt = ".corrupt-";
inline constexpr std::string_view kSetAsideUnreadable = ".unreadable-";

struct SetAsideFile {
    std::string file;   // the state file's name: "settings.json"
    std::string aside;  // the copy's name: "settings.json.corrupt-1767225600"
};

// The copies kept aside in `dir`, by name.
std::vector<SetAsideFile> state_files_set_aside(const std::filesystem::path& dir);

}  // namespace zx
