// Measures the Base64 encoder alone and the whole read_file_as_base64 command (read from the
// page cache, encode, build the JSON result) on a 20 MB file of random bytes.
#include <benchmark/benchmark.h>
#include <filesystem>
#include <fstream>
#include <random>

#include "app/dispatch.h"
#include "commands/commands.h"
#include "commands/text.h"

namespace {

constexpr std::size_t k_attachment_size = 20uz * 1000 * 1000;

const std::string& attachment()
{
    static const std::string bytes = [] {
        std::string out(k_attachment_size, '\0');
        std::mt19937_64 random(42);
        for (auto& c : out)
            c = static_cast<char>(random());
        return out;
    }();
    return bytes;
}

void encode_20mb(benchmark::State& state)
{
    const auto& bytes = attachment();
    for (auto _ : state) {
        auto encoded = velkari::commands::encode_base64(bytes);
        benchmark::DoNotOptimize(encoded.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(encode_20mb)->Unit(benchmark::kMillisecond);

void read_file_as_base64_20mb(benchmark::State& state)
{
    const auto path = std::filesystem::temp_directory_path() / "velkari-bench-attachment.bin";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(attachment().data(), static_cast<std::streamsize>(attachment().size()));
    }
    auto os = velkari::platform::make_system_os();
    // The file as the user would have handed it over, so that the command reads it.
    velkari::commands::FileGrants grants;
    grants.grant(*os, path.string());
    for (auto _ : state) {
        auto answer = velkari::commands::read_file_as_base64(*os, grants, path.string());
        // The checks run at once and the reading as work, which the host's worker would run.
        auto result = std::get<velkari::commands::Work>(answer)();
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * k_attachment_size));
    std::filesystem::remove(path);
}
BENCHMARK(read_file_as_base64_20mb)->Unit(benchmark::kMillisecond);

// The result as the JSON text that goes over the bridge, serialised the way the dispatcher
// does it, to show what the reply costs on top of the command itself.
void base64_result_to_json_text_20mb(benchmark::State& state)
{
    velkari::commands::Json result = velkari::commands::Json::object();
    result["base64"] = velkari::commands::encode_base64(attachment());
    result["text"] = nullptr;
    result["size"] = k_attachment_size;
    for (auto _ : state) {
        auto text = velkari::app::serialise(result);
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * k_attachment_size));
}
BENCHMARK(base64_result_to_json_text_20mb)->Unit(benchmark::kMillisecond);

}

BENCHMARK_MAIN();
