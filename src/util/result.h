#pragma once
// Errors travel as values: a Result holds either the value or one message text. The texts are
// the program's own user-facing messages (mostly French), so they stay plain strings.

#include <string>
#include <utility>
#include <variant>

namespace zx {

struct Error {
    std::string message;
};

inline Error make_error(std::string message) { return Error{std::move(message)}; }

template <typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : m_data(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : m_data(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return m_data.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(m_data); }
    const T& value() const& { return std::get<0>(m_data); }
    T&& value() && { return std::get<0>(std::move(m_data)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const std::string& error() const { return std::get<1>(m_data).message; }
    Error take_error() { return std::get<1>(std::move(m_data)); }

private:
    std::variant<T, Error> m_data;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : m_error(std::move(error.message)), m_failed(true) {}

    bool ok() const { return !m_failed; }
    explicit operator bool() const { return ok(); }
    const std::string& error() const { return m_error; }
    Error take_error() { return Error{std::move(m_error)}; }

private:
    std::string m_error;
    bool m_failed = false;
};

}  // namespace zx

// Evaluates a Result expression; on error returns the error from the enclosing function
// (which must itself return a Result), else yields the value (GCC statement expression).
#define ZX_TRY(expr)                                    \
    ({                                                  \
        auto _zx_res = (expr);                          \
        if (!_zx_res.ok()) return _zx_res.take_error(); \
        std::move(_zx_res).value();                     \
    })

#define ZX_TRY_VOID(expr)                               \
    do {                                                \
        auto _zx_res = (expr);                          \
        if (!_zx_res.ok()) return _zx_res.take_error(); \
    } while (0)

// The same for coroutines returning an awaitable Result.
#define ZX_CO_TRY(expr)                                    \
    ({                                                     \
        auto _zx_res = (expr);                             \
        if (!_zx_res.ok()) co_return _zx_res.take_error(); \
        std::move(_zx_res).value();                        \
    })
