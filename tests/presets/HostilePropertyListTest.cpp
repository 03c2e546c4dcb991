// Nested and huge property lists through the shared reader and the preset file reader: refused or
// loaded, never a crash (libplist's binary reader and its tree release recurse once per level).
#include "presets/PresetFile.h"
#include "presets/PropertyList.h"

#include "ResultText.h"
#include "TempFolder.h"
#include "support/HostilePropertyLists.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace wendlethorn::plugin;
using namespace wendlethorn::presets;
using namespace wendlethorn::test;

namespace {

constexpr PlistEncoding kEncodings[] = {PlistEncoding::xml, PlistEncoding::binary};

struct DepthCase {
    int levels; // how far below the root the innermost value lies
    bool loads;
};
// The first two rows pin the limit exactly: a value at the limit loads and one level more is
// refused. The last two go far beyond it, where code that recursed once per level could run out of
// stack.
constexpr DepthCase kDepthCases[] = {
    {kMaxPropertyListDepth, true},
    {kMaxPropertyListDepth + 1, false},
    {10'000, false},
    {1'000'000, false},
};

constexpr int kManyKeys = 100'000;

// The innermost value of "deep", or nothing when the path is not arrays down to an integer.
std::optional<std::int64_t> innermost(const StateDictionary& root, int levels) {
    // The value of "deep" already lies one level below the root, so only levels - 1 arrays are
    // opened. With levels = 3 the loop runs twice, through [[1]] to 1. A missing key, another type
    // or an array without exactly one element turns the pointer null, which ends the loop and
    // gives nothing.
    const StateValue* value = root.find("deep");
    for (int i = 1; i < levels && value != nullptr; ++i) {
        const StateArray* array = value->array();
        value = array != nullptr && array->size() == 1 ? &array->front() : nullptr;
    }
    return value != nullptr ? value->asInteger() : std::nullopt;
}

void expectManyKeys(const StateDictionary& root) {
    // The root holds one entry besides the numbered keys. ASSERT macros need a function that
    // returns void, and they leave only this helper, not the test that called it.
    ASSERT_EQ(root.size(), static_cast<std::size_t>(kManyKeys) + 1);
    // A few keys stand for all: the first two, one from the middle and the last. The size check
    // above covers the rest by count.
    for (const int i : {0, 1, 4'999, kManyKeys - 1}) {
        const StateValue* value = root.find("k" + std::to_string(i));
        ASSERT_NE(value, nullptr) << i;
        EXPECT_EQ(value->asInteger(), i);
    }
}

} // namespace

TEST(HostilePropertyLists, NestingPastTheLimitIsRefusedAtAnyDepthInBothEncodings) {
    for (const PlistEncoding encoding : kEncodings) {
        for (const DepthCase& c : kDepthCases) {
            SCOPED_TRACE(std::string(encodingName(encoding)) + ", " + std::to_string(c.levels) +
                         " levels");
            const std::string bytes =
                hostilePropertyList(encoding, HostileDictionary{"Deep", {{"tempo", 90}}, c.levels});
            const auto parsed = parsePropertyList(bytes);
            if (!c.loads) {
                ASSERT_FALSE(parsed.ok());
                // The exact message shows that the depth limit refused the list, and not some
                // other parse error that the same bytes might cause.
                EXPECT_EQ(parsed.error().message, "property list nested too deeply");
                continue;
            }
            ASSERT_TRUE(parsed.ok()) << errorText(parsed);
            ASSERT_NE(parsed->dictionary(), nullptr);
            // Following the arrays down to the 1 at the bottom proves that the whole nesting was
            // kept. A successful parse alone would not show that.
            EXPECT_EQ(innermost(*parsed->dictionary(), c.levels), 1);
        }
    }
}

TEST(HostilePropertyLists, AHundredThousandKeysLoadInBothEncodings) {
    for (const PlistEncoding encoding : kEncodings) {
        SCOPED_TRACE(encodingName(encoding));
        const auto parsed =
            parsePropertyList(hostilePropertyList(encoding, {"", manyKeys(kManyKeys), 1}));
        ASSERT_TRUE(parsed.ok()) << errorText(parsed);
        ASSERT_NE(parsed->dictionary(), nullptr);
        expectManyKeys(*parsed->dictionary());
    }
}

TEST(HostilePropertyLists, PresetFilesNestedPastTheLimitAreRefusedAndHugeOnesLoad) {
    TempFolder folder;
    for (const PlistEncoding encoding : kEncodings) {
        for (const DepthCase& c : kDepthCases) {
            SCOPED_TRACE(std::string(encodingName(encoding)) + ", " + std::to_string(c.levels) +
                         " levels");
            // The same file name is used for every depth and both encodings, so the file must be
            // read before the next write.
            const auto file = folder.write(
                "deep.plist", hostilePropertyList(encoding, {"Deep", {{"tempo", 90}}, c.levels}));
            const auto entry = readPresetFile(file, PresetFileRules::User);
            if (!c.loads) {
                ASSERT_FALSE(entry.ok());
                // The message is searched, not compared whole, so the file reader may put its own
                // words around the parser's reason.
                EXPECT_NE(entry.error().message.find("property list nested too deeply"),
                          std::string::npos)
                    << entry.error().message;
                continue;
            }
            ASSERT_TRUE(entry.ok()) << errorText(entry);
            EXPECT_EQ(entry->name, "Deep");
            EXPECT_EQ(entry->tempo, 90.0);
        }
        SCOPED_TRACE("100,000 keys");
        const auto file = folder.write(
            "huge.plist", hostilePropertyList(encoding, {"Huge", manyKeys(kManyKeys), 0}));
        // The deep files above go through the User rules and this one through the Factory rules,
        // so both ways of reading a preset meet hostile input.
        const auto entry = readPresetFile(file, PresetFileRules::Factory);
        ASSERT_TRUE(entry.ok()) << errorText(entry);
        EXPECT_EQ(entry->name, "Huge");
    }
}

TEST(HostilePropertyLists, BinaryListsThatShareOrLoopObjectsAreRefusedBeforeTheyExpand) {
    // Each of n arrays holds the next one twice: 2^n copies once libplist expands the sharing.
    auto doubling = [](int arrays, bool loop) {
        // The bytes are built by hand: an eight-byte header, the objects, a table of their offsets
        // and a 32-byte trailer. With four arrays the arrays start at 8, 11, 14 and 17, the
        // integer at 20 and the table at 22.
        std::string out = "bplist00";
        std::vector<std::uint32_t> offsets;
        for (int i = 0; i < arrays; ++i) {
            offsets.push_back(static_cast<std::uint32_t>(out.size()));
            // Without a loop, array i refers to object i + 1, and the last array refers to the
            // integer that follows. With a loop, each array refers to itself.
            const std::uint8_t next = static_cast<std::uint8_t>(loop ? i : i + 1);
            // 0xA2 marks an array of two elements, and each reference after it takes one byte, so
            // every array is three bytes long.
            out += {static_cast<char>(0xA2), static_cast<char>(next), static_cast<char>(next)};
        }
        offsets.push_back(static_cast<std::uint32_t>(out.size()));
        // This is the one leaf, an integer of one byte with the value 7.
        out += {static_cast<char>(0x10), static_cast<char>(7)};
        // Offsets are stored in one byte each, so the table must start at 255 or lower. It starts
        // at 10 + 3 * arrays, which is 130 for the 40 arrays used below; 81 arrays is the most
        // that fits.
        const auto tableAt = static_cast<std::uint8_t>(out.size());
        for (const std::uint32_t offset : offsets) {
            out.push_back(static_cast<char>(offset));
        }
        // The trailer starts here. After six zero bytes come the sizes of an offset and of a
        // reference, both 1, then three big-endian numbers of eight bytes: the object count, the
        // root's index 0 and the position of the offset table.
        out.append(6, '\0');
        out += {static_cast<char>(1), static_cast<char>(1)};
        out.append(7, '\0');
        out.push_back(static_cast<char>(offsets.size()));
        out.append(8, '\0');
        out.append(7, '\0');
        out.push_back(static_cast<char>(tableAt));
        return out;
    };
    // Sharing as such is allowed: four arrays expand to 2^4 = 16 leaves, and the outermost still
    // has two elements.
    const auto few = parsePropertyList(doubling(4, false));
    ASSERT_TRUE(few.ok()) << errorText(few);
    EXPECT_EQ(few->array()->size(), 2U);

    // Here a file of 203 bytes stands for 2^40 leaves, about a trillion. File size therefore says
    // nothing about the expanded size, and the refusal has to come before the expansion.
    const auto huge = parsePropertyList(doubling(40, false));
    ASSERT_FALSE(huge.ok());
    EXPECT_EQ(huge.error().message, "property list too large");

    const auto loop = parsePropertyList(doubling(3, true));
    ASSERT_FALSE(loop.ok());
    // Only the presence of a reason is checked for a loop, so its wording may change freely.
    EXPECT_FALSE(loop.error().message.empty());
}

TEST(HostilePropertyLists, CommentsAndDocumentTypesCannotHideNesting) {
    std::string hidden = "<?xml version=\"1.0\"?>\n<!DOCTYPE plist [ <!ENTITY x \"</array>\"> ]>\n"
                         "<plist version=\"1.0\">";
    // Each round opens one real array and adds two closing tags that are only text, one in a
    // comment and one in CDATA. A counter that believed them would go down by one per round while
    // the true depth goes up by one, to twice the limit at the end.
    for (int i = 0; i < 2 * kMaxPropertyListDepth; ++i) {
        hidden += "<array><!-- </array> --><![CDATA[</array>]]>";
    }
    hidden += "<true/>";
    for (int i = 0; i < 2 * kMaxPropertyListDepth; ++i) {
        hidden += "</array>";
    }
    hidden += "</plist>";
    const auto parsed = parsePropertyList(hidden);
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error().message, "property list nested too deeply");

    // The same constructs around a shallow list change nothing.
    const auto shallow = parsePropertyList(
        "<?xml version=\"1.0\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
        "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">"
        "<!-- <array> --><array><array/><dict><key>a</key><string><![CDATA[<array>]]></string>"
        "</dict></array></plist>");
    ASSERT_TRUE(shallow.ok()) << errorText(shallow);
    ASSERT_NE(shallow->array(), nullptr);
    // The two elements are the empty array and the dictionary. The <array> in the comment and the
    // one in CDATA must count neither as nesting nor as elements.
    EXPECT_EQ(shallow->array()->size(), 2U);
}
