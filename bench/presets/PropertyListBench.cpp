// Time to read a dictionary of n keys (XML and binary) and to build one key by key: both grow
// linearly with n. Reported per key.
#include "plugin/StateValue.h"
#include "presets/PropertyList.h"
#include "support/HostilePropertyLists.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using wendlethorn::test::HostileDictionary;
using wendlethorn::test::hostilePropertyList;
using wendlethorn::test::manyKeys;
using wendlethorn::test::PlistEncoding;

void readDictionary(benchmark::State& state, PlistEncoding encoding) {
    const int keys = static_cast<int>(state.range(0));
    // Built once outside the timed loop, so only the parsing counts. The last member, 0 here, is
    // the nesting that BM_RefuseDeepXml raises.
    const std::string bytes =
        hostilePropertyList(encoding, HostileDictionary{"", manyKeys(keys), 0});
    for (auto _ : state) {
        // parsed is destroyed at the end of each pass, so freeing the dictionary is part of the
        // measured time.
        auto parsed = wendlethorn::presets::parsePropertyList(bytes);
        if (!parsed.ok()) {
            state.SkipWithError("the dictionary did not parse");
            break;
        }
        benchmark::DoNotOptimize(parsed);
    }
    // Keys times iterations over the elapsed time, then inverted: 10'000 keys in 5 ms a pass make
    // 2'000'000 keys per second, which is 5e-7 s, or 500 ns, per key.
    state.counters["ns_per_key"] = benchmark::Counter(
        static_cast<double>(keys),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_ReadXmlDictionary(benchmark::State& state) {
    readDictionary(state, PlistEncoding::xml);
}
void BM_ReadBinaryDictionary(benchmark::State& state) {
    readDictionary(state, PlistEncoding::binary);
}

// Only the list of entries is made beforehand; creating d, making a StateValue from each value and
// destroying d again are all timed.
void BM_BuildStateDictionary(benchmark::State& state) {
    const auto entries = manyKeys(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        wendlethorn::plugin::StateDictionary d;
        for (const auto& [key, value] : entries) {
            d.set(key, wendlethorn::plugin::StateValue(value));
        }
        benchmark::DoNotOptimize(d);
    }
    state.counters["ns_per_key"] = benchmark::Counter(
        static_cast<double>(entries.size()),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// A nested list past the limit is refused after a look at its first levels.
void BM_RefuseDeepXml(benchmark::State& state) {
    const std::string bytes = hostilePropertyList(
        PlistEncoding::xml, HostileDictionary{"", {}, static_cast<int>(state.range(0))});
    for (auto _ : state) {
        benchmark::DoNotOptimize(wendlethorn::presets::parsePropertyList(bytes));
    }
}

} // namespace

// Tenfold steps in the key count: linear cost leaves ns_per_key flat, where quadratic cost would
// raise it about tenfold a step.
BENCHMARK(BM_ReadXmlDictionary)
    ->Arg(1'000)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadBinaryDictionary)
    ->Arg(1'000)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildStateDictionary)
    ->Arg(1'000)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond);
// Depths a hundredfold apart: a parse that stops at the first levels does the same work at both,
// while walking the whole nesting would take about a hundred times longer at the second.
BENCHMARK(BM_RefuseDeepXml)->Arg(10'000)->Arg(1'000'000)->Unit(benchmark::kMicrosecond);
