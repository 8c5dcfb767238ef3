#pragma once
// Digests the program compares or names files by.

#include <string>
#include <string_view>

namespace zx {

// Lowercase hexadecimal SHA-256 of `data`.
std::string sha256_hex(std::string_view data);

}  // namespace zx
