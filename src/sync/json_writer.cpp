/*
 * Builds JSON text by appending to one string, with a stack of counts that decides where commas
 * and line breaks go. Each value passes through before_value(), which either uses up the flag left
 * by key() or counts the value as an array element. key() and the end calls read the top of the
 * stack, so an object or array must be open.
 */
#include "sync/json_writer.h"

#include <fmt/format.h>

#include "util/json.h"

namespace zx {

void JsonWriter::newline_and_indent(size_t depth) {
    if (m_style != Style::pretty) return;
    m_out.push_back('\n');
    m_out.append(depth * 2, ' ');
}

void JsonWriter::before_value() {
    if (m_after_key) {
        m_after_key = false;
        return;
    }
    if (m_counts.empty()) return;
    // The first element finds 0 and gets no comma; the second finds 1 and gets one.
    if (m_counts.back()++ > 0) m_out.push_back(',');
    newline_and_indent(m_counts.size());
}

void JsonWriter::key(std::string_view name) {
    if (m_counts.back()++ > 0) m_out.push_back(',');
    newline_and_indent(m_counts.size());
    json_append_string(m_out, name);
    m_out += m_style == Style::pretty ? ": " : ":";
    m_after_key = true;
}

void JsonWriter::begin_object() {
    before_value();
    m_out.push_back('{');
    m_counts.push_back(0);
}

void JsonWriter::end_object() {
    // The closing brace sits one level further out than the members.
    if (m_counts.back() > 0) newline_and_indent(m_counts.size() - 1);
    m_counts.pop_back();
    m_out.push_back('}');
}

void JsonWriter::begin_array() {
    before_value();
    m_out.push_back('[');
    m_counts.push_back(0);
}

void JsonWriter::end_array() {
    if (m_counts.back() > 0) newline_and_indent(m_counts.size() - 1);
    m_counts.pop_back();
    m_out.push_back(']');
}

void JsonWriter::string(std::string_view text) {
    before_value();
    json_append_string(m_out, text);
}

void JsonWriter::integer(int64_t value) {
    before_value();
    m_out += fmt::format_int(value).c_str();
}

void JsonWriter::boolean(bool value) {
    before_value();
    m_out += value ? "true" : "false";
}

void JsonWriter::null() {
    before_value();
    m_out += "null";
}

std::string JsonWriter::take() {
    m_counts.clear();
    m_after_key = false;
    return std::exchange(m_out, {});
}

}  // namespace zx
