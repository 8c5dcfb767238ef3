#pragma once
// Undoes gzip compression of a body as it arrives. Guides are often served as ".xml.gz"
// files, either with a gzip Content-Encoding or as plain bytes, so the decision is made on the
// first bytes (the gzip magic 1F 8B), not on the headers; other bodies pass through unchanged.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "util/result.h"

namespace zx {

class GzipStream {
public:
    // Takes each piece of output; an error stops the decompression and is `feed`'s answer.
    using Sink = std::function<Result<void>(std::string_view)>;
    // `max_output` caps the decompressed bytes, so that a small compressed body cannot expand
    // without bound.
    GzipStream(Sink sink, uint64_t max_output);
    ~GzipStream();
    GzipStream(const GzipStream&) = delete;
    GzipStream& operator=(const GzipStream&) = delete;

    Result<void> feed(std::string_view bytes);
    // The body is complete. A compressed stream cut short is not an error here: what was
    // decompressed has been passed on, and the reader of the content notices the cut.
    Result<void> finish();
    bool compressed() const { return m_mode == Mode::Gzip; }
    // True when a compressed body ended before its last member was complete.
    bool truncated() const { return m_truncated; }

private:
    enum class Mode { Undecided, Plain, Gzip };
    Result<void> inflate_bytes(std::string_view bytes);
    Result<void> emit(std::string_view bytes);

    struct Inflater;
    Sink m_sink;
    uint64_t m_max_output;
    uint64_t m_output = 0;
    Mode m_mode = Mode::Undecided;
    std::string m_head;
    std::unique_ptr<Inflater> m_inflater;
    bool m_member_done = false;
    bool m_ignore_rest = false;
    bool m_truncated = false;
};

}  // namespace zx
