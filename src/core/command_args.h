#pragma once
// Argument decoding of the commands. Each argument is looked up by its camelCase key; keys a
// command does not declare are ignored. Error texts:
//   missing:   invalid args `{key}` for command `{command}`: command {command} missing required key {key}
//   mismatch:  invalid args `{key}` for command `{command}`: invalid type: {found}, expected {expected}
// A key repeated inside the value (or the key itself repeated) is an argument error too.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace zx {

// Decoding of one value; the error is the mismatch description ("invalid type: ..., expected
// ..."). Subsystems specialise it for their records (see `struct ArgDecode<WindowBounds>`).
template <typename T, typename = void>
struct ArgDecode;

class Args {
public:
    Args() = default;
    Args(std::string command, StrictJson args);

    template <typename T>
    Result<T> required(std::string_view key) const;
    // Absent when the key is missing or its value is null.
    template <typename T>
    Result<std::optional<T>> optional(std::string_view key) const;

    const json& raw() const { return m_args.value; }
    const std::string& command() const { return m_command; }

private:
    Error failure(std::string_view key, const std::string& detail) const;
    const json* lookup(std::string_view key) const;
    std::string m_command;
    StrictJson m_args;
};

std::string expected_type_error(const json& found, std::string_view expected);

template <>
struct ArgDecode<std::string> {
    static Result<std::string> decode(const json& v) {
        if (!v.is_string()) return make_error(expected_type_error(v, "a string"));
        return v.get<std::string>();
    }
};

template <>
struct ArgDecode<bool> {
    static Result<bool> decode(const json& v) {
        if (!v.is_boolean()) return make_error(expected_type_error(v, "a boolean"));
        return v.get<bool>();
    }
};

template <>
struct ArgDecode<double> {
    static Result<double> decode(const json& v) {
        if (!v.is_number()) return make_error(expected_type_error(v, "f64"));
        return v.get<double>();
    }
};

template <>
struct ArgDecode<json> {
    static Result<json> decode(const json& v) { return v; }
};

// Integers: the width is checked; a float, even a whole one, is not an integer.
template <typename T>
struct ArgDecode<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
    static std::string type_name() {
        return std::string(std::is_signed_v<T> ? "i" : "u") + std::to_string(sizeof(T) * 8);
    }
    static Result<T> decode(const json& v) {
        if (v.is_number_unsigned()) {
            auto u = v.get<uint64_t>();
            if (u > static_cast<uint64_t>(std::numeric_limits<T>::max()))
                return make_error("invalid value: integer `" + v.dump() + "`, expected " + type_name());
            return static_cast<T>(u);
        }
        if (v.is_number_integer()) {
            auto i = v.get<int64_t>();
            if constexpr (std::is_unsigned_v<T>) {
                if (i < 0) return make_error("invalid value: integer `" + v.dump() + "`, expected " + type_name());
            } else {
                if (i < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
                    i > static_cast<int64_t>(std::numeric_limits<T>::max()))
                    return make_error("invalid value: integer `" + v.dump() + "`, expected " + type_name());
            }
            return static_cast<T>(i);
        }
        return make_error(expected_type_error(v, type_name()));
    }
};

template <typename T>
struct ArgDecode<std::vector<T>> {
    static Result<std::vector<T>> decode(const json& v) {
        if (!v.is_array()) return make_error(expected_type_error(v, "a sequence"));
        std::vector<T> out;
        out.reserve(v.size());
        for (const auto& item : v) {
            auto r = ArgDecode<T>::decode(item);
            if (!r) return r.take_error();
            out.push_back(std::move(r.value()));
        }
        return out;
    }
};

template <typename T>
Result<T> Args::required(std::string_view key) const {
    const json* v = lookup(key);
    if (!v) return failure(key, "command " + m_command + " missing required key " + std::string(key));
    if (m_args.duplicated_under.count(std::string(key)))
        return failure(key, "duplicate field `" + m_args.first_duplicate + "`");
    auto r = ArgDecode<T>::decode(*v);
    if (!r) return failure(key, r.error());
    return std::move(r.value());
}

template <typename T>
Result<std::optional<T>> Args::optional(std::string_view key) const {
    const json* v = lookup(key);
    if (!v || v->is_null()) return std::optional<T>{};
    if (m_args.duplicated_under.count(std::string(key)))
        return failure(key, "duplicate field `" + m_args.first_duplicate + "`");
    auto r = ArgDecode<T>::decode(*v);
    if (!r) return failure(key, r.error());
    return std::optional<T>(std::move(r.value()));
}

}  // namespace zx
