#pragma once

// Small COM helpers for the WebView2 shell: an owning interface pointer, and handler objects
// that forward WebView2's callbacks to a lambda.

#include <windows.h>

#include <atomic>
#include <functional>
#include <unknwn.h>
#include <utility>

namespace velkari::platform::com {

template <typename T> class Ptr {
public:
    Ptr() = default;
    Ptr(const Ptr&) = delete;
    Ptr& operator=(const Ptr&) = delete;
    Ptr(Ptr&& other) noexcept
        : m_ptr(std::exchange(other.m_ptr, nullptr))
    {
    }
    Ptr& operator=(Ptr&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_ptr = std::exchange(other.m_ptr, nullptr);
        }
        return *this;
    }
    ~Ptr() { reset(); }

    // Takes a reference of its own to an object someone else lent us.
    static Ptr retain(T* ptr)
    {
        Ptr result;
        result.m_ptr = ptr;
        if (ptr)
            ptr->AddRef();
        return result;
    }

    void reset()
    {
        if (m_ptr)
            std::exchange(m_ptr, nullptr)->Release();
    }
    T** put()
    {
        reset();
        return &m_ptr;
    }
    T* get() const { return m_ptr; }
    T* operator->() const { return m_ptr; }
    explicit operator bool() const { return m_ptr != nullptr; }

private:
    T* m_ptr = nullptr;
};

// The IUnknown part of one of our own COM objects that serves one interface: it answers that
// interface and IUnknown, starts with one reference, and deletes itself when the last goes.
template <typename Interface> class Object : public Interface {
public:
    explicit Object(const GUID& iid)
        : m_iid(iid)
    {
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override
    {
        if (!out)
            return E_POINTER;
        if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, m_iid)) {
            *out = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const ULONG left = --m_references;
        if (left == 0)
            delete this;
        return left;
    }

protected:
    // Virtual, after the interface's own methods, so that the interface's table stays as declared.
    virtual ~Object() = default;

private:
    GUID m_iid;
    std::atomic<ULONG> m_references { 1 };
};

// One handler interface (IUnknown plus one Invoke) served by a function.
template <typename Interface, typename... Params> class Handler final : public Object<Interface> {
public:
    Handler(const GUID& iid, std::function<HRESULT(Params...)> function)
        : Object<Interface>(iid)
        , m_function(std::move(function))
    {
    }

    HRESULT STDMETHODCALLTYPE Invoke(Params... params) override { return m_function(params...); }

private:
    std::function<HRESULT(Params...)> m_function;
};

// A new handler with one reference, which the caller hands on and then releases.
template <typename Interface, typename... Params, typename Function> Ptr<Interface> make_handler(const GUID& iid, Function function)
{
    Ptr<Interface> result;
    *result.put() = new Handler<Interface, Params...>(iid, std::function<HRESULT(Params...)>(std::move(function)));
    return result;
}

}
