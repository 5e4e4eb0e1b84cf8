#include "platform/windows/environment_options.h"
#include <windows.h>

#include <atomic>

#include "platform/windows/windows_shell.h"

namespace velkari::platform {

namespace {

using namespace webview2;

// The scheme registration WebView2 asks the options object for: the app's scheme, with a host,
// treated as a secure context, and allowed to be requested by the app's own origin only.
class SchemeRegistration final : public com::Object<ICoreWebView2CustomSchemeRegistration> {
public:
    SchemeRegistration(std::wstring scheme, std::wstring allowed_origin)
        : com::Object<ICoreWebView2CustomSchemeRegistration>(k_iid_custom_scheme_registration)
        , m_scheme(std::move(scheme))
        , m_allowed_origin(std::move(allowed_origin))
    {
    }

    HRESULT STDMETHODCALLTYPE get_SchemeName(LPWSTR* name) override
    {
        if (!name)
            return E_POINTER;
        *name = co_copy(m_scheme);
        return *name ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE get_TreatAsSecure(BOOL* value) override { return get(value, m_secure); }
    HRESULT STDMETHODCALLTYPE put_TreatAsSecure(BOOL value) override { return put(m_secure, value); }
    HRESULT STDMETHODCALLTYPE GetAllowedOrigins(UINT32* count, LPWSTR** origins) override
    {
        if (!count || !origins)
            return E_POINTER;
        *origins = static_cast<LPWSTR*>(CoTaskMemAlloc(sizeof(LPWSTR)));
        if (!*origins)
            return E_OUTOFMEMORY;
        (*origins)[0] = co_copy(m_allowed_origin);
        *count = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetAllowedOrigins(UINT32 count, LPCWSTR* origins) override
    {
        m_allowed_origin = count > 0 && origins && origins[0] ? origins[0] : L"";
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_HasAuthorityComponent(BOOL* value) override { return get(value, m_authority); }
    HRESULT STDMETHODCALLTYPE put_HasAuthorityComponent(BOOL value) override { return put(m_authority, value); }

private:
    ~SchemeRegistration() = default;
    static HRESULT get(BOOL* out, BOOL value)
    {
        if (!out)
            return E_POINTER;
        *out = value;
        return S_OK;
    }
    static HRESULT put(BOOL& field, BOOL value)
    {
        field = value;
        return S_OK;
    }
    std::wstring m_scheme;
    std::wstring m_allowed_origin;
    BOOL m_secure = TRUE;
    BOOL m_authority = TRUE;
};

// The environment options: nothing set but the custom scheme registration.
class EnvironmentOptions final : public ICoreWebView2EnvironmentOptions, public ICoreWebView2EnvironmentOptions4 {
public:
    explicit EnvironmentOptions(SchemeRegistration* registration)
        : m_registration(com::Ptr<SchemeRegistration>::retain(registration))
    {
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override
    {
        if (!out)
            return E_POINTER;
        if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, k_iid_environment_options))
            *out = static_cast<ICoreWebView2EnvironmentOptions*>(this);
        else if (IsEqualGUID(riid, k_iid_environment_options4))
            *out = static_cast<ICoreWebView2EnvironmentOptions4*>(this);
        else {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const ULONG left = --m_references;
        if (left == 0)
            delete this;
        return left;
    }

    HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override { return empty(value); }
    HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return empty(value); }
    HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override
    {
        if (!value)
            return E_POINTER;
        // A runtime's version, not the SDK's: the loader then looks for one at least this new.
        *value = co_copy(k_minimum_runtime);
        return *value ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override
    {
        if (!allow)
            return E_POINTER;
        *allow = FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override { return E_NOTIMPL; }

    HRESULT STDMETHODCALLTYPE GetCustomSchemeRegistrations(UINT32* count, ICoreWebView2CustomSchemeRegistration*** registrations) override
    {
        if (!count || !registrations)
            return E_POINTER;
        if (!m_registration) {
            *count = 0;
            *registrations = nullptr;
            return S_OK;
        }
        *registrations = static_cast<ICoreWebView2CustomSchemeRegistration**>(CoTaskMemAlloc(sizeof(void*)));
        if (!*registrations)
            return E_OUTOFMEMORY;
        m_registration->AddRef();
        (*registrations)[0] = m_registration.get();
        *count = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetCustomSchemeRegistrations(UINT32, ICoreWebView2CustomSchemeRegistration**) override { return E_NOTIMPL; }

private:
    ~EnvironmentOptions() = default;
    static HRESULT empty(LPWSTR* value)
    {
        if (!value)
            return E_POINTER;
        *value = co_copy(L"");
        return *value ? S_OK : E_OUTOFMEMORY;
    }
    com::Ptr<SchemeRegistration> m_registration;
    std::atomic<ULONG> m_references { 1 };
};

}

com::Ptr<ICoreWebView2EnvironmentOptions> make_environment_options(std::optional<SchemeSpec> scheme)
{
    com::Ptr<SchemeRegistration> registration;
    if (scheme)
        *registration.put() = new SchemeRegistration(std::move(scheme->scheme), std::move(scheme->allowed_origin));
    com::Ptr<ICoreWebView2EnvironmentOptions> options;
    *options.put() = new EnvironmentOptions(registration.get());
    return options;
}

}
