#include "storage.h"

#include <algorithm>
#include <sqlite3.h>

#include "util.h"

namespace velkari::service {

// A cached prepared statement in use. It is reset when the object goes away, so a statement
// never stays half-stepped between two calls.
class Storage::Statement {
public:
    Statement(sqlite3* db, sqlite3_stmt* stmt)
        : m_db(db)
        , m_stmt(stmt)
    {
    }
    ~Statement()
    {
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bind(int index, std::int64_t value)
    {
        check(sqlite3_bind_int64(m_stmt, index, value));
        return *this;
    }
    Statement& bind(int index, std::string_view value)
    {
        check(sqlite3_bind_text(m_stmt, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT));
        return *this;
    }
    Statement& bind(int index, const char* value) { return bind(index, std::string_view(value)); }
    Statement& bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
    Statement& bind_null(int index)
    {
        check(sqlite3_bind_null(m_stmt, index));
        return *this;
    }
    // Binds NULL for an empty text, so that optional columns stay NULL rather than "".
    Statement& bind_optional(int index, std::string_view value) { return value.empty() ? bind_null(index) : bind(index, value); }

    // Advances to the next row; false when there is none.
    bool step()
    {
        int rc = sqlite3_step(m_stmt);
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        throw StorageError(sqlite3_errmsg(m_db));
    }
    void run()
    {
        while (step()) { }
    }

    std::int64_t integer(int column) const { return sqlite3_column_int64(m_stmt, column); }
    bool is_null(int column) const { return sqlite3_column_type(m_stmt, column) == SQLITE_NULL; }
    std::string text(int column) const
    {
        auto* p = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
        return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(m_stmt, column))) : std::string();
    }

private:
    void check(int rc)
    {
        if (rc != SQLITE_OK)
            throw StorageError(sqlite3_errmsg(m_db));
    }
    sqlite3* m_db;
    sqlite3_stmt* m_stmt;
};

// BEGIN IMMEDIATE … COMMIT, rolled back when left without commit (an exception on the way).
class Storage::Transaction {
public:
    explicit Transaction(Storage& storage)
        : m_storage(storage)
    {
        m_storage.exec("BEGIN IMMEDIATE");
    }
    ~Transaction()
    {
        if (!m_done)
            sqlite3_exec(m_storage.m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    void commit()
    {
        m_storage.exec("COMMIT");
        m_done = true;
    }

private:
    Storage& m_storage;
    bool m_done = false;
};

namespace {

constexpr const char* k_schema = R"sql(
CREATE TABLE IF NOT EXISTS users (
    id INTEGER PRIMARY KEY,
    email TEXT NOT NULL UNIQUE,
    preferences TEXT NOT NULL DEFAULT '{}',
    created_ms INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS user_tokens (
    hash TEXT PRIMARY KEY,
    user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    created_ms INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS device_codes (
    hash TEXT PRIMARY KEY,
    expires_ms INTEGER NOT NULL,
    user_id INTEGER REFERENCES users(id) ON DELETE CASCADE,
    consumed INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS machines (
    id TEXT PRIMARY KEY,
    user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    device_id TEXT NOT NULL,
    token_hash TEXT UNIQUE,
    created_ms INTEGER NOT NULL,
    updated_ms INTEGER NOT NULL,
    UNIQUE (user_id, device_id)
);
CREATE TABLE IF NOT EXISTS pairings (
    token_hash TEXT PRIMARY KEY,
    code_hash TEXT NOT NULL UNIQUE,
    expires_ms INTEGER NOT NULL,
    machine_id TEXT REFERENCES machines(id) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS sessions (
    id TEXT PRIMARY KEY,
    user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    title TEXT NOT NULL,
    mode TEXT NOT NULL,
    project_path TEXT,
    machine_id TEXT,
    pinned_ms INTEGER,
    created_ms INTEGER NOT NULL,
    updated_ms INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS sessions_by_user ON sessions(user_id);
CREATE TABLE IF NOT EXISTS messages (
    seq INTEGER PRIMARY KEY AUTOINCREMENT,
    id TEXT NOT NULL UNIQUE,
    session_id TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
    role TEXT NOT NULL,
    content TEXT NOT NULL,
    created_ms INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS messages_by_session ON messages(session_id, seq);
CREATE TABLE IF NOT EXISTS cloud_turns (
    id INTEGER PRIMARY KEY,
    user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    at_ms INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS cloud_turns_by_user ON cloud_turns(user_id, at_ms);
)sql";

}

std::expected<std::unique_ptr<Storage>, std::string> Storage::open(const std::string& path)
{
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close(db);
        return std::unexpected("cannot open the database " + path + ": " + message);
    }
    std::unique_ptr<Storage> storage(new Storage(db));
    try {
        sqlite3_busy_timeout(db, 2000);
        storage->exec("PRAGMA journal_mode=WAL");
        storage->exec("PRAGMA synchronous=NORMAL");
        storage->exec("PRAGMA foreign_keys=ON");
        storage->exec(k_schema);
        // Databases made before clients could name their sessions and messages gain the column.
        storage->add_column_if_missing("sessions", "client_id", "TEXT");
        storage->add_column_if_missing("messages", "client_id", "TEXT");
        storage->exec(
            "CREATE UNIQUE INDEX IF NOT EXISTS sessions_by_client_id ON sessions(user_id, client_id) WHERE client_id IS NOT NULL;"
            "CREATE UNIQUE INDEX IF NOT EXISTS messages_by_client_id ON messages(session_id, client_id) WHERE client_id IS NOT NULL;");
    } catch (const StorageError& error) {
        return std::unexpected("cannot prepare the database " + path + ": " + error.what());
    }
    return storage;
}

Storage::Storage(sqlite3* db)
    : m_db(db)
{
}

Storage::~Storage()
{
    for (auto& [sql, stmt] : m_statements)
        sqlite3_finalize(stmt);
    sqlite3_close(m_db);
}

void Storage::exec(const char* sql)
{
    char* error = nullptr;
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        std::string message = error ? error : "unknown database error";
        sqlite3_free(error);
        throw StorageError(message);
    }
}

void Storage::add_column_if_missing(const char* table, const char* column, const char* declaration)
{
    // Table and column names are this file's own constants, never outside input.
    const std::string info = std::string("SELECT 1 FROM pragma_table_info('") + table + "') WHERE name = ?";
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(m_db, info.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
        throw StorageError(sqlite3_errmsg(m_db));
    sqlite3_bind_text(stmt, 1, column, -1, SQLITE_STATIC);
    const bool present = sqlite3_step(stmt) == SQLITE_ROW;
    sqlite3_finalize(stmt);
    if (!present)
        exec((std::string("ALTER TABLE ") + table + " ADD COLUMN " + column + " " + declaration).c_str());
}

Storage::Statement Storage::prepare(const char* sql)
{
    auto found = m_statements.find(sql);
    if (found == m_statements.end()) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v3(m_db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK)
            throw StorageError(sqlite3_errmsg(m_db));
        found = m_statements.emplace(sql, stmt).first;
    }
    return Statement(m_db, found->second);
}

// ---- users ----

std::optional<UserRecord> Storage::user_by_token(std::string_view token)
{
    if (token.empty())
        return std::nullopt;
    auto st = prepare("SELECT u.id, u.email, u.created_ms FROM user_tokens t JOIN users u ON u.id = t.user_id "
                      "WHERE t.hash = ?");
    st.bind(1, sha256_hex(token));
    if (!st.step())
        return std::nullopt;
    return UserRecord { st.integer(0), st.text(1), st.integer(2) };
}

std::optional<UserRecord> Storage::user_by_id(std::int64_t id)
{
    auto st = prepare("SELECT id, email, created_ms FROM users WHERE id = ?");
    st.bind(1, id);
    if (!st.step())
        return std::nullopt;
    return UserRecord { st.integer(0), st.text(1), st.integer(2) };
}

std::int64_t Storage::find_or_create_user(std::string_view email, std::int64_t now)
{
    {
        auto st = prepare("SELECT id FROM users WHERE email = ?");
        st.bind(1, email);
        if (st.step())
            return st.integer(0);
    }
    auto st = prepare("INSERT INTO users (email, created_ms) VALUES (?, ?)");
    st.bind(1, email).bind(2, now).run();
    return sqlite3_last_insert_rowid(m_db);
}

// ---- device codes ----

std::string Storage::create_device_code(std::int64_t expires_at_ms)
{
    std::string code = random_token();
    auto st = prepare("INSERT INTO device_codes (hash, expires_ms) VALUES (?, ?)");
    st.bind(1, sha256_hex(code)).bind(2, expires_at_ms).run();
    return code;
}

DeviceCodeState Storage::device_code_state(std::string_view code, std::int64_t now)
{
    auto st = prepare("SELECT expires_ms, user_id, consumed FROM device_codes WHERE hash = ?");
    st.bind(1, sha256_hex(code));
    if (!st.step())
        return DeviceCodeState::Unknown;
    if (st.integer(2) != 0 || st.integer(0) <= now)
        return DeviceCodeState::Expired;
    return st.is_null(1) ? DeviceCodeState::Pending : DeviceCodeState::Approved;
}

DeviceCodeState Storage::approve_device_code(std::string_view code, std::string_view email, std::int64_t now)
{
    Transaction tx(*this);
    DeviceCodeState state = device_code_state(code, now);
    if (state != DeviceCodeState::Pending)
        return state;
    std::int64_t user_id = find_or_create_user(email, now);
    auto st = prepare("UPDATE device_codes SET user_id = ? WHERE hash = ?");
    st.bind(1, user_id).bind(2, sha256_hex(code)).run();
    tx.commit();
    return DeviceCodeState::Approved;
}

std::optional<DeviceTokenGrant> Storage::take_device_token(std::string_view code, std::int64_t now)
{
    Transaction tx(*this);
    std::int64_t user_id = 0;
    {
        auto st = prepare("SELECT user_id FROM device_codes WHERE hash = ? AND consumed = 0 AND expires_ms > ? "
                          "AND user_id IS NOT NULL");
        st.bind(1, sha256_hex(code)).bind(2, now);
        if (!st.step())
            return std::nullopt;
        user_id = st.integer(0);
    }
    auto user = user_by_id(user_id);
    if (!user)
        return std::nullopt;
    prepare("UPDATE device_codes SET consumed = 1 WHERE hash = ?").bind(1, sha256_hex(code)).run();
    std::string token = random_token();
    prepare("INSERT INTO user_tokens (hash, user_id, created_ms) VALUES (?, ?, ?)")
        .bind(1, sha256_hex(token))
        .bind(2, user_id)
        .bind(3, now)
        .run();
    tx.commit();
    return DeviceTokenGrant { std::move(token), std::move(*user) };
}

// ---- preferences ----

nlohmann::json Storage::preferences(std::int64_t user_id)
{
    auto st = prepare("SELECT preferences FROM users WHERE id = ?");
    st.bind(1, user_id);
    if (!st.step())
        return nlohmann::json::object();
    auto parsed = nlohmann::json::parse(st.text(0), nullptr, false);
    return parsed.is_object() ? parsed : nlohmann::json::object();
}

void Storage::save_preferences(std::int64_t user_id, const nlohmann::json& preferences)
{
    prepare("UPDATE users SET preferences = ? WHERE id = ?").bind(1, preferences.dump()).bind(2, user_id).run();
}

// ---- pairing ----

PairingStart Storage::create_pairing(std::int64_t expires_at_ms)
{
    PairingStart start { random_token(), random_token() };
    prepare("INSERT INTO pairings (token_hash, code_hash, expires_ms) VALUES (?, ?, ?)")
        .bind(1, sha256_hex(start.token))
        .bind(2, sha256_hex(start.code))
        .bind(3, expires_at_ms)
        .run();
    return start;
}

std::string Storage::mint_machine_token(std::string_view machine_id)
{
    std::string token = random_token();
    prepare("UPDATE machines SET token_hash = ? WHERE id = ?").bind(1, sha256_hex(token)).bind(2, machine_id).run();
    return token;
}

std::expected<MachineRecord, ClaimError> Storage::claim_pairing(
    std::string_view code, std::int64_t user_id, std::string_view machine_name, std::string_view device_id, std::int64_t now)
{
    Transaction tx(*this);
    std::string token_hash;
    std::int64_t expires_ms = 0;
    {
        auto st = prepare("SELECT token_hash, expires_ms, machine_id FROM pairings WHERE code_hash = ?");
        st.bind(1, sha256_hex(code));
        if (!st.step())
            return std::unexpected(ClaimError::UnknownCode);
        if (st.integer(1) <= now)
            return std::unexpected(ClaimError::Expired);
        if (!st.is_null(2))
            return std::unexpected(ClaimError::AlreadyClaimed);
        token_hash = st.text(0);
        expires_ms = st.integer(1);
    }

    // A machine is one computer of one user: the same device of the same user is re-paired in
    // place (its old token stops working), while another user's machine is never touched.
    MachineRecord machine { "", std::string(machine_name), std::string(device_id) };
    {
        auto st = prepare("SELECT id FROM machines WHERE user_id = ? AND device_id = ?");
        st.bind(1, user_id).bind(2, device_id);
        if (st.step())
            machine.id = st.text(0);
    }
    if (machine.id.empty()) {
        machine.id = random_uuid();
        prepare("INSERT INTO machines (id, user_id, name, device_id, created_ms, updated_ms) VALUES (?, ?, ?, ?, ?, ?)")
            .bind(1, machine.id)
            .bind(2, user_id)
            .bind(3, machine_name)
            .bind(4, device_id)
            .bind(5, now)
            .bind(6, now)
            .run();
    } else {
        prepare("UPDATE machines SET name = ?, updated_ms = ? WHERE id = ?").bind(1, machine_name).bind(2, now).bind(3, machine.id).run();
    }
    std::string machine_token = mint_machine_token(machine.id);
    prepare("UPDATE pairings SET machine_id = ? WHERE token_hash = ?").bind(1, machine.id).bind(2, token_hash).run();
    tx.commit();

    std::erase_if(m_held_machine_tokens, [now](const auto& entry) { return entry.second.expires_at_ms <= now; });
    m_held_machine_tokens[token_hash] = HeldMachineToken { std::move(machine_token), expires_ms };
    return machine;
}

std::optional<PairingStatus> Storage::pairing_status(std::string_view pairing_token, std::int64_t now)
{
    std::string token_hash = sha256_hex(pairing_token);
    std::int64_t expires_ms = 0;
    std::string machine_id;
    {
        auto st = prepare("SELECT expires_ms, machine_id FROM pairings WHERE token_hash = ?");
        st.bind(1, token_hash);
        if (!st.step())
            return std::nullopt;
        expires_ms = st.integer(0);
        machine_id = st.text(1);
    }
    if (expires_ms <= now) {
        m_held_machine_tokens.erase(token_hash);
        return PairingStatus { "expired", std::nullopt };
    }
    if (machine_id.empty())
        return PairingStatus { "pending", std::nullopt };
    auto held = m_held_machine_tokens.find(token_hash);
    if (held == m_held_machine_tokens.end())
        held = m_held_machine_tokens.emplace(token_hash, HeldMachineToken { mint_machine_token(machine_id), expires_ms }).first;
    return PairingStatus { "paired", held->second.token };
}

void Storage::purge_expired(std::int64_t before_ms)
{
    prepare("DELETE FROM device_codes WHERE expires_ms < ?").bind(1, before_ms).run();
    prepare("DELETE FROM pairings WHERE expires_ms < ?").bind(1, before_ms).run();
    std::erase_if(m_held_machine_tokens, [&](const auto& held) { return held.second.expires_at_ms < before_ms; });
}

// ---- sessions and messages ----

std::optional<SessionRecord> Storage::read_session(std::string_view session_id)
{
    auto st = prepare("SELECT id, user_id, title, mode, project_path, machine_id, pinned_ms, created_ms, updated_ms "
                      "FROM sessions WHERE id = ?");
    st.bind(1, session_id);
    if (!st.step())
        return std::nullopt;
    SessionRecord s { st.text(0), st.integer(1), st.text(2), st.text(3), st.text(4), st.text(5),
        st.is_null(6) ? std::nullopt : std::optional<std::int64_t>(st.integer(6)), st.integer(7), st.integer(8) };
    return s;
}

std::vector<SessionRecord> Storage::sessions_of(std::int64_t user_id)
{
    // Pinned sessions first, the latest pin first; then the others, the latest change first.
    auto st = prepare("SELECT id, user_id, title, mode, project_path, machine_id, pinned_ms, created_ms, updated_ms "
                      "FROM sessions WHERE user_id = ? "
                      "ORDER BY pinned_ms IS NULL, pinned_ms DESC, updated_ms DESC, created_ms DESC, id");
    st.bind(1, user_id);
    std::vector<SessionRecord> out;
    while (st.step())
        out.push_back(SessionRecord { st.text(0), st.integer(1), st.text(2), st.text(3), st.text(4), st.text(5),
            st.is_null(6) ? std::nullopt : std::optional<std::int64_t>(st.integer(6)), st.integer(7), st.integer(8) });
    return out;
}

SessionRecord Storage::create_session(std::int64_t user_id, std::string_view title, std::string_view mode, std::string_view project_path,
    std::string_view machine_id, std::string_view client_id)
{
    std::int64_t now = now_ms();
    SessionRecord s { random_uuid(), user_id, std::string(title), std::string(mode), std::string(project_path), std::string(machine_id),
        std::nullopt, now, now };
    prepare("INSERT INTO sessions (id, user_id, title, mode, project_path, machine_id, created_ms, updated_ms, client_id) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)")
        .bind(1, s.id)
        .bind(2, user_id)
        .bind(3, title)
        .bind(4, mode)
        .bind_optional(5, project_path)
        .bind_optional(6, machine_id)
        .bind(7, now)
        .bind(8, now)
        .bind_optional(9, client_id)
        .run();
    return s;
}

std::optional<SessionRecord> Storage::session_by_client_id(std::int64_t user_id, std::string_view client_id)
{
    auto st = prepare("SELECT id FROM sessions WHERE user_id = ? AND client_id = ?");
    st.bind(1, user_id).bind(2, client_id);
    if (!st.step())
        return std::nullopt;
    return read_session(st.text(0));
}

std::optional<SessionRecord> Storage::session_of(std::int64_t user_id, std::string_view session_id)
{
    auto s = read_session(session_id);
    if (!s || s->user_id != user_id)
        return std::nullopt;
    return s;
}

bool Storage::delete_session(std::int64_t user_id, std::string_view session_id)
{
    prepare("DELETE FROM sessions WHERE id = ? AND user_id = ?").bind(1, session_id).bind(2, user_id).run();
    return sqlite3_changes(m_db) > 0;
}

std::optional<SessionRecord> Storage::pin_session(std::int64_t user_id, std::string_view session_id, bool pinned, std::int64_t now)
{
    auto st = prepare("UPDATE sessions SET pinned_ms = ? WHERE id = ? AND user_id = ?");
    if (pinned)
        st.bind(1, now);
    else
        st.bind_null(1);
    st.bind(2, session_id).bind(3, user_id).run();
    if (sqlite3_changes(m_db) == 0)
        return std::nullopt;
    return read_session(session_id);
}

std::vector<MessageRecord> Storage::messages_of(std::string_view session_id)
{
    auto st = prepare("SELECT id, role, content, created_ms, client_id FROM messages WHERE session_id = ? ORDER BY seq");
    st.bind(1, session_id);
    std::vector<MessageRecord> out;
    while (st.step()) {
        auto content = nlohmann::json::parse(st.text(2), nullptr, false);
        out.push_back(
            MessageRecord { st.text(0), st.text(1), content.is_discarded() ? nlohmann::json() : content, st.integer(3), st.text(4) });
    }
    return out;
}

std::optional<MessageRecord> Storage::message_by_client_id(std::string_view session_id, std::string_view client_id)
{
    auto st = prepare("SELECT id, role, content, created_ms FROM messages WHERE session_id = ? AND client_id = ?");
    st.bind(1, session_id).bind(2, client_id);
    if (!st.step())
        return std::nullopt;
    auto content = nlohmann::json::parse(st.text(2), nullptr, false);
    return MessageRecord { st.text(0), st.text(1), content.is_discarded() ? nlohmann::json() : content, st.integer(3),
        std::string(client_id) };
}

MessageRecord Storage::add_message(
    std::string_view session_id, std::string_view role, const nlohmann::json& content, std::int64_t now, std::string_view client_id)
{
    Transaction tx(*this);
    MessageRecord m { random_uuid(), std::string(role), content, now, std::string(client_id) };
    std::optional<MessageRecord> earlier;
    if (!client_id.empty())
        earlier = message_by_client_id(session_id, client_id);
    if (earlier) {
        m.id = earlier->id;
        m.created_ms = earlier->created_ms;
        prepare("UPDATE messages SET content = ? WHERE session_id = ? AND client_id = ?")
            .bind(1, content.dump())
            .bind(2, session_id)
            .bind(3, client_id)
            .run();
    } else {
        prepare("INSERT INTO messages (id, session_id, role, content, created_ms, client_id) VALUES (?, ?, ?, ?, ?, ?)")
            .bind(1, m.id)
            .bind(2, session_id)
            .bind(3, role)
            .bind(4, content.dump())
            .bind(5, now)
            .bind_optional(6, client_id)
            .run();
    }
    // The change time always moves forward, even for two saves within one millisecond, so that a
    // client sorting by it sees the latest conversation first.
    prepare("UPDATE sessions SET updated_ms = MAX(?, updated_ms + 1) WHERE id = ?").bind(1, now).bind(2, session_id).run();
    tx.commit();
    return m;
}

bool Storage::machine_belongs_to(std::string_view machine_id, std::int64_t user_id)
{
    auto st = prepare("SELECT 1 FROM machines WHERE id = ? AND user_id = ?");
    st.bind(1, machine_id).bind(2, user_id);
    return st.step();
}

// ---- usage ----

void Storage::record_cloud_turn(std::int64_t user_id, std::int64_t at_ms)
{
    prepare("INSERT INTO cloud_turns (user_id, at_ms) VALUES (?, ?)").bind(1, user_id).bind(2, at_ms).run();
}

std::int64_t Storage::cloud_turns_between(std::int64_t user_id, std::int64_t from_ms, std::int64_t to_ms)
{
    auto st = prepare("SELECT COUNT(*) FROM cloud_turns WHERE user_id = ? AND at_ms >= ? AND at_ms < ?");
    st.bind(1, user_id).bind(2, from_ms).bind(3, to_ms);
    st.step();
    return st.integer(0);
}

// ---- RelayStorage ----

std::optional<RelayStorage::User> Storage::user_for_token(std::string_view user_token)
{
    auto user = user_by_token(user_token);
    if (!user)
        return std::nullopt;
    return User { user->id, user->email };
}

std::optional<RelayStorage::Machine> Storage::machine_for_token(std::string_view machine_token)
{
    if (machine_token.empty())
        return std::nullopt;
    auto st = prepare("SELECT id, user_id, name FROM machines WHERE token_hash = ?");
    st.bind(1, sha256_hex(machine_token));
    if (!st.step())
        return std::nullopt;
    return Machine { st.text(0), st.integer(1), st.text(2) };
}

std::vector<RelayStorage::Machine> Storage::machines_of_user(std::int64_t user_id)
{
    auto st = prepare("SELECT id, user_id, name FROM machines WHERE user_id = ? ORDER BY created_ms, id");
    st.bind(1, user_id);
    std::vector<Machine> out;
    while (st.step())
        out.push_back(Machine { st.text(0), st.integer(1), st.text(2) });
    return out;
}

std::string Storage::create_code_session(
    std::int64_t user_id, const std::string& machine_id, const std::string& project_path, const std::string& title)
{
    return create_session(user_id, title, "code", project_path, machine_id).id;
}

std::optional<RelayStorage::Session> Storage::session(std::string_view session_id)
{
    auto s = read_session(session_id);
    if (!s)
        return std::nullopt;
    return Session { s->id, s->user_id, s->mode, s->project_path, s->machine_id };
}

void Storage::save_message(std::string_view session_id, const std::string& role, const nlohmann::json& content)
{
    if (read_session(session_id))
        add_message(session_id, role, content, now_ms());
}

}
