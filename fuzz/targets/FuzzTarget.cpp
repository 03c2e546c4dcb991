// The libFuzzer entry of every fuzz program: the build names the harness it runs
// (WENDLETHORN_FUZZ_HARNESS) and the program (WENDLETHORN_FUZZ_NAME).
#include "fuzz/harness/FuzzHarness.h"
#include "fuzz/harness/LV2StateHarness.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string problem = wendlethorn::fuzz::WENDLETHORN_FUZZ_HARNESS({data, size});
    if (!problem.empty()) {
        std::fprintf(stderr, "%s: %s\n", WENDLETHORN_FUZZ_NAME, problem.c_str());
        std::abort();
    }
    return 0;
}
