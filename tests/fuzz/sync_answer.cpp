// The sync server's answers: the envelope of every answer, then its `data` through the reader of
// each route (push, pull page, last channel, preferences). Promises: no crash; a null `data` is
// no data; a payload read is written as the route's JSON that reads back the same.

#include "fuzz_support.h"
#include "sync/client/sync_client.h"
#include "sync/json_writer.h"

namespace {

using zx::fuzz::expect;

// Turns a text written below back into a value. The input has already been read by then, so a text
// that fails to parse here is the writer's doing and not a bad input, and it stops the run. The
// value is moved out because `again` ends with the function.
zx::json reparse(const std::string& text) {
    auto again = zx::parse_json(text);
    expect(again.ok(), "a payload written is JSON");
    return std::move(again).value();
}

// Writes one member of the object the caller has open: the key, then an array with a record for
// each element. An empty list still gives its key, with `[]`. The overload of `write_record` is
// picked by the record type.
template <typename Record>
void write_list(zx::JsonWriter& w, const char* key, const std::vector<Record>& records) {
    w.key(key);
    w.begin_array();
    for (const auto& r : records) zx::write_record(w, r);
    w.end_array();
}

// Puts a page read back into the route's JSON. The two optional members are written as null when
// absent, so the reader must take null as absent for the comparison in `check_pull` to hold.
// `skipped` is not written, since it counts what the reader left out.
std::string write_pull(const zx::PullResponse& r) {
    zx::JsonWriter w(zx::JsonWriter::Style::compact);
    w.begin_object();
    w.key("server_cursor");
    w.integer(r.server_cursor);
    w.key("server_time");
    w.integer(r.server_time);
    w.key("has_more");
    w.boolean(r.has_more);
    write_list(w, "media_state", r.media_state);
    write_list(w, "favorites", r.favorites);
    w.key("tv_last_channel");
    r.tv_last_channel ? zx::write_record(w, *r.tv_last_channel) : w.null();
    w.key("prefs");
    r.prefs ? zx::write_record(w, *r.prefs) : w.null();
    w.end_object();
    return w.take();
}

// The three counts sit inside "applied", the cursor and the time beside it. A field added to the
// answer has to be added here and to the comparison in `check_push`, or its loss goes unseen.
std::string write_push(const zx::PushResponse& r) {
    zx::JsonWriter w(zx::JsonWriter::Style::compact);
    w.begin_object();
    w.key("applied");
    w.begin_object();
    w.key("media_state");
    w.integer(r.applied.media_state);
    w.key("favorites");
    w.integer(r.applied.favorites);
    w.key("history");
    w.integer(r.applied.history);
    w.end_object();
    w.key("server_cursor");
    w.integer(r.server_cursor);
    w.key("server_time");
    w.integer(r.server_time);
    w.end_object();
    return w.take();
}

// The duplicates belong to the envelope's text, so only the first reading gets them; the second
// reads what `write_pull` wrote.
void check_pull(const zx::json& data, const std::map<zx::JsonPath, std::string>& duplicates) {
    auto page = zx::read_pull_response(data, duplicates);
    if (!page.ok()) return;
    auto again = zx::read_pull_response(reparse(write_pull(*page)));
    expect(again.ok(), "a pull page read is written as one that reads");
    // Records left out of the page are not written, and every record written reads.
    expect(again->skipped == 0, "a pull page written holds no record that does not read");
    expect(again->server_cursor == page->server_cursor && again->server_time == page->server_time &&
               again->has_more == page->has_more && again->media_state == page->media_state &&
               again->favorites == page->favorites && again->tv_last_channel == page->tv_last_channel &&
               again->prefs == page->prefs,
           "a pull page reads back the same");
}

// A refusal is an ordinary outcome: the same `data` is offered to the readers of all routes, and a
// pull page need not read as a push answer.
void check_push(const zx::json& data) {
    auto pushed = zx::read_push_response(data);
    if (!pushed.ok()) return;
    auto again = zx::read_push_response(reparse(write_push(*pushed)));
    expect(again.ok(), "a push answer read is written as one that reads");
    expect(again->applied.media_state == pushed->applied.media_state &&
               again->applied.favorites == pushed->applied.favorites &&
               again->applied.history == pushed->applied.history && again->server_cursor == pushed->server_cursor &&
               again->server_time == pushed->server_time,
           "a push answer reads back the same");
}

// The two readers are tried independently, so a value that both accept is checked twice.
void check_singles(const zx::json& data) {
    if (auto channel = zx::read_last_channel(data); channel.ok()) {
        auto again = zx::read_last_channel(reparse(zx::last_channel_to_json(*channel)));
        expect(again.ok() && *again == *channel, "a last channel reads back the same");
    }
    if (auto prefs = zx::read_prefs(data); prefs.ok()) {
        zx::JsonWriter w(zx::JsonWriter::Style::compact);
        zx::write_record(w, *prefs);
        auto again = zx::read_prefs(reparse(w.take()));
        expect(again.ok() && *again == *prefs, "preferences read back the same");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto envelope = zx::sync_parse_envelope(text);
    if (!envelope.ok()) return 0;
    // An envelope with `"data": null` must come out with the optional empty, so that the route
    // readers below are not handed a null.
    expect(!envelope->data || !envelope->data->is_null(), "a null data is no data");
    if (!envelope->data) return 0;
    check_push(*envelope->data);
    check_pull(*envelope->data, envelope->data_duplicates);
    check_singles(*envelope->data);
    return 0;
}
