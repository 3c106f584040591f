// The file description of a program, read from a version resource laid out as the platform
// lays it out: whatever lengths the file claims, the reader stays inside the block.
#include "core/DriveUsersDetail.h"
#include "sim/SimTest.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

void Pad4(std::string& bytes) {
    bytes.resize((bytes.size() + 3) & ~std::size_t{3}, '\0');
}

std::string WideBytes(const std::wstring& text, bool terminated) {
    const std::size_t chars = text.size() + (terminated ? 1 : 0);
    std::string bytes(chars * sizeof(WCHAR), '\0');
    std::memcpy(bytes.data(), text.c_str(), chars * sizeof(WCHAR));
    return bytes;
}

// One node: length, value length (characters for text, bytes otherwise), type, the key, the
// value and the children, each started on a 4-byte boundary.
std::string Node(const std::wstring& key, const std::string& value, bool text,
                 const std::vector<std::string>& children = {}) {
    std::string node(3 * sizeof(WORD), '\0');
    node += WideBytes(key, true);
    Pad4(node);
    node += value;
    for (const std::string& child : children) {
        Pad4(node);
        node += child;
    }
    const WORD fields[] = {static_cast<WORD>(node.size()),
                           static_cast<WORD>(text ? value.size() / sizeof(WCHAR) : value.size()),
                           static_cast<WORD>(text ? 1 : 0)};
    std::memcpy(node.data(), fields, sizeof(fields));
    return node;
}

std::string VersionBlock(const std::string& description, bool descriptionIsText) {
    const std::string fixed(52, '\0');
    const std::string translation("\x09\x04\xb0\x04", 4);
    return Node(L"VS_VERSION_INFO", fixed, false,
                {Node(L"VarFileInfo", "", true, {Node(L"Translation", translation, false)}),
                 Node(L"StringFileInfo", "", true,
                      {Node(L"040904b0", "", true,
                            {Node(L"FileDescription", description, descriptionIsText)})})});
}

class VersionResourceTest : public SimTest {};

TEST_F(VersionResourceTest, TheDescriptionOfTheFilesLanguageIsRead) {
    os.rawVersionBlock = VersionBlock(WideBytes(L"  Sim Holder ", true), true);
    EXPECT_EQ(drive_users::ReadFileDescription(os, L"E:\\holder.exe"), L"Sim Holder");
}

// A description marked as bytes has its length in bytes, which the reader takes for characters:
// as the block's last value it would be read far past the block's end.
TEST_F(VersionResourceTest, ALengthThatRunsPastTheBlockStopsAtItsEnd) {
    const std::string block = VersionBlock(WideBytes(L"Holder", false), false);
    os.rawVersionBlock = block;
    ASSERT_EQ(block.substr(block.size() - 6 * sizeof(WCHAR)), WideBytes(L"Holder", false));
    EXPECT_EQ(drive_users::ReadFileDescription(os, L"E:\\holder.exe"), L"Holder");
}

} // namespace
