// The settings file and the version resource on a real Win32: the roaming application-data
// folder of the running user (the throwaway prefix under scripts/test) and the real exe.
#include "app/MainFrm.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>

namespace {

std::optional<std::string> ReadBytes(const std::wstring& path) {
    std::ifstream in(path.c_str(), std::ios::binary);
    if (!in)
        return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::wstring& path, const std::string& bytes) {
    std::ofstream out(path.c_str(), std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Works in the user's real settings folder and puts back what was there before.
class RealSettingsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        wchar_t base[MAX_PATH] = {};
        ASSERT_TRUE(SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, 0, base)));
        folder = std::wstring(base) + L"\\YKST";
        file = folder + L"\\settings.ini";
        hadFolder = GetFileAttributesW(folder.c_str()) != INVALID_FILE_ATTRIBUTES;
        saved = ReadBytes(file);
        DeleteFileW(file.c_str());
        app.messageDlgHook = [](const MessageDlgRequest&) { return TModalResult::Ok; };
    }

    void TearDown() override {
        if (saved)
            WriteBytes(file, *saved);
        else
            DeleteFileW(file.c_str());
        DeleteFileW((file + L".tmp").c_str());
        if (!hadFolder)
            RemoveDirectoryW(folder.c_str());
    }

    std::array<bool, 3> RunOnce(const std::function<void(TForm1&)>& action) {
        TForm1 form(RealOs(), app);
        form.DoCreate();
        const std::array<bool, 3> loaded{form.chkConfirmForceActions.Checked(),
                                         form.chkForceCloseAnyway.Checked(),
                                         form.chkUnmountDisks.Checked()};
        action(form);
        form.Close();
        return loaded;
    }

    TApplication app;
    std::wstring folder;
    std::wstring file;
    bool hadFolder = false;
    std::optional<std::string> saved;
};

TEST_F(RealSettingsTest, OptionsSurviveARestart) {
    const auto first = RunOnce([](TForm1& form) {
        form.chkConfirmForceActions.Click();
        form.chkUnmountDisks.Click();
    });
    EXPECT_EQ(first, (std::array<bool, 3>{false, false, false}));
    EXPECT_NE(GetFileAttributesW(folder.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(ReadBytes(file), "[MainForm]\r\nConfirmForceActions=1\r\nForceCloseAnyway=0\r\n"
                               "UnmountDisks=1\r\n\r\n");
    EXPECT_EQ(ReadBytes(file + L".tmp"), std::nullopt) << "the temporary file was moved over";

    const auto second = RunOnce([](TForm1&) {});
    EXPECT_EQ(second, (std::array<bool, 3>{true, false, true}));
    EXPECT_TRUE(app.Dialogs().empty());
}

TEST_F(RealSettingsTest, AUtf16FileKeepsItsByteOrderMarkAndItsOtherSections) {
    CreateDirectoryW(folder.c_str(), nullptr);
    const std::wstring text =
        L"[Other]\r\nKeep=\u00e9t\u00e9\r\n\r\n[MainForm]\r\nForceCloseAnyway=1\r\n";
    std::string bytes = "\xFF\xFE";
    for (wchar_t c : text) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>((c >> 8) & 0xFF);
    }
    WriteBytes(file, bytes);
    const auto loaded = RunOnce([](TForm1&) {});
    EXPECT_EQ(loaded, (std::array<bool, 3>{false, true, false}));
    const auto after = ReadBytes(file);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->substr(0, bytes.size() - 2), bytes.substr(0, bytes.size() - 2))
        << "the file starts as before: mark, other section, the section header";
    EXPECT_TRUE(app.Dialogs().empty());
}

std::wstring BesideThisProgram(const std::wstring& name) {
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path = self;
    return path.substr(0, path.find_last_of(L'\\') + 1) + name;
}

TEST(RealVersionTest, ReadsTheVersionResourceOfTheProgram) {
    const std::wstring exe = BesideThisProgram(L"yankstick.exe");
    if (GetFileAttributesW(exe.c_str()) == INVALID_FILE_ATTRIBUTES)
        GTEST_SKIP() << "yankstick.exe is not built beside the tests";
    EXPECT_EQ(ReadFileVersion(RealOs(), exe), L"1.0.0.0");
}

TEST(RealVersionTest, AFileWithoutAVersionResourceReadsZeros) {
    // The test program itself carries no version resource.
    TApplication app;
    TForm1 form(RealOs(), app);
    EXPECT_EQ(form.GetAppVersion(), L"0.0.0.0");
    EXPECT_EQ(ReadFileVersion(RealOs(), BesideThisProgram(L"no-such-file.exe")), L"0.0.0.0");
}

} // namespace
