// Runs the Windows host in a folder of its own: once without the WebView2 loader, and once
// beside a loader of our own whose web view records what the shell asks of it and plays a short
// page script (see fake_loader.cpp). This checks the shell's sequencing and answers, not
// WebView2 itself.

#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <shlobj.h>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

fs::path here()
{
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return fs::path(path).parent_path();
}

// The host's build folder is two levels up (tests/windows-shell), the fake loader beside us.
fs::path build_folder() { return here().parent_path().parent_path(); }

class Folder {
public:
    Folder()
    {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        m_path = fs::path(temp) / ("velkari-shell-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(s_count++));
        fs::create_directories(m_path);
    }
    ~Folder()
    {
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    const fs::path& path() const { return m_path; }

private:
    static inline int s_count = 0;
    fs::path m_path;
};

struct Outcome {
    DWORD exit_code = 0;
    bool timed_out = false;
    std::string output; // standard output and error together
};

// Starts the program with the extra environment, waits up to the limit and collects its output.
Outcome run(const fs::path& program, const std::map<std::wstring, std::wstring>& environment, DWORD limit_ms = 60000)
{
    std::wstring block;
    // An inherited variable that the test sets is left out: with two entries of one name the
    // child would read the first, the inherited one.
    for (wchar_t* entry = GetEnvironmentStringsW(); *entry; entry += wcslen(entry) + 1) {
        const std::wstring_view text(entry);
        const auto name = text.substr(0, text.find(L'=', 1));
        const bool replaced = std::ranges::any_of(environment, [&](const auto& pair) {
            return CompareStringOrdinal(
                       pair.first.data(), static_cast<int>(pair.first.size()), name.data(), static_cast<int>(name.size()), TRUE)
                == CSTR_EQUAL;
        });
        if (!replaced)
            block.append(entry).push_back(L'\0');
    }
    for (const auto& [name, value] : environment)
        block.append(name + L"=" + value).push_back(L'\0');
    block.push_back(L'\0');

    SECURITY_ATTRIBUTES inherit { sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE };
    HANDLE read_end = nullptr, write_end = nullptr;
    CreatePipe(&read_end, &write_end, &inherit, 0);
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOW startup {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = write_end;
    startup.hStdError = write_end;
    PROCESS_INFORMATION process {};
    std::wstring command = L"\"" + program.wstring() + L"\"";
    Outcome result;
    if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT, block.data(),
            program.parent_path().c_str(), &startup, &process)) {
        CloseHandle(read_end);
        CloseHandle(write_end);
        result.exit_code = 0xFFFFFFFF;
        result.output = "could not start " + program.string();
        return result;
    }
    CloseHandle(write_end);
    if (WaitForSingleObject(process.hProcess, limit_ms) == WAIT_TIMEOUT) {
        result.timed_out = true;
        TerminateProcess(process.hProcess, 99);
        WaitForSingleObject(process.hProcess, 5000);
    }
    char buffer[4096];
    DWORD read = 0;
    while (ReadFile(read_end, buffer, sizeof(buffer), &read, nullptr) && read > 0)
        result.output.append(buffer, read);
    GetExitCodeProcess(process.hProcess, &result.exit_code);
    CloseHandle(read_end);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return result;
}

std::vector<std::string> lines_of(const fs::path& file)
{
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Where a line is in the log, or -1.
long position(const std::vector<std::string>& lines, const std::string& line)
{
    const auto found = std::ranges::find(lines, line);
    return found == lines.end() ? -1 : static_cast<long>(found - lines.begin());
}

// Where the first line that starts with the prefix is, at or after `from`, or -1.
long position_of_prefix(const std::vector<std::string>& lines, const std::string& prefix, long from = 0)
{
    for (auto at = static_cast<std::size_t>(std::max(from, 0L)); at < lines.size(); ++at) {
        if (lines[at].starts_with(prefix))
            return static_cast<long>(at);
    }
    return -1;
}

std::string narrow(const std::wstring& text)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

// The folder the host is to keep the web view's profile in: the user's local application data,
// as the known-folder service names it in this (the test's own) wine prefix.
fs::path web_view_profile()
{
    PWSTR base = nullptr;
    SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &base);
    const fs::path folder = fs::path(base ? base : L"") / L"Velkari" / L"WebView2";
    CoTaskMemFree(base);
    return folder;
}

std::string joined(const std::vector<std::string>& lines)
{
    std::ostringstream out;
    for (const auto& line : lines)
        out << "  " << line << '\n';
    return out.str();
}

TEST(WindowsShellStart, WithoutTheLoaderItReportsTheMissingLoaderAndFails)
{
    Folder folder;
    for (const char* name : { "velkari-desktop.exe", "velkari-desktop-test.exe" }) {
        SCOPED_TRACE(name);
        const fs::path program = folder.path() / name;
        fs::copy_file(build_folder() / name, program, fs::copy_options::overwrite_existing);
        const Outcome result = run(program, { { L"VELKARI_NO_FATAL_DIALOG", L"1" } });
        ASSERT_FALSE(result.timed_out) << "the fatal path must not wait for anyone";
        EXPECT_NE(result.exit_code, 0u);
        EXPECT_NE(result.output.find("Velkari could not run"), std::string::npos) << result.output;
        EXPECT_NE(result.output.find("WebView2Loader.dll"), std::string::npos) << result.output;
    }
}

class WindowsShellSequence : public ::testing::Test {
protected:
    // Copies the automation executable and the recording loader into one folder and runs it
    // with its own data folder, so that commands see a fresh user.
    Outcome start(std::map<std::wstring, std::wstring> extra = {})
    {
        const fs::path program = m_folder.path() / "velkari-desktop-test.exe";
        fs::copy_file(build_folder() / "velkari-desktop-test.exe", program, fs::copy_options::overwrite_existing);
        fs::copy_file(here() / "WebView2Loader.dll", m_folder.path() / "WebView2Loader.dll", fs::copy_options::overwrite_existing);
        fs::create_directories(m_folder.path() / "appdata");
        extra[L"VELKARI_FAKE_WEBVIEW_LOG"] = (m_folder.path() / "webview.log").wstring();
        extra.try_emplace(L"VELKARI_TEST_OPEN_URL_LOG", (m_folder.path() / "opened.log").wstring());
        extra[L"VELKARI_NO_FATAL_DIALOG"] = L"1";
        extra[L"APPDATA"] = (m_folder.path() / "appdata").wstring();
        return run(program, extra);
    }
    std::vector<std::string> log() const { return lines_of(m_folder.path() / "webview.log"); }
    std::vector<std::string> opened() const { return lines_of(m_folder.path() / "opened.log"); }

    Folder m_folder;
};

TEST_F(WindowsShellSequence, RegistersTheSchemeServesThePageAndAnswersTheBridge)
{
    const Outcome result = start();
    ASSERT_FALSE(result.timed_out) << result.output << joined(log());
    EXPECT_EQ(result.exit_code, 0u) << result.output << joined(log());
    const auto lines = log();
    const std::string all = joined(lines);

    // The scheme is registered before the environment exists, as a secure scheme with a host
    // that only the app's own origin may request; the web view only gets what it needs.
    EXPECT_EQ(position(lines, "scheme velkari secure=1 authority=1 origins=velkari://localhost"), 1) << all;
    // The profile lives in the user's local application data, never beside the program, and
    // the loader is asked for a runtime by the runtime's own version number.
    EXPECT_EQ(position(lines, "create-environment browser=default data=" + narrow(web_view_profile().wstring())), 0) << all;
    EXPECT_TRUE(fs::is_directory(web_view_profile()));
    EXPECT_NE(position(lines, "options target=113.0.1774.30"), -1) << all;
    EXPECT_NE(position(lines, "create-controller parent=window"), -1) << all;
    for (const char* line : { "setting IsWebMessageEnabled 1", "setting AreHostObjectsAllowed 0", "resource-filter velkari://localhost/* 0",
             "document-script config", "document-script link-rule", "document-script drag-drop", "controller visible 1",
             "controller bounds non-empty", "controller background ff1a1a1a" })
        EXPECT_NE(position(lines, line), -1) << line << '\n' << all;

    // Every handler is in place before the page is asked for, so nothing the page does first
    // can slip past them.
    const long navigate = position(lines, "navigate velkari://localhost/index.html");
    ASSERT_NE(navigate, -1) << all;
    for (const char* handler : { "add WebMessageReceived", "add NavigationStarting", "add FrameNavigationStarting",
             "add NewWindowRequested", "add WebResourceRequested", "add PermissionRequested", "add ProcessFailed", "document-script config",
             "document-script link-rule",
             // ...and the runtime has said that each page script is in place.
             "document-script-done config", "document-script-done link-rule", "document-script-done drag-drop" }) {
        const long at = position(lines, handler);
        EXPECT_NE(at, -1) << handler;
        EXPECT_LT(at, navigate) << handler;
    }
}

TEST_F(WindowsShellSequence, StartsInTheKeptBackgroundAndPaintsAndKeepsTheOneThePageReports)
{
    const fs::path kept = m_folder.path() / "appdata" / "velkari" / "window-background";
    fs::create_directories(kept.parent_path());
    std::ofstream(kept, std::ios::binary) << "#336699\n";
    const Outcome result = start();
    ASSERT_FALSE(result.timed_out) << result.output;
    const auto lines = log();
    const std::string all = joined(lines);

    // The kept colour is the class brush and the view's colour before the page is asked for.
    const long navigate = position(lines, "navigate velkari://localhost/index.html");
    for (const char* line : { "controller background ff336699", "window brush 336699" }) {
        EXPECT_NE(position(lines, line), -1) << line << "\n" << all;
        EXPECT_LT(position(lines, line), navigate) << line;
    }
    // The page's colour replaces both at once; a text that is not #rrggbb is refused and paints nothing.
    const long reported = position(lines, R"(reply {"id":"b1","ok":"null"})");
    ASSERT_NE(reported, -1) << all;
    for (const char* line : { "controller background fffaf9f7", "window brush faf9f7" }) {
        EXPECT_NE(position(lines, line), -1) << line << "\n" << all;
        EXPECT_LT(position(lines, line), reported) << line;
    }
    EXPECT_NE(
        position(lines,
            R"(reply {"id":"b2","error":"Invalid argument `color` for `window_set_background`: expected a colour written as #rrggbb"})"),
        -1)
        << all;
    EXPECT_EQ(std::ranges::count_if(lines, [](const std::string& line) { return line.starts_with("window brush "); }), 2) << all;
    // ...and it is what the next start shows.
    std::ifstream in(kept, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "#faf9f7\n") << result.output;
}

TEST_F(WindowsShellSequence, AppliesTheAssetTableTheGateAndTheNavigationRules)
{
    const Outcome result = start();
    ASSERT_FALSE(result.timed_out) << result.output;
    const auto lines = log();
    const std::string all = joined(lines);

    struct Case {
        const char* what;
        const char* line;
    };
    const Case cases[] = {
        { "another origin's request is left to the web view", "resource https://elsewhere.example/index.html no-response" },
        { "the app's own page may load", "navigation main velkari://localhost/index.html user=0 cancel=0" },
        { "the main frame never leaves the app", "navigation main https://elsewhere.example/ user=0 cancel=1" },
        { "a followed link goes to the default handler instead", "navigation main https://elsewhere.example/docs user=1 cancel=1" },
        { "a foreign frame is stopped", "navigation sub https://elsewhere.example/frame user=0 cancel=1" },
        { "a command's result comes back as JSON text under the call's id", R"(reply {"id":1,"ok":"false"})" },
        { "another origin gets a refusal under its id", R"(reply {"id":2,"error":"The bridge answers only the application's own page"})" },
        { "a name outside the table is an unknown command", R"(reply {"id":3,"error":"Unknown command `read_machine_token`"})" },
        { "a granted address is opened", R"(reply {"id":"f4","ok":"null"})" },
        { "a new window is never made, an allowed address the user clicked goes to the default handler",
            "new-window https://elsewhere.example/new user=1 handled=1 new-view=0" },
        { "a new window a script asked for by itself opens nothing",
            "new-window https://elsewhere.example/scripted user=0 handled=1 new-view=0" },
        { "a new window for another scheme is dropped", "new-window file:///C:/Windows/notepad.exe user=1 handled=1 new-view=0" },
        { "a dropped file is read, on the worker, and answered later under its id",
            R"(reply {"id":6,"ok":"{\"base64\":null,\"text\":\"dropped on the window\",\"size\":21}"})" },
        { "a share's path is refused before anything opens it",
            R"(reply {"id":8,"error":"Failed to read \\\\server\\share\\report.txt: only files chosen in the open dialog or dropped on the window can be read"})" },
        { "a program the page names is not started",
            R"(reply {"id":9,"error":"Failed to start watchdog: C:\\Windows\\notepad.exe is not the daemon this application found"})" },
        { "the app page may record from the microphone", "permission microphone velkari://localhost/index.html state=1" },
        { "but not from the camera", "permission camera velkari://localhost/index.html state=2" },
        { "and another origin gets nothing", "permission microphone https://elsewhere.example/ state=2" },
        { "closing asks the page first", "execute-script before-close" },
        { "a drag of files over the page is told to the UI",
            R"(execute-script window.dispatchEvent(new CustomEvent("velkari:drag-drop", { detail: {"type":"enter","paths":[]} }));)" },
        { "a drop hands the UI the files' paths, in order",
            R"(execute-script window.dispatchEvent(new CustomEvent("velkari:drag-drop", { detail: {"type":"drop","paths":["C:\\Users\\u\\a.txt","C:\\Users\\u\\b c.png"]} }));)" },
        { "a drop without files from disk ends the drag",
            R"(execute-script window.dispatchEvent(new CustomEvent("velkari:drag-drop", { detail: {"type":"leave","paths":[]} }));)" },
        { "and then ends the web view", "controller closed" },
    };
    for (const Case& c : cases)
        EXPECT_NE(position(lines, c.line), -1) << c.what << "\n  expected: " << c.line << "\n" << all;

    // Served pages start with their type, and every answer of the app's origin carries the
    // page's policy.
    const auto served = [&](const std::string& prefix) {
        return std::ranges::find_if(lines, [&](const std::string& line) { return line.starts_with(prefix); });
    };
    for (const char* prefix : { "resource velkari://localhost/index.html status=200 headers=Content-Type: text/html; charset=utf-8 | ",
             "resource velkari://localhost/settings?tab=1 status=200 headers=Content-Type: text/html; charset=utf-8 | " })
        EXPECT_NE(served(prefix), lines.end()) << prefix << "\n" << all;
    int answered = 0;
    for (const std::string& line : lines) {
        if (!line.starts_with("resource velkari://localhost/") || line.find(" status=") == std::string::npos)
            continue;
        ++answered;
        for (const char* part :
            { " | Content-Security-Policy: default-src 'self' velkari://localhost; script-src 'self' velkari://localhost;",
                " img-src 'self' velkari://localhost data: blob:;", " frame-src 'none'; object-src 'none'; base-uri 'none';",
                " | X-Content-Type-Options: nosniff body=" })
            EXPECT_NE(line.find(part), std::string::npos) << part << "\n  in: " << line;
    }
    EXPECT_GE(answered, 2) << all;

    // The refused address got an error naming it, and a message without an id got no answer.
    const auto refused = std::ranges::find_if(lines, [](const std::string& line) { return line.starts_with(R"(reply {"id":5,"error":)"); });
    EXPECT_NE(refused, lines.end()) << all;
    // (The tenth and eleventh are the page's background colour, the twelfth the minimise button's.)
    EXPECT_EQ(std::ranges::count_if(lines, [](const std::string& line) { return line.starts_with("reply "); }), 12) << all;
    // The file beside the dropped one stays shut.
    const auto beside = std::ranges::find_if(
        lines, [](const std::string& line) { return line.starts_with(R"(reply {"id":7,"error":"Failed to read )"); });
    ASSERT_NE(beside, lines.end()) << all;
    EXPECT_TRUE(beside->ends_with(R"(beside.txt: only files chosen in the open dialog or dropped on the window can be read"})")) << *beside;

    // Another origin's drag reports nothing: one enter, two drops, one leave in all.
    EXPECT_EQ(std::ranges::count_if(lines, [](const std::string& line) { return line.find("velkari:drag-drop") != std::string::npos; }), 4)
        << all;

    // Exactly the allowed addresses reached the default handler, each as it was given: the
    // followed link, the granted open_url call and the new-window request the user made.
    EXPECT_EQ(opened(),
        (std::vector<std::string> { "https://elsewhere.example/docs", "https://velkari.example/help", "https://elsewhere.example/new" }));
}

TEST_F(WindowsShellSequence, KeepsTheKeyboardInThePageAndTheViewSizedAndOpensLinksAfterTheHandler)
{
    // The addresses the host opens go into the same log, so that their place among the web
    // view's events shows whether they were opened inside a handler.
    const Outcome result = start({ { L"VELKARI_TEST_OPEN_URL_LOG", (m_folder.path() / "webview.log").wstring() } });
    ASSERT_FALSE(result.timed_out) << result.output;
    EXPECT_EQ(result.exit_code, 0u) << result.output;
    const auto lines = log();
    const std::string all = joined(lines);

    // Typing works at once after start and after Alt+Tab: the web view gets the keyboard when
    // it is created and whenever the window is activated.
    EXPECT_NE(position_of_prefix(lines, "controller move-focus 0", position(lines, "controller visible 1")), -1) << all;
    const long activated = position(lines, "activate");
    ASSERT_NE(activated, -1) << all;
    EXPECT_NE(position_of_prefix(lines, "controller move-focus 0", activated), -1) << all;

    // Minimised, the view is hidden rather than given a size below zero; restored, it is shown.
    const long minimised = position(lines, "minimize");
    const long restored = position(lines, "restore");
    ASSERT_NE(minimised, -1) << all;
    ASSERT_NE(restored, -1) << all;
    const long hidden = position_of_prefix(lines, "controller visible 0", minimised);
    EXPECT_NE(hidden, -1) << all;
    EXPECT_LT(hidden, restored) << all;
    EXPECT_NE(position_of_prefix(lines, "controller visible 1", restored), -1) << all;
    EXPECT_EQ(position(lines, "controller bounds negative"), -1) << all;
    // The first size fits the monitor's work area.
    EXPECT_NE(position_of_prefix(lines, "window fits-work-area=1"), -1) << all;

    // A followed link and a new window the user asked for reach the default handler only once
    // the web view's handler has returned (the fake writes the event down when it has).
    for (const auto& [event, address] :
        { std::pair { "navigation main https://elsewhere.example/docs user=1 cancel=1", "https://elsewhere.example/docs" },
            std::pair { "new-window https://elsewhere.example/new user=1 handled=1 new-view=0", "https://elsewhere.example/new" } }) {
        const long handled = position(lines, event);
        ASSERT_NE(handled, -1) << event << '\n' << all;
        EXPECT_NE(position_of_prefix(lines, address, handled + 1), -1) << address << '\n' << all;
        EXPECT_EQ(position_of_prefix(lines, address), position_of_prefix(lines, address, handled + 1)) << address << '\n' << all;
    }
}

TEST_F(WindowsShellSequence, ReloadsAfterThePageProcessEndsAndBuildsANewWebViewAfterTheBrowserProcessEnds)
{
    const Outcome result = start({ { L"VELKARI_FAKE_WEBVIEW_SCENARIO", L"crash" } });
    ASSERT_FALSE(result.timed_out) << result.output;
    EXPECT_EQ(result.exit_code, 0u) << result.output;
    const auto lines = log();
    const std::string all = joined(lines);

    // Each step follows the one before it, and the reload is made once the event handler
    // has returned, never from inside it.
    long at = 0;
    for (const char* step :
        { "navigate velkari://localhost/index.html", "process-failed render", "reload inside-event=0", "process-failed browser",
            "controller closed", "create-environment", "create-controller", "navigate velkari://localhost/index.html", "page back" }) {
        const long next = position_of_prefix(lines, step, at);
        ASSERT_NE(next, -1) << "missing, in order: " << step << '\n' << all;
        at = next + 1;
    }
    EXPECT_EQ(position(lines, "reload inside-event=1"), -1) << all;
}

class WindowsShellStartFailure : public WindowsShellSequence {
protected:
    void TearDown() override
    {
        std::error_code ignored;
        if (!fs::is_directory(web_view_profile()))
            fs::remove(web_view_profile(), ignored);
    }
};

TEST_F(WindowsShellStartFailure, EachCauseHasAMessageOfItsOwn)
{
    struct Case {
        const char* what;
        std::map<std::wstring, std::wstring> environment;
        bool file_in_the_way;
        std::string expected;
    };
    const std::string profile = narrow(web_view_profile().wstring());
    const Case cases[] = {
        { "no runtime", { { L"VELKARI_FAKE_WEBVIEW_FAIL", L"no-runtime" } }, false,
            "the WebView2 Runtime is missing or older than 113.0.1774.30" },
        { "a runtime too old", { { L"VELKARI_FAKE_WEBVIEW_VERSION", L"109.0.1518.78" } }, false,
            "missing or older than 113.0.1774.30 (install the current Microsoft Edge WebView2 Runtime); this computer has 109.0.1518.78" },
        // Compared by numbers: as text, "9" would come after "30".
        { "a runtime one build too old", { { L"VELKARI_FAKE_WEBVIEW_VERSION", L"113.0.1774.9" } }, false,
            "this computer has 113.0.1774.9" },
        { "a profile the user may not write", { { L"VELKARI_FAKE_WEBVIEW_FAIL", L"access-denied" } }, false,
            "the web view's data folder " + profile + " cannot be written: access is denied" },
        { "a file where the profile goes", {}, true,
            "the web view's data folder " + profile + " cannot be made: a file named " + profile + " is in its place" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ignored;
        fs::remove_all(web_view_profile(), ignored);
        if (c.file_in_the_way) {
            fs::create_directories(web_view_profile().parent_path());
            std::ofstream(web_view_profile()) << "not a folder";
        }
        const Outcome result = start(c.environment);
        ASSERT_FALSE(result.timed_out) << result.output;
        EXPECT_NE(result.exit_code, 0u);
        EXPECT_NE(result.output.find("Velkari could not run: "), std::string::npos) << result.output;
        EXPECT_NE(result.output.find(c.expected), std::string::npos) << result.output;
        fs::remove(web_view_profile(), ignored);
    }
}

TEST(WindowsShellStart, TheProgramCarriesItsManifest)
{
    // What Windows reads before the program runs: no elevation, its own per-monitor scaling,
    // the current common controls, and the systems it was made for.
    for (const char* name : { "velkari-desktop.exe", "velkari-desktop-test.exe" }) {
        SCOPED_TRACE(name);
        const fs::path program = build_folder() / name;
        HMODULE image = LoadLibraryExW(program.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        ASSERT_NE(image, nullptr);
        HRSRC found = FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
        ASSERT_NE(found, nullptr) << "no manifest resource";
        const auto* bytes = static_cast<const char*>(LockResource(LoadResource(image, found)));
        const std::string manifest(bytes, SizeofResource(image, found));
        FreeLibrary(image);
        for (const char* part : { R"(level="asInvoker")", "PerMonitorV2", R"(name="Microsoft.Windows.Common-Controls" version="6.0.0.0")",
                 R"(supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}")" })
            EXPECT_NE(manifest.find(part), std::string::npos) << part;
    }
}

}
