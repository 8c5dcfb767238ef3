/*
 * Sends a body to the sink piece by piece, inflating it on the way when it turns out to be gzip.
 * `feed` holds back input until two bytes settle the mode, then hands plain bytes straight to
 * `emit` and compressed ones to `inflate_bytes`, which calls `emit` for each filled buffer.
 * `finish` comes after the last `feed`: it releases a byte still held back and settles whether the
 * stream was cut.
 */
#include "guide/gzip_stream.h"

#include <zlib.h>

#include "util/http_client.h"

namespace zx {

struct GzipStream::Inflater {
    z_stream z{};
    bool ready = false;
    // `inflateEnd` may only run on a stream that `inflateInit2` accepted, hence the flag.
    ~Inflater() {
        if (ready) inflateEnd(&z);
    }
};

GzipStream::GzipStream(Sink sink, uint64_t max_output) : m_sink(std::move(sink)), m_max_output(max_output) {}

// Defined here because `unique_ptr` needs the complete `Inflater` to delete it.
GzipStream::~GzipStream() = default;

Result<void> GzipStream::emit(std::string_view bytes) {
    if (bytes.empty()) return {};
    // Counted before the sink is called, so the piece that crosses the cap is withheld whole: with
    // a cap of 100 and 90 already passed, a piece of 20 makes 110 and fails.
    m_output += bytes.size();
    if (m_output > m_max_output) return make_error(body_too_large_message(m_max_output));
    return m_sink(bytes);
}

Result<void> GzipStream::feed(std::string_view bytes) {
    if (m_mode == Mode::Undecided) {
        m_head.append(bytes);
        if (m_head.size() < 2) return {};
        m_mode = (static_cast<unsigned char>(m_head[0]) == 0x1F && static_cast<unsigned char>(m_head[1]) == 0x8B)
                     ? Mode::Gzip
                     : Mode::Plain;
        std::string head = std::move(m_head);
        m_head.clear();
        return feed(head);
    }
    if (m_mode == Mode::Plain) return emit(bytes);
    return inflate_bytes(bytes);
}

Result<void> GzipStream::inflate_bytes(std::string_view bytes) {
    if (!m_inflater) {
        m_inflater = std::make_unique<Inflater>();
        // 16 + MAX_WBITS: a gzip wrapper, not raw deflate or zlib.
        if (inflateInit2(&m_inflater->z, 16 + MAX_WBITS) != Z_OK) return make_error("gzip : initialisation impossible");
        m_inflater->ready = true;
    }
    if (m_ignore_rest) return {};
    z_stream& z = m_inflater->z;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    char out[64 * 1024];
    // A full buffer may mean more output is waiting, so 150 KiB from one chunk takes three passes
    // (64, 64, 22).
    do {
        bool next_member = m_member_done && z.avail_in > 0;
        if (next_member) {
            // Concatenated gzip members form one stream, as gunzip reads them.
            inflateReset(&z);
            m_member_done = false;
        }
        z.next_out = reinterpret_cast<Bytef*>(out);
        z.avail_out = sizeof out;
        int rc = inflate(&z, Z_NO_FLUSH);
        // Z_BUF_ERROR only means no progress was possible, as when the previous pass used up the
        // input while exactly filling the buffer.
        if (rc == Z_STREAM_END) {
            m_member_done = true;
        } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
            if (next_member) {
                // Bytes after a complete member that do not start another one (padding some
                // servers add) are ignored, as gunzip does.
                m_member_done = true;
                m_ignore_rest = true;
                return {};
            }
            return make_error(std::string("gzip : données invalides") + (z.msg ? std::string(" (") + z.msg + ")" : ""));
        }
        ZX_TRY_VOID(emit(std::string_view(out, sizeof out - z.avail_out)));
    } while (z.avail_out == 0 || (m_member_done && z.avail_in > 0));
    return {};
}

Result<void> GzipStream::finish() {
    // Still undecided means a body of zero or one byte, too short for the magic.
    if (m_mode == Mode::Undecided) {
        m_mode = Mode::Plain;
        ZX_TRY_VOID(emit(m_head));
        m_head.clear();
    }
    if (m_mode == Mode::Gzip && !m_member_done) m_truncated = true;
    return {};
}

}  // namespace zx
