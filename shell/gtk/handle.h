#pragma once

// Ownership of GLib, GTK and WebKit objects in the GTK backend. Two small
// RAII types, so that no `g_free`, `g_error_free` or `g_object_unref` is
// written by hand (and none is forgotten on an early return):
//
// - `Handle<T*, release>` owns a plain allocation (a string, a GError, a
//   GdkPixbuf's bytes...) and hands it to `release` when it goes.
// - `GObjectPtr<T>` owns one reference to a GObject. How it gets that
//   reference is said at construction, never guessed:
//     `GObjectPtr<T>::adopt(p)`   takes over the reference the caller already
//                                 holds (a "transfer full" return, such as
//                                 `webkit_web_context_new()`);
//     `GObjectPtr<T>::add_ref(p)` takes a reference of its own
//                                 (`g_object_ref_sink`: a floating reference
//                                 is sunk, a normal one is added), for
//                                 "transfer none" returns and signal
//                                 arguments that must outlive the callback.
//   Copies add a reference; moves pass it on.
//
// Neither type is thread-safe; both are used on the main thread.

#include <glib-object.h>

#include <type_traits>
#include <utility>

namespace vostrel::shell::gtk {

template<typename Pointer, auto release>
class Handle {
    static_assert(std::is_pointer_v<Pointer>, "Handle owns a pointer");

public:
    Handle() = default;
    // Adopts `pointer`: the handle releases it.
    explicit Handle(Pointer pointer)
        : m_pointer(pointer)
    {
    }
    ~Handle() { reset(); }

    Handle(Handle const&) = delete;
    Handle& operator=(Handle const&) = delete;
    Handle(Handle&& other) noexcept
        : m_pointer(other.take())
    {
    }
    Handle& operator=(Handle&& other) noexcept
    {
        if (this != &other)
            reset(other.take());
        return *this;
    }

    Pointer get() const { return m_pointer; }
    Pointer operator->() const { return m_pointer; }
    explicit operator bool() const { return m_pointer != nullptr; }

    // Gives the pointer up without releasing it.
    Pointer take() { return std::exchange(m_pointer, nullptr); }
    void reset(Pointer pointer = nullptr)
    {
        if (auto old = std::exchange(m_pointer, pointer))
            release(old);
    }
    // For C out-parameters (`GError**`): releases what is held and lets the
    // callee write a new pointer, which the handle then owns.
    Pointer* out()
    {
        reset();
        return &m_pointer;
    }

private:
    Pointer m_pointer { nullptr };
};

using GErrorHandle = Handle<GError*, g_error_free>;
using GCharHandle = Handle<gchar*, g_free>;

template<typename T>
class GObjectPtr {
public:
    GObjectPtr() = default;

    [[nodiscard]] static GObjectPtr adopt(T* object) { return GObjectPtr(object); }
    [[nodiscard]] static GObjectPtr add_ref(T* object)
    {
        if (object)
            g_object_ref_sink(object);
        return GObjectPtr(object);
    }

    ~GObjectPtr() { reset(); }
    GObjectPtr(GObjectPtr const& other)
        : m_object(other.m_object)
    {
        if (m_object)
            g_object_ref(m_object);
    }
    GObjectPtr& operator=(GObjectPtr const& other)
    {
        if (this != &other)
            *this = add_ref(other.m_object);
        return *this;
    }
    GObjectPtr(GObjectPtr&& other) noexcept
        : m_object(std::exchange(other.m_object, nullptr))
    {
    }
    GObjectPtr& operator=(GObjectPtr&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_object = std::exchange(other.m_object, nullptr);
        }
        return *this;
    }

    T* get() const { return m_object; }
    T* operator->() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }

    // Gives the reference up to the caller, who must unref it.
    [[nodiscard]] T* take() { return std::exchange(m_object, nullptr); }
    void reset()
    {
        if (auto old = std::exchange(m_object, nullptr))
            g_object_unref(old);
    }

private:
    explicit GObjectPtr(T* object)
        : m_object(object)
    {
    }
    T* m_object { nullptr };
};

}
