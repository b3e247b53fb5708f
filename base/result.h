#pragma once

// Errors are values: an operation that can fail returns Result<T>, which holds
// either its value or an Error with a kind and the message text a user or a
// maintainer sees. No exception crosses a module boundary.

#include <cassert>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace vostrel {

// Where an error comes from. The updater's kinds follow its phases, so a
// caller (or a test) can tell a bad manifest from a bad signature without
// parsing the text.
enum class ErrorKind {
    Generic,
    Io,
    Url,
    Json,
    Config,
    Network,
    Manifest,
    Download,
    Signature,
    Unpack,
    Install,
    Shell,
    // Administrator rights are needed and cannot be had (no pkexec).
    Elevation,
};

struct Error {
    ErrorKind kind { ErrorKind::Generic };
    std::string message;

    static Error generic(std::string message) { return { ErrorKind::Generic, std::move(message) }; }
    bool operator==(Error const&) const = default;
};

template<typename T>
class [[nodiscard]] Result {
public:
    using ValueType = T;

    Result(T value)
        : m_value(std::in_place_index<0>, std::move(value))
    {
    }
    Result(Error error)
        : m_value(std::in_place_index<1>, std::move(error))
    {
    }

    bool ok() const { return m_value.index() == 0; }
    bool is_error() const { return !ok(); }
    explicit operator bool() const { return ok(); }

    T& value() &
    {
        assert(ok());
        return std::get<0>(m_value);
    }
    T const& value() const&
    {
        assert(ok());
        return std::get<0>(m_value);
    }
    T&& value() &&
    {
        assert(ok());
        return std::get<0>(std::move(m_value));
    }
    T release_value() { return std::get<0>(std::move(m_value)); }

    T* operator->() { return &value(); }
    T const* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    T const& operator*() const& { return value(); }

    Error const& error() const&
    {
        assert(!ok());
        return std::get<1>(m_value);
    }
    Error&& error() &&
    {
        assert(!ok());
        return std::get<1>(std::move(m_value));
    }
    Error release_error() { return std::get<1>(std::move(m_value)); }

private:
    std::variant<T, Error> m_value;
};

template<>
class [[nodiscard]] Result<void> {
public:
    using ValueType = void;

    Result() = default;
    Result(Error error)
        : m_error(std::move(error))
    {
    }

    bool ok() const { return !m_error.has_value(); }
    bool is_error() const { return !ok(); }
    explicit operator bool() const { return ok(); }

    Error const& error() const&
    {
        assert(!ok());
        return *m_error;
    }
    Error release_error() { return std::move(*m_error); }

private:
    std::optional<Error> m_error;
};

// Returns early with the error of a failed Result<...> expression.
#define VOSTREL_TRY_VOID(expression)                   \
    do {                                               \
        auto _vostrel_try_result = (expression);       \
        if (!_vostrel_try_result.ok())                 \
            return _vostrel_try_result.release_error(); \
    } while (false)

}
