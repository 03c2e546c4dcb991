// Inputs that hit faults already reported and not yet fixed, recognised so that a long fuzz
// run can get past them; the regression tests in tests/robustness keep failing until the fix.
#pragma once

#include <cstdint>
#include <span>

namespace wendlethorn::fuzz {

// A binary property list holding a string object with a NUL character: libplist (2.2) aborts
// on an assertion when such a string is a dictionary key and its text is asked for.
[[nodiscard]] bool binaryPropertyListHasNulInString(std::span<const std::uint8_t> bytes) noexcept;

// The sequencer takes any host tempo above 0, however absurd (1e300 BPM, infinity), and its
// sweeps then jump many nodes per frame: snapshot phases far beyond 1 or not finite. Fuzz
// builds keep host tempos at or below this; other builds use any.
[[nodiscard]] double hostTempoLimit() noexcept;

// Whether the running build skips inputs with known faults (fuzz builds do).
[[nodiscard]] bool skipKnownFaults(std::span<const std::uint8_t> propertyList) noexcept;

} // namespace wendlethorn::fuzz
