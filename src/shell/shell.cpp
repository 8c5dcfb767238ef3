/*
 * Implements the parts of the shell that need no window system: relaying page events, finding a
 * window by its title and reading a channel reference.
 */
#include "shell/shell.h"

#include <charconv>

namespace zx {

void Shell::relay_page_event(const std::string& source, const std::string& event, const json& payload,
                             const std::optional<std::string>& target) {
    if (m_page_event_handler) m_page_event_handler(source, event, payload);
    if (target)
        emit_to(*target, event, payload);
    else
        (void)emit(event, payload);
}

std::optional<std::string> Shell::find_by_title(const std::string& title) const {
    for (const auto& label : window_labels()) {
        auto t = this->title(label);
        // A window whose title cannot be read is passed over; the search goes on.
        if (t && *t == title) return label;
    }
    return std::nullopt;
}

std::optional<uint64_t> parse_channel_ref(const json& value) {
    static constexpr std::string_view prefix = "__CHANNEL__:";
    if (!value.is_string()) return std::nullopt;
    const auto& text = value.get_ref<const std::string&>();
    if (!std::string_view(text).starts_with(prefix)) return std::nullopt;
    uint64_t id = 0;
    const char* begin = text.data() + prefix.size();
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(begin, end, id);
    // The whole rest must be digits that fit 64 bits: "__CHANNEL__:42" gives 42, while
    // "__CHANNEL__:", "__CHANNEL__:42x" and "__CHANNEL__:-1" give nothing.
    if (ec != std::errc() || ptr != end || begin == end) return std::nullopt;
    return id;
}

}  // namespace zx
