// How long one request for an embedded asset takes: lookup, fallback and Brotli decoding of
// the page and of the largest script, as the scheme handler does it for every request.

#include <benchmark/benchmark.h>
#include <string>

#include "assets/assets.h"

namespace velkari::assets::generated {
const Asset* ui_find(std::string_view path);
const Asset* ui_begin();
std::size_t ui_count();
}

namespace {

using namespace velkari::assets;

const Asset& largest()
{
    const Asset* best = generated::ui_begin();
    for (std::size_t i = 0; i < generated::ui_count(); ++i) {
        if (generated::ui_begin()[i].original_size > best->original_size)
            best = &generated::ui_begin()[i];
    }
    return *best;
}

void serve_path(benchmark::State& state, const std::string& path)
{
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto response = serve(path, generated::ui_find);
        benchmark::DoNotOptimize(response);
        bytes += response ? response->body.size() : 0;
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.SetLabel(path);
}

void serve_page(benchmark::State& state) { serve_path(state, "/index.html"); }
void serve_unknown_path_falls_back_to_page(benchmark::State& state) { serve_path(state, "/settings"); }
void serve_largest_asset(benchmark::State& state) { serve_path(state, largest().path); }

BENCHMARK(serve_page);
BENCHMARK(serve_unknown_path_falls_back_to_page);
BENCHMARK(serve_largest_asset);

}

BENCHMARK_MAIN();
