#pragma once

#include <exception>
#include <mutex>
#include <optional>

namespace app {

// A value behind its own mutex. When code running under the lock throws,
// the value may be half-updated, so the lock is marked failed and every
// later `with` answers "unavailable" instead of handing out a torn state;
// callers turn that into their own orderly failure text.
template<typename T>
class Locked {
public:
    template<typename... Args>
    explicit Locked(Args&&... args)
        : m_value(std::forward<Args>(args)...)
    {
    }
    Locked(Locked const&) = delete;
    Locked& operator=(Locked const&) = delete;

    // Runs fn(value) under the lock. Returns nullopt when the lock is in
    // the failed state; rethrows (after marking it failed) if fn throws.
    template<typename Fn>
    auto with(Fn&& fn) -> std::optional<decltype(fn(std::declval<T&>()))>
        requires(!std::is_void_v<decltype(fn(std::declval<T&>()))>)
    {
        std::lock_guard guard(m_mutex);
        if (m_failed)
            return std::nullopt;
        try {
            return fn(m_value);
        } catch (...) {
            m_failed = true;
            throw;
        }
    }

    // Void flavour: returns false when the lock is in the failed state.
    template<typename Fn>
    bool with(Fn&& fn)
        requires(std::is_void_v<decltype(fn(std::declval<T&>()))>)
    {
        std::lock_guard guard(m_mutex);
        if (m_failed)
            return false;
        try {
            fn(m_value);
        } catch (...) {
            m_failed = true;
            throw;
        }
        return true;
    }

    bool failed() const
    {
        std::lock_guard guard(m_mutex);
        return m_failed;
    }

private:
    mutable std::mutex m_mutex;
    bool m_failed { false }; // guarded by m_mutex
    T m_value; // guarded by m_mutex
};

}
