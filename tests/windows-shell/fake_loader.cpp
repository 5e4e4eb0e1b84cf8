// A stand-in for WebView2's loader library. Its one export creates an environment whose
// controller and web view record every call the shell makes into the file named by
// VELKARI_FAKE_WEBVIEW_LOG, one line each. Once the shell navigates, it plays a short script
// of what a page and the runtime would do (resource requests, bridge messages, a new-window
// request, permission requests, activation, minimise and restore), then asks the window to
// close. What the shell answered is in the log for the test to read. Settings of its own:
//   VELKARI_FAKE_WEBVIEW_FAIL      "no-runtime" or "access-denied": how the environment fails;
//   VELKARI_FAKE_WEBVIEW_VERSION   the runtime version it reports (a current one by default);
//   VELKARI_FAKE_WEBVIEW_SCENARIO  "crash": the page's process ends, then the browser's;
//                                  "idle": nothing happens, so a person can look at the window.

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <objidl.h>
#include <string>
#include <vector>

#include "platform/windows/webview2.h"

using namespace velkari::webview2;

namespace {

std::string narrow(std::wstring_view text)
{
    if (text.empty())
        return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

LPWSTR co_copy(std::wstring_view text)
{
    auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    text.copy(copy, text.size());
    copy[text.size()] = L'\0';
    return copy;
}

void record(const std::string& line)
{
    wchar_t path[MAX_PATH];
    if (!GetEnvironmentVariableW(L"VELKARI_FAKE_WEBVIEW_LOG", path, MAX_PATH))
        return;
    if (FILE* file = _wfopen(path, L"ab")) {
        std::fprintf(file, "%s\n", line.c_str());
        std::fclose(file);
    }
}

// Runs a step later from the thread's message loop, as the runtime calls back later too.
std::map<UINT_PTR, std::function<void()>>& pending()
{
    static std::map<UINT_PTR, std::function<void()>> steps;
    return steps;
}
void CALLBACK run_step(HWND, UINT, UINT_PTR id, DWORD)
{
    KillTimer(nullptr, id);
    auto step = std::move(pending()[id]);
    pending().erase(id);
    if (step)
        step();
}
void later(std::function<void()> step) { pending()[SetTimer(nullptr, 0, 0, &run_step)] = std::move(step); }

std::wstring setting(const wchar_t* name)
{
    wchar_t value[256];
    const DWORD length = GetEnvironmentVariableW(name, value, 256);
    return length > 0 && length < 256 ? std::wstring(value, length) : std::wstring();
}

// How deep the stand-in is in one of the shell's event handlers, so that calls the shell must
// not make from inside one (reloading, for one) can say where they came from.
int g_in_event = 0;
template <typename Handler, typename... Args> void raise(Handler* handler, Args... args)
{
    ++g_in_event;
    handler->Invoke(args...);
    --g_in_event;
}

// IUnknown for the stand-ins; they are only ever asked for the interface they are.
template <typename Interface> class Object : public Interface {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override
    {
        if (IsEqualGUID(riid, IID_IUnknown)) {
            *out = static_cast<Interface*>(this);
            this->AddRef();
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
    virtual ~Object() = default;

private:
    std::atomic<ULONG> m_references { 1 };
};

#define UNUSED_EVENT(name)                                                                                                                 \
    HRESULT STDMETHODCALLTYPE add_##name(IUnknown*, EventRegistrationToken*) override { return E_NOTIMPL; }                                \
    HRESULT STDMETHODCALLTYPE remove_##name(EventRegistrationToken) override { return E_NOTIMPL; }

class Settings final : public Object<ICoreWebView2Settings> {
#define SETTING(name)                                                                                                                      \
    HRESULT STDMETHODCALLTYPE get_##name(BOOL*) override { return E_NOTIMPL; }                                                             \
    HRESULT STDMETHODCALLTYPE put_##name(BOOL value) override                                                                              \
    {                                                                                                                                      \
        record(std::string("setting " #name " ") + (value ? "1" : "0"));                                                                   \
        return S_OK;                                                                                                                       \
    }
    SETTING(IsScriptEnabled)
    SETTING(IsWebMessageEnabled)
    SETTING(AreDefaultScriptDialogsEnabled)
    SETTING(IsStatusBarEnabled)
    SETTING(AreDevToolsEnabled)
    SETTING(AreDefaultContextMenusEnabled)
    SETTING(AreHostObjectsAllowed)
    SETTING(IsZoomControlEnabled)
    SETTING(IsBuiltInErrorPageEnabled)
#undef SETTING
};

class Response final : public Object<ICoreWebView2WebResourceResponse> {
public:
    int status = 0;
    std::string headers;
    std::string body;
};

class Request final : public Object<ICoreWebView2WebResourceRequest> {
public:
    explicit Request(std::wstring uri)
        : m_uri(std::move(uri))
    {
    }
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override
    {
        *uri = co_copy(m_uri);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Uri(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override
    {
        *method = co_copy(L"GET");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Method(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override
    {
        *content = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Content(IStream*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Headers(IUnknown**) override { return E_NOTIMPL; }

private:
    std::wstring m_uri;
};

class ResourceArgs final : public Object<ICoreWebView2WebResourceRequestedEventArgs> {
public:
    explicit ResourceArgs(std::wstring uri)
        : m_request(new Request(std::move(uri)))
    {
    }
    ~ResourceArgs() override
    {
        m_request->Release();
        if (response)
            response->Release();
    }
    HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override
    {
        m_request->AddRef();
        *request = m_request;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* value) override
    {
        value->AddRef();
        response = static_cast<Response*>(value);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDeferral(IUnknown**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_ResourceContext(WebResourceContext* context) override
    {
        *context = WebResourceContext::All;
        return S_OK;
    }
    Response* response = nullptr;

private:
    Request* m_request;
};

class File final : public Object<ICoreWebView2File> {
public:
    explicit File(std::wstring path)
        : m_path(std::move(path))
    {
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override
    {
        if (IsEqualGUID(riid, k_iid_file)) {
            *out = static_cast<ICoreWebView2File*>(this);
            AddRef();
            return S_OK;
        }
        return Object::QueryInterface(riid, out);
    }
    HRESULT STDMETHODCALLTYPE get_Path(LPWSTR* path) override
    {
        *path = co_copy(m_path);
        return S_OK;
    }

private:
    std::wstring m_path;
};

class Objects final : public Object<ICoreWebView2ObjectCollectionView> {
public:
    explicit Objects(const std::vector<std::wstring>& paths)
    {
        for (const auto& path : paths)
            m_files.push_back(new File(path));
    }
    ~Objects() override
    {
        for (File* file : m_files)
            file->Release();
    }
    HRESULT STDMETHODCALLTYPE get_Count(UINT32* count) override
    {
        *count = static_cast<UINT32>(m_files.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetValueAtIndex(UINT32 index, IUnknown** value) override
    {
        if (index >= m_files.size())
            return E_INVALIDARG;
        m_files[index]->AddRef();
        *value = m_files[index];
        return S_OK;
    }

private:
    std::vector<File*> m_files;
};

// A page's message, with the files a drop handed over when there are any.
class MessageArgs final : public Object<ICoreWebView2WebMessageReceivedEventArgs2> {
public:
    MessageArgs(std::wstring source, std::wstring json, std::vector<std::wstring> files)
        : m_source(std::move(source))
        , m_json(std::move(json))
        , m_files(std::move(files))
    {
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override
    {
        if (IsEqualGUID(riid, k_iid_web_message_received_args2)) {
            *out = static_cast<ICoreWebView2WebMessageReceivedEventArgs2*>(this);
            AddRef();
            return S_OK;
        }
        return Object::QueryInterface(riid, out);
    }
    HRESULT STDMETHODCALLTYPE get_AdditionalObjects(ICoreWebView2ObjectCollectionView** objects) override
    {
        *objects = new Objects(m_files);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override
    {
        *source = co_copy(m_source);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json) override
    {
        *json = co_copy(m_json);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR*) override { return E_INVALIDARG; }

private:
    std::wstring m_source;
    std::wstring m_json;
    std::vector<std::wstring> m_files;
};

class NavigationArgs final : public Object<ICoreWebView2NavigationStartingEventArgs> {
public:
    NavigationArgs(std::wstring uri, BOOL user)
        : m_uri(std::move(uri))
        , m_user(user)
    {
    }
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override
    {
        *uri = co_copy(m_uri);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override
    {
        *value = m_user;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* value) override
    {
        *value = FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_RequestHeaders(IUnknown**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override
    {
        *cancel = cancelled;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override
    {
        cancelled = cancel;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override
    {
        *id = 1;
        return S_OK;
    }
    BOOL cancelled = FALSE;

private:
    std::wstring m_uri;
    BOOL m_user;
};

class NewWindowArgs final : public Object<ICoreWebView2NewWindowRequestedEventArgs> {
public:
    NewWindowArgs(std::wstring uri, BOOL user)
        : m_uri(std::move(uri))
        , m_user(user)
    {
    }
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override
    {
        *uri = co_copy(m_uri);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2*) override
    {
        new_window_set = true;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override
    {
        handled = value;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Handled(BOOL* value) override
    {
        *value = handled;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override
    {
        *value = m_user;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDeferral(IUnknown**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_WindowFeatures(IUnknown**) override { return E_NOTIMPL; }
    BOOL handled = FALSE;
    bool new_window_set = false;

private:
    std::wstring m_uri;
    BOOL m_user;
};

class PermissionArgs final : public Object<ICoreWebView2PermissionRequestedEventArgs> {
public:
    PermissionArgs(std::wstring uri, PermissionKind kind)
        : m_uri(std::move(uri))
        , m_kind(kind)
    {
    }
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override
    {
        *uri = co_copy(m_uri);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_PermissionKind(PermissionKind* kind) override
    {
        *kind = m_kind;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override
    {
        *value = TRUE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_State(PermissionState* state) override
    {
        *state = this->state;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_State(PermissionState value) override
    {
        state = value;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDeferral(IUnknown**) override { return E_NOTIMPL; }
    PermissionState state = PermissionState::Default;

private:
    std::wstring m_uri;
    PermissionKind m_kind;
};

class ProcessFailedArgs final : public Object<ICoreWebView2ProcessFailedEventArgs> {
public:
    explicit ProcessFailedArgs(ProcessFailedKind kind)
        : m_kind(kind)
    {
    }
    HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(ProcessFailedKind* kind) override
    {
        *kind = m_kind;
        return S_OK;
    }

private:
    ProcessFailedKind m_kind;
};

const std::wstring k_app = L"velkari://localhost";

class WebView final : public Object<ICoreWebView2> {
public:
    HWND parent = nullptr;

    ~WebView() override
    {
        for (IUnknown* handler : { static_cast<IUnknown*>(m_message), static_cast<IUnknown*>(m_navigation),
                 static_cast<IUnknown*>(m_frame_navigation), static_cast<IUnknown*>(m_new_window), static_cast<IUnknown*>(m_resource),
                 static_cast<IUnknown*>(m_permission), static_cast<IUnknown*>(m_process_failed) }) {
            if (handler)
                handler->Release();
        }
        m_settings->Release();
    }

    HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override
    {
        m_settings->AddRef();
        *settings = m_settings;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override
    {
        record("navigate " + narrow(uri));
        AddRef();
        later([this, start = std::wstring(uri)] {
            const std::wstring scenario = setting(L"VELKARI_FAKE_WEBVIEW_SCENARIO");
            if (scenario == L"crash")
                play_crash();
            else if (scenario == L"idle")
                record("idle"); // the window stays until someone closes it, to be looked at
            else
                play(start);
            Release();
        });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_NavigationStarting(
        ICoreWebView2NavigationStartingEventHandler* handler, EventRegistrationToken* token) override
    {
        return keep(m_navigation, handler, token, "NavigationStarting");
    }
    HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken) override { return S_OK; }
    UNUSED_EVENT(ContentLoading)
    UNUSED_EVENT(SourceChanged)
    UNUSED_EVENT(HistoryChanged)
    UNUSED_EVENT(NavigationCompleted)
    HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(
        ICoreWebView2NavigationStartingEventHandler* handler, EventRegistrationToken* token) override
    {
        return keep(m_frame_navigation, handler, token, "FrameNavigationStarting");
    }
    HRESULT STDMETHODCALLTYPE remove_FrameNavigationStarting(EventRegistrationToken) override { return S_OK; }
    UNUSED_EVENT(FrameNavigationCompleted)
    UNUSED_EVENT(ScriptDialogOpening)
    HRESULT STDMETHODCALLTYPE add_PermissionRequested(
        ICoreWebView2PermissionRequestedEventHandler* handler, EventRegistrationToken* token) override
    {
        return keep(m_permission, handler, token, "PermissionRequested");
    }
    HRESULT STDMETHODCALLTYPE remove_PermissionRequested(EventRegistrationToken) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* handler, EventRegistrationToken* token) override
    {
        return keep(m_process_failed, handler, token, "ProcessFailed");
    }
    HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override
    {
        const std::wstring text(script);
        const char* kind = text.find(L"__VELKARI_CONFIG__") != std::wstring::npos ? "config"
            : text.find(L"closest(\"a\")") != std::wstring::npos                  ? "link-rule"
            : text.find(L"dragenter") != std::wstring::npos                       ? "drag-drop"
                                                                                  : "other";
        record(std::string("document-script ") + kind);
        // The runtime adds the script a while later, and only then says so.
        if (handler) {
            handler->AddRef();
            later([handler, kind] {
                record(std::string("document-script-done ") + kind);
                handler->Invoke(S_OK, L"1");
                handler->Release();
            });
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script, IUnknown*) override
    {
        const bool before_close = std::wstring_view(script).find(L"velkari:before-close") != std::wstring_view::npos;
        if (std::wstring_view(script).find(L"velkari:drag-drop") != std::wstring_view::npos)
            record("execute-script " + narrow(script));
        else
            record(std::string("execute-script ") + (before_close ? "before-close" : "other"));
        // The page's listeners have settled at once: it says so, as the script asks it to.
        if (before_close)
            later([this] { message(k_app + L"/index.html", LR"({"id":"before-close-done"})"); });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CapturePreview(int, IStream*, IUnknown*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reload() override
    {
        record(std::string("reload inside-event=") + (g_in_event > 0 ? "1" : "0"));
        // The page comes back, and this time the browser process goes.
        AddRef();
        later([this] {
            process_failed(ProcessFailedKind::BrowserProcessExited, "browser");
            Release();
        });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override
    {
        record("reply " + narrow(json));
        m_replies.emplace_back(json);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) override
    {
        record("reply-string " + narrow(text));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE add_WebMessageReceived(
        ICoreWebView2WebMessageReceivedEventHandler* handler, EventRegistrationToken* token) override
    {
        return keep(m_message, handler, token, "WebMessageReceived");
    }
    HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethod(LPCWSTR, LPCWSTR, IUnknown*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GoBack() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GoForward() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetDevToolsProtocolEventReceiver(LPCWSTR, IUnknown**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Stop() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_NewWindowRequested(
        ICoreWebView2NewWindowRequestedEventHandler* handler, EventRegistrationToken* token) override
    {
        return keep(m_new_window, handler, token, "NewWindowRequested");
    }
    HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken) override { return S_OK; }
    UNUSED_EVENT(DocumentTitleChanged)
    HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE AddHostObjectToScript(LPCWSTR, VARIANT*) override
    {
        record("host-object");
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE RemoveHostObjectFromScript(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() override { return E_NOTIMPL; }
    UNUSED_EVENT(ContainsFullScreenElementChanged)
    HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_WebResourceRequested(
        ICoreWebView2WebResourceRequestedEventHandler* handler, EventRegistrationToken* token) override
    {
        return keep(m_resource, handler, token, "WebResourceRequested");
    }
    HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, WebResourceContext context) override
    {
        record("resource-filter " + narrow(uri) + " " + std::to_string(static_cast<int>(context)));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(LPCWSTR, WebResourceContext) override { return E_NOTIMPL; }
    UNUSED_EVENT(WindowCloseRequested)

private:
    template <typename Handler> HRESULT keep(Handler*& slot, Handler* handler, EventRegistrationToken* token, const char* name)
    {
        record(std::string("add ") + name);
        handler->AddRef();
        if (slot)
            slot->Release();
        slot = handler;
        token->value = 1;
        return S_OK;
    }

    void resource(const std::wstring& uri)
    {
        if (!m_resource)
            return record("resource " + narrow(uri) + " unhandled");
        auto* args = new ResourceArgs(uri);
        raise(m_resource, static_cast<ICoreWebView2*>(this), args);
        if (!args->response)
            record("resource " + narrow(uri) + " no-response");
        else {
            // One line per resource: the header lines are joined with " | ".
            std::string headers = args->response->headers;
            for (auto at = headers.find("\r\n"); at != std::string::npos; at = headers.find("\r\n", at))
                headers.replace(at, 2, " | ");
            record("resource " + narrow(uri) + " status=" + std::to_string(args->response->status) + " headers=" + headers
                + " body=" + args->response->body.substr(0, 15));
        }
        args->Release();
    }

    void message(const std::wstring& source, const std::wstring& json, std::vector<std::wstring> files = {})
    {
        if (!m_message)
            return record("message unhandled");
        auto* args = new MessageArgs(source, json, std::move(files));
        raise(m_message, static_cast<ICoreWebView2*>(this), static_cast<ICoreWebView2WebMessageReceivedEventArgs*>(args));
        args->Release();
    }

    void navigation(ICoreWebView2NavigationStartingEventHandler* handler, const char* frame, const std::wstring& uri, BOOL user)
    {
        if (!handler)
            return record(std::string("navigation ") + frame + " unhandled");
        auto* args = new NavigationArgs(uri, user);
        raise(handler, static_cast<ICoreWebView2*>(this), args);
        record(std::string("navigation ") + frame + " " + narrow(uri) + " user=" + (user ? "1" : "0")
            + " cancel=" + (args->cancelled ? "1" : "0"));
        args->Release();
    }

    void new_window(const std::wstring& uri, BOOL user)
    {
        if (!m_new_window)
            return record("new-window unhandled");
        auto* args = new NewWindowArgs(uri, user);
        raise(m_new_window, static_cast<ICoreWebView2*>(this), args);
        record("new-window " + narrow(uri) + " user=" + (user ? "1" : "0") + " handled=" + (args->handled ? "1" : "0")
            + " new-view=" + (args->new_window_set ? "1" : "0"));
        args->Release();
    }

    // Runs the thread's messages until a reply with this id has come, as the page would wait for
    // an answer the shell sends later (work done on its worker thread).
    void wait_for_reply(const std::wstring& id)
    {
        const std::wstring key = L"\"id\":" + id + L",";
        const ULONGLONG end = GetTickCount64() + 10000;
        while (GetTickCount64() < end) {
            for (const auto& reply : m_replies) {
                if (reply.find(key) != std::wstring::npos)
                    return;
            }
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
            Sleep(10);
        }
        record("no reply for " + narrow(id));
    }

    // A file beside the log, whose JSON-escaped path goes into a message.
    static std::wstring scratch_file(const wchar_t* name, const char* content)
    {
        wchar_t log[MAX_PATH];
        GetEnvironmentVariableW(L"VELKARI_FAKE_WEBVIEW_LOG", log, MAX_PATH);
        std::wstring path(log);
        path = path.substr(0, path.find_last_of(L"\\/") + 1) + name;
        if (FILE* file = _wfopen(path.c_str(), L"wb")) {
            std::fputs(content, file);
            std::fclose(file);
        }
        return path;
    }
    static std::wstring json_escaped(const std::wstring& text)
    {
        std::wstring out;
        for (const wchar_t c : text) {
            if (c == L'\\' || c == L'"')
                out += L'\\';
            out += c;
        }
        return out;
    }

    void permission(const std::wstring& uri, PermissionKind kind, const char* name)
    {
        if (!m_permission)
            return record("permission unhandled");
        auto* args = new PermissionArgs(uri, kind);
        raise(m_permission, static_cast<ICoreWebView2*>(this), args);
        record(std::string("permission ") + name + " " + narrow(uri) + " state=" + std::to_string(static_cast<int>(args->state)));
        args->Release();
    }

    void process_failed(ProcessFailedKind kind, const char* name)
    {
        record(std::string("process-failed ") + name);
        if (!m_process_failed)
            return record("process-failed unhandled");
        auto* args = new ProcessFailedArgs(kind);
        raise(m_process_failed, static_cast<ICoreWebView2*>(this), static_cast<ICoreWebView2ProcessFailedEventArgs*>(args));
        args->Release();
    }

    // The runtime's processes ending: first the page's, which a reload mends (see Reload), then
    // the browser's, after which the shell must build a new web view that opens the page again.
    void play_crash()
    {
        static int plays = 0;
        if (++plays == 1)
            return process_failed(ProcessFailedKind::RenderProcessExited, "render");
        record("page back");
        PostMessageW(parent, WM_CLOSE, 0, 0);
    }

    // What the runtime and a page would do once the start page is asked for.
    void play(const std::wstring& start)
    {
        navigation(m_navigation, "main", start, FALSE);
        resource(start);
        resource(k_app + L"/settings?tab=1");
        resource(L"https://elsewhere.example/index.html");
        navigation(m_navigation, "main", L"https://elsewhere.example/", FALSE);
        navigation(m_navigation, "main", L"https://elsewhere.example/docs", TRUE);
        navigation(m_frame_navigation, "sub", L"https://elsewhere.example/frame", FALSE);
        message(k_app + L"/index.html", LR"({"id":1,"message":{"cmd":"has_machine_token","args":{}}})");
        message(L"https://elsewhere.example/", LR"({"id":2,"message":{"cmd":"has_machine_token","args":{}}})");
        message(k_app + L"/index.html", LR"({"id":3,"message":{"cmd":"read_machine_token","args":{}}})");
        message(k_app + L"/index.html", LR"({"id":"f4","message":{"facility":"open_url","args":{"url":"https://velkari.example/help"}}})");
        message(k_app + L"/index.html", LR"({"id":5,"message":{"facility":"open_url","args":{"url":"file:///C:/Windows/notepad.exe"}}})");
        message(k_app + L"/index.html", LR"({"message":{"cmd":"has_machine_token","args":{}}})");
        const std::wstring drag = LR"({"id":"drag-drop","type":"enter"})";
        message(k_app + L"/index.html", drag);
        message(k_app + L"/index.html", LR"({"id":"drag-drop","type":"drop"})", { L"C:\\Users\\u\\a.txt", L"C:\\Users\\u\\b c.png" });
        message(L"https://elsewhere.example/", drag);
        message(k_app + L"/index.html", LR"({"id":"drag-drop","type":"drop"})");
        // Files: one dropped, one beside it never handed over, a share, and a program to start.
        const std::wstring dropped = scratch_file(L"dropped.txt", "dropped on the window");
        const std::wstring beside = scratch_file(L"beside.txt", "never handed over");
        message(k_app + L"/index.html", LR"({"id":"drag-drop","type":"drop"})", { dropped });
        const auto read = [&](int id, const std::wstring& path) {
            message(k_app + L"/index.html",
                L"{\"id\":" + std::to_wstring(id) + L",\"message\":{\"cmd\":\"read_file_as_text\",\"args\":{\"path\":\""
                    + json_escaped(path) + L"\"}}}");
        };
        read(6, dropped);
        wait_for_reply(L"6");
        read(7, beside);
        read(8, L"\\\\server\\share\\report.txt");
        message(k_app + L"/index.html", LR"({"id":9,"message":{"cmd":"start_watchdog","args":{"binaryPath":"C:\\Windows\\notepad.exe"}}})");
        new_window(L"https://elsewhere.example/new", TRUE);
        new_window(L"https://elsewhere.example/scripted", FALSE);
        new_window(L"file:///C:/Windows/notepad.exe", TRUE);
        permission(k_app + L"/index.html", PermissionKind::Microphone, "microphone");
        permission(k_app + L"/index.html", PermissionKind::Camera, "camera");
        permission(L"https://elsewhere.example/", PermissionKind::Microphone, "microphone");
        // The user comes back to the window (Alt+Tab), then minimises it from the title bar and
        // restores it from the taskbar.
        // The page reports its background, once as a colour and once as something else.
        message(k_app + L"/index.html", LR"({"id":"b1","message":{"facility":"window_set_background","args":{"color":"#FAF9F7"}}})");
        message(k_app + L"/index.html", LR"({"id":"b2","message":{"facility":"window_set_background","args":{"color":"red"}}})");
        record("activate");
        SendMessageW(parent, WM_ACTIVATE, WA_ACTIVE, 0);
        record("minimize");
        message(k_app + L"/index.html", LR"({"id":"m","message":{"facility":"window_minimize","args":{}}})");
        wait_for_reply(L"\"m\"");
        record("restore");
        ShowWindow(parent, SW_RESTORE);
        record("close-requested");
        PostMessageW(parent, WM_CLOSE, 0, 0);
    }

    Settings* m_settings = new Settings();
    ICoreWebView2WebMessageReceivedEventHandler* m_message = nullptr;
    ICoreWebView2NavigationStartingEventHandler* m_navigation = nullptr;
    ICoreWebView2NavigationStartingEventHandler* m_frame_navigation = nullptr;
    ICoreWebView2NewWindowRequestedEventHandler* m_new_window = nullptr;
    ICoreWebView2WebResourceRequestedEventHandler* m_resource = nullptr;
    ICoreWebView2PermissionRequestedEventHandler* m_permission = nullptr;
    ICoreWebView2ProcessFailedEventHandler* m_process_failed = nullptr;
    std::vector<std::wstring> m_replies;
};

class Controller final : public Object<ICoreWebView2Controller2> {
public:
    explicit Controller(HWND parent)
        : m_view(new WebView())
    {
        m_view->parent = parent;
    }
    ~Controller() override { m_view->Release(); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override
    {
        if (IsEqualGUID(riid, k_iid_controller2)) {
            *out = static_cast<ICoreWebView2Controller2*>(this);
            AddRef();
            return S_OK;
        }
        return Object::QueryInterface(riid, out);
    }
    HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(Color*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(Color color) override
    {
        char text[16];
        std::snprintf(text, sizeof text, "%02x%02x%02x%02x", color.A, color.R, color.G, color.B);
        record(std::string("controller background ") + text);
        // The band around the view is painted by the window class's brush: its colour by then.
        LOGBRUSH brush {};
        const auto handle = reinterpret_cast<HGDIOBJ>(GetClassLongPtrW(m_view->parent, GCLP_HBRBACKGROUND));
        if (handle && GetObjectW(handle, sizeof brush, &brush) == sizeof brush) {
            std::snprintf(text, sizeof text, "%02x%02x%02x", GetRValue(brush.lbColor), GetGValue(brush.lbColor), GetBValue(brush.lbColor));
            record(std::string("window brush ") + text);
        }
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override
    {
        record(std::string("controller visible ") + (visible ? "1" : "0"));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Bounds(RECT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override
    {
        // Only whether the web view was given a size at all, and none below zero: the window's
        // size under a display-less driver says nothing more. A repeat of the last kind is left out.
        const char* kind = bounds.right < bounds.left || bounds.bottom < bounds.top ? "negative"
            : bounds.right > bounds.left && bounds.bottom > bounds.top              ? "non-empty"
                                                                                    : "empty";
        if (m_bounds != kind)
            record(std::string("controller bounds ") + kind);
        m_bounds = kind;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ZoomFactor(double*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_ZoomFactor(double) override { return E_NOTIMPL; }
    UNUSED_EVENT(ZoomFactorChanged)
    HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT, double) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE MoveFocus(MoveFocusReason reason) override
    {
        record("controller move-focus " + std::to_string(static_cast<int>(reason)));
        return S_OK;
    }
    UNUSED_EVENT(MoveFocusRequested)
    UNUSED_EVENT(GotFocus)
    UNUSED_EVENT(LostFocus)
    UNUSED_EVENT(AcceleratorKeyPressed)
    HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Close() override
    {
        record("controller closed");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) override
    {
        m_view->AddRef();
        *view = m_view;
        return S_OK;
    }

private:
    WebView* m_view;
    std::string m_bounds;
};

class Environment final : public Object<ICoreWebView2Environment> {
public:
    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override
    {
        record(std::string("create-controller parent=") + (IsWindow(parent) ? "window" : "invalid"));
        RECT window {};
        GetWindowRect(parent, &window);
        MONITORINFO monitor { .cbSize = sizeof(MONITORINFO), .rcMonitor = {}, .rcWork = {}, .dwFlags = 0 };
        GetMonitorInfoW(MonitorFromWindow(parent, MONITOR_DEFAULTTOPRIMARY), &monitor);
        const bool fits = window.right - window.left <= monitor.rcWork.right - monitor.rcWork.left
            && window.bottom - window.top <= monitor.rcWork.bottom - monitor.rcWork.top;
        record(std::string("window fits-work-area=") + (fits ? "1" : "0")
            + " work=" + std::to_string(monitor.rcWork.right - monitor.rcWork.left) + "x"
            + std::to_string(monitor.rcWork.bottom - monitor.rcWork.top));
        handler->AddRef();
        later([parent, handler] {
            auto* controller = new Controller(parent);
            handler->Invoke(S_OK, controller);
            controller->Release();
            handler->Release();
        });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(
        IStream* content, int status, LPCWSTR, LPCWSTR headers, ICoreWebView2WebResourceResponse** response) override
    {
        auto* answer = new Response();
        answer->status = status;
        answer->headers = headers ? narrow(headers) : "";
        if (content) {
            LARGE_INTEGER start {};
            content->Seek(start, STREAM_SEEK_SET, nullptr);
            char buffer[4096];
            ULONG read = 0;
            while (SUCCEEDED(content->Read(buffer, sizeof(buffer), &read)) && read > 0)
                answer->body.append(buffer, read);
        }
        *response = answer;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) override
    {
        const std::wstring wanted = setting(L"VELKARI_FAKE_WEBVIEW_VERSION");
        *version = co_copy(wanted.empty() ? L"120.0.2210.91" : wanted);
        return S_OK;
    }
    UNUSED_EVENT(NewBrowserVersionAvailable)
};

void record_schemes(ICoreWebView2EnvironmentOptions* options)
{
    ICoreWebView2EnvironmentOptions4* options4 = nullptr;
    if (!options || FAILED(options->QueryInterface(k_iid_environment_options4, reinterpret_cast<void**>(&options4))) || !options4)
        return record("scheme none");
    UINT32 count = 0;
    ICoreWebView2CustomSchemeRegistration** registrations = nullptr;
    options4->GetCustomSchemeRegistrations(&count, &registrations);
    for (UINT32 i = 0; i < count; ++i) {
        ICoreWebView2CustomSchemeRegistration* registration = registrations[i];
        LPWSTR name = nullptr;
        BOOL secure = FALSE, authority = FALSE;
        registration->get_SchemeName(&name);
        registration->get_TreatAsSecure(&secure);
        registration->get_HasAuthorityComponent(&authority);
        UINT32 origin_count = 0;
        LPWSTR* origins = nullptr;
        registration->GetAllowedOrigins(&origin_count, &origins);
        std::string line
            = "scheme " + narrow(name) + " secure=" + (secure ? "1" : "0") + " authority=" + (authority ? "1" : "0") + " origins=";
        for (UINT32 j = 0; j < origin_count; ++j) {
            line += (j ? "," : "") + narrow(origins[j]);
            CoTaskMemFree(origins[j]);
        }
        CoTaskMemFree(origins);
        CoTaskMemFree(name);
        record(line);
        registration->Release();
    }
    CoTaskMemFree(registrations);
    options4->Release();
}

}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(LPCWSTR browser_folder,
    LPCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options, ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler)
{
    record(std::string("create-environment browser=") + (browser_folder ? narrow(browser_folder) : "default")
        + " data=" + (user_data_folder ? narrow(user_data_folder) : "default"));
    record_schemes(options);
    LPWSTR target = nullptr;
    if (options && SUCCEEDED(options->get_TargetCompatibleBrowserVersion(&target)) && target) {
        record("options target=" + narrow(target));
        CoTaskMemFree(target);
    }
    // What the real loader answers on a machine without a runtime that new, and when the
    // profile folder cannot be written.
    // (VELKARI_FAKE_WEBVIEW_NO_RUNTIME=1, the older name, still means "no-runtime".)
    const std::wstring failure
        = setting(L"VELKARI_FAKE_WEBVIEW_NO_RUNTIME").empty() ? setting(L"VELKARI_FAKE_WEBVIEW_FAIL") : L"no-runtime";
    const HRESULT answer = failure == L"no-runtime" ? HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)
        : failure == L"access-denied"               ? HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)
                                                    : S_OK;
    if (FAILED(answer)) {
        handler->AddRef();
        later([handler, answer] {
            handler->Invoke(answer, nullptr);
            handler->Release();
        });
        return S_OK;
    }
    handler->AddRef();
    later([handler] {
        auto* environment = new Environment();
        handler->Invoke(S_OK, environment);
        environment->Release();
        handler->Release();
    });
    return S_OK;
}
