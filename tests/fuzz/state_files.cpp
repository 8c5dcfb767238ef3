// The program's own files in the data folder, which anyone with access to that folder can change:
// "categories.json", "window-bounds.json", "compat.json", "pip-state.json",
// "remote-clients.json", "sources.json" with its stored credentials and
// "scheduled_recordings.json" and the recordings index "recordings.json" (read from a folder of
// its own). The first byte picks the file. Promises: no crash; where the
// program writes the file back, a file it reads is written as a text that reads as the same
// record and is written the same again.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "categories/document.h"
#include "fuzz_support.h"
#include "player/compat.h"
#include "player/pip.h"
#include "recordings/index/recordings_index.h"
#include "recordings/scheduled_recordings.h"
#include "remote/auth.h"
#include "sources/source.h"
#include "util/json.h"
#include "window_bounds/window_bounds.h"

namespace {

using zx::fuzz::expect;

// Reads `text` with `parse`; when it is read, the written form must read back and be written the
// same. `parse` gives something that tests as true when read and dereferences to the record.
template <class Parse, class Write>
void round_trip(std::string_view text, Parse&& parse, Write&& write, const char* promise) {
    auto first = parse(text);
    if (!first) return;
    const std::string written = write(*first);
    auto again = parse(written);
    expect(static_cast<bool>(again), promise);
    expect(write(*again) == written, promise);
}

// `Result` converts to bool through ok().
template <class T>
struct Read {
    zx::Result<T> result;
    explicit operator bool() const { return result.ok(); }
    const T& operator*() const { return *result; }
};

std::string categories_text(const zx::CategoriesData& data) {
    auto text = zx::categories_serialize_pretty(data);
    // A document read from UTF-8 text holds only UTF-8 texts, so it always writes.
    expect(text.ok(), "a categories document read is written");
    return *text;
}

zx::json sessions_json(const zx::RecordingsData& data) {
    zx::json list = zx::json::array();
    for (const auto& s : data.sessions) list.push_back(zx::recording_session_json(s));
    return zx::json{{"version", data.version}, {"sessions", list}};
}

// The index is read from a data folder: one scratch folder for the whole run, removed at exit.
const std::filesystem::path& scratch_folder() {
    static const std::filesystem::path folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "fuzz-recordings-XXXXXX").string();
        expect(mkdtemp(pattern.data()) != nullptr, "a scratch folder is made");
        return std::filesystem::path(pattern);
    }();
    static const bool cleaned = [] {
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(scratch_folder(), ec);
        });
        return true;
    }();
    (void)cleaned;
    return folder;
}

void recordings_index(std::string_view text) {
    const auto& folder = scratch_folder();
    std::ofstream(folder / zx::kRecordingsIndexName, std::ios::binary | std::ios::trunc)
        .write(text.data(), static_cast<std::streamsize>(text.size()));
    const zx::RecordingsData first = zx::recordings_index_load(folder);
    expect(zx::recordings_index_save(folder, first).ok(), "an index read is written");
    const zx::RecordingsData again = zx::recordings_index_load(folder);
    expect(sessions_json(again) == sessions_json(first), "recordings.json reads back the same");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 8) {
    case 0:
        round_trip(
            text, [](std::string_view t) { return Read<zx::CategoriesData>{zx::categories_parse(t)}; }, categories_text,
            "categories.json reads back the same");
        break;
    case 1:
        round_trip(
            text, [](std::string_view t) { return Read<zx::WindowBounds>{zx::window_bounds_parse(t)}; },
            zx::window_bounds_serialize, "window-bounds.json reads back the same");
        break;
    case 2:
        round_trip(
            text, [](std::string_view t) { return Read<zx::CompatState>{zx::compat_state_parse(t)}; },
            zx::compat_state_file_text, "compat.json reads back the same");
        break;
    case 3:
        round_trip(text, zx::pip_bounds_parse, zx::pip_bounds_text, "pip-state.json reads back the same");
        break;
    case 4:
        round_trip(text, zx::remote_clients_parse, zx::remote_clients_text, "remote-clients.json reads back the same");
        break;
    case 5:
        round_trip(
            text, [](std::string_view t) { return Read<zx::SourcesFile>{zx::sources_file_parse(t)}; },
            [](const zx::SourcesFile& f) { return zx::sources_file_to_json(f).dump(); },
            "sources.json reads back the same");
        round_trip(
            text, [](std::string_view t) { return Read<zx::XtreamCredentials>{zx::credentials_parse(t)}; },
            [](const zx::XtreamCredentials& c) { return zx::credentials_to_json(c).dump(); },
            "stored credentials read back the same");
        break;
    case 6: {
        // {"version": n, "items": {id: entry, ...}}
        auto doc = zx::parse_json(text);
        if (!doc.ok() || !doc->is_object()) break;
        const auto items = doc->find("items");
        if (items == doc->end() || !items->is_object()) break;
        for (const auto& item : *items) {
            auto entry = zx::scheduled_recording_from_json(item);
            if (!entry.ok()) continue;
            const zx::json written = zx::scheduled_recording_json(*entry);
            auto again = zx::scheduled_recording_from_json(written);
            expect(again.ok(), "a scheduled recording read is written as one that reads");
            expect(zx::scheduled_recording_json(*again) == written, "a scheduled recording reads back the same");
        }
        break;
    }
    case 7:
        recordings_index(text);
        break;
    }
    return 0;
}
