/*
 * Finds a command's arguments by key and words the errors; the header's required and optional call
 * lookup first, then failure if decoding goes wrong.
 */
#include "core/command_args.h"

#include <fmt/format.h>

namespace zx {

Args::Args(std::string command, StrictJson args) : m_command(std::move(command)), m_args(std::move(args)) {}

const json* Args::lookup(std::string_view key) const {
    // Arguments that are not an object have no keys: required reports a missing key, optional
    // gives nothing.
    if (!m_args.value.is_object()) return nullptr;
    auto it = m_args.value.find(key);
    return it == m_args.value.end() ? nullptr : &*it;
}

Error Args::failure(std::string_view key, const std::string& detail) const {
    return make_error(fmt::format("invalid args `{}` for command `{}`: {}", key, m_command, detail));
}

std::string expected_type_error(const json& found, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", json_type_description(found), expected);
}

}  // namespace zx
