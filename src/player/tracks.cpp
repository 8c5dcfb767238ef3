/*
 * Reads the player's tracks out of libmpv one property at a time and turns them into JSON.
 * player_read_tracks walks the indexes from 0 up to the track count, builds a path such as
 * "track-list/2/lang" for each property, and sorts the tracks into an audio and a subtitle list.
 * The two JSON functions work on that snapshot and do not touch the engine.
 */
#include "player/tracks.h"

#include "player/mpv.h"
#include "util/ascii.h"

namespace zx {

TrackList player_read_tracks(MpvHandle& mpv) {
    TrackList list;
    auto count = mpv.get_int("track-list/count");
    // An unreadable count is taken as 0, so the caller gets empty lists rather than an error.
    const int64_t n = count ? *count : 0;
    for (int64_t i = 0; i < n; ++i) {
        const std::string base = "track-list/" + std::to_string(i);
        auto type = mpv.get_string(base + "/type");
        if (!type || (*type != "audio" && *type != "sub")) continue;
        MediaTrack t;
        t.kind = *type;
        if (auto v = mpv.get_int(base + "/id")) t.id = *v;
        if (auto v = mpv.get_string(base + "/title")) t.title = *v;
        if (auto v = mpv.get_string(base + "/lang")) t.lang = *v;
        if (auto v = mpv.get_string(base + "/codec")) t.codec = ascii_upper(*v);
        // The demuxer's channel count comes first and the audio-channels property is the fallback;
        // when neither reads, channels stays empty and becomes null in the JSON.
        if (auto v = mpv.get_int(base + "/demux-channel-count"))
            t.channels = *v;
        else if (auto w = mpv.get_int(base + "/audio-channels"))
            t.channels = *w;
        if (auto v = mpv.get_flag(base + "/selected")) t.selected = *v;
        if (auto v = mpv.get_flag(base + "/default")) t.is_default = *v;
        if (auto v = mpv.get_flag(base + "/external")) t.external = *v;
        if (t.kind == "audio") {
            list.audio.push_back(std::move(t));
        } else {
            // Subtitles count as enabled as soon as one subtitle track is selected.
            if (t.selected) list.subtitle_enabled = true;
            list.subtitle.push_back(std::move(t));
        }
    }
    return list;
}

json media_track_json(const MediaTrack& t) {
    return json{{"id", t.id},
                {"kind", t.kind},
                {"title", t.title},
                {"lang", t.lang},
                {"codec", t.codec},
                {"channels", t.channels ? json(*t.channels) : json(nullptr)},
                {"selected", t.selected},
                {"default", t.is_default},
                {"external", t.external}};
}

json track_list_json(const TrackList& list) {
    json audio = json::array(), subtitle = json::array();
    for (const auto& t : list.audio) audio.push_back(media_track_json(t));
    for (const auto& t : list.subtitle) subtitle.push_back(media_track_json(t));
    return json{
        {"audio", std::move(audio)}, {"subtitle", std::move(subtitle)}, {"subtitleEnabled", list.subtitle_enabled}};
}

}  // namespace zx
