// Pairing a machine: the daemon's side asks for a code and polls for its token; the signed-in
// user claims the code for one of their machines.
#include "relay.h"
#include "routes/routes.h"

namespace velkari::service {

namespace http = boost::beast::http;
using nlohmann::ordered_json;

namespace {

Outcome pair_init(RouteRequest& r)
{
    r.storage.purge_expired(r.now - r.options.code_lifetime.count());
    auto start = r.storage.create_pairing(r.now + r.options.code_lifetime.count());
    return json_answer(http::status::ok,
        ordered_json {
            { "pairing_code", start.code }, { "pairing_token", start.token }, { "expires_in", r.options.code_lifetime.count() / 1000 } });
}

Outcome pair_claim(RouteRequest& r)
{
    auto call = r.signed_in_with_body();
    if (!call)
        return call.error();
    auto& [user, body] = *call;
    auto code = text_field(body, "code");
    if (!code)
        return code.error();
    auto name = text_field(body, "machine_name");
    if (!name)
        return name.error();
    auto device = text_field(body, "device_id");
    if (!device)
        return device.error();
    auto machine = r.storage.claim_pairing(*code, user.id, *name, *device, r.now);
    if (!machine) {
        switch (machine.error()) {
        case ClaimError::UnknownCode: return Api::error(http::status::not_found, "Unknown pairing code");
        case ClaimError::Expired: return Api::error(http::status::gone, "Pairing code expired");
        case ClaimError::AlreadyClaimed: return Api::error(http::status::conflict, "Pairing code already used");
        }
    }
    r.relay.machines_changed(user.id);
    return json_answer(
        http::status::ok, ordered_json { { "status", "claimed" }, { "machine", { { "id", machine->id }, { "name", machine->name } } } });
}

Outcome pair_status(RouteRequest& r)
{
    std::string token = r.query_value("token");
    if (token.empty())
        return Api::error(http::status::bad_request, "Missing query parameter: token");
    auto status = r.storage.pairing_status(token, r.now);
    if (!status)
        return Api::error(http::status::not_found, "Unknown pairing token");
    ordered_json out { { "status", status->status } };
    if (status->machine_token)
        out["machineToken"] = *status->machine_token;
    return json_answer(http::status::ok, out);
}

}

void add_machine_routes(std::vector<Route>& routes)
{
    using enum http::verb;
    routes.insert(routes.end(),
        {
            { post, { "machines", "pair", "init" }, pair_init },
            { post, { "machines", "pair", "claim" }, pair_claim },
            { get, { "machines", "pair", "status" }, pair_status },
        });
}

}
