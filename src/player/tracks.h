#pragma once
// The audio and subtitle tracks of the stream that plays, read from libmpv's "track-list".

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/json.h"

namespace zx {

class MpvHandle;

struct MediaTrack {
    int64_t id = 0;
    std::string kind;  // "audio" or "sub"
    std::string title;
    std::string lang;
    std::string codec;  // upper-cased
    std::optional<int64_t> channels;
    bool selected = false;
    bool is_default = false;
    bool external = false;
};

struct TrackList {
    std::vector<MediaTrack> audio;
    std::vector<MediaTrack> subtitle;
    bool subtitle_enabled = false;
};

// Every audio and subtitle track in track-list order; video tracks and tracks whose type cannot
// be read are left out. Each property is read on its own: one unreadable value never drops the
// track.
TrackList player_read_tracks(MpvHandle& mpv);

json media_track_json(const MediaTrack& track);
json track_list_json(const TrackList& list);

}  // namespace zx
