// Property-list reading and writing: every value kind both ways, binary input, bad input.
#include "presets/PropertyList.h"

#include "ResultText.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace wendlethorn::plugin;
using namespace wendlethorn::presets;
using wendlethorn::test::errorText;
using wendlethorn::test::plistXml;
using wendlethorn::test::TempFolder;

namespace {

StateData allBytes() {
    StateData bytes;
    // The counter is an int because a std::uint8_t would wrap from 255 to 0 and the loop would
    // never end.
    for (int b = 0; b < 256; ++b) {
        bytes.push_back(static_cast<std::uint8_t>(b));
    }
    return bytes;
}

std::string controlCharacters() {
    std::string text;
    // NUL is left out because writing refuses it, as WritingRefusesWhatTheFormatCannotHold checks.
    // The other 31 include tab, line feed and carriage return, which XML treats differently from
    // the rest.
    for (char c = 1; c < 32; ++c) {
        text.push_back(c);
    }
    return text;
}

// One value of every kind, with the edge values that a writer or reader most easily gets wrong.
StateDictionary everyKind() {
    using Limits = std::numeric_limits<std::int64_t>;
    // Several values are here for a known trap. XML parsers turn a raw carriage return into a line
    // feed, so "line breaks" survives only if the writer escapes it. 5e-324 is the smallest
    // positive double and is lost if too few digits are written. The dates lie on both sides of
    // the reference date and are whole seconds, because the XML form drops fractions. An empty key
    // is a key like any other.
    return StateDictionary{
        {"string", StateValue("Stückchen ♪ <&> \"quoted\" 'single'")},
        {"empty string", StateValue("")},
        {"control characters", StateValue(controlCharacters())},
        {"line breaks", StateValue("a\r\nb\rc\n")},
        {"integers", StateValue(StateArray{StateValue(0), StateValue(-1), StateValue(Limits::max()),
                                           StateValue(Limits::min()), StateValue(512)})},
        {"reals", StateValue(StateArray{StateValue(0.1), StateValue(1e300), StateValue(5e-324),
                                        StateValue(-2.5),
                                        StateValue(std::numeric_limits<double>::infinity()),
                                        StateValue(-std::numeric_limits<double>::infinity()),
                                        StateValue(std::nan(""))})},
        {"true", StateValue(true)},
        {"false", StateValue(false)},
        {"data", StateValue(allBytes())},
        {"empty data", StateValue(StateData{})},
        {"dates", StateValue(StateArray{StateValue(StateDate{0.0}), StateValue(StateDate{86400.0}),
                                        StateValue(StateDate{-86400.0}),
                                        StateValue(StateDate{800000000.0})})},
        {"empty array", StateValue(StateArray{})},
        {"empty dictionary", StateValue(StateDictionary{})},
        {"nested", StateValue(StateArray{StateValue(StateDictionary{
                       {"inner", StateValue(StateArray{StateValue("x"), StateValue(2)})}})})},
        {"<key> & \"odd\" ☃", StateValue(1)},
        {"", StateValue("empty key")},
    };
}

// Equality for tests: reals compare bit for bit, so that -0.0 and NaN are checked too.
bool sameStateBits(const StateValue& a, const StateValue& b) {
    // The type is compared before the value, so an integer 1 and a real 1.0 count as different.
    // The branches below rely on this when they dereference both accessors after testing only a.
    if (a.type() != b.type()) {
        return false;
    }
    if (a.type() == StateValue::Type::Real) {
        const double x = *a.asNumber(), y = *b.asNumber();
        // The sign is compared separately because 0.0 == -0.0 is true. NaN never equals itself, so
        // two NaNs are accepted by their own test, and only their signs must agree.
        return std::signbit(x) == std::signbit(y) && (x == y || (std::isnan(x) && std::isnan(y)));
    }
    if (a.type() == StateValue::Type::Array) {
        // Arrays are walked element by element so that the rule for reals also holds for reals
        // inside them. A plain == on the whole array would find a NaN unequal to itself.
        const auto &x = *a.array(), &y = *b.array();
        if (x.size() != y.size()) {
            return false;
        }
        for (std::size_t i = 0; i < x.size(); ++i) {
            if (!sameStateBits(x[i], y[i])) {
                return false;
            }
        }
        return true;
    }
    if (a.type() == StateValue::Type::Dictionary) {
        // Entries are matched by key, so their order plays no part. Because the sizes are equal
        // and keys are unique, searching in one direction is enough: no key can be left over in y.
        const auto &x = *a.dictionary(), &y = *b.dictionary();
        if (x.size() != y.size()) {
            return false;
        }
        for (const auto& [key, value] : x) {
            const StateValue* other = y.find(key);
            if (!other || !sameStateBits(value, *other)) {
                return false;
            }
        }
        return true;
    }
    // Kinds that hold neither reals nor other values, such as strings, integers and data, need no
    // special rule.
    return a == b;
}

// A binary property list written by another encoder (Python's plistlib):
// {version: 1, name: "Binary Preset", tempo: 90.5,
//  sequencer: {wendlethornGrid: <00 01 … 0f>, wendlethornCursorLimit: 7,
//              wendlethornSpawnSteal: true},
//  instrument: {wendlethornInstrumentParams: {water: 0.25, earth: 1}},
//  extra: [-2, "ümlaut" (stored as UTF-16), 2001-01-02T00:00:00Z]}
const std::vector<std::uint8_t> kBinaryPreset = {
    0x62, 0x70, 0x6c, 0x69, 0x73, 0x74, 0x30, 0x30, 0xd6, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
    0x08, 0x09, 0x0a, 0x11, 0x17, 0x57, 0x76, 0x65, 0x72, 0x73, 0x69, 0x6f, 0x6e, 0x54, 0x6e, 0x61,
    0x6d, 0x65, 0x55, 0x74, 0x65, 0x6d, 0x70, 0x6f, 0x59, 0x73, 0x65, 0x71, 0x75, 0x65, 0x6e, 0x63,
    0x65, 0x72, 0x5a, 0x69, 0x6e, 0x73, 0x74, 0x72, 0x75, 0x6d, 0x65, 0x6e, 0x74, 0x55, 0x65, 0x78,
    0x74, 0x72, 0x61, 0x10, 0x01, 0x5d, 0x42, 0x69, 0x6e, 0x61, 0x72, 0x79, 0x20, 0x50, 0x72, 0x65,
    0x73, 0x65, 0x74, 0x23, 0x40, 0x56, 0xa0, 0x00, 0x00, 0x00, 0x00, 0x00, 0xd3, 0x0b, 0x0c, 0x0d,
    0x0e, 0x0f, 0x10, 0x5f, 0x10, 0x0f, 0x77, 0x65, 0x6e, 0x64, 0x6c, 0x65, 0x74, 0x68, 0x6f, 0x72,
    0x6e, 0x47, 0x72, 0x69, 0x64, 0x5f, 0x10, 0x16, 0x77, 0x65, 0x6e, 0x64, 0x6c, 0x65, 0x74, 0x68,
    0x6f, 0x72, 0x6e, 0x43, 0x75, 0x72, 0x73, 0x6f, 0x72, 0x4c, 0x69, 0x6d, 0x69, 0x74, 0x5f, 0x10,
    0x15, 0x77, 0x65, 0x6e, 0x64, 0x6c, 0x65, 0x74, 0x68, 0x6f, 0x72, 0x6e, 0x53, 0x70, 0x61, 0x77,
    0x6e, 0x53, 0x74, 0x65, 0x61, 0x6c, 0x4f, 0x10, 0x10, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06,
    0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x10, 0x07, 0x09, 0xd1, 0x12, 0x13, 0x5f,
    0x10, 0x1b, 0x77, 0x65, 0x6e, 0x64, 0x6c, 0x65, 0x74, 0x68, 0x6f, 0x72, 0x6e, 0x49, 0x6e, 0x73,
    0x74, 0x72, 0x75, 0x6d, 0x65, 0x6e, 0x74, 0x50, 0x61, 0x72, 0x61, 0x6d, 0x73, 0xd2, 0x14, 0x15,
    0x16, 0x07, 0x55, 0x77, 0x61, 0x74, 0x65, 0x72, 0x55, 0x65, 0x61, 0x72, 0x74, 0x68, 0x23, 0x3f,
    0xd0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xa3, 0x18, 0x19, 0x1a, 0x13, 0xff, 0xff, 0xff, 0xff,
    0xff, 0xff, 0xff, 0xfe, 0x66, 0x00, 0xfc, 0x00, 0x6d, 0x00, 0x6c, 0x00, 0x61, 0x00, 0x75, 0x00,
    0x74, 0x33, 0x40, 0xf5, 0x18, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00, 0x15, 0x00, 0x1d,
    0x00, 0x22, 0x00, 0x28, 0x00, 0x32, 0x00, 0x3d, 0x00, 0x43, 0x00, 0x45, 0x00, 0x53, 0x00, 0x5c,
    0x00, 0x63, 0x00, 0x75, 0x00, 0x8e, 0x00, 0xa6, 0x00, 0xb9, 0x00, 0xbb, 0x00, 0xbc, 0x00, 0xbf,
    0x00, 0xdd, 0x00, 0xe2, 0x00, 0xe8, 0x00, 0xee, 0x00, 0xf7, 0x00, 0xfb, 0x01, 0x04, 0x01, 0x11,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1b,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x1a,
};

// The innermost array is empty and lies depth - 1 levels below the root. A depth of 2 gives
// <array><array></array></array>.
std::string nestedArraysXml(int depth) {
    std::string body;
    for (int i = 0; i < depth; ++i) {
        body += "<array>";
    }
    for (int i = 0; i < depth; ++i) {
        body += "</array>";
    }
    return plistXml(body);
}

} // namespace

TEST(PropertyList, EveryKindSurvivesXml) {
    const StateValue original(everyKind());
    const auto xml = xmlPropertyList(original);
    ASSERT_TRUE(xml.ok()) << errorText(xml);
    // With a start position of 0, rfind can match only at the very beginning, so this tests for a
    // prefix without scanning the whole text.
    EXPECT_EQ(xml->rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u);

    const auto back = parsePropertyList(*xml);
    ASSERT_TRUE(back.ok()) << errorText(back);
    // The comparison is the strict one from above, since the NaN in "reals" would make an ordinary
    // == fail even after a perfect round trip. The XML is printed on failure to show which side
    // went wrong.
    EXPECT_TRUE(sameStateBits(*back, original)) << *xml;

    // Every kind also stands alone as the root of a property list.
    for (const auto& [key, value] : everyKind()) {
        SCOPED_TRACE(key);
        const auto alone = xmlPropertyList(value);
        ASSERT_TRUE(alone.ok()) << errorText(alone);
        // Most other tests wrap values in a dictionary or an array. Here strings, numbers, dates
        // and data are themselves the root, so neither the writer nor the reader may assume a
        // container.
        const auto parsed = parsePropertyList(*alone);
        ASSERT_TRUE(parsed.ok()) << errorText(parsed);
        EXPECT_TRUE(sameStateBits(*parsed, value)) << *alone;
    }
}

TEST(PropertyList, XmlKeepsDatesToWholeSeconds) {
    // The fraction is above one half on purpose: dropping it gives 1000, while rounding to the
    // nearest second would give 1001.
    const auto xml = xmlPropertyList(StateValue(StateDate{1000.75}));
    ASSERT_TRUE(xml.ok()) << errorText(xml);
    const auto back = parsePropertyList(*xml);
    ASSERT_TRUE(back.ok()) << errorText(back);
    ASSERT_TRUE(back->date());
    EXPECT_EQ(back->date()->secondsSinceReferenceDate, 1000.0);
}

TEST(PropertyList, ReadsBinaryPropertyListsFromOtherWriters) {
    const auto parsed = parsePropertyList(kBinaryPreset);
    ASSERT_TRUE(parsed.ok()) << errorText(parsed);
    // The data value holds the bytes 0 to 15, so it starts with a zero byte and would come back
    // empty if it were handled as a C string.
    StateData grid;
    for (std::uint8_t b = 0; b < 16; ++b) {
        grid.push_back(b);
    }
    // The expected types matter as much as the numbers. Earth is an integer 1 next to the real
    // 0.25, -2 is stored in eight bytes and must keep its sign, and the UTF-16 text must arrive as
    // UTF-8. The date is one day after the reference date of 1 January 2001, hence 86400 seconds.
    const StateValue expected(StateDictionary{
        {"version", StateValue(1)},
        {"name", StateValue("Binary Preset")},
        {"tempo", StateValue(90.5)},
        {"sequencer", StateValue(StateDictionary{{"wendlethornGrid", StateValue(grid)},
                                                 {"wendlethornCursorLimit", StateValue(7)},
                                                 {"wendlethornSpawnSteal", StateValue(true)}})},
        {"instrument",
         StateValue(StateDictionary{{"wendlethornInstrumentParams",
                                     StateValue(StateDictionary{{"water", StateValue(0.25)},
                                                                {"earth", StateValue(1)}})}})},
        {"extra", StateValue(StateArray{StateValue(-2), StateValue("ümlaut"),
                                        StateValue(StateDate{86400.0})})},
    });
    EXPECT_TRUE(sameStateBits(*parsed, expected));
}

TEST(PropertyList, BadInputGivesAnErrorNotACrash) {
    // This document is complete and well formed, so the cases cut from it fail because of the cut
    // and nothing else.
    const std::string validXml = plistXml("<dict><key>name</key><string>X</string>"
                                          "<key>tempo</key><real>90</real></dict>");
    const std::string binary(kBinaryPreset.begin(), kBinaryPreset.end());
    // The cuts aim at different places. Adding 5 to the position of "</dict>" ends the text at
    // "</dic", inside the closing tag of the root. A binary list is read from its last 32 bytes,
    // so losing one byte shifts every field of the trailer, and losing all 32 makes object bytes
    // stand in its place. The two nested cases go slightly and far past the depth limit.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"empty", ""},
        {"one byte", "x"},
        {"text", "name = Slow Field; tempo = 72"},
        {"binary header only", "bplist00"},
        {"empty plist element", plistXml("")},
        {"unclosed dictionary", plistXml("<dict><key>name</key><string>X</string>")},
        {"mismatched tags", plistXml("<dict><key>a</key><string>x</real></dict>")},
        {"NUL inside a string", plistXml("<string>a&#0;b</string>")},
        {"XML cut inside the root", validXml.substr(0, validXml.size() / 2)},
        {"XML cut before the root closes", validXml.substr(0, validXml.find("</dict>") + 5)},
        {"binary cut short", binary.substr(0, binary.size() - 1)},
        {"binary cut in half", binary.substr(0, binary.size() / 2)},
        {"binary without its trailer", binary.substr(0, binary.size() - 32)},
        {"too deeply nested", nestedArraysXml(kMaxPropertyListDepth + 10)},
        {"very deeply nested", nestedArraysXml(100000)},
    };
    for (const auto& [label, bytes] : cases) {
        SCOPED_TRACE(label);
        const auto parsed = parsePropertyList(bytes);
        ASSERT_FALSE(parsed.ok());
        // A failure must carry a reason that can be shown to the user, so an empty message counts
        // as an error here too.
        EXPECT_FALSE(parsed.error().message.empty());
    }
    // The same shape just under the limit loads, which ties the refusal of the two nested cases
    // above to their depth and not to empty or repeated arrays.
    EXPECT_TRUE(parsePropertyList(nestedArraysXml(kMaxPropertyListDepth - 1)).ok());
}

TEST(PropertyList, DamagedBytesNeverCrashTheReader) {
    // The damage starts from valid lists in both formats. Random bytes alone would mostly fail at
    // the header and never reach the deeper parts of the reader.
    const std::string binary(kBinaryPreset.begin(), kBinaryPreset.end());
    const auto xml = xmlPropertyList(StateValue(everyKind()));
    ASSERT_TRUE(xml.ok());
    // The seed is fixed and std::mt19937 gives the same sequence on every platform, so a failing
    // round can be repeated. The remainders below keep it that way, because the standard
    // distributions may differ between libraries.
    const std::uint32_t seed = 20240611;
    std::mt19937 random(seed);
    for (int round = 0; round < 3000; ++round) {
        // Even rounds damage the binary list and odd rounds the XML, each time on a fresh copy, so
        // damage does not add up over the rounds.
        std::string bytes = (round % 2 == 0) ? binary : *xml;
        // This gives between one and eight changes. The same position may be hit twice, or get the
        // byte it already had, so some rounds may leave the list valid.
        const int changes = 1 + static_cast<int>(random() % 8);
        for (int i = 0; i < changes; ++i) {
            bytes[random() % bytes.size()] = static_cast<char>(random());
        }
        // Every third round also shortens the bytes. Since 3 is odd, both formats are hit: round 0
        // cuts a binary list and round 3 an XML one. The new length is anything from 0 to one less
        // than before, so an empty input is possible.
        if (round % 3 == 0) {
            bytes.resize(random() % bytes.size());
        }
        // Either answer is fine; the reader must simply return, with a reason on failure.
        const auto parsed = parsePropertyList(bytes);
        if (!parsed.ok()) {
            EXPECT_FALSE(parsed.error().message.empty()) << "seed " << seed << " round " << round;
        }
    }
}

TEST(PropertyList, WritingRefusesWhatTheFormatCannotHold) {
    // The value starts as an empty array and gets one more array around it per step, so the
    // innermost one ends up five levels past the limit.
    StateValue deep(StateArray{});
    for (int i = 0; i < kMaxPropertyListDepth + 5; ++i) {
        deep = StateValue(StateArray{deep});
    }
    // The strings get an explicit length, because construction from the literal alone would stop
    // at the NUL and leave just "a". The third case puts the NUL inside a dictionary inside an
    // array, so a check of only the top level would miss it. A date of 1e12 seconds lies more than
    // 31,000 years ahead, beyond the four-digit years of the XML form, and a NaN date has no
    // calendar day at all.
    const std::vector<std::pair<const char*, StateValue>> cases = {
        {"NUL in a string", StateValue(std::string("a\0b", 3))},
        {"NUL in a key", StateValue(StateDictionary{{std::string("a\0b", 3), StateValue(1)}})},
        {"NUL deep inside", StateValue(StateArray{StateValue(
                                StateDictionary{{"k", StateValue(std::string("\0", 1))}})})},
        {"date too far in the future", StateValue(StateDate{1e12})},
        {"date that is not a number", StateValue(StateDate{std::nan("")})},
        {"too deeply nested", deep},
    };
    for (const auto& [label, value] : cases) {
        SCOPED_TRACE(label);
        const auto xml = xmlPropertyList(value);
        // The writer must refuse the whole value. Leaving out or shortening the bad part would
        // lose data without notice.
        ASSERT_FALSE(xml.ok());
        EXPECT_FALSE(xml.error().message.empty());
    }
}

TEST(PropertyList, FilesThatCannotBeReadGiveErrors) {
    TempFolder folder;
    const auto good = folder.write("good.plist", plistXml("<string>fine</string>"));
    const auto empty = folder.write("empty.plist", "");
    const auto huge = folder.write("huge.plist", plistXml("<string>fine</string>"));
    // Growing the file afterwards gives it a size one byte over the limit without building that
    // many bytes in memory.
    std::filesystem::resize_file(huge, kMaxPropertyListFileSize + 1);
    // A directory can carry the extension of a property list, and opening or measuring it behaves
    // differently from a file, so it needs its own case.
    std::filesystem::create_directory(folder.path() / "folder.plist");

    // The good file is read first as a control: it has the content that huge.plist started with,
    // so the reader does accept that text at its normal size.
    const auto read = readPropertyListFile(good);
    ASSERT_TRUE(read.ok()) << errorText(read);
    EXPECT_EQ(*read, StateValue("fine"));
    // The four paths fail at different stages: one does not exist, one has no content, one is over
    // the size limit and one is not a regular file. Each must come back as an error with a reason
    // and not as an exception, which would end the test.
    for (const auto& path :
         {folder.path() / "missing.plist", empty, huge, folder.path() / "folder.plist"}) {
        SCOPED_TRACE(path.string());
        const auto failed = readPropertyListFile(path);
        ASSERT_FALSE(failed.ok());
        EXPECT_FALSE(failed.error().message.empty());
    }
}
