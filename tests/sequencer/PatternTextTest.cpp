// The one-line text of a pattern: it reads back as written, and anything else is refused.
#include "sequencer/PatternText.h"

#include <gtest/gtest.h>

using namespace wendlethorn::sequencer;

namespace {
// Writes patterns to their one-line text and reads them back, expecting either an equal pattern or
// std::nullopt. The sample built here is the common starting point: tests use it whole, damage its
// text, or change one of its values before encoding. The last test takes the other route, through
// a state dictionary and a kernel.
PatternText samplePattern() {
    PatternText p;
    for (std::size_t i = 0; i < p.grid.size(); ++i) {
        // The cast keeps the low eight bits, so cell 0 holds 11 and cell 7 holds 14, from 270 -
        // 256. Neighbouring cells always differ, which makes a shifted or swapped cell visible.
        p.grid[i] = static_cast<std::uint8_t>(i * 37 + 11);
    }
    p.settings = {7, 12345, true, true};
    p.lock = {true, 0xFEDCBA9876543210ULL};
    p.tempo = 137.0;
    return p;
}
} // namespace

TEST(PatternText, ReadsBackAsWritten) {
    for (const PatternText& p : {samplePattern(), PatternText{}}) {
        const std::string line = encodePatternText(p);
        EXPECT_TRUE(line.starts_with(kPatternTextPrefix));
        EXPECT_EQ(line.find_first_of(" \n\t"), std::string::npos);
        EXPECT_EQ(decodePatternText(line), p);
        EXPECT_EQ(decodePatternText("  " + line + "\r\n"), p) << "blanks around it";
    }
}

TEST(PatternText, AnythingElseIsRefused) {
    const std::string line = encodePatternText(samplePattern());
    const std::string body = line.substr(kPatternTextPrefix.size());
    std::vector<std::string> bad{"",
                                 "wendlethorn-pattern-1:",
                                 "hello",
                                 line + "A",
                                 line.substr(0, line.size() - 1),
                                 "wendlethorn-pattern-2:" + body,
                                 line.substr(0, 30) + "*" + line.substr(31)};
    // Every single changed character breaks the checksum or the layout.
    for (std::size_t at = kPatternTextPrefix.size(); at < line.size(); at += 41) {
        std::string changed = line;
        // Picks another letter where the text already has an x, since writing the same one would
        // leave a valid line in the list.
        changed[at] = changed[at] == 'x' ? 'y' : 'x';
        bad.push_back(changed);
    }
    for (const std::string& text : bad) {
        EXPECT_EQ(decodePatternText(text), std::nullopt) << text;
    }
}

TEST(PatternText, ValuesOutOfRangeAreRefusedAndTheTempoIsTheClocks) {
    PatternText p = samplePattern();
    p.tempo = 300.4;
    EXPECT_EQ(decodePatternText(encodePatternText(p))->tempo, 240.0);
    p.tempo = 99.5;
    EXPECT_EQ(decodePatternText(encodePatternText(p))->tempo, 100.0);
    p.settings.cursorLimit = 0;
    EXPECT_EQ(decodePatternText(encodePatternText(p)), std::nullopt);
    p.settings.cursorLimit = 17;
    EXPECT_EQ(decodePatternText(encodePatternText(p)), std::nullopt);
    // Back to 16, the highest limit accepted, so that the next refusal can come from the negative
    // spawn limit alone.
    p.settings.cursorLimit = 16;
    p.settings.spawnLimit = -1;
    EXPECT_EQ(decodePatternText(encodePatternText(p)), std::nullopt);
}

TEST(PatternText, AnEngineTakesThePatternAsAPresetsSequencerHalf) {
    const PatternText p = samplePattern();
    WendlethornSequencerKernel k;
    const auto state = patternState(p);
    k.applyState(&state);
    // The tempo is handed over separately and must equal the sample's 137 for the comparison to
    // hold.
    EXPECT_EQ(patternTextOf(k, 137.0), p);
}
