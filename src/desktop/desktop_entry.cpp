/*
 * Builds desktop entry text with two layers of escaping, applied in a fixed order:
 * desktop_exec_arg quotes single arguments, then desktop_application_entry passes the whole Exec
 * line through desktop_string_value. A reader undoes them in reverse.
 */
#include "desktop/desktop_entry.h"

#include <fmt/format.h>

#include "core/build_info.h"
#include "util/app_paths.h"

namespace zx {

std::string desktop_exec_arg(std::string_view arg) {
    std::string out = "\"";
    for (char c : arg) {
        // A dollar sign becomes \$ here and \\$ in the finished file, once the string escaping has
        // doubled the backslash.
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        if (c == '%') out += '%';
        out += c;
    }
    out += '"';
    return out;
}

std::string desktop_string_value(std::string_view value) {
    std::string out;
    for (char c : value) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// `exec` must not be string-escaped beforehand, or its backslashes would be doubled twice;
// `extra_lines` goes in unescaped.
std::string desktop_application_entry(const std::string& exec, std::string_view extra_lines) {
    return fmt::format(
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Version=1.0\n"
        "Name={}\n"
        "Exec={}\n"
        "Icon={}\n"
        "Terminal=false\n"
        "{}",
        kProductName, desktop_string_value(exec), kAppIdentifier, extra_lines);
}

}  // namespace zx
