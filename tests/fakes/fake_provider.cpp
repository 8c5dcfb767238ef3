/*
 * Answers HTTP requests the way an IPTV panel does: login and catalogue JSON, an XMLTV guide, an
 * M3U list, images, and live, catch-up and film streams, all from an invented catalogue. The
 * catalogue is not stored: each record is worked out from its index through `pick`, so the lists,
 * the detail answers and the media routes agree as long as they use the same draw. A request
 * enters at `handle`, where the first path segment may choose a failure; otherwise `route` picks
 * the answer and `media` checks a stream request before it sends anything. Stream bytes come from
 * two clips that ffmpeg makes once per process, and the `ts` classes rewrite their clocks and
 * counters as they loop. Requests share the caches and overrides under one lock, while each open
 * stream keeps its own position.
 */
#include "fakes/fake_provider.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>

// Handed to posix_spawnp so that ffmpeg runs with the same environment as the tests.
extern char** environ;

namespace zx::test {

namespace {

using ojson = nlohmann::ordered_json;

// Deterministic numbers from (stream, index): the same sizes always give the same catalogue.
uint64_t mix(uint64_t x) {
    // Unsigned arithmetic wraps here by design. Each step can be undone, so two different inputs
    // cannot give the same output.
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}
// `stream` keeps the draws for different purposes apart: 1 drops guide ids, 2 picks name tags, 3
// archives, 4 films, 5 series, 6 programme titles, 7 the guide's differing ids. Reusing a number
// for a new purpose would tie the two together, and changing one changes the catalogue that tests
// see.
uint64_t pick(uint64_t stream, uint64_t index) { return mix(stream * 0x100000001B3ull + index); }

// Entries are picked by the remainder of a draw, so adding, removing or moving one changes the
// titles of the whole catalogue.
const std::array<const char*, 16> kNouns = {"Voyage", "Secret",  "Maison",  "Nuit",      "Horizon", "Rivière",
                                            "Ombre",  "Été",     "Cœur",    "Frontière", "Lumière", "Mémoire",
                                            "Forêt",  "Silence", "Tempête", "Promesse"};
const std::array<const char*, 12> kAdjectives = {"perdu",    "éternel", "sauvage", "interdit", "blanc", "dernier",
                                                 "lointain", "secret",  "brûlant", "oublié",   "rouge", "fragile"};
// The empty string stands twice, so two values in six leave a name without a tag. The others begin
// with a space because they are appended straight to the name.
const std::array<const char*, 6> kQualityTags = {"", "", " FHD", " 4K", " HD", " SD"};
const std::array<const char*, 8> kGenres = {"Drame",           "Comédie",   "Action",       "Thriller",
                                            "Science-fiction", "Animation", "Documentaire", "Policier"};
// A catalogue with more categories than names here reuses them with a number, see `category_name`.
const std::array<const char*, 10> kLiveCategories = {
    "FR | Généraliste",   "FR | Sport",    "FR | Cinéma", "FR | Info",   "FR | Jeunesse & Famille",
    "FR | Documentaires", "BE | Belgique", "CH | Suisse", "CA | Québec", "Musique"};
const std::array<const char*, 8> kVodCategories = {"Films | Nouveautés", "Films | Action",       "Films | Comédie",
                                                   "Films | Drame",      "Films | Animation",    "Films | 4K",
                                                   "Films | Classiques", "Films | Documentaires"};
const std::array<const char*, 6> kSeriesCategories = {"Séries | Françaises",  "Séries | Américaines",
                                                      "Séries | Policières",  "Séries | Animation",
                                                      "Séries | Mini-séries", "Séries | Documentaires"};
const std::array<const char*, 12> kProgrammes = {"Journal de 20 heures",     "Météo",
                                                 "Le Grand Débat",           "Documentaire : la vie des océans",
                                                 "Série : Les Enquêtes",     "Football : Ligue 1",
                                                 "Dessins animés",           "Magazine de la santé",
                                                 "Cinéma : Le Voyage perdu", "Jeu : Questions & Réponses",
                                                 "Concert en direct",        "Les Infos de la nuit"};

// The live channels, as a French provider lists them, and how the provider's guide lists each: real
// guides seldom agree with the catalogue. Ids differ in case or country, some channels have no id
// or none in the guide, names carry accents and quality tags the other side lacks, and each guide
// channel writes its times in a zone of its own. The first channels of the catalogue take these
// forms in order; further rounds reuse the names with a number and a form picked from the seed.
struct LiveBrand {
    // Plain ASCII or not, this text goes into the catalogue unchanged in round 0, and with a
    // number after it in later rounds.
    const char* name;                      // as the catalogue names it, after "FR | "
    // When not empty it must hold a dot, because `numbered` puts the round's number before the
    // last one.
    const char* epg_id;                    // the catalogue's guide id; "" for none
    const char* guide_id;                  // the guide's own id; "" when the guide lacks the channel
    std::vector<const char*> guide_names;  // its display names
};
const std::vector<LiveBrand> kLiveBrands = {
    {"TF1", "tf1.fr", "TF1.fr", {"TF1", "TF1 HD"}},          // other case
    {"France 2", "france2.fr", "france2.fr", {"France 2"}},  // the same everywhere
    {"France 3", "france3.fr", "France3.FR", {"France 3"}},  // other case
    {"Canal+", "canalplus.fr", "canalplus.fr", {"Canal+", "Canal Plus"}},
    {"France 5", "", "france5.fr", {"France 5"}},  // no id: found by name
    {"M6", "m6.fr", "m6.fr", {"M6"}},
    {"Arte", "arte.fr", "arte.de", {"ARTE", "Arte HD"}},  // another country's id
    {"C8", "c8.fr", "C8.fr", {"C8"}},
    {"W9", "w9.fr", "w9.fr", {"W9"}},
    {"TMC", "tmc.fr", "", {}},                        // not in the guide
    {"N23", "n23.fr", "numero23.fr", {"Numéro 23"}},  // another name: repaired by hand
    {"Cherie 25", "cherie25.fr", "cherie-25.fr", {"Chérie 25"}},
    {"BFM TV", "bfmtv.fr", "bfmtv.fr", {"BFM TV", "BFMTV"}},
    {"CNews", "cnews.fr", "cnews.fr", {"CNEWS"}},
    {"LCI", "lci.fr", "lci.fr", {"LCI"}},
    {"LCI SD", "lci.fr", "", {}},  // a second channel on one id
    {"franceinfo", "franceinfo.fr", "franceinfo.fr", {"franceinfo:"}},
    {"Gulli", "gulli.fr", "Gulli.fr", {"Gulli"}},
    {"RMC Sport 1", "rmcsport1.fr", "rmc.sport1.fr", {"RMC Sport 1 FHD", "RMC Sport 1"}},
    {"Eurosport 1", "eurosport1.fr", "eurosport1.fr", {"Eurosport 1 HEVC"}},
};
// Offsets of the guide's time zones, in minutes.
const std::array<int, 5> kZones = {60, 0, 120, -300, 330};

// The bytes hold zeros, so the length must come from sizeof less one and not from strlen. The
// literal is split where a hex escape is followed by a letter that would otherwise be read as one
// more hex digit, as in `\x9c` before `c`.
const char kPng1x1[] =
    "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1f\x15\xc4\x89\0\0\0\rIDATx\x9c"
    "c\xf8\xcf\xc0\xf0\x1f\0\x05\0\x01\xff\x89\x99=\x1d\0\0\0\0IEND\xae"
    "B`\x82";

// Past the end of the table the names start again with a number: index 12 of 10 names gives name 2
// and 12 / 10 + 1 = 2, so "FR | Cinéma 2". `count` must not be zero.
std::string category_name(const char* const* names, size_t count, int index) {
    std::string base = names[index % count];
    if (static_cast<size_t>(index) >= count) base += fmt::format(" {}", index / count + 1);
    return base;
}

// The noun comes from the low bits and the adjective from the bits above the eighth, so the two
// vary apart. Seed 515 gives noun 515 % 16 = 3 and adjective 515 >> 8 = 2: "Nuit sauvage".
std::string title_of(uint64_t seed) {
    return fmt::format("{} {}", kNouns[seed % kNouns.size()], kAdjectives[(seed >> 8) % kAdjectives.size()]);
}

// Needs sodium's base64 with padding, the form in which the short EPG carries its titles and
// descriptions.
std::string base64(std::string_view text) {
    // The length sodium gives includes the closing zero byte, which the resize below takes off
    // again: three bytes of text need 5 here and end as 4 characters.
    std::string out(sodium_base64_encoded_len(text.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(std::strlen(out.c_str()));
    return out;
}

// Fits element text and attributes in double quotes, which is how `xmltv` writes them; an
// apostrophe passes through as it is.
std::string xml_escape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    // Going through the input once means that the ampersands written here are not escaped again,
    // while one already in the input is: "a&lt;" becomes "a&amp;lt;".
    for (char c : s) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Formats an instant as UTC. For a guide in another zone the caller adds the offset to `secs`
// first.
std::string utc_text(int64_t secs, const char* format) {
    std::time_t t = static_cast<std::time_t>(secs);
    std::tm tm{};
    // The _r form fills a local struct; plain gmtime shares one between threads, and requests may
    // be answered at the same time as others.
    gmtime_r(&t, &tm);
    // The formats used in this file give 19 characters at most; a much longer one would not fit
    // and leaves the buffer's content undefined.
    char buf[64];
    std::strftime(buf, sizeof buf, format, &tm);
    return buf;
}

int64_t system_now() { return static_cast<int64_t>(std::time(nullptr)); }

// The looping MPEG-TS clip of the media routes, made once per process with Debian's ffmpeg.
struct Clip {
    // The first caller makes the clip while others wait. A failed run counts as done too, since
    // `make_clip` returns normally, so ffmpeg is not tried again in this process.
    std::once_flag once;
    // Null until the clip is made, and still null when ffmpeg failed.
    std::shared_ptr<const std::string> bytes;
    // Besides the length asked of ffmpeg, this sets the pace of live streams and the length of an
    // HLS segment.
    double seconds = 10.0;
};
// A local static is set up safely on first use by whichever thread comes first, and every provider
// of the process shares it.
Clip& shared_clip() {
    static Clip clip;
    return clip;
}
// Films and episodes are longer, and smaller, so that a resume point can lie well inside them.
Clip& shared_film_clip() {
    static Clip clip{.seconds = 40.0};
    return clip;
}

// Runs ffmpeg on a generated picture and a generated tone, waits for it, and takes the finished
// file into memory. Any failure is reported on stderr and gives null.
std::shared_ptr<const std::string> make_clip(const char* source, double seconds) {
    namespace fs = std::filesystem;
    auto out = fs::temp_directory_path() / fmt::format("zx-fake-clip-{}.ts", getpid());
    // The two lavfi sources have no end of their own, so `-t` is what stops the run. With 25
    // pictures a second, `-g 25` gives at least one key frame a second, so a player that joins or
    // seeks soon finds a place to start.
    std::vector<std::string> args = {"ffmpeg",
                                     "-hide_banner",
                                     "-loglevel",
                                     "error",
                                     "-y",
                                     "-f",
                                     "lavfi",
                                     "-i",
                                     source,
                                     "-f",
                                     "lavfi",
                                     "-i",
                                     "sine=frequency=440:sample_rate=48000",
                                     "-t",
                                     fmt::format("{}", seconds),
                                     "-c:v",
                                     "libx264",
                                     "-preset",
                                     "veryfast",
                                     "-g",
                                     "25",
                                     "-pix_fmt",
                                     "yuv420p",
                                     "-c:a",
                                     "aac",
                                     "-b:a",
                                     "96k",
                                     "-f",
                                     "mpegts",
                                     out.string()};
    // These pointers lead into the strings of `args`, which must therefore stay unchanged until
    // the process is spawned. The null at the end marks where the list stops.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Without this ffmpeg would read the terminal of the tests, where it listens for key presses.
    // Its stderr is left alone, so its errors show up in the test output.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, "ffmpeg", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number itself rather than setting errno, hence strerror(rc).
    if (rc != 0) {
        std::cerr << "[fake-provider] ffmpeg introuvable : " << std::strerror(rc) << std::endl;
        return nullptr;
    }
    int status = 0;
    // The file is complete only once ffmpeg has ended, so the wait must come before the read.
    waitpid(pid, &status, 0);
    std::ifstream in(out, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::error_code ec;
    // Removed before the result is judged, so that a failed run leaves no partial file behind. The
    // error code form keeps a file that was not created from throwing.
    fs::remove(out, ec);
    // An end by signal, a non-zero exit code and an empty file all count as failure; callers may
    // rely on a clip that is not null having bytes.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || bytes.empty()) {
        std::cerr << "[fake-provider] ffmpeg n'a pas produit le clip de test" << std::endl;
        return nullptr;
    }
    // Const and shared: the open streams read the same bytes and must copy a packet before they
    // change it.
    return std::make_shared<const std::string>(std::move(bytes));
}

// The clip of live, catch-up and HLS answers. The first call takes as long as ffmpeg does.
std::shared_ptr<const std::string> clip_bytes() {
    Clip& clip = shared_clip();
    std::call_once(clip.once, [&clip] { clip.bytes = make_clip("testsrc2=size=640x360:rate=25", clip.seconds); });
    return clip.bytes;
}

// Uses a flag of its own, so a test that plays no film does not pay for this clip.
std::shared_ptr<const std::string> film_clip_bytes() {
    Clip& clip = shared_film_clip();
    std::call_once(clip.once, [&clip] { clip.bytes = make_clip("testsrc2=size=320x180:rate=25", clip.seconds); });
    return clip.bytes;
}

// MPEG-TS as a live server sends it. The clip loops, yet the stream's clock runs on: each pass
// adds the clip's length to every PCR, PTS and DTS, and the continuity counters go on counting.
namespace ts {

// A transport stream is a row of packets of this size, and all offsets into a clip are multiples
// of it.
constexpr size_t kPacket = 188;
constexpr uint64_t kClockWrap = uint64_t{1} << 33;  // PTS, DTS and PCR base count 33 bits

// Thirteen bits: the low five of byte 1, then byte 2. Bytes 0x41 0x00 give 0x100, as the upper
// three bits are flags.
uint16_t pid_of(const unsigned char* p) { return static_cast<uint16_t>(((p[1] & 0x1F) << 8) | p[2]); }
bool has_payload(const unsigned char* p) { return (p[3] & 0x10) != 0; }
bool has_adaptation(const unsigned char* p) { return (p[3] & 0x20) != 0; }
// Four header bytes, plus the adaptation field's length byte and the bytes it counts: a length of
// 7 puts the payload at 12. A bad length can give an offset past the packet, so callers compare
// the result with kPacket before they read.
size_t payload_at(const unsigned char* p) { return has_adaptation(p) ? 5 + size_t{p[4]} : 4; }

// The 33 bits lie in groups of 3, 8, 7, 8 and 7, and the lowest bit of bytes 0, 2 and 4 is a
// marker that is skipped. For 90000 (one second) the last three bytes are 0x05 0xBF 0x21: 2 << 15,
// plus 191 << 7, plus 16.
uint64_t read_stamp(const unsigned char* b) {
    return (uint64_t{b[0]} >> 1 & 7) << 30 | uint64_t{b[1]} << 22 | (uint64_t{b[2]} >> 1) << 15 | uint64_t{b[3]} << 7 |
           uint64_t{b[4]} >> 1;
}
void write_stamp(unsigned char* b, uint64_t v) {
    // The upper four bits tell a PTS from a DTS and are kept. The lowest bit here and in bytes 2
    // and 4 is the marker, which must be 1.
    b[0] = static_cast<unsigned char>((b[0] & 0xF0) | (v >> 30 & 7) << 1 | 1);
    b[1] = static_cast<unsigned char>(v >> 22);
    b[2] = static_cast<unsigned char>((v >> 15 & 0x7F) << 1 | 1);
    b[3] = static_cast<unsigned char>(v >> 7);
    b[4] = static_cast<unsigned char>((v & 0x7F) << 1 | 1);
}

// The PES header's PTS and DTS fields in a packet that starts one (null when none).
std::array<unsigned char*, 2> pes_stamps(unsigned char* p) {
    // Slot 0 is the PTS and slot 1 the DTS. The pointers lead into the packet itself, so writing
    // through them changes it.
    std::array<unsigned char*, 2> out{};
    // Bit 0x40 marks a packet in which a PES packet begins; in any other the payload is the middle
    // of one and could look like a header by chance.
    if (!(p[1] & 0x40) || !has_payload(p)) return out;
    const size_t at = payload_at(p);
    // Nine fixed header bytes and two stamps of five make 19. A payload at 169 just fits (169 + 19
    // = 188); one that starts later is treated as having no stamps.
    if (at + 19 > kPacket) return out;
    unsigned char* pes = p + at;
    // The start code 00 00 01, and the bits 10 at the top of byte 6, which tell a header with
    // stamp flags from PES kinds that have none.
    if (pes[0] != 0 || pes[1] != 0 || pes[2] != 1 || (pes[6] & 0xC0) != 0x80) return out;
    // The value 2 means a PTS alone and 3 both, so the first test covers the two cases. The DTS
    // follows the PTS directly, at 9 + 5 = 14.
    const int flags = pes[7] >> 6;
    if (flags & 2) out[0] = pes + 9;
    if (flags == 3) out[1] = pes + 14;
    return out;
}

// The PCR base field of a packet (null when none).
unsigned char* pcr_field(unsigned char* p) {
    // The field needs a length of at least 7: its flag byte and the six bytes of the PCR. The
    // length is tested before the flags, because an empty field has no flag byte and byte 5 would
    // be payload.
    if (!has_adaptation(p) || p[4] < 7 || !(p[5] & 0x10)) return nullptr;
    return p + 6;
}
// The base is also 33 bits but without markers: four whole bytes and the top bit of the fifth.
uint64_t read_pcr_base(const unsigned char* b) {
    return uint64_t{b[0]} << 25 | uint64_t{b[1]} << 17 | uint64_t{b[2]} << 9 | uint64_t{b[3]} << 1 | b[4] >> 7;
}
void write_pcr_base(unsigned char* b, uint64_t v) {
    b[0] = static_cast<unsigned char>(v >> 25);
    b[1] = static_cast<unsigned char>(v >> 17);
    b[2] = static_cast<unsigned char>(v >> 9);
    b[3] = static_cast<unsigned char>(v >> 1);
    // The low seven bits hold reserved bits and the start of the PCR's finer 27 MHz part. They
    // stay, since a shift by whole 90 kHz ticks does not touch that part.
    b[4] = static_cast<unsigned char>((b[4] & 0x7F) | (v & 1) << 7);
}

// The packet id of the clip's video (the first one whose PES stream id is a video one); 0 when none.
uint16_t video_pid(const std::string& clip) {
    // The condition leaves out a partial packet at the end, so every read stays within the clip.
    for (size_t off = 0; off + kPacket <= clip.size(); off += kPacket) {
        const auto* p = reinterpret_cast<const unsigned char*>(clip.data() + off);
        if (!(p[1] & 0x40) || !has_payload(p)) continue;
        const size_t at = payload_at(p);
        // Three bytes of start code and the stream id must lie inside the packet.
        if (at + 4 > kPacket) continue;
        const unsigned char* pes = p + at;
        // Video stream ids run from 0xE0 to 0xEF, hence the mask on the upper half of the byte.
        if (pes[0] == 0 && pes[1] == 0 && pes[2] == 1 && (pes[3] & 0xF0) == 0xE0) return pid_of(p);
    }
    return 0;
}

// The length of one pass of the clip on its 90 kHz clock: from its earliest timestamp to the end
// of the stream that ends last (its last frame plus one frame's length), so that the next pass
// begins where this one ends and never overlaps it.
uint64_t loop_period(const std::string& clip) {
    // Kept per packet id because sound and picture have stamps at different steps, and the length
    // of the last frame has to be measured within one stream.
    std::map<uint16_t, std::vector<uint64_t>> pts;
    // `pes_stamps` hands out pointers for writing, so it is given a copy and the shared clip stays
    // const.
    std::string copy = clip;
    for (size_t off = 0; off + kPacket <= copy.size(); off += kPacket) {
        auto* p = reinterpret_cast<unsigned char*>(copy.data() + off);
        if (auto stamps = pes_stamps(p); stamps[0]) pts[pid_of(p)].push_back(read_stamp(stamps[0]));
    }
    uint64_t first = UINT64_MAX, end = 0;
    for (auto& [pid, list] : pts) {
        // Pictures are sent in decoding order, which need not be the order in which they are
        // shown, so the last stamp read need not be the highest.
        std::sort(list.begin(), list.end());
        // The gap between the two highest stamps stands for the length of the last frame. At 25
        // pictures a second, stamps from 0 to 896400 have a step of 3600 and end at 900000, ten
        // seconds. A stream with one stamp adds nothing.
        const uint64_t step = list.size() > 1 ? list.back() - list[list.size() - 2] : 0;
        first = std::min(first, list.front());
        end = std::max(end, list.back() + step);
    }
    // Without a single stamp `first` is still the largest number and `end` is 0, so the result is
    // 0 and the passes are not shifted.
    return end > first ? end - first : 0;
}

// The endless stream of one connection: the clip again and again, its clock running on.
class LiveLoop {
public:
    // One object serves one connection: `next` moves its position on, and nothing here is locked.
    LiveLoop(std::shared_ptr<const std::string> clip, uint64_t period) : m_clip(std::move(clip)), m_period(period) {}

    // Appends `bytes` (whole packets) of the stream.
    void next(std::string& out, size_t bytes) {
        // A clip shorter than one packet gives nothing, which also keeps the read position below
        // within the clip.
        const std::string& clip = *m_clip;
        const size_t packets = clip.size() / kPacket;
        if (packets == 0) return;
        for (size_t n = 0; n < bytes / kPacket; ++n) {
            out.append(clip, m_packet * kPacket, kPacket);
            // Rewrites the copy just appended and not the shared clip. The pointer must be taken
            // after the append, which may have moved the string's buffer.
            rewrite(reinterpret_cast<unsigned char*>(out.data() + out.size() - kPacket));
            // The pass goes up only after the clip's last packet, so all packets of one pass get
            // the same shift.
            if (++m_packet == packets) {
                m_packet = 0;
                ++m_pass;
            }
        }
    }

private:
    void rewrite(unsigned char* p) {
        // With a period of 900000, pass 3 adds 2700000 to each stamp. The product may even
        // overflow 64 bits without harm, as 2^33 divides 2^64 and the remainder stays right.
        const uint64_t shift = m_pass * m_period % kClockWrap;
        for (unsigned char* stamp : pes_stamps(p))
            if (stamp) write_stamp(stamp, (read_stamp(stamp) + shift) % kClockWrap);
        if (unsigned char* pcr = pcr_field(p)) write_pcr_base(pcr, (read_pcr_base(pcr) + shift) % kClockWrap);
        // The counter goes up by one with each packet that carries a payload, across passes too.
        auto [it, first] = m_counter.try_emplace(pid_of(p), p[3] & 0x0F);
        // The first packet of an id keeps the clip's own counter. From then on the number in the
        // clip is ignored and the count goes on from the last one sent, 15 being followed by 0. A
        // packet without payload repeats the last number, as the standard asks.
        if (!first) {
            if (has_payload(p)) it->second = (it->second + 1) & 0x0F;
            p[3] = static_cast<unsigned char>((p[3] & 0xF0) | it->second);
        }
    }

    std::shared_ptr<const std::string> m_clip;
    uint64_t m_period;
    // Index in the clip of the packet to send next.
    size_t m_packet = 0;
    // Number of finished passes, which is what the clock shift is made from.
    uint64_t m_pass = 0;
    // The last continuity counter sent for each packet id.
    std::map<uint16_t, int> m_counter;
};

// A film longer than the clip: the clip again and again, its clock running on from pass to pass
// as in LiveLoop, so that a player reads one film of that length (its duration, its seeks). Any
// byte of it is the same whatever range asks for it: each packet is made from its place alone.
class FilmLoop {
public:
    // Counts the payload packets of one pass per id, so that `rewrite` can work out a continuity
    // counter without playing the film up to that point.
    FilmLoop(std::shared_ptr<const std::string> clip, uint64_t period)
        : m_clip(std::move(clip)), m_period(period), m_packets(m_clip->size() / kPacket) {
        for (size_t k = 0; k < m_packets; ++k) {
            const auto* p = reinterpret_cast<const unsigned char*>(m_clip->data() + k * kPacket);
            if (has_payload(p)) ++m_payloads[pid_of(p)];
        }
    }

    // Appends the film's bytes [from, to).
    void write(std::string& out, uint64_t from, uint64_t to) const {
        // Changes nothing in the object, so connections that ask for different ranges can share
        // it.
        if (m_packets == 0) return;
        unsigned char packet[kPacket];
        // `from` moves forward with the bytes written, `index` by one packet. For 200 to 400 it
        // starts at packet 1, skips 12 bytes and writes 176, then takes 24 bytes of packet 2 and
        // stops.
        for (uint64_t index = from / kPacket; from < to; ++index) {
            const uint64_t pass = index / m_packets;
            // The packet is copied and rewritten whole even when a range wants a few of its bytes,
            // since the fields to change may lie across the range's edge.
            std::memcpy(packet, m_clip->data() + (index % m_packets) * kPacket, kPacket);
            rewrite(packet, pass);
            const size_t skip = static_cast<size_t>(from - index * kPacket);
            const size_t n = static_cast<size_t>(std::min<uint64_t>(kPacket - skip, to - from));
            out.append(reinterpret_cast<const char*>(packet) + skip, n);
            from += n;
        }
    }

private:
    void rewrite(unsigned char* p, uint64_t pass) const {
        const uint64_t shift = pass * m_period % kClockWrap;
        for (unsigned char* stamp : pes_stamps(p))
            if (stamp) write_stamp(stamp, (read_stamp(stamp) + shift) % kClockWrap);
        if (unsigned char* pcr = pcr_field(p)) write_pcr_base(pcr, (read_pcr_base(pcr) + shift) % kClockWrap);
        // Each earlier pass counted this many packets with a payload on the stream.
        const auto it = m_payloads.find(pid_of(p));
        // With 10 payload packets a pass, pass 2 adds 20, and a counter of 5 becomes 25 & 15 = 9.
        // This holds for packets without payload as well, since they repeat the number before
        // them.
        const uint64_t counted = it == m_payloads.end() ? 0 : it->second * pass;
        p[3] = static_cast<unsigned char>((p[3] & 0xF0) | ((p[3] + counted) & 0x0F));
    }

    // Must stay declared before m_packets: members are set in this order, and the packet count is
    // read through this pointer.
    std::shared_ptr<const std::string> m_clip;
    uint64_t m_period;
    size_t m_packets;
    // Payload packets in one pass of the clip, by packet id.
    std::map<uint16_t, uint64_t> m_payloads;
};

}  // namespace ts

// Returns -1 for anything but a hex digit, which `percent_decode` uses to tell a real escape from
// a lone percent sign.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Percent-decodes one path segment, as real panels read the user name and password.
std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // A percent sign without two hex digits after it is kept as plain text: "100%" and "%zz"
        // come out unchanged, "a%2Fb" becomes "a/b".
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string percent_encode(std::string_view text) {
    std::string out;
    // Works on bytes, so "é" becomes "%C3%A9". The unsigned type matters: isalnum is undefined for
    // negative values.
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~')
            out += static_cast<char>(c);
        else
            out += fmt::format("%{:02X}", c);
    }
    return out;
}

// "12.mkv" -> {12, "mkv"}; an id that is not a plain decimal number gives -1.
std::pair<int64_t, std::string> id_and_extension(const std::string& file) {
    // The last dot counts, and without one the whole name is the id: "12" gives {12, ""}. A bad id
    // still returns its extension.
    auto dot = file.rfind('.');
    std::string id = file.substr(0, dot);
    std::string ext = dot == std::string::npos ? "" : file.substr(dot + 1);
    // Fifteen digits always fit in 64 bits, so stoll below cannot throw, and a sign or a space is
    // refused along with letters.
    if (id.empty() || id.size() > 15 || id.find_first_not_of("0123456789") != std::string::npos) return {-1, ext};
    return {std::stoll(id), ext};
}

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Empty segments are dropped, so "//live/a" gives "live" and "a", and a path of slashes alone
// gives an empty list, which callers must check before they read the first one.
std::vector<std::string> split_path(std::string_view path) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < path.size()) {
        if (path[pos] == '/') {
            ++pos;
            continue;
        }
        size_t end = path.find('/', pos);
        if (end == std::string_view::npos) end = path.size();
        // Decoded after the split, so a "%2F" in a password stays inside its segment instead of
        // cutting it in two.
        out.push_back(percent_decode(path.substr(pos, end - pos)));
        pos = end;
    }
    return out;
}

// A whole file, or the part a "Range: bytes=FROM-[TO]" header asks for, as web servers answer
// (players seek in films and episodes with such requests).
TestResponse file_answer(const std::string& bytes, const std::string& range) {
    // `bytes` must not be empty, since the last valid position is its size less one; `make_clip`
    // sees to that.
    TestResponse r{.status = 200, .headers = {{"Accept-Ranges", "bytes"}}, .content_type = "video/mp2t"};
    unsigned long long from = 0, to = 0;
    // `n` is how many numbers were read: 2 for "bytes=0-187", 1 for an open end such as
    // "bytes=100-". With none, the answer is the whole file with 200.
    int n = range.empty() ? 0 : std::sscanf(range.c_str(), "bytes=%llu-%llu", &from, &to);
    if (n < 1) {
        r.body = bytes;
        return r;
    }
    // An open end, or one past the file, is moved to the last byte. This comes before the check
    // below, which then compares real positions.
    if (n < 2 || to >= bytes.size()) to = bytes.size() - 1;
    if (from >= bytes.size() || from > to) {
        return TestResponse{
            .status = 416, .headers = {{"Content-Range", fmt::format("bytes */{}", bytes.size())}}, .body = ""};
    }
    r.status = 206;
    r.headers.emplace_back("Content-Range", fmt::format("bytes {}-{}/{}", from, to, bytes.size()));
    // Both ends belong to the range, hence the plus one: 0 to 187 is 188 bytes.
    r.body = bytes.substr(from, to - from + 1);
    return r;
}

// A film of `total` bytes (ts::FilmLoop), made piece by piece as it is sent (no file of that
// size is ever held), with the same answers to ranges as `file_answer`.
TestResponse repeated_answer(std::shared_ptr<const ts::FilmLoop> film, uint64_t total, const std::string& range) {
    // `total` must be greater than zero, or the last position would wrap round to the largest
    // number; `media` calls this only when `film_bytes` is.
    unsigned long long from = 0, to = total - 1;
    int n = range.empty() ? 0 : std::sscanf(range.c_str(), "bytes=%llu-%llu", &from, &to);
    if (n < 2 || to >= total) to = total - 1;
    if (n < 1) from = 0;
    if (from >= total || from > to)
        return TestResponse{
            .status = 416, .headers = {{"Content-Range", fmt::format("bytes */{}", total)}}, .body = ""};
    // The body is not known in advance here, so its length is stated by hand from the range.
    TestResponse r{.status = n < 1 ? 200 : 206,
                   .headers = {{"Accept-Ranges", "bytes"}, {"Content-Length", std::to_string(to - from + 1)}},
                   .content_type = "video/mp2t"};
    if (n >= 1) r.headers.emplace_back("Content-Range", fmt::format("bytes {}-{}/{}", from, to, total));
    // Shared, because a std::function may be copied, and each copy must go on from the same place.
    auto offset = std::make_shared<uint64_t>(from);
    const uint64_t end = to + 1;
    r.stream = [film, offset, end](std::string& piece) {
        if (*offset >= end) return false;
        // At most 256 KiB are made at a time, so memory does not grow with the film. The last
        // piece is cut to the end of the range.
        const uint64_t want = std::min<uint64_t>(256 * 1024, end - *offset);
        film->write(piece, *offset, *offset + want);
        *offset += want;
        return true;
    };
    return r;
}

// Always status 200: a panel reports even a refused login in the body.
TestResponse json_answer(std::string body) {
    return TestResponse{.status = 200, .body = std::move(body), .content_type = "application/json"};
}

const char* kCloudflarePage =
    "<!DOCTYPE html><html><head><title>Just a moment...</title></head><body><div id=\"cf-wrapper\">"
    "Checking your browser before accessing. Cloudflare Ray ID: 7d1f</div></body></html>";

}  // namespace

// The catalogue methods take a zero-based index, while the ids in requests start elsewhere; each
// method that takes an id turns it back into an index and checks its bounds before use.
struct FakeProvider::Impl {
    FakeProviderOptions options;
    std::string base;  // "http://127.0.0.1:PORT"
    std::mutex lock;   // guards the caches and overrides
    // Entries are not replaced or dropped, so a body may depend only on its key and on the
    // options. A new parameter that changes a body has to become part of its key.
    std::map<std::string, std::shared_ptr<const std::string>> cache;
    // Keyed by the action's name; the empty name stands for the login answer.
    std::map<std::string, TestHandler> overrides;
    std::once_flag period_once;
    uint64_t period = 0;  // one pass of the live clip on its 90 kHz clock
    std::once_flag film_once;
    std::shared_ptr<const ts::FilmLoop> film;  // the films of `film_bytes`

    // Continuous: the clock of a live stream runs on across the clip's passes. Jumping: it goes
    // back to the clip's start at each pass, as a broken source does. LatePicture: continuous,
    // without its video packets until `pictures_released`.
    enum class LiveForm { Continuous, Jumping, LatePicture };
    // Behind a shared pointer because the stream functions hold it too and can read it for as long
    // as they exist.
    std::shared_ptr<std::atomic<bool>> pictures_released = std::make_shared<std::atomic<bool>>(false);

    // A test that sets `now_secs` moves the guide, the archive window, the HLS window and the
    // account's dates together. Code here should ask this method and not the system.
    int64_t now() const { return options.now_secs ? options.now_secs() : system_now(); }
    const FakeCatalogueSize& size() const { return options.size; }
    // At least one, because the category methods divide by it.
    int categories() const { return std::max(1, size().categories_per_kind); }

    // Ids: live streams 1..N, films 100001.., series 1..N; categories "1".. (live),
    // "101".. (films), "201".. (series).
    std::string live_category(int i) const { return std::to_string(1 + i % categories()); }
    // Categories are dealt out in turn: with 10 of them, film 12 goes to 101 + 12 % 10 = "103".
    std::string vod_category(int i) const { return std::to_string(101 + i % categories()); }
    std::string series_category(int i) const { return std::to_string(201 + i % categories()); }
    // `vod_info_body` and `container_of` undo this offset, so the three have to change together.
    static int64_t film_id(int i) { return 100001 + i; }
    // Channel i is the brand i % brands in round i / brands; round 0 keeps the table's forms.
    static const LiveBrand& brand(int i) { return kLiveBrands[static_cast<size_t>(i) % kLiveBrands.size()]; }
    // The table has 20 brands, so channel 25 is brand 5 (M6) in round 1.
    static int round(int i) { return i / static_cast<int>(kLiveBrands.size()); }
    // Puts the round before the last dot, counting from 2: "m6.fr" for channel 25 becomes
    // "m62.fr". Text without a dot would make substr throw, so this is for ids and not for names.
    static std::string numbered(std::string_view text, int i) {
        if (round(i) == 0 || text.empty()) return std::string(text);
        auto dot = text.rfind('.');
        return fmt::format("{}{}{}", text.substr(0, dot), round(i) + 1, text.substr(dot));
    }
    // Later rounds: one channel in ten without a guide id, as with real providers.
    std::string epg_id(int i) const {
        // Later rounds only, so the forms set out in the table stay exactly as written there.
        if (round(i) > 0 && pick(1, i) % 10 == 0) return {};
        return numbered(brand(i).epg_id, i);
    }
    std::string channel_name(int i) const {
        // The quality tag is for later rounds too, as round 0 names already carry what the table
        // wants: channel 25 is "FR | M6 2" and perhaps a tag.
        uint64_t r = pick(2, i);
        std::string name = brand(i).name;
        if (round(i) > 0) name += fmt::format(" {}", round(i) + 1);
        return fmt::format("FR | {}{}", name, round(i) == 0 ? "" : kQualityTags[r % kQualityTags.size()]);
    }
    // The guide's id of channel i, "" when the guide lacks it; later rounds pick one of the
    // table's kinds of difference from the seed.
    std::string guide_id(int i) const {
        if (round(i) == 0) return brand(i).guide_id;
        // When the catalogue has dropped the channel's id, the guide still lists it under the
        // numbered one, so that channel can be matched by its name alone.
        const std::string own = epg_id(i).empty() ? numbered(brand(i).epg_id, i) : epg_id(i);
        // Brands without an id in the table, such as France 5, are therefore missing from the
        // guide in later rounds.
        if (own.empty()) return {};
        // One value in eight leaves the channel out, one changes the case, one changes the
        // country, and the other five agree with the catalogue.
        switch (pick(7, i) % 8) {
        case 0:
            return {};
        case 1: {
            std::string upper = own;
            for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            return upper;
        }
        case 2:
            // Everything after the last dot is replaced: "m62.fr" becomes "m62.be".
            return own.substr(0, own.rfind('.')) + ".be";
        default:
            return own;
        }
    }
    std::vector<std::string> guide_names(int i) const {
        std::vector<std::string> names;
        // The number goes after the whole name, so round 1 of "TF1 HD" is "TF1 HD 2".
        for (const char* n : brand(i).guide_names)
            names.push_back(round(i) == 0 ? n : fmt::format("{} {}", n, round(i) + 1));
        return names;
    }
    // Messy records: some ids as text, some category ids as numbers or null, as real panels send.
    static ojson id_value(int64_t id, bool as_text) { return as_text ? ojson(std::to_string(id)) : ojson(id); }
    // `id` must be a decimal number, which all category methods return.
    static ojson category_value(const std::string& id, bool as_number) {
        return as_number ? ojson(std::stoi(id)) : ojson(id);
    }
    // True for films 3, 100, 197 and so on. They have a null category and show up only when the
    // full list is asked for.
    static bool film_without_category(int i) { return i % 97 == 3; }
    // Takes the bits from 24 up, so the container does not follow the year or the tag.
    // `container_of` passes the same draw, which keeps the listed extension and the one the film
    // route accepts alike.
    static const char* film_container(uint64_t r) { return (r >> 24) % 3 == 0 ? "mp4" : "mkv"; }
    // Goes by the series id, so all episodes of one series share a container.
    static const char* episode_container(int64_t series) { return series % 4 == 0 ? "mkv" : "mp4"; }

    std::string image(std::string_view kind, int64_t id) const {
        return fmt::format("{}/images/{}/{}.png", base, kind, id);
    }
    // Any kind other than "live" and "vod" gets the series categories.
    std::string categories_body(std::string_view kind) const {
        ojson list = ojson::array();
        for (int i = 0; i < categories(); ++i) {
            std::string id, name;
            if (kind == "live") {
                id = live_category(i);
                name = category_name(kLiveCategories.data(), kLiveCategories.size(), i);
            } else if (kind == "vod") {
                id = vod_category(i);
                name = category_name(kVodCategories.data(), kVodCategories.size(), i);
            } else {
                id = series_category(i);
                name = category_name(kSeriesCategories.data(), kSeriesCategories.size(), i);
            }
            list.push_back(ojson{{"category_id", id}, {"category_name", name}, {"parent_id", 0}});
        }
        return list.dump();
    }

    // One channel in three keeps a catch-up archive of kArchiveDays days.
    static constexpr int kArchiveDays = 7;
    // The channel list and `timeshift_refusal` both ask here, so a channel shown with an archive
    // is one whose catch-up requests are accepted.
    bool archived(int i) const { return pick(3, i) % 3 == 0; }

    std::string live_streams_body(const std::string& category) const {
        // Records are written out one at a time, so a large catalogue is not held as one JSON
        // tree.
        std::string out = "[";
        bool first = true;
        for (int i = 0; i < size().live_channels; ++i) {
            if (!category.empty() && live_category(i) != category) continue;
            bool archive = archived(i);
            // The mixed types are tied to the index so that tests can count on them: channel 4 has
            // its stream id as the text "5", channel 8 its category as a number, and a channel
            // without a guide id has null there. Moduli with no common factor let the oddities
            // meet in some records.
            ojson item{{"num", i + 1},
                       {"name", channel_name(i)},
                       {"stream_type", "live"},
                       {"stream_id", id_value(i + 1, i % 9 == 4)},
                       {"stream_icon", image("live", i + 1)},
                       {"epg_channel_id", epg_id(i).empty() ? ojson(nullptr) : ojson(epg_id(i))},
                       {"added", std::to_string(1'690'000'000 + i * 60)},
                       {"is_adult", 0},
                       {"category_id", category_value(live_category(i), i % 17 == 8)},
                       {"category_ids", ojson::array({std::stoi(live_category(i))})},
                       {"custom_sid", ""},
                       {"tv_archive", archive ? 1 : 0},
                       {"direct_source", ""},
                       {"tv_archive_duration", archive ? kArchiveDays : 0}};
            if (!first) out += ',';
            first = false;
            out += item.dump();
        }
        out += ']';
        return out;
    }

    // Uses draw 4, as the film list and the film's detail answer do, so name, title and year match
    // wherever the film appears.
    std::string film_name(int i) const {
        uint64_t r = pick(4, i);
        return fmt::format("{} ({}){}", title_of(r), 1960 + r % 65, kQualityTags[(r >> 16) % kQualityTags.size()]);
    }

    std::string vod_streams_body(const std::string& category) const {
        std::string out = "[";
        // A rough size per record that saves regrowing the string; a wrong guess costs time, not
        // correctness.
        out.reserve(static_cast<size_t>(size().films) * 420);
        bool first = true;
        for (int i = 0; i < size().films; ++i) {
            if (!category.empty() && (film_without_category(i) || vod_category(i) != category)) continue;
            uint64_t r = pick(4, i);
            ojson category_id =
                film_without_category(i) ? ojson(nullptr) : category_value(vod_category(i), i % 13 == 7);
            // Gives 1.0 to 9.9; the five-point rating is half of it.
            double rating = static_cast<double>(r % 90) / 10.0 + 1.0;
            ojson item{{"num", i + 1},
                       {"name", film_name(i)},
                       {"title", title_of(r)},
                       {"year", std::to_string(1960 + r % 65)},
                       {"stream_type", "movie"},
                       {"stream_id", id_value(film_id(i), i % 11 == 5)},
                       {"stream_icon", image("movie", film_id(i))},
                       {"rating", fmt::format("{:.1f}", rating)},
                       {"rating_5based", rating / 2.0},
                       {"added", std::to_string(1'600'000'000 + (r >> 20) % 100'000'000)},
                       {"is_adult", 0},
                       {"category_id", category_id},
                       {"category_ids", ojson::array({std::stoi(vod_category(i))})},
                       {"container_extension", film_container(r)},
                       {"custom_sid", ""},
                       {"direct_source", ""}};
            if (!first) out += ',';
            first = false;
            out += item.dump();
        }
        out += ']';
        return out;
    }

    // Serves both the list and the detail answer, which keeps the two in step. The month is 1 to
    // 9, which is why the date can carry a fixed zero before it.
    ojson series_record(int i) const {
        uint64_t r = pick(5, i);
        return ojson{{"num", i + 1},
                     {"name", fmt::format("{} ({})", title_of(r), 1990 + r % 35)},
                     {"series_id", i + 1},
                     {"cover", image("series", i + 1)},
                     {"plot", fmt::format("Une histoire de {} et de {}.", kNouns[r % kNouns.size()],
                                          kNouns[(r >> 4) % kNouns.size()])},
                     {"cast", "Marie Dupont, Jean Martin"},
                     {"director", "Claire Moreau"},
                     {"genre", kGenres[r % kGenres.size()]},
                     {"releaseDate", fmt::format("{}-0{}-15", 1990 + r % 35, 1 + r % 9)},
                     {"last_modified", std::to_string(1'650'000'000 + (r >> 20) % 50'000'000)},
                     {"rating", fmt::format("{:.1f}", static_cast<double>(r % 90) / 10.0 + 1.0)},
                     {"rating_5based", static_cast<double>(r % 90) / 20.0 + 0.5},
                     {"backdrop_path", ojson::array({image("backdrop", i + 1)})},
                     {"youtube_trailer", ""},
                     {"episode_run_time", "45"},
                     {"category_id", category_value(series_category(i), i % 7 == 2)},
                     {"category_ids", ojson::array({std::stoi(series_category(i))})}};
    }

    std::string series_body(const std::string& category) const {
        std::string out = "[";
        bool first = true;
        for (int i = 0; i < size().series; ++i) {
            if (!category.empty() && series_category(i) != category) continue;
            if (!first) out += ',';
            first = false;
            out += series_record(i).dump();
        }
        out += ']';
        return out;
    }

    std::string vod_info_body(int64_t id) const {
        int i = static_cast<int>(id - 100001);
        // For an unknown id, `info` is an empty array where it is otherwise an object, so a client
        // has to accept both. A missing id arrives as 0 and ends here as well.
        if (i < 0 || i >= size().films) return R"({"info":[],"movie_data":[]})";
        uint64_t r = pick(4, i);
        // From 80 to 149 minutes; 95 is written "01:35:00". This is catalogue data alone and is
        // not tied to the length of the stream the film route sends.
        int minutes = 80 + static_cast<int>(r % 70);
        ojson info{{"movie_image", image("movie", id)},
                   {"tmdb_id", std::to_string(1000 + i)},
                   {"name", film_name(i)},
                   {"o_name", title_of(r)},
                   {"plot", fmt::format("Un film sur le {} et l'{}.", kNouns[r % kNouns.size()],
                                        kNouns[(r >> 4) % kNouns.size()])},
                   {"description", "Description du film."},
                   {"cast", "Marie Dupont, Jean Martin"},
                   {"director", "Claire Moreau"},
                   {"genre", kGenres[r % kGenres.size()]},
                   {"releasedate", fmt::format("{}-06-01", 1960 + r % 65)},
                   {"year", std::to_string(1960 + r % 65)},
                   {"duration_secs", minutes * 60},
                   {"duration", fmt::format("{:02}:{:02}:00", minutes / 60, minutes % 60)},
                   {"backdrop_path", ojson::array({image("backdrop", id)})},
                   {"youtube_trailer", ""},
                   {"country", "France"},
                   {"rating", fmt::format("{:.1f}", static_cast<double>(r % 90) / 10.0 + 1.0)}};
        ojson data{{"stream_id", id},
                   {"name", film_name(i)},
                   {"added", "1700000000"},
                   {"category_id", vod_category(i)},
                   {"container_extension", film_container(r)},
                   {"custom_sid", ""},
                   {"direct_source", ""}};
        return ojson{{"info", info}, {"movie_data", data}}.dump();
    }

    std::string series_info_body(int64_t id) const {
        int i = static_cast<int>(id - 1);
        // As for films, unknown ids change the type: `info` and `episodes` turn from objects into
        // empty arrays.
        if (i < 0 || i >= size().series) return R"({"seasons":[],"info":[],"episodes":[]})";
        ojson record = series_record(i);
        ojson seasons = ojson::array();
        ojson episodes = ojson::object();
        for (int s = 1; s <= size().seasons_per_series; ++s) {
            seasons.push_back(ojson{{"season_number", s},
                                    {"name", fmt::format("Saison {}", s)},
                                    {"episode_count", size().episodes_per_season},
                                    {"cover", image("season", id * 100 + s)}});
            ojson list = ojson::array();
            for (int e = 1; e <= size().episodes_per_season; ++e) {
                // `container_of` takes this number apart again to find the series, season and
                // episode, so the two must agree on its layout.
                int64_t episode_id = FakeProvider::episode_id(id, s, e);
                list.push_back(ojson{{"id", std::to_string(episode_id)},
                                     {"episode_num", e},
                                     {"title", fmt::format("{} - S{:02}E{:02} - Épisode {}",
                                                           record["name"].get<std::string>(), s, e, e)},
                                     {"container_extension", episode_container(id)},
                                     {"info", ojson{{"movie_image", image("episode", episode_id)},
                                                    {"duration_secs", 2700},
                                                    {"duration", "00:45:00"},
                                                    {"plot", "Résumé de l'épisode."}}},
                                     {"season", s}});
            }
            // The seasons are keys in text form, "1", "2", and not entries of an array.
            episodes[std::to_string(s)] = std::move(list);
        }
        ojson info = record;
        // `num` is a position in the list and has no place in the answer for one series.
        info.erase("num");
        return ojson{{"seasons", seasons}, {"info", info}, {"episodes", episodes}}.dump();
    }

    // Length of one programme in seconds, at least a minute, since times are divided by it.
    int64_t slot() const { return std::max(1, size().programme_minutes) * 60; }

    std::string programme_title(int channel, int64_t start) const {
        // Any time within a programme gives the same title, because the start is divided down to
        // the programme's number. The guide and the short EPG both come here and so name the same
        // programme; the large factor keeps the numbers of different channels apart.
        return kProgrammes[pick(6, static_cast<uint64_t>(channel) * 1'000'003 + start / slot()) % kProgrammes.size()];
    }

    // The channel whose programmes a guide id carries: the first one with that id. A panel's
    // short EPG reads its guide by the channel's id, so channels sharing an id share programmes.
    int guide_owner(int i) const {
        // "LCI SD" (channel 15) has the id of "LCI" (channel 14) and so gets 14. A channel without
        // an id must not be passed in, as it would be matched with any other that has none.
        for (int j = 0; j < i; ++j)
            if (epg_id(j) == epg_id(i)) return j;
        return i;
    }

    std::string short_epg_body(int64_t stream_id, int limit) const {
        int i = static_cast<int>(stream_id - 1);
        ojson listings = ojson::array();
        if (i >= 0 && i < size().live_channels && !epg_id(i).empty()) {
            // Rounded down to the start of the programme now running: with 30 minutes (1800 s), a
            // time of 10000 gives 9000.
            int64_t start = now() / slot() * slot();
            const int owner = guide_owner(i);
            for (int n = 0; n < limit; ++n, start += slot()) {
                std::string title = programme_title(owner, start);
                listings.push_back(ojson{{"id", std::to_string(start / 60 + i)},
                                         {"epg_id", std::to_string(i + 1)},
                                         {"title", base64(title)},
                                         {"lang", "fr"},
                                         {"start", utc_text(start, "%Y-%m-%d %H:%M:%S")},
                                         {"end", utc_text(start + slot(), "%Y-%m-%d %H:%M:%S")},
                                         {"description", base64("À propos de : " + title)},
                                         {"channel_id", epg_id(i)},
                                         {"start_timestamp", std::to_string(start)},
                                         {"stop_timestamp", std::to_string(start + slot())}});
            }
        }
        return ojson{{"epg_listings", listings}}.dump();
    }

    // What real guides look like: a byte-order mark, Windows line ends here and there, names as
    // entities, CDATA and no-break spaces, a channel element without an id, comments, and each
    // channel's times in its own zone (the same instants as the catalogue's short EPG).
    std::string xmltv() const {
        std::string out =
            "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<!DOCTYPE tv SYSTEM \"xmltv.dtd\">\r\n"
            "<tv generator-info-name=\"fake-provider\" source-info-name=\"Fake &amp; Co\">\n"
            "<!-- channels -->\n<channel><display-name>Sans identifiant</display-name></channel>\n";
        // Names as they come: raw UTF-8, numeric references for every character past ASCII, or
        // CDATA; a no-break space where the table has a space, now and then.
        auto name_markup = [](const std::string& name, int i) {
            // Escaped before anything else is done. The entities this writes are ASCII and pass
            // through the reference loop unchanged.
            std::string text = xml_escape(name);
            if (i % 5 == 1) {
                // Only the first space is replaced, by U+00A0 in UTF-8.
                const auto space = text.find(' ');
                if (space != std::string::npos) text.replace(space, 1, "\xC2\xA0");
            }
            // Takes the raw name, since entities are not read inside CDATA.
            if (i % 5 == 3) return "<![CDATA[" + name + "]]>";
            if (i % 2 == 1) return text;
            std::string refs;
            for (size_t k = 0; k < text.size();) {
                const auto c = static_cast<unsigned char>(text[k]);
                if (c < 0x80) {
                    refs += text[k++];
                    continue;
                }
                // The lead byte tells the length of the UTF-8 sequence, and the mask below keeps
                // its data bits. "é" is C3 A9: 3, then 3 << 6 | 0x29 = 0xE9, written "&#xE9;".
                const int len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
                uint32_t cp = c & (0x7F >> len);
                for (int b = 1; b < len && k + b < text.size(); ++b) cp = (cp << 6) | (text[k + b] & 0x3F);
                refs += fmt::format("&#x{:X};", cp);
                k += len;
            }
            return refs;
        };
        // A guide lists a channel once, whatever the catalogue does.
        std::vector<int> listed;
        // Ids are compared as they are written, so two that differ in case are listed apart.
        std::set<std::string> seen;
        for (int i = 0; i < size().live_channels; ++i)
            if (!guide_id(i).empty() && seen.insert(guide_id(i)).second) listed.push_back(i);
        for (int i : listed) {
            out += fmt::format("<channel id=\"{}\">", xml_escape(guide_id(i)));
            for (const auto& name : guide_names(i))
                out += fmt::format("<display-name lang=\"fr\">{}</display-name>", name_markup(name, i));
            out += fmt::format("<icon src=\"{}\" />{}</channel>\n", image("live", i + 1), i % 4 == 0 ? "\r" : "");
        }
        out += "<!-- programmes -->\n";
        // Starting on a programme's boundary gives the same start times as the short EPG. The end
        // is not rounded, so the last programme may run past it.
        const int64_t from = (now() - int64_t{size().guide_hours_before} * 3600) / slot() * slot();
        const int64_t to = now() + int64_t{size().guide_hours_after} * 3600;
        for (int i : listed) {
            const int zone = kZones[static_cast<size_t>(i) % kZones.size()];
            // Sign, hours and minutes are made apart so that the minus appears once: -300 gives "
            // -0500" and 330 gives " +0530".
            const std::string suffix =
                fmt::format(" {}{:02}{:02}", zone < 0 ? '-' : '+', std::abs(zone) / 60, std::abs(zone) % 60);
            for (int64_t start = from; start < to; start += slot()) {
                std::string title = programme_title(i, start);
                // The offset is added to the time and named in the suffix, so the instant does not
                // change: 20:00 UTC in zone 330 is written 01:30 of the next day with +0530.
                out += fmt::format(
                    "<programme start=\"{}{}\" stop=\"{}{}\" channel=\"{}\"><title lang=\"fr\">{}</title>"
                    "<desc lang=\"fr\">À propos de : {}</desc></programme>\n",
                    utc_text(start + zone * 60, "%Y%m%d%H%M%S"), suffix,
                    utc_text(start + slot() + zone * 60, "%Y%m%d%H%M%S"), suffix, xml_escape(guide_id(i)),
                    xml_escape(title), xml_escape(title));
            }
        }
        out += "</tv>\n";
        return out;
    }

    std::string m3u() const {
        std::string out = "#EXTM3U\n";
        for (int i = 0; i < size().live_channels; ++i) {
            // The addresses have the four segments that `route` expects of a live request. A
            // channel without a guide id gets an empty tvg-id.
            out += fmt::format(
                "#EXTINF:-1 tvg-id=\"{}\" tvg-name=\"{}\" tvg-logo=\"{}\" group-title=\"{}\",{}\n{}/live/{}/{}/{}.ts\n",
                epg_id(i), channel_name(i), image("live", i + 1),
                category_name(kLiveCategories.data(), kLiveCategories.size(), std::stoi(live_category(i)) - 1),
                channel_name(i), base, options.username, options.password, i + 1);
        }
        return out;
    }

    // Answer bodies that take long to build are kept: the big lists are asked for again and again.
    std::shared_ptr<const std::string> cached(const std::string& key, const std::function<std::string()>& build) {
        {
            // The lock is let go while the body is built, so a long build does not hold up other
            // requests. Two threads may then build the same body.
            std::lock_guard l(lock);
            if (auto it = cache.find(key); it != cache.end()) return it->second;
        }
        auto body = std::make_shared<const std::string>(build());
        std::lock_guard l(lock);
        // emplace keeps an entry that is already there, so both threads return the one stored
        // first. The shared pointer keeps the text alive after the lock is released.
        return cache.emplace(key, std::move(body)).first->second;
    }

    std::string player_api(const std::string& action, const std::string& category, const TestRequest& req) {
        // Without an action the request is a login. This comes before the check for an active
        // account, so that an expired account can still learn its state.
        if (action.empty()) {
            int64_t t = now();
            const FakeAccount& account = options.account;
            // These two states answer as a wrong password does, while an expired account is let in
            // with auth 1 and an end date one day back.
            if (account.status == "Banned" || account.status == "Disabled") return R"({"user_info":{"auth":0}})";
            const bool expired = account.status == "Expired";
            ojson user{{"username", options.username},
                       {"password", options.password},
                       {"message", "Bienvenue sur le fournisseur de test"},
                       {"auth", 1},
                       {"status", account.status},
                       {"exp_date", std::to_string(expired ? t - 86400 : t + 365 * 86400)},
                       {"is_trial", "0"},
                       {"active_cons", std::to_string(account.connections_in_use)},
                       {"created_at", "1690000000"},
                       {"max_connections", std::to_string(account.max_connections)},
                       {"allowed_output_formats", ojson::array({"m3u8", "ts"})}};
            // The port follows the last colon of the base address; the first one belongs to
            // "http:".
            auto colon = base.rfind(':');
            ojson server{{"url", "127.0.0.1"}, {"port", base.substr(colon + 1)},
                         {"https_port", ""},   {"server_protocol", "http"},
                         {"rtmp_port", ""},    {"timezone", "UTC"},
                         {"timestamp_now", t}, {"time_now", utc_text(t, "%Y-%m-%d %H:%M:%S")},
                         {"process", true}};
            return ojson{{"user_info", user}, {"server_info", server}}.dump();
        }
        // A missing or unreadable number becomes 0, which is not the id of any stream, film or
        // series here, so it leads to the empty answers.
        auto number = [&req](const char* name) -> int64_t {
            try {
                return std::stoll(req.param(name));
            } catch (...) {
                return 0;
            }
        };
        // An account that is not active gets empty lists and not an error, whatever the action.
        if (!active()) return "[]";
        if (action == "get_live_categories") return *cached("cat-live", [this] { return categories_body("live"); });
        if (action == "get_vod_categories") return *cached("cat-vod", [this] { return categories_body("vod"); });
        if (action == "get_series_categories")
            return *cached("cat-series", [this] { return categories_body("series"); });
        // The category is part of the key; an empty one keeps the full list under "live:".
        if (action == "get_live_streams")
            return *cached("live:" + category, [this, category] { return live_streams_body(category); });
        // The film and series answers come with a byte-order mark before the JSON.
        if (action == "get_vod_streams")
            return *cached("vod:" + category,
                           [this, category] { return std::string(kByteOrderMark) + vod_streams_body(category); });
        if (action == "get_series")
            return *cached("series:" + category,
                           [this, category] { return std::string(kByteOrderMark) + series_body(category); });
        if (action == "get_vod_info") return std::string(kByteOrderMark) + vod_info_body(number("vod_id"));
        if (action == "get_series_info") return std::string(kByteOrderMark) + series_info_body(number("series_id"));
        if (action == "get_short_epg") {
            // Four programmes unless the request says otherwise, and never more than 100, so that
            // a large number cannot make a huge answer.
            int64_t limit = req.param("limit").empty() ? 4 : number("limit");
            return short_epg_body(number("stream_id"), static_cast<int>(std::clamp<int64_t>(limit, 0, 100)));
        }
        return "[]";
    }

    bool authorised(const std::string& user, const std::string& pass) const {
        return user == options.username && pass == options.password;
    }
    // The exact text counts: any other status, known or not, is inactive.
    bool active() const { return options.account.status == "Active"; }

    // The container a media path must end with for this id, "" when the id does not exist.
    std::string container_of(const std::string& kind, int64_t id) const {
        // An empty result doubles as "no such id", so callers need no separate check.
        if (kind == "live") return id >= 1 && id <= size().live_channels ? "ts" : "";
        if (kind == "movie") {
            int64_t i = id - film_id(0);
            return i >= 0 && i < size().films ? film_container(pick(4, static_cast<uint64_t>(i))) : "";
        }
        // Reads an episode id as series, one digit of season and two of episode: 12305 is series
        // 12, season 3, episode 5. More than 9 seasons or 99 episodes cannot be told apart in this
        // form.
        int64_t series = id / 1000, season = id / 100 % 10, episode = id % 100;
        bool exists = series >= 1 && series <= size().series && season >= 1 && season <= size().seasons_per_series &&
                      episode >= 1 && episode <= size().episodes_per_season;
        return exists ? episode_container(series) : "";
    }

    // A live HLS playlist: a window of three segments that moves on with the clock.
    std::string hls_playlist(const std::string& user, const std::string& pass, int64_t id) const {
        const auto length = static_cast<int64_t>(shared_clip().seconds);
        // The number follows the clock and needs no stored state: with segments of 10 seconds, a
        // time of 1005 lists 100, 101 and 102, and five seconds later the window starts at 101.
        const int64_t sequence = now() / length;
        std::string out = fmt::format("#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:{}\n#EXT-X-MEDIA-SEQUENCE:{}\n",
                                      length, sequence);
        // Each segment is the same clip with its clock back at the start, which players accept
        // only after a discontinuity tag. Name and password are encoded because `split_path`
        // decodes them when the segment is asked for.
        for (int64_t n = sequence; n < sequence + 3; ++n)
            out += fmt::format("#EXT-X-DISCONTINUITY\n#EXTINF:{}.0,\n/hls/{}/{}/{}/{}.ts\n", length,
                               percent_encode(user), percent_encode(pass), id, n);
        return out;
    }

    // Reads the catch-up start "YYYY-MM-DD:HH-MM" in the panel's time zone (UTC, as its login
    // answer says); nothing for any other form.
    static std::optional<int64_t> timeshift_start(const std::string& text) {
        int y = 0, mo = 0, d = 0, h = 0, mi = 0;
        char tail = 0;
        // The trailing %c catches leftover text: a sixth value read means the form was wrong.
        // Together with the length of 16 this accepts "2024-05-01:20-30" and refuses a seconds
        // field.
        if (text.size() != 16 || std::sscanf(text.c_str(), "%4d-%2d-%2d:%2d-%2d%c", &y, &mo, &d, &h, &mi, &tail) != 5)
            return std::nullopt;
        if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59) return std::nullopt;
        std::tm tm{};
        tm.tm_year = y - 1900;
        tm.tm_mon = mo - 1;
        tm.tm_mday = d;
        tm.tm_hour = h;
        tm.tm_min = mi;
        // timegm reads the fields as UTC; mktime would use the zone of the machine and shift the
        // start.
        return static_cast<int64_t>(timegm(&tm));
    }

    // A catch-up request as a panel checks it: a live stream of the catalogue that keeps an
    // archive, a start in the right form inside that archive and not in the future, and a whole
    // positive number of minutes. Anything else gets no stream.
    std::optional<TestResponse> timeshift_refusal(const TestRequest& req) const {
        const std::string stream = req.param("stream");
        const std::string duration = req.param("duration");
        auto start = timeshift_start(req.param("start"));
        // Nine digits fit in an int, so the conversions below can neither throw nor lose anything.
        auto digits = [](const std::string& s) {
            return !s.empty() && s.size() <= 9 && s.find_first_not_of("0123456789") == std::string::npos;
        };
        // The digits are checked before stoll sees the text. Bad form gives 400, while a
        // well-formed request for something not there gives 404 below.
        if (!digits(stream) || !digits(duration) || std::stoll(duration) <= 0 || !start)
            return TestResponse{.status = 400, .body = "Bad Request"};
        const int i = static_cast<int>(std::stoll(stream)) - 1;
        if (i < 0 || i >= size().live_channels || !archived(i)) return TestResponse{.status = 404, .body = "Not Found"};
        const int64_t now_minute = now() / 60 * 60;
        if (*start > now_minute || *start < now() - int64_t{kArchiveDays} * 86400)
            return TestResponse{.status = 404, .body = "Not Found"};
        return std::nullopt;
    }

    // Relies on `route` for the number of segments: four for live, movie and series, five for hls,
    // two for timeshift. The checks run in the order login, account, address, clip, and the first
    // to fail decides the status.
    TestResponse media(const std::vector<std::string>& seg, const TestRequest& req, LiveForm form) {
        const bool timeshift = seg.size() == 2 && seg[0] == "streaming" && seg[1] == "timeshift.php";
        const bool segment = seg[0] == "hls";
        std::string user = timeshift ? req.param("username") : seg[1];
        std::string pass = timeshift ? req.param("password") : seg[2];
        // With `echo_media_errors` the text repeats the request's target, user name and password,
        // and is sent with an empty content type. The refusals of `timeshift_refusal` and the 503
        // below do not pass through here.
        auto refuse = [&](int status, const char* text) {
            if (!options.echo_media_errors) return TestResponse{.status = status, .body = text};
            return TestResponse{.status = status,
                                .body = fmt::format("{} : {} (compte {} / {})", text, req.target, user, pass),
                                .content_type = ""};
        };
        if (!authorised(user, pass)) return refuse(401, "Unauthorized");
        // The number in use comes from the options; streams opened here do not add to it.
        if (!active() || options.account.connections_in_use >= options.account.max_connections)
            return refuse(403, "Forbidden");
        if (timeshift) {
            if (auto refusal = timeshift_refusal(req)) return *refusal;
        } else {
            auto [id, given] = id_and_extension(seg[3]);
            std::string own = container_of(segment ? "live" : seg[0], segment ? std::atoll(seg[3].c_str()) : id);
            // The segment's number is not checked, since each one is the same clip.
            if (segment) {
                // Only the stream's id, the count of parts and the "ts" ending matter for a
                // segment.
                if (own.empty() || seg.size() != 5 || id_and_extension(seg[4]).second != "ts")
                    return refuse(404, "Not Found");
            } else if (own.empty() || (given != own && !(own == "ts" && given == "m3u8"))) {
                return refuse(404, "Not Found");
            }
            if (given == "m3u8")
                return TestResponse{.status = 200,
                                    .body = hls_playlist(user, pass, id),
                                    .content_type = "application/vnd.apple.mpegurl"};
        }
        // Films and episodes are sent as MPEG-TS whatever extension the catalogue gives them.
        const bool vod = !timeshift && (seg[0] == "movie" || seg[0] == "series");
        auto clip = vod ? film_clip_bytes() : clip_bytes();
        if (!clip) return TestResponse{.status = 503, .body = "ffmpeg unavailable"};
        const bool live = timeshift || seg[0] == "live";
        // film_loop() cannot be null here, because the clip it is made from was checked just
        // above.
        if (!live && options.film_bytes > 0)
            return repeated_answer(film_loop(), options.film_bytes, req.header("Range"));
        if (!live) return file_answer(*clip, req.header("Range"));
        // Real-time pacing: one tenth of a second of the clip every 100 ms, in whole TS packets.
        size_t per_tick = static_cast<size_t>(static_cast<double>(clip->size()) / shared_clip().seconds / 10.0);
        // Whole packets, and at least one: a clip of 1000000 bytes and 10 seconds gives 10000 a
        // tick, which is 53 packets or 9964 bytes. Rounding down makes the stream a little slower
        // than real time.
        per_tick = std::max<size_t>(ts::kPacket, per_tick / ts::kPacket * ts::kPacket);
        TestResponse r{.status = 200, .content_type = "video/mp2t"};
        r.chunk_delay = std::chrono::milliseconds(100);
        if (form == LiveForm::Jumping) {
            auto offset = std::make_shared<size_t>(0);
            r.stream = [clip, offset, per_tick](std::string& piece) {
                // Loops because a piece may reach past the end of the clip: it takes what is left
                // there and goes on from the start, with the bytes unchanged.
                while (piece.size() < per_tick) {
                    size_t n = std::min(per_tick - piece.size(), clip->size() - *offset);
                    piece.append(*clip, *offset, n);
                    *offset = (*offset + n) % clip->size();
                }
                return true;
            };
            return r;
        }
        // A first burst of a few seconds, which fills the player's buffer at once, then real time.
        auto loop = std::make_shared<ts::LiveLoop>(clip, clip_period());
        // Ten ticks make a second, so 3 seconds at 9964 bytes are 298920 on top of the first tick.
        // The exchange in the stream functions sets it to 0 after its first use.
        auto burst = std::make_shared<size_t>(per_tick * 10 * static_cast<size_t>(options.live_burst_secs));
        if (form == LiveForm::LatePicture) {
            // The full stream is made and the video packets are then left out, so clock and
            // counters run on meanwhile. After the release the picture joins at the point the
            // sound has reached.
            r.stream = [loop, burst, per_tick, video = ts::video_pid(*clip),
                        released = pictures_released](std::string& piece) {
                std::string all;
                loop->next(all, per_tick + std::exchange(*burst, 0));
                for (size_t off = 0; off + ts::kPacket <= all.size(); off += ts::kPacket)
                    if (released->load() ||
                        ts::pid_of(reinterpret_cast<const unsigned char*>(all.data() + off)) != video)
                        piece.append(all, off, ts::kPacket);
                return true;
            };
            return r;
        }
        // Returns true each time: a live stream has no end of its own.
        r.stream = [loop, burst, per_tick](std::string& piece) {
            loop->next(piece, per_tick + std::exchange(*burst, 0));
            return true;
        };
        return r;
    }

    std::shared_ptr<const ts::FilmLoop> film_loop() {
        // Built once per provider, since counting the packets means going through the whole clip.
        // It stays null when there is no clip.
        std::call_once(film_once, [this] {
            if (auto clip = film_clip_bytes()) film = std::make_shared<ts::FilmLoop>(clip, ts::loop_period(*clip));
        });
        return film;
    }

    uint64_t clip_period() {
        // Stays 0 without a clip. `media` asks only once it has one.
        std::call_once(period_once, [this] {
            if (auto clip = clip_bytes()) period = ts::loop_period(*clip);
        });
        return period;
    }

    // The routes without a failure prefix.
    TestResponse route(const std::vector<std::string>& seg, const TestRequest& req,
                       LiveForm form = LiveForm::Continuous) {
        if (seg.size() == 1 && seg[0] == "player_api.php") {
            std::string action = req.param("action");
            // The handler is copied under the lock and called after its release, so a slow one
            // blocks nobody and it may itself call `override_action`.
            TestHandler override;
            {
                std::lock_guard l(lock);
                if (auto it = overrides.find(action); it != overrides.end()) override = it->second;
            }
            // Runs before the login is checked, so an override answers whatever the credentials
            // are. An empty handler falls through to the built-in answer.
            if (override) return override(req);
            if (!authorised(req.param("username"), req.param("password")))
                return json_answer(R"({"user_info":{"auth":0}})");
            return json_answer(player_api(action, req.param("category_id"), req));
        }
        if (seg.size() == 1 && seg[0] == "xmltv.php") {
            if (!authorised(req.param("username"), req.param("password")))
                return TestResponse{.status = 401, .body = "Unauthorized"};
            // The guide moves with the time, so the hour is part of its key: within an hour the
            // same text is sent, and the next hour builds a new one.
            int64_t hour = now() / 3600;
            auto body = cached(fmt::format("xmltv:{}", hour), [this] { return xmltv(); });
            return TestResponse{.status = 200, .body = *body, .content_type = "application/xml"};
        }
        if (seg.size() == 1 && seg[0] == "get.php") {
            if (!authorised(req.param("username"), req.param("password")))
                return TestResponse{.status = 401, .body = "Unauthorized"};
            return TestResponse{.status = 200, .body = m3u(), .content_type = "audio/x-mpegurl"};
        }
        // Any path below "images" gives the same picture, without a login.
        if (!seg.empty() && seg[0] == "images")
            return TestResponse{
                .status = 200, .body = std::string(kPng1x1, sizeof kPng1x1 - 1), .content_type = "image/png"};
        // `media` reads the segments by position and counts on these sizes.
        if ((seg.size() == 4 && (seg[0] == "live" || seg[0] == "movie" || seg[0] == "series")) ||
            (seg.size() == 5 && seg[0] == "hls") ||
            (seg.size() == 2 && seg[0] == "streaming" && seg[1] == "timeshift.php"))
            return media(seg, req, form);
        return TestResponse{.status = 404, .body = "Not Found"};
    }

    TestResponse handle(const TestRequest& req) {
        auto seg = split_path(req.path);
        if (seg.empty()) return TestResponse{.status = 404, .body = "Not Found"};
        // Drops the prefix, so that what follows is handled as if it had been asked for directly.
        auto rest = [&seg](size_t from) { return std::vector<std::string>(seg.begin() + from, seg.end()); };
        auto rest_path = [&seg](size_t from) {
            std::string p;
            for (size_t i = from; i < seg.size(); ++i) p += "/" + seg[i];
            return p;
        };
        std::string query = req.query.empty() ? "" : "?" + req.query;
        const std::string& head = seg[0];
        if (head == "status" && seg.size() >= 2) {
            // The code is taken from the path, and what follows it is ignored:
            // "/status/503/player_api.php" answers 503.
            int status = std::atoi(seg[1].c_str());
            std::string body = status == 401 || status == 403 ? kCloudflarePage : "Server error";
            return TestResponse{.status = status, .body = body, .content_type = "text/html"};
        }
        // A block page comes with status 200, so a client can recognise it only by its content.
        if (head == "block" && seg.size() >= 2) {
            std::string body;
            if (seg[1] == "geo")
                body =
                    "<html><body><h1>Sorry</h1><p>This content is not available in your country.</p>"
                    "<p>Protected by Cloudflare</p></body></html>";
            else if (seg[1] == "captcha")
                body =
                    "<html><body><p>Please complete the CAPTCHA to verify you are human.</p>"
                    "<p>Cloudflare</p></body></html>";
            else
                body = kCloudflarePage;
            return TestResponse{.status = 200, .body = body, .content_type = "text/html"};
        }
        // The body is JSON that stops in the middle of a record.
        if (head == "stall")
            return TestResponse{
                .status = 200, .body = "[{\"num\":1,", .content_type = "application/json", .stall_after_headers = true};
        // An hour is far beyond what a test waits, so in practice the client has to give up first.
        if (head == "hang") return TestResponse{.status = 200, .delay_before = std::chrono::hours(1)};
        if (head == "oversize" && seg.size() >= 2) {
            // The two quotes are part of the size, and the minimum of 2 keeps n - 2 from wrapping
            // round to a huge number: 10 gives the quotes and eight letters.
            size_t n = std::max<size_t>(2, std::strtoull(seg[1].c_str(), nullptr, 10));
            return json_answer("\"" + std::string(n - 2, 'a') + "\"");
        }
        // Leads to the same request without the prefix, query included, so a client that follows
        // it gets the normal answer.
        if (head == "redirect")
            return TestResponse{.status = 302, .headers = {{"Location", base + rest_path(1) + query}}};
        // Points back to the very address that was asked for.
        if (head == "redirect-loop") return TestResponse{.status = 302, .headers = {{"Location", base + req.target}}};
        if (head == "redirect-ftp")
            return TestResponse{.status = 302, .headers = {{"Location", "ftp://127.0.0.1" + rest_path(1)}}};
        if (head == "empty") return json_answer("");
        if (head == "garbage")
            return TestResponse{
                .status = 200, .body = "<html><body>Bienvenue</body></html>", .content_type = "text/html"};
        // The byte 0xFF does not occur in UTF-8, so the text has the shape of JSON but cannot be
        // decoded.
        if (head == "notutf8") return json_answer("[\"\xff\"]");
        // The form matters for live and catch-up streams alone; other addresses behind this prefix
        // or the next answer as usual.
        if (head == "jumping") return route(rest(1), req, LiveForm::Jumping);
        if (head == "late-picture") return route(rest(1), req, LiveForm::LatePicture);
        if (head == "slow") {
            // The answer is the normal one with its pacing replaced: 64 bytes every 200 ms is
            // about 320 bytes a second.
            TestResponse r = route(rest(1), req);
            r.chunk_size = 64;
            r.chunk_delay = std::chrono::milliseconds(200);
            return r;
        }
        return route(seg, req);
    }
};

// The order matters: the options are stored before the port is read from them, and the base
// address exists only once the server does. The route comes last, as its handler uses both.
FakeProvider::FakeProvider(FakeProviderOptions options) : m_impl(std::make_unique<Impl>()) {
    // `base64` calls into sodium, which has to be set up first. A repeated call returns 1 and not
    // an error, so several providers may exist in one process.
    if (sodium_init() < 0) std::abort();
    m_impl->options = std::move(options);
    m_server = std::make_unique<TestServer>(m_impl->options.port);
    m_impl->base = m_server->base_url();
    // The handler holds a plain pointer, so the server must have stopped before the Impl goes; the
    // destructor sees to that.
    Impl* impl = m_impl.get();
    m_server->route("*", [impl](const TestRequest& req) { return impl->handle(req); });
}

// Stops the server before any member is destroyed, whatever their order of declaration, because
// requests still running use the Impl.
FakeProvider::~FakeProvider() { m_server->stop(); }

std::string FakeProvider::server() const { return m_impl->base; }
// The reference is valid as long as the provider is.
const std::string& FakeProvider::username() const { return m_impl->options.username; }
const std::string& FakeProvider::password() const { return m_impl->options.password; }

// Acts on the open late-picture streams of this provider and on those opened afterwards; nothing
// sets the flag back.
void FakeProvider::release_late_pictures() { m_impl->pictures_released->store(true); }

// Takes effect with the next request for the action and replaces an earlier handler for it.
void FakeProvider::override_action(const std::string& action, TestHandler handler) {
    std::lock_guard l(m_impl->lock);
    m_impl->overrides[action] = std::move(handler);
}

std::string FakeProvider::player_api_body(const std::string& action, const std::string& category_id) const {
    // The request is empty, so actions that read an id from it give their answer for an unknown
    // one. Overrides and the login check are passed over, since both belong to `route`.
    TestRequest req;
    return m_impl->player_api(action, category_id, req);
}

// Built anew at each call and not taken from the cache that the guide's route uses.
std::string FakeProvider::xmltv_body() const { return m_impl->xmltv(); }

// Makes both clips now, so that the first media request does not have to wait for ffmpeg. False
// means that a clip could not be made, and the second is not tried when the first failed.
bool FakeProvider::prepare_media() { return clip_bytes() != nullptr && film_clip_bytes() != nullptr; }

}  // namespace zx::test
