// Protection of the user token at rest for the POSIX backend: AES-256-GCM under a random
// per-user key. The key is kept by the Secret Service when its default keyring is unlocked,
// else in a 0600 file in the user's configuration folder, never inside the data directory.
#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fcntl.h>
#include <libsecret/secret.h>
#include <mutex>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/hex.h"
#include "platform/linux/os_linux.h"

namespace velkari::platform {
namespace {

using Key = std::array<std::uint8_t, 32>;

// The protected form starts with this header. It begins with a NUL byte, which no token
// passed as text can contain, so a plain-text file is never mistaken for a protected one.
constexpr std::string_view k_magic { "\0VKTOKEN1", 9 };
constexpr std::size_t k_nonce_size = 12;
constexpr std::size_t k_tag_size = 16;
constexpr char k_key_unavailable_text[] = "The key that protects the stored token is not available";
constexpr char k_damaged_text[] = "The stored token could not be unprotected";
constexpr char k_key_damaged_text[] = "The key file that protects the stored token is damaged; sign in again";

// The key is kept in the keyring under the application's id. Earlier hosts kept it under a
// name of their own; a key found only there still opens the tokens protected under it.
constexpr char k_key_schema_name[] = "pro.brannock.velkari.TokenKey";
constexpr char k_earlier_key_schema_name[] = "pro.velkari.desktop.TokenKey";

constexpr SecretSchema key_schema_named(const char* name)
{
    return {
        name,
        SECRET_SCHEMA_NONE,
        { { "purpose", SECRET_SCHEMA_ATTRIBUTE_STRING }, { nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING } },
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
}

const SecretSchema* key_schema()
{
    static const SecretSchema schema = key_schema_named(k_key_schema_name);
    return &schema;
}

const SecretSchema* earlier_key_schema()
{
    static const SecretSchema schema = key_schema_named(k_earlier_key_schema_name);
    return &schema;
}

std::optional<Key> from_hex(std::string_view text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.remove_suffix(1);
    if (text.size() != 64)
        return std::nullopt;
    Key key {};
    auto value = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < key.size(); ++i) {
        const int hi = value(text[2 * i]);
        const int lo = value(text[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        key[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return key;
}

// Without a session bus address libsecret would try to start a bus of its own, which would
// outlive the host; such a session has no Secret Service anyway.
bool session_bus_configured()
{
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS"))
        return true;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR")) {
        struct stat info {};
        return ::stat((std::string(runtime) + "/bus").c_str(), &info) == 0;
    }
    return false;
}

// Commands run on the window's thread, and D-Bus waits 25 seconds for an answer by default: a
// keyring that hangs would freeze the window that long for every call. Each call therefore
// gets a short deadline, after which it is cancelled and the key file is used as when no
// keyring runs. A keyring that missed its deadline is left alone for a while, so that the
// several calls of a start-up do not each wait again.
constexpr std::chrono::milliseconds k_keyring_deadline { 2000 };
constexpr std::chrono::seconds k_keyring_rest { 60 };
std::atomic<std::chrono::steady_clock::rep> keyring_silent_until { 0 };

bool keyring_resting() { return std::chrono::steady_clock::now().time_since_epoch().count() < keyring_silent_until.load(); }

// Cancels a GCancellable when the deadline passes, from a timer thread (cancelling is
// thread-safe in GLib); the calls given the cancellable then return with an error.
class Deadline {
public:
    explicit Deadline(std::chrono::milliseconds limit)
        : m_cancellable(g_cancellable_new())
    {
        m_timer = std::thread([this, limit] {
            std::unique_lock lock(m_mutex);
            if (!m_wake.wait_for(lock, limit, [this] { return m_done; }))
                g_cancellable_cancel(m_cancellable);
        });
    }
    ~Deadline()
    {
        {
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_wake.notify_all();
        m_timer.join();
        if (g_cancellable_is_cancelled(m_cancellable))
            keyring_silent_until = (std::chrono::steady_clock::now() + k_keyring_rest).time_since_epoch().count();
        g_object_unref(m_cancellable);
    }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;
    GCancellable* get() const { return m_cancellable; }

private:
    GCancellable* m_cancellable;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_done = false;
    std::thread m_timer;
};

// A command must never wait for a password prompt that nobody may answer (a locked keyring,
// or a keyring service that would first ask for a new password), so the Secret Service is
// used only when its default collection exists and is already unlocked.
bool default_collection_unlocked()
{
    Deadline deadline(k_keyring_deadline);
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, deadline.get(), &error);
    if (error || !service) {
        if (error)
            g_error_free(error);
        return false;
    }
    SecretCollection* collection
        = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, deadline.get(), &error);
    const bool unlocked = !error && collection && !secret_collection_get_locked(collection);
    if (error)
        g_error_free(error);
    if (collection)
        g_object_unref(collection);
    g_object_unref(service);
    return unlocked;
}

bool service_store(const Key& key)
{
    if (keyring_resting())
        return false;
    Deadline deadline(k_keyring_deadline);
    GError* error = nullptr;
    const auto text = to_hex(key);
    const gboolean stored = secret_password_store_sync(key_schema(), SECRET_COLLECTION_DEFAULT, "Velkari Desktop token key", text.c_str(),
        deadline.get(), &error, "purpose", "user-token", nullptr);
    if (error) {
        g_error_free(error);
        return false;
    }
    return stored;
}

// The Secret Service's answer: the key when stored, nullopt when the service answered but
// holds none, or an error when no service answered in time.
std::expected<std::optional<Key>, std::string> service_lookup()
{
    if (!session_bus_configured())
        return std::unexpected(std::string("no session bus"));
    if (keyring_resting())
        return std::unexpected(std::string("the keyring did not answer in time"));
    if (!default_collection_unlocked())
        return std::unexpected(std::string("no unlocked keyring"));
    Deadline deadline(k_keyring_deadline);
    bool earlier = false;
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(key_schema(), deadline.get(), &error, "purpose", "user-token", nullptr);
    if (!error && !secret) {
        earlier = true;
        secret = secret_password_lookup_sync(earlier_key_schema(), deadline.get(), &error, "purpose", "user-token", nullptr);
    }
    if (error) {
        std::string text = error->message;
        g_error_free(error);
        return std::unexpected(text);
    }
    if (!secret)
        return std::optional<Key> {};
    auto key = from_hex(secret);
    secret_password_free(secret);
    // A key found under the earlier name is copied under the current one, so that later
    // lookups find it at once. The earlier entry is kept for a host of that time that may
    // still run beside this one; a copy that fails changes nothing, as the next lookup finds
    // the key where it was.
    if (key && earlier)
        service_store(*key);
    return key;
}

// Why the key file gave no key. A damaged file (empty or cut short by a crash, or not a
// plain file at all) holds no key that any token could be protected under, so it may be
// replaced; a file that exists but cannot be read is left alone.
enum class KeyFileProblem {
    Missing,
    Damaged,
    Unreadable,
};

std::expected<Key, KeyFileProblem> file_lookup(const std::filesystem::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT)
            return std::unexpected(KeyFileProblem::Missing);
        return std::unexpected(errno == ELOOP ? KeyFileProblem::Damaged : KeyFileProblem::Unreadable);
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return std::unexpected(KeyFileProblem::Damaged);
    }
    char buffer[80];
    ssize_t n;
    do {
        n = ::read(fd, buffer, sizeof buffer);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    if (n < 0)
        return std::unexpected(KeyFileProblem::Unreadable);
    auto key = from_hex(std::string_view(buffer, static_cast<std::size_t>(n)));
    if (!key)
        return std::unexpected(KeyFileProblem::Damaged);
    return *key;
}

// Writes the key file as the state files are written (see write_then_publish), into the
// user's private folder. Creating (where no key file exists) keeps a key file that another
// host wrote meanwhile, so a token protected under it stays readable; a damaged key file is
// replaced.
std::expected<void, int> file_store(const std::filesystem::path& path, const Key& key, Publish how)
{
    const auto folder = path.parent_path();
    std::error_code ignored;
    std::filesystem::create_directories(folder.parent_path(), ignored);
    // The key's own folder is private to the user, not only the file in it.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return std::unexpected(errno);
    return write_then_publish(path, to_hex(key) + "\n", how);
}

std::optional<std::string> seal(const Key& key, std::span<const std::uint8_t> nonce, std::string_view plain)
{
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    if (!ctx)
        return std::nullopt;
    std::string out(k_magic);
    out.append(reinterpret_cast<const char*>(nonce.data()), nonce.size());
    const std::size_t body = out.size();
    out.resize(body + plain.size() + k_tag_size);
    auto* cipher = reinterpret_cast<unsigned char*>(out.data() + body);
    int len = 0;
    int total = 0;
    if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) != 1)
        return std::nullopt;
    // The header is authenticated too, so it cannot be swapped for another format's.
    if (EVP_EncryptUpdate(
            ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(k_magic.data()), static_cast<int>(k_magic.size()))
        != 1)
        return std::nullopt;
    if (!plain.empty()
        && EVP_EncryptUpdate(ctx.get(), cipher, &len, reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()))
            != 1)
        return std::nullopt;
    total = plain.empty() ? 0 : len;
    if (EVP_EncryptFinal_ex(ctx.get(), cipher + total, &len) != 1)
        return std::nullopt;
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, k_tag_size, cipher + plain.size()) != 1)
        return std::nullopt;
    return out;
}

std::optional<std::string> open_sealed(const Key& key, std::string_view stored)
{
    if (stored.size() < k_magic.size() + k_nonce_size + k_tag_size)
        return std::nullopt;
    const auto* nonce = reinterpret_cast<const unsigned char*>(stored.data() + k_magic.size());
    auto cipher = stored.substr(k_magic.size() + k_nonce_size);
    const auto tag = cipher.substr(cipher.size() - k_tag_size);
    cipher.remove_suffix(k_tag_size);
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    if (!ctx)
        return std::nullopt;
    std::string plain(cipher.size(), '\0');
    int len = 0;
    if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce) != 1)
        return std::nullopt;
    if (EVP_DecryptUpdate(
            ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(k_magic.data()), static_cast<int>(k_magic.size()))
        != 1)
        return std::nullopt;
    if (!cipher.empty()
        && EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len,
               reinterpret_cast<const unsigned char*>(cipher.data()), static_cast<int>(cipher.size()))
            != 1)
        return std::nullopt;
    std::string expected_tag(tag);
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, k_tag_size, expected_tag.data()) != 1)
        return std::nullopt;
    // The tag check is what tells the right key from a wrong one and a damaged file.
    if (EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + cipher.size(), &len) != 1)
        return std::nullopt;
    return plain;
}

bool is_within(const std::filesystem::path& inner, const std::filesystem::path& outer)
{
    const auto a = inner.lexically_normal();
    const auto b = outer.lexically_normal();
    auto [end, _] = std::mismatch(b.begin(), b.end(), a.begin(), a.end());
    return end == b.end();
}

}

std::optional<std::filesystem::path> LinuxOs::key_file_path()
{
    std::optional<std::filesystem::path> path = m_options.key_file;
    if (!path) {
        std::filesystem::path config;
        if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/')
            config = xdg;
        else if (auto home = profile_dir())
            config = *home / ".config";
        else
            return std::nullopt;
        path = config / "velkari-desktop" / "user-token.key";
    }
    // A key beside the file it protects would protect nothing, so a configuration that puts
    // the key file inside the data directory has no key file at all.
    std::optional<std::filesystem::path> data;
    if (auto appdata = environment_variable("APPDATA"); appdata && !appdata->empty())
        data = std::filesystem::path(*appdata) / "velkari";
    else if (auto home = profile_dir())
        data = *home / ".velkari";
    if (data && is_within(*path, *data))
        return std::nullopt;
    return path;
}

Outcome<std::string> LinuxOs::protect(std::string_view plain)
{
    std::optional<Key> key;
    bool service_answers = false;
    if (m_options.key_store == KeyStore::SecretServiceThenFile) {
        if (auto found = service_lookup()) {
            service_answers = true;
            key = *found;
        }
    }
    const auto file = key_file_path();
    std::optional<KeyFileProblem> file_problem;
    if (!key && file) {
        if (auto found = file_lookup(*file))
            key = *found;
        else
            file_problem = found.error();
    }
    if (!key) {
        Key fresh {};
        if (auto filled = random_bytes(fresh); !filled)
            return std::unexpected(filled.error());
        if (service_answers && service_store(fresh)) {
            key = fresh;
        } else {
            if (!file || file_problem == KeyFileProblem::Unreadable)
                return std::unexpected(std::string(k_key_unavailable_text));
            // A damaged key file is replaced: the token it protected is lost either way, and
            // keeping the file would refuse every later sign-in.
            const auto how = file_problem == KeyFileProblem::Damaged ? Publish::Replace : Publish::CreateOnly;
            if (auto stored = file_store(*file, fresh, how); stored) {
                key = fresh;
            } else if (stored.error() == EEXIST) {
                // Another host created the key file first; use that one.
                auto theirs = file_lookup(*file);
                if (!theirs)
                    return std::unexpected(std::string(k_key_unavailable_text));
                key = *theirs;
            } else {
                return std::unexpected(errno_text(stored.error()));
            }
        }
    }
    std::array<std::uint8_t, k_nonce_size> nonce {};
    if (auto filled = random_bytes(nonce); !filled)
        return std::unexpected(filled.error());
    auto sealed = seal(*key, nonce, plain);
    if (!sealed)
        return std::unexpected(std::string("Failed to protect the token"));
    return *sealed;
}

Outcome<std::string> LinuxOs::unprotect(std::string_view stored)
{
    if (!stored.starts_with(k_magic))
        return std::string(stored);
    // The key may sit in either store (the Secret Service may have appeared or gone since the
    // token was written); the authentication tag tells which key is the right one.
    std::vector<Key> keys;
    if (m_options.key_store == KeyStore::SecretServiceThenFile) {
        if (auto found = service_lookup(); found) {
            if (const auto& key = *found)
                keys.push_back(*key);
        }
    }
    bool file_damaged = false;
    if (auto file = key_file_path()) {
        if (auto key = file_lookup(*file))
            keys.push_back(*key);
        else
            file_damaged = key.error() == KeyFileProblem::Damaged;
    }
    for (const auto& key : keys) {
        if (auto plain = open_sealed(key, stored))
            return *plain;
    }
    if (file_damaged)
        return std::unexpected(std::string(k_key_damaged_text));
    if (keys.empty())
        return std::unexpected(std::string(k_key_unavailable_text));
    return std::unexpected(std::string(k_damaged_text));
}

}
