#pragma once

// Owning handles for the GLib, GObject, GTK and WebKit references the Linux shell holds. Each
// reference is released by the function its library names for it, once, when the handle goes
// out of scope, so an early return can neither leak a reference nor release one twice.

#include <glib-object.h>
#include <memory>

namespace velkari::platform::glib {

template <auto Release> struct Releaser {
    template <typename T> void operator()(T* pointer) const { Release(pointer); }
};

// A reference of type T* that Release gives back; empty handles release nothing.
template <typename T, auto Release> using Owned = std::unique_ptr<T, Releaser<Release>>;

// A GObject (or GTK widget that is not in a container) this code holds a reference to.
template <typename T> using Object = Owned<T, g_object_unref>;

// Text and other memory GLib hands over to be freed with g_free.
using Text = Owned<char, g_free>;

using Error = Owned<GError, g_error_free>;
using Bytes = Owned<GBytes, g_bytes_unref>;
using Strings = Owned<char*, g_strfreev>;

// Adapts an owning handle to a T** out-parameter, such as the GError** of most GLib calls: the
// callee writes a raw pointer, and the handle takes it over when the full expression ends.
template <typename T, auto Release> class OutParameter {
public:
    explicit OutParameter(Owned<T, Release>& owner)
        : m_owner(owner)
    {
    }
    OutParameter(const OutParameter&) = delete;
    OutParameter& operator=(const OutParameter&) = delete;
    ~OutParameter() { m_owner.reset(m_raw); }

    // NOLINTNEXTLINE(google-explicit-constructor): it stands in for the T** the call expects.
    operator T**() { return &m_raw; }

private:
    Owned<T, Release>& m_owner;
    T* m_raw = nullptr;
};

template <typename T, auto Release> OutParameter<T, Release> out(Owned<T, Release>& owner) { return OutParameter<T, Release>(owner); }

// A GLib main-loop source this code added and may have to remove: a timeout that has not fired
// yet is removed when the handle is replaced or destroyed. A callback that returns
// G_SOURCE_REMOVE ends the source itself and must call fired() first.
class Source {
public:
    Source() = default;
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;
    ~Source() { cancel(); }

    void replace(guint id)
    {
        cancel();
        m_id = id;
    }
    void cancel()
    {
        if (m_id)
            g_source_remove(m_id);
        m_id = 0;
    }
    void fired() { m_id = 0; }

private:
    guint m_id = 0;
};

}
