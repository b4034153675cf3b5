// Reads a Windows executable's resource section back and checks the group icon and its six
// images against app/app.ico, and the manifest against the values it must state.
//   pe_resources_test <win32|win64> <form1.exe>
#include "platform/iconfile.h"

#include "tests/support/bytes.h"
#include <LIEF/PE.hpp>
#include <expat.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

namespace {

using LIEF::PE::ResourceData;
using LIEF::PE::ResourceNode;

// Both globals are set by main before the tests run; ExePath may stay empty, which the fixture
// turns into a failure for each test.
std::string Build;
std::string ExePath;

// The numbers Windows uses in a resource tree, whose levels are type, then name or id, then
// language. 1033 is a language id; the next three are resource types.
constexpr std::uint32_t UsEnglish = 1033;
constexpr std::uint32_t IconType = 3;
constexpr std::uint32_t GroupIconType = 14;
constexpr std::uint32_t ManifestType = 24;

// Finds a direct child by number and skips named children. The result points into the parsed tree
// and is null when there is no match, so callers assert on it before using it.
const ResourceNode* ChildWithId(const ResourceNode& node, std::uint32_t id)
{
    for (const ResourceNode& child : node.childs())
        if (!child.has_name() && child.id() == id)
            return &child;
    return nullptr;
}

// The pointers are borrowed from the tree that s_exe owns and must not outlive it.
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
    // Checking is_data here is what makes the cast to ResourceData below valid. A failure is
    // recorded and an empty string returned, so the caller carries on and its own comparison runs
    // on no bytes.
    if (languages.size() != 1 || !languages[0]->is_data()) {
        ADD_FAILURE() << "expected one language of the resource, found " << languages.size();
        return {};
    }
    EXPECT_EQ(languages[0]->id(), UsEnglish);
    const auto& content = static_cast<const ResourceData*>(languages[0])->content();
    return {content.begin(), content.end()};
}

// Parses the executable once per test suite and shares it through static members, while SetUp
// checks before each test that the parse worked. GoogleTest runs the suite hooks for PeManifest as
// well, so that suite parses the file again.
class PeResources : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // A missing file is passed over quietly here because SetUp reports it with the build
        // instructions.
        if (ExePath.empty() || !std::filesystem::is_regular_file(ExePath))
            return;
        try {
            // Both a thrown exception and a null result leave s_exe empty, and SetUp's assertion
            // catches either. Only the exception fills s_error.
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

    // Dereferences s_exe, so it may be called only after SetUp has passed without a fatal failure.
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
    // The images' Bytes point into this string, so it has to stay alive as long as they are used.
    const std::string file = ReadFileBytes(FORM1_APP_ICON);
    const std::vector<TIconImage> images = ReadIconFile(file);
    const ResourceNode* icons = ChildWithId(Root(), IconType);
    ASSERT_NE(icons, nullptr) << "no icon resources";
    // With equal counts and every id from 1 to the count found below, the resource ids are exactly
    // that range and no extra icon can hide. Id 1 is compared with images[0], id 6 with images[5].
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
    // A 6-byte header and six 14-byte entries make 90 bytes. This is fatal on mismatch because the
    // offsets in the loop rely on it.
    ASSERT_EQ(group.size(), 6u + 6 * 14);
    EXPECT_EQ(group.substr(0, 6), file.substr(0, 6));
    for (std::size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE("entry " + std::to_string(i + 1));
        // The first 12 bytes of an entry are the same in both layouts, but the strides differ: 14
        // bytes in the group, 16 in the file. For i = 2 the group entry starts at 34 and the file
        // entry at 38.
        EXPECT_EQ(group.substr(6 + 14 * i, 12), file.substr(6 + 16 * i, 12));
        // The id follows the 12 shared bytes. For i = 2 it is at offset 46 and must be 3, the id
        // under which the previous test finds the third image.
        EXPECT_EQ(LittleEndianAt(group, 6 + 14 * i + 12, 2), i + 1);
    }
}

// An XML element as the manifest test reads it. Names carry their namespace as "uri name".
struct TXmlElement {
    std::string Name;
    std::map<std::string, std::string> Attributes;
    std::string Text;
    std::vector<TXmlElement> Children;

    // The descendants reached by following the names from this element's children down.
    std::vector<const TXmlElement*> Find(const std::vector<std::string>& path) const
    {
        // Starts with this element and replaces the set with the matching children once per name.
        // An empty path therefore yields the element itself, a missing step yields an empty
        // result, and siblings of the same name are all kept, so the size counts the matches.
        std::vector<const TXmlElement*> found{this};
        for (const std::string& name : path) {
            std::vector<const TXmlElement*> next;
            for (const TXmlElement* element : found)
                for (const TXmlElement& child : element->Children)
                    if (child.Name == name)
                        next.push_back(&child);
            found = std::move(next);
        }
        return found;
    }
};

struct TXmlDocument {
    std::string Version;
    std::string Encoding;
    int Standalone{-1}; // -1 not stated, 0 no, 1 yes
    TXmlElement Root;
    std::string Error; // empty when the document is well-formed
};

// Builds the tree from expat's callbacks. On malformed input Error is set and the tree holds only
// what was read up to that point, so callers check Error first.
TXmlDocument ParseXml(const std::string& text)
{
    struct TState {
        TXmlDocument Document;
        // The chain of elements not yet closed, root first. Adding a child can reallocate the
        // innermost element's Children, but that moves only closed siblings, so the pointers kept
        // here stay valid.
        std::vector<TXmlElement*> Open;
    } state;
    // The space given as separator makes expat report names as "uri name". The unique_ptr frees
    // the parser on every way out.
    const std::unique_ptr<std::remove_pointer_t<XML_Parser>, decltype(&XML_ParserFree)> parser(
        XML_ParserCreateNS(nullptr, ' '), XML_ParserFree);
    // The handlers are plain C callbacks and cannot capture, so they reach the state through this
    // pointer.
    XML_SetUserData(parser.get(), &state);
    XML_SetXmlDeclHandler(parser.get(), [](void* data, const XML_Char* version,
                                           const XML_Char* encoding, int standalone) {
        auto& document = static_cast<TState*>(data)->Document;
        document.Version = version ? version : "";
        // Expat passes null when the declaration names no encoding. Without any declaration this
        // handler is not called and the defaults remain.
        document.Encoding = encoding ? encoding : "";
        document.Standalone = standalone;
    });
    XML_SetElementHandler(
        parser.get(),
        [](void* data, const XML_Char* name, const XML_Char** attributes) {
            auto& s = *static_cast<TState*>(data);
            TXmlElement* element = &s.Document.Root;
            if (!s.Open.empty())
                element = &s.Open.back()->Children.emplace_back();
            element->Name = name;
            // The list alternates names and values and ends with a null pointer, hence the step of
            // two.
            for (const XML_Char** a = attributes; *a; a += 2)
                element->Attributes[a[0]] = a[1];
            s.Open.push_back(element);
        },
        [](void* data, const XML_Char*) { static_cast<TState*>(data)->Open.pop_back(); });
    XML_SetCharacterDataHandler(parser.get(), [](void* data, const XML_Char* text, int length) {
        auto& s = *static_cast<TState*>(data);
        // Expat may deliver one run of text in several pieces, so each is appended. Character data
        // is reported only inside the root element, so Open is not empty here.
        s.Open.back()->Text.append(text, static_cast<std::size_t>(length));
    });
    // XML_TRUE marks this as the final piece, so an element left unclosed counts as an error.
    if (XML_Parse(parser.get(), text.data(), static_cast<int>(text.size()), XML_TRUE) !=
        XML_STATUS_OK)
        state.Document.Error = std::string(XML_ErrorString(XML_GetErrorCode(parser.get()))) +
                               " at line " + std::to_string(XML_GetCurrentLineNumber(parser.get()));
    return std::move(state.Document);
}

class PeManifest : public PeResources {
protected:
    void SetUp() override
    {
        PeResources::SetUp();
        // A fatal assertion in the base SetUp only returns from that function. Without this check
        // Root() could dereference a null s_exe.
        if (HasFatalFailure())
            return;
        const ResourceNode* manifests = ChildWithId(Root(), ManifestType);
        ASSERT_NE(manifests, nullptr) << "no manifest";
        ASSERT_EQ(Children(*manifests).size(), 1u) << "more than one manifest";
        const ResourceNode* manifest = ChildWithId(*manifests, 1);
        ASSERT_NE(manifest, nullptr) << "the manifest is not resource 1";
        // If Content fails it returns an empty string, which expat rejects for having no element,
        // so the assertion on Error below stops the test.
        Text = Content(*manifest);
        Document = ParseXml(Text);
        ASSERT_EQ(Document.Error, "") << "the manifest is not well-formed XML";
    }

    std::string Text;
    TXmlDocument Document;
};

// The trailing space is the separator ParseXml uses, so AsmV1 + "assembly" equals the name expat
// reports.
const std::string AsmV1 = "urn:schemas-microsoft-com:asm.v1 ";
const std::string AsmV3 = "urn:schemas-microsoft-com:asm.v3 ";

TEST_F(PeManifest, IsUtf8XmlWithoutAByteOrderMarkDeclaredStandalone)
{
    // Checked on the raw bytes because expat accepts a byte-order mark without reporting it.
    EXPECT_TRUE(Text.starts_with("<?xml ")) << "the declaration first, no byte-order mark";
    EXPECT_EQ(Document.Version, "1.0");
    EXPECT_EQ(Document.Encoding, "UTF-8");
    EXPECT_EQ(Document.Standalone, 1) << "standalone=\"yes\"";
}

TEST_F(PeManifest, StatesItsIdentityDescriptionCommonControlsSixAndTheCallersPrivileges)
{
    const TXmlElement& root = Document.Root;
    ASSERT_EQ(root.Name, AsmV1 + "assembly");
    // Comparing the whole map also rejects extra attributes. Namespace declarations do not count,
    // as expat leaves them out of the list when it processes namespaces.
    EXPECT_EQ(root.Attributes, (std::map<std::string, std::string>{{"manifestVersion", "1.0"}}));

    const struct {
        std::vector<std::string> Path;
        std::map<std::string, std::string> Attributes; // every one the element has but "name"
    } elements[] = {
        {{AsmV1 + "assemblyIdentity"},
         {{"version", "1.0.0.0"}, {"processorArchitecture", "*"}, {"type", "win32"}}},
        {{AsmV1 + "dependency", AsmV1 + "dependentAssembly", AsmV1 + "assemblyIdentity"},
         {{"type", "win32"},
          {"version", "6.0.0.0"},
          {"processorArchitecture", "*"},
          {"publicKeyToken", "6595b64144ccf1df"},
          {"language", "*"}}},
        {{AsmV3 + "trustInfo", AsmV3 + "security", AsmV3 + "requestedPrivileges",
          AsmV3 + "requestedExecutionLevel"},
         {{"level", "asInvoker"}, {"uiAccess", "false"}}},
    };
    for (const auto& e : elements) {
        const std::string where = e.Path.back();
        const std::vector<const TXmlElement*> found = root.Find(e.Path);
        // Fatal, because the lookups after the loop take element [0] of the same paths.
        ASSERT_EQ(found.size(), 1u) << where;
        std::map<std::string, std::string> attributes = found[0]->Attributes;
        // The name is removed so that the rest can be compared exactly; names are checked
        // separately after the loop.
        attributes.erase("name");
        EXPECT_EQ(attributes, e.Attributes) << where;
    }
    const auto identity = root.Find({AsmV1 + "assemblyIdentity"});
    EXPECT_NE(identity[0]->Attributes.count("name"), 0u) << "the identity has a name";
    const auto controls =
        root.Find({AsmV1 + "dependency", AsmV1 + "dependentAssembly", AsmV1 + "assemblyIdentity"});
    EXPECT_EQ(controls[0]->Attributes.at("name"), "Microsoft.Windows.Common-Controls");
    // The path lookup above would miss a second dependency that lacks a dependentAssembly, so the
    // dependencies themselves are counted too.
    EXPECT_EQ(root.Find({AsmV1 + "dependency"}).size(), 1u) << "one dependency only";

    const auto description = root.Find({AsmV1 + "description"});
    ASSERT_EQ(description.size(), 1u);
    EXPECT_EQ(description[0]->Text, "Your application description here.");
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
    // Six icons, one group icon and one manifest make eight. The lower bound also keeps the test
    // from passing when the loops find nothing.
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
    // InitGoogleTest has already removed its own flags from argv, so index 1 is the build name and
    // index 2, if present, the path.
    Build = argv[1];
    ExePath = argc == 3 ? argv[2] : "";
    return RUN_ALL_TESTS();
}
