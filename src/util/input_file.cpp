/*
 * Opens a path as a raw descriptor and reads it through a stream buffer.
 */
#include "util/input_file.h"

#include <fcntl.h>

namespace zx {

// A null buffer keeps the stream bad until rdbuf installs a real one.
InputFile::InputFile(const std::filesystem::path& path) : m_stream(nullptr) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        m_stream.setstate(std::ios::badbit);
        return;
    }
    m_buffer = std::make_unique<__gnu_cxx::stdio_filebuf<char>>(fd, std::ios::in | std::ios::binary);
    m_stream.rdbuf(m_buffer.get());  // clears the bad state
}

}  // namespace zx
