#pragma once
// A file read through a std::istream, opened close-on-exec: std::ifstream opens its file
// without it, and a child started by another thread meanwhile (a web process for a new window)
// would keep the file open for as long as it runs.

#include <ext/stdio_filebuf.h>

#include <filesystem>
#include <istream>
#include <memory>

namespace zx {

class InputFile {
public:
    // On failure the stream is bad from the start and errno tells why.
    explicit InputFile(const std::filesystem::path& path);
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    std::istream& stream() { return m_stream; }

private:
    std::unique_ptr<__gnu_cxx::stdio_filebuf<char>> m_buffer;  // owns the descriptor
    std::istream m_stream;
};

}  // namespace zx
