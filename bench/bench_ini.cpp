// Ini documents of growing length: the load of a file of N lines and N lookups in it. The time per line
// stays flat where loading and lookup are linear.
#include "common/ini/ini.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

std::string Text(int lines) {
    std::string text = "[MAIN]\n";
    for (int i = 0; i < lines; ++i)
        text += "0_" + std::to_string(i) + "=field " + std::to_string(i) + "\n";
    return text;
}

void BM_IniParse(benchmark::State& state) {
    const std::string text = Text(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        TIni ini;
        ini.ParseText(text.data(), text.size());
        benchmark::DoNotOptimize(ini.sections.count);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_IniParse)->RangeMultiplier(10)->Range(3000, 300000)->Unit(benchmark::kMillisecond);

void BM_IniLookups(benchmark::State& state) {
    const int lines = static_cast<int>(state.range(0));
    const std::string text = Text(lines);
    TIni ini;
    ini.ParseText(text.data(), text.size());
    std::vector<std::string> keys;
    for (int i = 0; i < lines; ++i)
        keys.push_back("0_" + std::to_string(i));
    for (auto _ : state)
        for (const std::string& k : keys)
            benchmark::DoNotOptimize(ini.ReadString("MAIN", k.c_str(), "").length);
    state.SetItemsProcessed(state.iterations() * lines);
}
BENCHMARK(BM_IniLookups)->RangeMultiplier(10)->Range(3000, 300000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
