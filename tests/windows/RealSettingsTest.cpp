// The settings file and the version resource on a real Win32: the roaming application-data
// folder of the running user (the throwaway prefix under scripts/test) and the real exe.
#include "app/MainFrm.h"
#include "core/StartFolder.h"
#include "core/IniFile.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <fstream>
#include <iostream>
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
        SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
        RemoveDirectoryW((file + L".tmp").c_str());
        if (GetFileAttributesW(folder.c_str()) != INVALID_FILE_ATTRIBUTES &&
            (GetFileAttributesW(folder.c_str()) & FILE_ATTRIBUTE_DIRECTORY) == 0)
            DeleteFileW(folder.c_str());
        if (saved || hadFolder)
            CreateDirectoryW(folder.c_str(), nullptr);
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

const std::string kOneTicked =
    "[MainForm]\r\nConfirmForceActions=1\r\nForceCloseAnyway=0\r\nUnmountDisks=0\r\n\r\n";
const std::string kTwoTicked =
    "[MainForm]\r\nConfirmForceActions=1\r\nForceCloseAnyway=0\r\nUnmountDisks=1\r\n\r\n";

void TickUnmountDisks(TForm1& form) {
    form.chkUnmountDisks.Click();
}

TEST_F(RealSettingsTest, ATemporaryFileOrFolderOfTheOldNameIsNoObstacle) {
    CreateDirectoryW(folder.c_str(), nullptr);
    WriteBytes(file, kOneTicked);
    for (bool asFolder : {true, false}) {
        if (asFolder)
            ASSERT_TRUE(CreateDirectoryW((file + L".tmp").c_str(), nullptr));
        else
            WriteBytes(file + L".tmp", "[MainForm]\r\nConfirmFo"); // a crash cut it short
        WriteBytes(file, kOneTicked);
        RunOnce(TickUnmountDisks);
        EXPECT_EQ(ReadBytes(file), kTwoTicked);
        EXPECT_TRUE(app.Dialogs().empty());
        if (asFolder)
            EXPECT_TRUE(RemoveDirectoryW((file + L".tmp").c_str())) << "the folder is still there";
        else
            EXPECT_EQ(ReadBytes(file + L".tmp"), "[MainForm]\r\nConfirmFo");
    }
}

TEST_F(RealSettingsTest, AFileWhereTheFolderShouldBeIsReported) {
    RemoveDirectoryW(folder.c_str());
    WriteBytes(folder, "not a folder");
    RunOnce(TickUnmountDisks);
    EXPECT_EQ(ReadBytes(folder), "not a folder");
    ASSERT_FALSE(app.Dialogs().empty());
    // Reading finds no file there; writing cannot reach the folder. Each says which file.
    const std::wstring& text = app.Dialogs()[0].text;
    EXPECT_NE(text.find(L"the settings file " + file + L" (code "), std::wstring::npos)
        << std::string(text.begin(), text.end());
}

// Two programs saving over and over at the same time: the file is always one of the two
// contents, whole, and no temporary file is left.
struct SaverState {
    std::wstring file;
    std::wstring value;
    int failures = 0;
    std::wstring lastError;
};

DWORD WINAPI SaveManyTimes(LPVOID parameter) {
    auto& state = *static_cast<SaverState*>(parameter);
    for (int i = 0; i < 200; ++i) {
        try {
            TMemIniFile ini(RealOs(), state.file);
            ini.WriteString(L"MainForm", L"Saver", state.value);
            ini.UpdateFile();
        } catch (const EUiError& error) {
            ++state.failures;
            state.lastError = error.Message();
        }
    }
    return 0;
}

TEST_F(RealSettingsTest, TwoSavesAtTheSameMomentLeaveOneWholeFile) {
    CreateDirectoryW(folder.c_str(), nullptr);
    SaverState first{file, std::wstring(3000, L'a'), 0, {}};
    SaverState second{file, std::wstring(3000, L'b'), 0, {}};
    HANDLE threads[2] = {CreateThread(nullptr, 0, SaveManyTimes, &first, 0, nullptr),
                         CreateThread(nullptr, 0, SaveManyTimes, &second, 0, nullptr)};
    ASSERT_NE(threads[0], nullptr);
    ASSERT_NE(threads[1], nullptr);
    EXPECT_EQ(WaitForMultipleObjects(2, threads, TRUE, 120000), WAIT_OBJECT_0);
    CloseHandle(threads[0]);
    CloseHandle(threads[1]);
    // Replacing a file the other saver is reading at that moment is refused (access denied); the
    // save tries again briefly, and one still refused then is reported. The file stays whole
    // either way.
    EXPECT_LT(first.failures + second.failures, 400) << "no save at all went through";
    std::cout << "[ saves    ] refused after the retries: " << first.failures + second.failures
              << " of 400" << std::endl;
    const auto bytes = ReadBytes(file);
    ASSERT_TRUE(bytes);
    EXPECT_TRUE(*bytes == "[MainForm]\r\nSaver=" + std::string(3000, 'a') + "\r\n\r\n" ||
                *bytes == "[MainForm]\r\nSaver=" + std::string(3000, 'b') + "\r\n\r\n");
    // No temporary file is left beside it.
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW((folder + L"\\*.tmp").c_str(), &found);
    EXPECT_EQ(search, INVALID_HANDLE_VALUE)
        << "left behind: "
        << std::string(found.cFileName, found.cFileName + wcslen(found.cFileName));
    if (search != INVALID_HANDLE_VALUE)
        FindClose(search);
}

TEST(RealStartFolderTest, TheSystemFolderBecomesTheCurrentFolder) {
    wchar_t before[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, before);
    ASSERT_TRUE(EnterSystemFolder(RealOs()));
    wchar_t now[MAX_PATH] = {};
    wchar_t system[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, now);
    GetSystemDirectoryW(system, MAX_PATH);
    EXPECT_EQ(_wcsicmp(now, system), 0);
    SetCurrentDirectoryW(before);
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
    EXPECT_EQ(ReadFileVersion(RealOs(), exe), L"" YK_EXPECTED_FILE_VERSION);
}

TEST(RealVersionTest, AFileWithoutAVersionResourceReadsZeros) {
    // The test program itself carries no version resource.
    TApplication app;
    TForm1 form(RealOs(), app);
    EXPECT_EQ(form.GetAppVersion(), L"0.0.0.0");
    EXPECT_EQ(ReadFileVersion(RealOs(), BesideThisProgram(L"no-such-file.exe")), L"0.0.0.0");
}

} // namespace
