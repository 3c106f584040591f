// What the two programs promise Windows in their resources: a version resource carrying the
// project version of CMakeLists.txt, and a manifest that runs them as the invoking user and names
// as supported only the systems they run on (Windows 10 and 11; the DLL imports are held to that
// minimum by scripts/test).
#include "TestHelperPath.h"
#include "app/MainFrm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::wstring Wide(const char* text) {
    return std::wstring(text, text + std::strlen(text));
}

constexpr const char* kWindows10 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}";
// Vista, 7, 8 and 8.1: systems whose missing exports would stop the programs at start.
constexpr const char* kOlderSystems[] = {
    "{e2011457-1546-43c5-a5fe-008deee3d3f0}", "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}", "{1f676c76-80e1-4239-95bb-83d0f6d0da78}"};

std::wstring BuiltProgram(const wchar_t* name) {
    const std::wstring helper = TestHelperPath();
    return helper.substr(0, helper.find_last_of(L"\\/") + 1) + name;
}

// The program's manifest (resource type 24, id 1) as text; empty when it has none.
std::string EmbeddedManifest(const std::wstring& program) {
    const HMODULE module = LoadLibraryExW(
        program.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (module == nullptr)
        return {};
    std::string text;
    if (HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24))) {
        const HGLOBAL loaded = LoadResource(module, found);
        const auto* bytes = static_cast<const char*>(LockResource(loaded));
        if (bytes != nullptr)
            text.assign(bytes, SizeofResource(module, found));
    }
    FreeLibrary(module);
    return text;
}

// One text value of the program's version resource, in the language the scripts write (US
// English, Unicode); empty when it is missing.
std::wstring VersionText(const std::wstring& program, const wchar_t* name) {
    OsApi& os = RealOs();
    DWORD ignored = 0;
    const DWORD size = os.GetFileVersionInfoSizeW(program.c_str(), &ignored);
    std::vector<BYTE> block(size);
    if (size == 0 || !os.GetFileVersionInfoW(program.c_str(), 0, size, block.data()))
        return {};
    LPVOID value = nullptr;
    UINT characters = 0;
    const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    if (!os.VerQueryValueW(block.data(), key.c_str(), &value, &characters) || value == nullptr ||
        characters == 0)
        return {};
    // The count may or may not include the terminating zero: the text ends at the first zero.
    const std::wstring text(static_cast<const wchar_t*>(value), characters);
    return text.substr(0, text.find(L'\0'));
}

class ProgramResourcesTest : public ::testing::TestWithParam<const wchar_t*> {};

// Both numbers (what Explorer's details show and the Info page reads) and the texts come from the
// one project version; the product version text carries the suffix a build was configured with.
TEST_P(ProgramResourcesTest, CarriesTheProjectVersion) {
    const std::wstring program = BuiltProgram(GetParam());
    ASSERT_NE(GetFileAttributesW(program.c_str()), INVALID_FILE_ATTRIBUTES)
        << "built beside the tests";
    const std::wstring fileVersion = Wide(YK_EXPECTED_FILE_VERSION);
    ASSERT_EQ(std::count(fileVersion.begin(), fileVersion.end(), L'.'), 3);
    EXPECT_EQ(ReadFileVersion(RealOs(), program), fileVersion);
    EXPECT_EQ(VersionText(program, L"FileVersion"), fileVersion);
    EXPECT_EQ(VersionText(program, L"ProductVersion"), Wide(YK_EXPECTED_VERSION));
}

TEST_P(ProgramResourcesTest, ManifestNamesTheProjectVersion) {
    const std::string manifest = EmbeddedManifest(BuiltProgram(GetParam()));
    ASSERT_FALSE(manifest.empty()) << "the program has a manifest";
    const std::string identity = manifest.substr(0, manifest.find("/>"));
    EXPECT_NE(identity.find("<assemblyIdentity"), std::string::npos);
    EXPECT_NE(identity.find(std::string("version=\"") + YK_EXPECTED_FILE_VERSION + "\""),
              std::string::npos)
        << identity;
}

TEST_P(ProgramResourcesTest, ManifestRunsAsInvokerOnWindows10AndLaterOnly) {
    const std::string manifest = EmbeddedManifest(BuiltProgram(GetParam()));
    ASSERT_FALSE(manifest.empty()) << "the program has a manifest";
    EXPECT_NE(manifest.find("level=\"asInvoker\""), std::string::npos);
    EXPECT_NE(manifest.find(kWindows10), std::string::npos) << "Windows 10 and 11 are supported";
    for (const char* older : kOlderSystems)
        EXPECT_EQ(manifest.find(older), std::string::npos) << "promises " << older;
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, ProgramResourcesTest,
                         ::testing::Values(L"yankstick.exe", L"ykst.exe"),
                         [](const ::testing::TestParamInfo<const wchar_t*>& info) {
                             return std::wstring(info.param) == L"ykst.exe"
                                        ? std::string("ykst")
                                        : std::string("yankstick");
                         });

} // namespace
