// Requests to the service's REST side: method, target, headers and body all come from the
// network. Whatever arrives, Api::handle answers with a well-formed outcome and never throws;
// an answer in JSON is JSON.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "api.h"
#include "relay.h"
#include "storage.h"

namespace {

struct Service {
    Service()
        : storage(std::move(*velkari::service::Storage::open(":memory:")))
        , relay(*storage)
        , api(*storage, relay, velkari::service::ApiOptions { .public_origin = "http://127.0.0.1:8787" })
    {
        // One signed-in user, so that the routes behind the token are reached too.
        const auto far = std::int64_t { 1 } << 50;
        const auto code = storage->create_device_code(far);
        storage->approve_device_code(code, "fuzz@example.com", 0);
        auto granted = storage->take_device_token(code, 0);
        // Without a signed-in user the run would fuzz only the sign-in answers; stop it instead.
        if (!granted)
            std::abort();
        token = granted->token;
    }
    std::unique_ptr<velkari::service::Storage> storage;
    velkari::service::Relay relay;
    velkari::service::Api api;
    std::string token;
};

// The service keeps what earlier inputs stored, so that a request can meet conversations and
// machines made before it. It starts afresh every so many inputs: otherwise what is stored grows
// with the run, every listing gets slower, and a finding would depend on millions of inputs.
constexpr int k_inputs_per_service = 512;

Service& service()
{
    static std::unique_ptr<Service> instance;
    static int served = 0;
    if (!instance || ++served % k_inputs_per_service == 0)
        instance = std::make_unique<Service>();
    return *instance;
}

}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    namespace http = boost::beast::http;
    // Line one: a method number and the target; line two: the bearer token's use (y/n); the
    // rest: the body.
    std::string_view input(reinterpret_cast<const char*>(data), size);
    if (input.empty())
        return 0;
    static constexpr http::verb k_methods[] = { http::verb::get, http::verb::post, http::verb::put, http::verb::patch, http::verb::delete_,
        http::verb::options, http::verb::head };
    const auto method = k_methods[static_cast<unsigned char>(input[0]) % std::size(k_methods)];
    input.remove_prefix(1);
    const auto newline = input.find('\n');
    std::string target(input.substr(0, newline));
    std::string body(newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1));
    if (target.empty() || target.front() != '/')
        target.insert(target.begin(), '/');
    // Beast refuses control characters in a target; the service only ever sees parsed requests.
    for (char& c : target)
        if (static_cast<unsigned char>(c) < 0x21 || c == 0x7f)
            c = '_';

    auto& s = service();
    http::request<http::string_body> request { method, target, 11 };
    request.set(http::field::content_type, "application/json");
    request.set(http::field::authorization, "Bearer " + s.token);
    request.set("x-api-key", s.token);
    request.body() = body;
    request.prepare_payload();
    auto outcome = s.api.handle(request);
    if (auto* answer = std::get_if<velkari::service::Answer>(&outcome)) {
        if (answer->content_type == "application/json" && !answer->body.empty()
            && nlohmann::json::parse(answer->body, nullptr, false).is_discarded())
            __builtin_trap();
    }
    return 0;
}
