#include "player/mpv.h"

#include <mpv/client.h>

#include <utility>

#include "util/utf8.h"

namespace zx {

namespace {

Error null_error() { return make_error("Null"); }

bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

}  // namespace

std::string mpv_error_text(int code) { return "Raw(" + std::to_string(code) + ")"; }

Result<MpvHandle> MpvHandle::create() {
    const unsigned long loaded = mpv_client_api_version();
    if ((loaded >> 16) != 2)
        return make_error("VersionMismatch { linked: " + std::to_string(kLinkedApiVersion) +
                          ", loaded: " + std::to_string(loaded) + " }");
    mpv_handle* handle = mpv_create();
    if (!handle) return null_error();
    return MpvHandle(handle);
}

MpvHandle::MpvHandle(MpvHandle&& other) noexcept
    : m_handle(std::exchange(other.m_handle, nullptr)), m_shut_down(std::exchange(other.m_shut_down, false)) {}

MpvHandle& MpvHandle::operator=(MpvHandle&& other) noexcept {
    if (this != &other) {
        if (m_handle) mpv_destroy(m_handle);
        m_handle = std::exchange(other.m_handle, nullptr);
        m_shut_down = std::exchange(other.m_shut_down, false);
    }
    return *this;
}

MpvHandle::~MpvHandle() {
    if (m_handle) mpv_destroy(m_handle);
}

void MpvHandle::terminate() {
    if (m_handle) mpv_terminate_destroy(std::exchange(m_handle, nullptr));
}

Result<void> MpvHandle::set_option(std::string_view name, std::string_view value, int* code) {
    if (!m_handle || holds_nul(name) || holds_nul(value)) return null_error();
    int rc = mpv_set_option_string(m_handle, std::string(name).c_str(), std::string(value).c_str());
    if (code) *code = rc;
    if (rc < 0) return make_error(mpv_error_text(rc));
    return {};
}

Result<void> MpvHandle::initialize() {
    if (!m_handle) return null_error();
    int rc = mpv_initialize(m_handle);
    if (rc < 0) return make_error(mpv_error_text(rc));
    return {};
}

void MpvHandle::keep_only_shutdown_event() {
    if (!m_handle) return;
    for (int id = MPV_EVENT_LOG_MESSAGE; id <= MPV_EVENT_HOOK; ++id)
        (void)mpv_request_event(m_handle, static_cast<mpv_event_id>(id), 0);
}

bool MpvHandle::has_shut_down() {
    if (!m_handle) return false;
    while (!m_shut_down) {
        const mpv_event* event = mpv_wait_event(m_handle, 0);
        if (!event || event->event_id == MPV_EVENT_NONE) break;
        if (event->event_id == MPV_EVENT_SHUTDOWN) m_shut_down = true;
    }
    return m_shut_down;
}

Result<std::string> MpvHandle::get_string(std::string_view name) {
    if (!m_handle || holds_nul(name)) return null_error();
    char* text = nullptr;
    int rc = mpv_get_property(m_handle, std::string(name).c_str(), MPV_FORMAT_STRING, &text);
    if (rc < 0) return make_error(mpv_error_text(rc));
    std::string out = text ? text : "";
    mpv_free(text);
    if (utf8_first_invalid(out)) return make_error("InvalidUtf8");
    return out;
}

Result<bool> MpvHandle::get_flag(std::string_view name) {
    if (!m_handle || holds_nul(name)) return null_error();
    int flag = 0;
    int rc = mpv_get_property(m_handle, std::string(name).c_str(), MPV_FORMAT_FLAG, &flag);
    if (rc < 0) return make_error(mpv_error_text(rc));
    return flag != 0;
}

Result<int64_t> MpvHandle::get_int(std::string_view name) {
    if (!m_handle || holds_nul(name)) return null_error();
    int64_t value = 0;
    int rc = mpv_get_property(m_handle, std::string(name).c_str(), MPV_FORMAT_INT64, &value);
    if (rc < 0) return make_error(mpv_error_text(rc));
    return value;
}

Result<double> MpvHandle::get_double(std::string_view name) {
    if (!m_handle || holds_nul(name)) return null_error();
    double value = 0;
    int rc = mpv_get_property(m_handle, std::string(name).c_str(), MPV_FORMAT_DOUBLE, &value);
    if (rc < 0) return make_error(mpv_error_text(rc));
    return value;
}

Result<void> MpvHandle::set_string(std::string_view name, std::string_view value) {
    if (!m_handle || holds_nul(name) || holds_nul(value)) return null_error();
    int rc = mpv_set_property_string(m_handle, std::string(name).c_str(), std::string(value).c_str());
    if (rc < 0) return make_error(mpv_error_text(rc));
    return {};
}

Result<void> MpvHandle::set_flag(std::string_view name, bool value) {
    if (!m_handle || holds_nul(name)) return null_error();
    int flag = value ? 1 : 0;
    int rc = mpv_set_property(m_handle, std::string(name).c_str(), MPV_FORMAT_FLAG, &flag);
    if (rc < 0) return make_error(mpv_error_text(rc));
    return {};
}

Result<void> MpvHandle::set_double(std::string_view name, double value) {
    if (!m_handle || holds_nul(name)) return null_error();
    int rc = mpv_set_property(m_handle, std::string(name).c_str(), MPV_FORMAT_DOUBLE, &value);
    if (rc < 0) return make_error(mpv_error_text(rc));
    return {};
}

Result<void> MpvHandle::command(const std::vector<std::string>& args) {
    if (!m_handle) return null_error();
    std::vector<const char*> argv;
    argv.reserve(args.size() + 1);
    for (const auto& a : args) {
        if (holds_nul(a)) return null_error();
        argv.push_back(a.c_str());
    }
    argv.push_back(nullptr);
    int rc = mpv_command(m_handle, argv.data());
    if (rc < 0) return make_error(mpv_error_text(rc));
    return {};
}

}  // namespace zx
