// What the bundles tell a host about themselves, read back through lilv as a host reads it:
// licence, maintainer, version, comments on the plug-in and every port, the stereo output group
// and the UI's show interface.
#include "LilvTestHost.h"
#include "extension/InstrumentLV2Description.h"
#include "extension/SequencerLV2Description.h"
#include "wendlethorn/Version.h"

#include <lilv/lilv.h>
#include <lv2/core/lv2.h>
#include <lv2/port-groups/port-groups.h>
#include <lv2/ui/ui.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace wendlethorn::test {
namespace {

// Runs four checks on each bundle listed at the end. A test opens a LilvTestWorld for the case's
// plug-in URI, stops if the plug-in isn't found, then looks up statements in the RDF data that
// lilv has loaded. Nodes that lilv hands over are kept in an owning Node, while those it only
// lends stay raw pointers. The world is declared first in each test, so the Nodes made from it are
// released before it is freed.
constexpr const char* kDoap = "http://usefulinc.com/ns/doap#";
constexpr const char* kFoaf = "http://xmlns.com/foaf/0.1/";
constexpr const char* kRdfsComment = "http://www.w3.org/2000/01/rdf-schema#comment";

// A LilvNode is opaque and has to go back through lilv_node_free. unique_ptr doesn't call this for
// null, so an empty lookup result needs no special case.
struct NodeDeleter {
    void operator()(LilvNode* node) const { lilv_node_free(node); }
};
using Node = std::unique_ptr<LilvNode, NodeDeleter>;

Node uri(LilvWorld* world, const std::string& text) {
    return Node(lilv_new_uri(world, text.c_str()));
}

// The one value of subject's property in the world, or nothing.
Node value(LilvWorld* world, const LilvNode* subject, const std::string& property) {
    // The null object is the wildcard, so lilv returns the object of a matching statement. That
    // result is a new node the caller owns, which is why the predicate may be freed on return.
    const Node predicate = uri(world, property);
    return Node(lilv_world_get(world, subject, predicate.get(), nullptr));
}

// A missing node becomes "", so an absent property fails as an ordinary string comparison instead
// of passing null to lilv. An expected value must therefore not be empty, or absence would look
// like a match.
std::string text(const Node& node) {
    return node ? lilv_node_as_string(node.get()) : "";
}

// The world with the plug-in's own data files loaded (lilv reads them on first use).
void loadPluginData(const LilvTestWorld& world) {
    // The name itself is thrown away; the call is made for the loading it causes. The direct world
    // lookups in the tests only search what is already loaded, so this has to come before them.
    lilv_node_free(lilv_plugin_get_name(world.plugin));
}

// stereoOutput also picks the test's name at the end of the file. A third case would repeat one of
// the two names, and gtest requires them to be unique.
struct BundleCase {
    const char* pluginURI;
    const char* uiURI;
    bool stereoOutput;
};

class LV2Metadata : public testing::TestWithParam<BundleCase> {};

TEST_P(LV2Metadata, NamesLicenceMaintainerAndAStableVersion) {
    LilvTestWorld world(GetParam().pluginURI);
    ASSERT_NE(world.plugin, nullptr);
    loadPluginData(world);
    LilvWorld* w = world.world;
    const LilvNode* plugin = lilv_plugin_get_uri(world.plugin);

    EXPECT_EQ(text(value(w, plugin, std::string(kDoap) + "license")),
              "http://spdx.org/licenses/GPL-3.0-or-later");
    // The maintainer is a node of its own and the subject of the next two lookups, so the test
    // can't go on without it.
    const Node maintainer = value(w, plugin, std::string(kDoap) + "maintainer");
    ASSERT_TRUE(maintainer);
    EXPECT_EQ(text(value(w, maintainer.get(), std::string(kFoaf) + "name")), "Wendlethorn");
    EXPECT_EQ(text(value(w, maintainer.get(), std::string(kFoaf) + "homepage")), kHomepageURL);
    // Without this, an empty kHomepageURL would equal the "" that text() gives for a missing
    // homepage.
    EXPECT_FALSE(std::string(kHomepageURL).empty());

    // LV2 reads an odd minor or micro version, or minor 0, as a development release.
    const Node minor = value(w, plugin, LV2_CORE__minorVersion);
    const Node micro = value(w, plugin, LV2_CORE__microVersion);
    // The type is checked first because lilv_node_as_int gives 0 for a node that isn't an integer,
    // and 0 would pass the even check below.
    ASSERT_TRUE(minor && lilv_node_is_int(minor.get()));
    ASSERT_TRUE(micro && lilv_node_is_int(micro.get()));
    // Doubling keeps both numbers even: version 1.2.3 becomes minor 2 * (100 + 2) = 204 and micro
    // 6. The minor version has to stay below 100, since 0.100 and 1.0 would both give 200.
    EXPECT_EQ(lilv_node_as_int(minor.get()), 2 * (100 * kVersionMajor + kVersionMinor));
    EXPECT_EQ(lilv_node_as_int(micro.get()), 2 * kVersionPatch);
    EXPECT_GT(lilv_node_as_int(minor.get()), 0);
    EXPECT_EQ(lilv_node_as_int(minor.get()) % 2, 0);
    EXPECT_EQ(lilv_node_as_int(micro.get()) % 2, 0);

    const Node isLive = uri(w, LV2_CORE__isLive);
    // True whether the plug-in lists the feature as required or as optional.
    EXPECT_TRUE(lilv_plugin_has_feature(world.plugin, isLive.get()));
}

TEST_P(LV2Metadata, ThePluginAndEveryPortCarryAComment) {
    LilvTestWorld world(GetParam().pluginURI);
    ASSERT_NE(world.plugin, nullptr);
    loadPluginData(world);
    LilvWorld* w = world.world;
    EXPECT_GT(text(value(w, lilv_plugin_get_uri(world.plugin), kRdfsComment)).size(), 20U);

    const Node comment = uri(w, kRdfsComment);
    const std::uint32_t ports = lilv_plugin_get_num_ports(world.plugin);
    ASSERT_GT(ports, 0U);
    for (std::uint32_t i = 0; i < ports; ++i) {
        const LilvPort* port = lilv_plugin_get_port_by_index(world.plugin, i);
        LilvNodes* comments = lilv_port_get_value(world.plugin, port, comment.get());
        // lilv returns null rather than an empty collection when the port has no comment, and the
        // lines below need a first element.
        ASSERT_NE(comments, nullptr) << "port " << i;
        EXPECT_EQ(lilv_nodes_size(comments), 1U) << "port " << i;
        EXPECT_GT(std::string(lilv_node_as_string(lilv_nodes_get_first(comments))).size(), 10U)
            << "port " << i;
        // Frees the collection with its nodes, so the text is copied into a std::string before
        // this. The port belongs to the plug-in and isn't freed.
        lilv_nodes_free(comments);
    }
}

TEST_P(LV2Metadata, TheStereoOutputsFormTheMainOutputGroup) {
    if (!GetParam().stereoOutput) {
        GTEST_SKIP() << "no audio outputs";
    }
    LilvTestWorld world(GetParam().pluginURI);
    ASSERT_NE(world.plugin, nullptr);
    loadPluginData(world);
    LilvWorld* w = world.world;
    const Node group = value(w, lilv_plugin_get_uri(world.plugin), LV2_PORT_GROUPS__mainOutput);
    ASSERT_TRUE(group);
    EXPECT_EQ(text(group), extension::kMainOutputGroupURI);
    const Node stereo = uri(w, LV2_PORT_GROUPS__StereoGroup);
    const Node output = uri(w, LV2_PORT_GROUPS__OutputGroup);
    const Node type = uri(w, "http://www.w3.org/1999/02/22-rdf-syntax-ns#type");
    // A group can have several types, so each is asked for as a whole statement; fetching one
    // value could return either of them.
    EXPECT_TRUE(lilv_world_ask(w, group.get(), type.get(), stereo.get()));
    EXPECT_TRUE(lilv_world_ask(w, group.get(), type.get(), output.get()));

    // Pairs each port index with its side, so exchanged left and right designations fail even
    // though both ports are in the group.
    const struct {
        std::uint32_t index;
        const char* designation;
    } channels[] = {{extension::kLeftOutPort, LV2_PORT_GROUPS__left},
                    {extension::kRightOutPort, LV2_PORT_GROUPS__right}};
    const Node groupProperty = uri(w, LV2_PORT_GROUPS__group);
    const Node designationProperty = uri(w, LV2_CORE__designation);
    for (const auto& channel : channels) {
        const LilvPort* port = lilv_plugin_get_port_by_index(world.plugin, channel.index);
        ASSERT_NE(port, nullptr);
        LilvNodes* groups = lilv_port_get_value(world.plugin, port, groupProperty.get());
        ASSERT_NE(groups, nullptr);
        EXPECT_TRUE(lilv_node_equals(lilv_nodes_get_first(groups), group.get()));
        lilv_nodes_free(groups);
        LilvNodes* designations =
            lilv_port_get_value(world.plugin, port, designationProperty.get());
        ASSERT_NE(designations, nullptr);
        // The URI text points into the node, so the comparison has to come before the collection
        // is freed.
        EXPECT_STREQ(lilv_node_as_uri(lilv_nodes_get_first(designations)), channel.designation);
        lilv_nodes_free(designations);
    }
}

TEST_P(LV2Metadata, TheUIOffersTheShowInterface) {
    LilvTestWorld world(GetParam().pluginURI);
    ASSERT_NE(world.plugin, nullptr);
    LilvUIs* uis = lilv_plugin_get_uis(world.plugin);
    // The answer is kept in a bool because the collection is freed before the skip is decided.
    const bool withUI = uis != nullptr && lilv_uis_size(uis) > 0;
    lilv_uis_free(uis);
    if (!withUI) {
        GTEST_SKIP() << "built without the UI";
    }
    LilvWorld* w = world.world;
    const Node ui = uri(w, GetParam().uiURI);
    const Node extensionData = uri(w, LV2_CORE__extensionData);
    const Node showInterface = uri(w, LV2_UI__showInterface);
    const Node idleInterface = uri(w, LV2_UI__idleInterface);
    // Only the declaration in the bundle's data is checked here; no UI is instantiated.
    EXPECT_TRUE(lilv_world_ask(w, ui.get(), extensionData.get(), showInterface.get()));
    EXPECT_TRUE(lilv_world_ask(w, ui.get(), extensionData.get(), idleInterface.get()));
}

INSTANTIATE_TEST_SUITE_P(Bundles, LV2Metadata,
                         testing::Values(BundleCase{extension::kPluginURI, extension::kUIURI, true},
                                         BundleCase{extension::kSequencerPluginURI,
                                                    extension::kSequencerUIURI, false}),
                         [](const testing::TestParamInfo<BundleCase>& bundle) {
                             return bundle.param.stereoOutput ? std::string("Instrument")
                                                              : std::string("Sequencer");
                         });

} // namespace
} // namespace wendlethorn::test
