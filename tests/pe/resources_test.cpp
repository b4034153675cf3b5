// Reads a Windows executable's resource section back and checks the group icon, its six images
// and the manifest against app/app.ico and app/form1.manifest.
//   pe_resources_test <win32|win64> <form1.exe>
#include "platform/iconfile.h"

#include "tests/support/bytes.h"
#include <LIEF/PE.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using LIEF::PE::ResourceData;
using LIEF::PE::ResourceNode;

std::string Build;
std::string ExePath;

constexpr std::uint32_t UsEnglish = 1033;
constexpr std::uint32_t IconType = 3;
constexpr std::uint32_t GroupIconType = 14;
constexpr std::uint32_t ManifestType = 24;

const ResourceNode* ChildWithId(const ResourceNode& node, std::uint32_t id)
{
    for (const ResourceNode& child : node.childs())
        if (!child.has_name() && child.id() == id)
            return &child;
    return nullptr;
}

std::vector<const ResourceNode*> Children(const ResourceNode& node)
{
    std::vector<const ResourceNode*> children;
    for (const ResourceNode& child : node.childs())
        children.push_back(&child);
    return children;
}

// The bytes of a named or numbered resource, which must exist in US English only.
std::string Content(const ResourceNode& entry)
{
    const std::vector<const ResourceNode*> languages = Children(entry);
    if (languages.size() != 1 || !languages[0]->is_data()) {
        ADD_FAILURE() << "expected one language of the resource, found " << languages.size();
        return {};
    }
    EXPECT_EQ(languages[0]->id(), UsEnglish);
    const auto& content = static_cast<const ResourceData*>(languages[0])->content();
    return {content.begin(), content.end()};
}

class PeResources : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (ExePath.empty() || !std::filesystem::is_regular_file(ExePath))
            return;
        try {
            s_exe = LIEF::PE::Parser::parse(ExePath);
        } catch (const LIEF::exception& e) {
            s_error = e.what();
        }
    }

    static void TearDownTestSuite() { s_exe.reset(); }

    void SetUp() override
    {
        if (ExePath.empty() || !std::filesystem::is_regular_file(ExePath))
            GTEST_FAIL() << "The " << Build << " executable is missing"
                         << (ExePath.empty() ? "" : " at " + ExePath) << ": build it first with "
                         << "cmake --preset " << Build << " && cmake --build --preset " << Build;
        ASSERT_TRUE(s_exe) << ExePath << " is not a readable PE file: " << s_error;
        ASSERT_TRUE(s_exe->has_resources()) << ExePath << " has no resource section";
    }

    static const ResourceNode& Root() { return s_exe->resources(); }

    static inline std::unique_ptr<LIEF::PE::Binary> s_exe;
    static inline std::string s_error;
};

TEST_F(PeResources, IsTheBuildItClaimsToBe)
{
    const auto machine = static_cast<std::uint32_t>(s_exe->header().machine());
    EXPECT_EQ(machine, Build == "win32" ? 0x14Cu : 0x8664u) << "0x14c is i386, 0x8664 x86-64";
}

TEST_F(PeResources, IconImagesOneToSixAreTheIconFileImages)
{
    const std::string file = ReadFileBytes(FORM1_APP_ICON);
    const std::vector<TIconImage> images = ReadIconFile(file);
    const ResourceNode* icons = ChildWithId(Root(), IconType);
    ASSERT_NE(icons, nullptr) << "no icon resources";
    ASSERT_EQ(Children(*icons).size(), images.size());
    for (std::uint32_t id = 1; id <= images.size(); ++id) {
        SCOPED_TRACE("icon " + std::to_string(id));
        const ResourceNode* icon = ChildWithId(*icons, id);
        ASSERT_NE(icon, nullptr);
        EXPECT_TRUE(Content(*icon) == images[id - 1].Bytes) << "differs from the file's image";
    }
}

TEST_F(PeResources, GroupIconMainiconListsTheImagesByResourceId)
{
    const std::string file = ReadFileBytes(FORM1_APP_ICON);
    const ResourceNode* groups = ChildWithId(Root(), GroupIconType);
    ASSERT_NE(groups, nullptr) << "no group icon";
    const std::vector<const ResourceNode*> entries = Children(*groups);
    ASSERT_EQ(entries.size(), 1u);
    ASSERT_TRUE(entries[0]->has_name());
    EXPECT_EQ(entries[0]->name(), u"MAINICON");

    // The file's header and directory, with each 32-bit file offset replaced by a 16-bit id.
    const std::string group = Content(*entries[0]);
    ASSERT_EQ(group.size(), 6u + 6 * 14);
    EXPECT_EQ(group.substr(0, 6), file.substr(0, 6));
    for (std::size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE("entry " + std::to_string(i + 1));
        EXPECT_EQ(group.substr(6 + 14 * i, 12), file.substr(6 + 16 * i, 12));
        EXPECT_EQ(LittleEndianAt(group, 6 + 14 * i + 12, 2), i + 1);
    }
}

TEST_F(PeResources, ManifestOneIsTheCommittedManifest)
{
    const ResourceNode* manifests = ChildWithId(Root(), ManifestType);
    ASSERT_NE(manifests, nullptr) << "no manifest";
    ASSERT_EQ(Children(*manifests).size(), 1u) << "more than one manifest";
    const ResourceNode* manifest = ChildWithId(*manifests, 1);
    ASSERT_NE(manifest, nullptr);
    const std::string content = Content(*manifest);
    EXPECT_EQ(content, ReadFileBytes(FORM1_MANIFEST));
    EXPECT_TRUE(content.starts_with(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"))
        << "no byte-order mark, the declaration first";
}

// Every resource the executable carries, in US English.
TEST_F(PeResources, EveryResourceIsInUsEnglish)
{
    int leaves = 0;
    for (const ResourceNode* type : Children(Root()))
        for (const ResourceNode* entry : Children(*type))
            for (const ResourceNode* language : Children(*entry)) {
                ++leaves;
                EXPECT_EQ(language->id(), UsEnglish) << "a resource of type " << type->id();
            }
    EXPECT_GE(leaves, 8);
}

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // An empty path may arrive as no argument at all; the tests then say what to build.
    if (argc < 2 || argc > 3 ||
        (std::string(argv[1]) != "win32" && std::string(argv[1]) != "win64")) {
        std::cerr << "usage: pe_resources_test <win32|win64> <form1.exe>\n";
        return 2;
    }
    Build = argv[1];
    ExePath = argc == 3 ? argv[2] : "";
    return RUN_ALL_TESTS();
}
