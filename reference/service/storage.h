#pragma once

// The service's database: users and their tokens, device codes, pairings and machines, stored
// sessions and messages, preferences and the record of cloud turns that usage is computed from.
// Tokens and codes are kept only as SHA-256 hashes; every statement is a prepared statement.
//
// The service runs on one thread, so this class takes no locks. A database failure (disk full,
// a corrupt file) throws StorageError, which the HTTP layer turns into a 500 answer.

#include <cstdint>
#include <expected>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "relay.h"

struct sqlite3;
struct sqlite3_stmt;

namespace velkari::service {

class StorageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct UserRecord {
    std::int64_t id = 0;
    std::string email;
    std::int64_t created_ms = 0;
};

struct SessionRecord {
    std::string id;
    std::int64_t user_id = 0;
    std::string title;
    std::string mode;
    std::string project_path;
    std::string machine_id;
    std::optional<std::int64_t> pinned_ms;
    std::int64_t created_ms = 0;
    std::int64_t updated_ms = 0;
};

struct MessageRecord {
    std::string id;
    std::string role;
    nlohmann::json content;
    std::int64_t created_ms = 0;
    // The client's own name for the message, empty when it gave none.
    std::string client_id;
};

struct MachineRecord {
    std::string id;
    std::string name;
    std::string device_id;
};

enum class DeviceCodeState { Pending, Approved, Expired, Unknown };

struct DeviceTokenGrant {
    std::string token;
    UserRecord user;
};

struct PairingStart {
    std::string code;
    std::string token;
};

enum class ClaimError { UnknownCode, Expired, AlreadyClaimed };

struct PairingStatus {
    // "pending", "paired" or "expired"; an unknown token answers nullopt instead.
    std::string status;
    std::optional<std::string> machine_token;
};

class Storage final : public RelayStorage {
public:
    static std::expected<std::unique_ptr<Storage>, std::string> open(const std::string& path);
    ~Storage() override;
    Storage(const Storage&) = delete;
    Storage& operator=(const Storage&) = delete;

    // Users and user tokens.
    std::optional<UserRecord> user_by_token(std::string_view token);
    std::optional<UserRecord> user_by_id(std::int64_t id);

    // Device-code sign-in. A code is single use: the poll that sees the approval receives a new
    // user token and consumes the code, so later polls find it expired.
    std::string create_device_code(std::int64_t expires_at_ms);
    DeviceCodeState device_code_state(std::string_view code, std::int64_t now);
    // Approves a pending code for the account of this e-mail, creating the account on first use,
    // in one transaction, so that an approved code always names a user that exists.
    DeviceCodeState approve_device_code(std::string_view code, std::string_view email, std::int64_t now);
    std::optional<DeviceTokenGrant> take_device_token(std::string_view code, std::int64_t now);

    // Preferences: a JSON object per user.
    nlohmann::json preferences(std::int64_t user_id);
    void save_preferences(std::int64_t user_id, const nlohmann::json& preferences);

    // Pairing.
    PairingStart create_pairing(std::int64_t expires_at_ms);
    std::expected<MachineRecord, ClaimError> claim_pairing(
        std::string_view code, std::int64_t user_id, std::string_view machine_name, std::string_view device_id, std::int64_t now);
    std::optional<PairingStatus> pairing_status(std::string_view pairing_token, std::int64_t now);

    // Deletes the device codes and pairings that expired before `before_ms`, and forgets the
    // held machine tokens of pairings that expired before it.
    void purge_expired(std::int64_t before_ms);

    // Stored sessions, always confined to their user.
    std::vector<SessionRecord> sessions_of(std::int64_t user_id);
    // `client_id`, when not empty, is the client's own name for the session: a second creation
    // with it (a retry whose answer was lost) finds the first through session_by_client_id.
    SessionRecord create_session(std::int64_t user_id, std::string_view title, std::string_view mode, std::string_view project_path,
        std::string_view machine_id, std::string_view client_id = {});
    std::optional<SessionRecord> session_by_client_id(std::int64_t user_id, std::string_view client_id);
    std::optional<SessionRecord> session_of(std::int64_t user_id, std::string_view session_id);
    bool delete_session(std::int64_t user_id, std::string_view session_id);
    std::optional<SessionRecord> pin_session(std::int64_t user_id, std::string_view session_id, bool pinned, std::int64_t now);
    std::vector<MessageRecord> messages_of(std::string_view session_id);
    // A message saved again under the same non-empty `client_id` in the same session replaces the
    // content of the first and keeps its place, so that a repeated save never stores it twice.
    MessageRecord add_message(std::string_view session_id, std::string_view role, const nlohmann::json& content, std::int64_t now,
        std::string_view client_id = {});
    std::optional<MessageRecord> message_by_client_id(std::string_view session_id, std::string_view client_id);
    bool machine_belongs_to(std::string_view machine_id, std::int64_t user_id);

    // Cloud turns, for usage and quotas.
    void record_cloud_turn(std::int64_t user_id, std::int64_t at_ms);
    std::int64_t cloud_turns_between(std::int64_t user_id, std::int64_t from_ms, std::int64_t to_ms);

    // RelayStorage.
    std::optional<User> user_for_token(std::string_view user_token) override;
    std::optional<Machine> machine_for_token(std::string_view machine_token) override;
    std::vector<Machine> machines_of_user(std::int64_t user_id) override;
    std::string create_code_session(
        std::int64_t user_id, const std::string& machine_id, const std::string& project_path, const std::string& title) override;
    std::optional<Session> session(std::string_view session_id) override;
    void save_message(std::string_view session_id, const std::string& role, const nlohmann::json& content) override;

private:
    class Statement;
    class Transaction;
    explicit Storage(sqlite3* db);
    Statement prepare(const char* sql);
    void exec(const char* sql);
    void add_column_if_missing(const char* table, const char* column, const char* declaration);
    std::int64_t find_or_create_user(std::string_view email, std::int64_t now);
    std::optional<SessionRecord> read_session(std::string_view session_id);
    std::string mint_machine_token(std::string_view machine_id);

    sqlite3* m_db;
    std::unordered_map<const char*, sqlite3_stmt*> m_statements;

    // The clear machine token of a claimed pairing is held in memory only, until its pairing
    // expires, so that repeated status polls answer the same token while the database keeps only
    // its hash. After a restart a poll mints a fresh token, which replaces the lost one.
    struct HeldMachineToken {
        std::string token;
        std::int64_t expires_at_ms;
    };
    std::unordered_map<std::string, HeldMachineToken> m_held_machine_tokens;
};

}
