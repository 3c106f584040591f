// The options on the "Settings" page and their file.
#include "MainFormFixture.h"

#include "ui/IniFile.h"

namespace {

std::string Canonical(int confirm, int force, int unmount) {
    return "[MainForm]\r\nConfirmForceActions=" + std::to_string(confirm) +
           "\r\nForceCloseAnyway=" + std::to_string(force) +
           "\r\nUnmountDisks=" + std::to_string(unmount) + "\r\n\r\n";
}

struct SettingsCase {
    const char* name;
    std::optional<std::string> file; // before start
    std::array<bool, 3> ticked;      // after start
    std::optional<std::string> afterStart;
    std::string afterClose;
};

class SettingsTest : public MainFormTest, public ::testing::WithParamInterface<SettingsCase> {
  protected:
    std::array<bool, 3> Ticked() const {
        return {form->chkConfirmForceActions.Checked(), form->chkForceCloseAnyway.Checked(),
                form->chkUnmountDisks.Checked()};
    }
};

TEST_P(SettingsTest, LoadsAtStartAndSavesAtClose) {
    const SettingsCase& c = GetParam();
    if (c.file) {
        os.folders.insert(FakeOs::FileKey(settingsFolder));
        os.PutFile(settingsPath, *c.file);
    }
    Start();
    EXPECT_TRUE(os.FolderExists(settingsFolder));
    EXPECT_EQ(Ticked(), c.ticked);
    EXPECT_EQ(os.FileBytes(settingsPath), c.afterStart);
    EXPECT_TRUE(app.Dialogs().empty());

    const std::size_t movesBefore = os.moveFlags.size();
    form->Close();
    EXPECT_EQ(os.FileBytes(settingsPath), c.afterClose);
    EXPECT_EQ(os.moveFlags.size() - movesBefore, 2u) << "close and destroy both save";
    EXPECT_EQ(os.FileBytes(settingsPath + L".tmp"), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Files, SettingsTest,
    ::testing::Values(
        SettingsCase{
            "FirstRun", std::nullopt, {false, false, false}, std::nullopt, Canonical(0, 0, 0)},
        SettingsCase{"OneKeySet",
                     "[MainForm]\r\nConfirmForceActions=1\r\n",
                     {true, false, false},
                     "[MainForm]\r\nConfirmForceActions=1\r\nForceCloseAnyway=0\r\n"
                     "UnmountDisks=0\r\n",
                     "[MainForm]\r\nConfirmForceActions=1\r\nForceCloseAnyway=0\r\n"
                     "UnmountDisks=0\r\n"},
        SettingsCase{"NumbersAndWords",
                     "[MainForm]\r\nConfirmForceActions=yes\r\nForceCloseAnyway=2\r\n"
                     "UnmountDisks=0x10\r\n\r\n",
                     {false, true, true},
                     Canonical(0, 1, 1),
                     Canonical(0, 1, 1)},
        SettingsCase{"DollarHex",
                     "[MainForm]\r\nUnmountDisks=$1F\r\n\r\n",
                     {false, false, true},
                     "[MainForm]\r\nUnmountDisks=1\r\nConfirmForceActions=0\r\n"
                     "ForceCloseAnyway=0\r\n\r\n",
                     "[MainForm]\r\nUnmountDisks=1\r\nConfirmForceActions=0\r\n"
                     "ForceCloseAnyway=0\r\n\r\n"},
        SettingsCase{"OtherSectionsAndKeysKept",
                     "; my notes\r\n[Window]\r\nLeft=10\r\n\r\n[MainForm]\r\nTheme=dark\r\n"
                     "ForceCloseAnyway=1\r\n\r\n[Tail]\r\nX=y\r\n",
                     {false, true, false},
                     "; my notes\r\n[Window]\r\nLeft=10\r\n\r\n[MainForm]\r\nTheme=dark\r\n"
                     "ForceCloseAnyway=1\r\nConfirmForceActions=0\r\nUnmountDisks=0\r\n\r\n"
                     "[Tail]\r\nX=y\r\n",
                     "; my notes\r\n[Window]\r\nLeft=10\r\n\r\n[MainForm]\r\nTheme=dark\r\n"
                     "ForceCloseAnyway=1\r\nConfirmForceActions=0\r\nUnmountDisks=0\r\n\r\n"
                     "[Tail]\r\nX=y\r\n"},
        SettingsCase{"OtherLetterCase",
                     "[MAINFORM]\r\nCONFIRMFORCEACTIONS=1\r\nforceCloseAnyway=0\r\n"
                     "unmountdisks=1\r\n",
                     {true, false, true},
                     "[MAINFORM]\r\nCONFIRMFORCEACTIONS=1\r\nforceCloseAnyway=0\r\n"
                     "unmountdisks=1\r\n",
                     "[MAINFORM]\r\nCONFIRMFORCEACTIONS=1\r\nforceCloseAnyway=0\r\n"
                     "unmountdisks=1\r\n"},
        SettingsCase{"AllUntickedIsNotRewrittenAtStart",
                     "[MainForm]\r\nConfirmForceActions=00\r\n",
                     {false, false, false},
                     "[MainForm]\r\nConfirmForceActions=00\r\n",
                     "[MainForm]\r\nConfirmForceActions=0\r\nForceCloseAnyway=0\r\n"
                     "UnmountDisks=0\r\n"},
        SettingsCase{"TickedIsRewrittenCanonically",
                     "[MainForm]\r\nConfirmForceActions= 0x1 \r\nForceCloseAnyway=-7\r\n"
                     "UnmountDisks=0\r\n\r\n",
                     {true, true, false},
                     Canonical(1, 1, 0),
                     Canonical(1, 1, 0)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MainFormTest, LoadingSavesOncePerTickedOptionWithTheLaterOnesStillUnticked) {
    os.folders.insert(FakeOs::FileKey(settingsFolder));
    os.PutFile(settingsPath, Canonical(1, 0, 1));
    // Each save shows up as a move of the temporary file over the settings file.
    const std::size_t before = os.moveFlags.size();
    Start();
    EXPECT_EQ(os.moveFlags.size() - before, 2u);
    EXPECT_EQ(os.FileBytes(settingsPath), Canonical(1, 0, 1));
}

TEST_F(MainFormTest, ClickingAnOptionSavesAtOnce) {
    Start();
    form->chkForceCloseAnyway.Click();
    EXPECT_EQ(os.FileBytes(settingsPath), Canonical(0, 1, 0));
    form->chkForceCloseAnyway.Click();
    EXPECT_EQ(os.FileBytes(settingsPath), Canonical(0, 0, 0));
}

TEST_F(MainFormTest, TheFolderIsBuiltFromTheAppDataPath) {
    for (const std::wstring base : {L"C:\\Data\\Roaming\\", L"C:\\Data\\Roaming"}) {
        os.appDataFolder = base;
        Start();
        EXPECT_EQ(form->GetSettingsFileName(), L"C:\\Data\\Roaming\\YKST\\settings.ini");
        EXPECT_TRUE(os.FolderExists(L"C:\\Data\\Roaming\\YKST")) << "parents are created too";
    }
    // Without the roaming folder there is no settings file: never one in the current folder.
    os.appDataResult = static_cast<HRESULT>(0x80070005); // HRESULT_FROM_WIN32(access denied)
    const std::size_t dialogsBefore = app.Dialogs().size();
    Start();
    EXPECT_THROW(form->GetSettingsFileName(), EUiError);
    ASSERT_EQ(app.Dialogs().size(), dialogsBefore + 1) << "the start told it once";
    EXPECT_EQ(app.Dialogs().back().text,
              L"Cannot find the folder for the settings file (code 5: Access is denied)");
    EXPECT_TRUE(os.FileBytes(L"YKST\\settings.ini") == std::nullopt);
}

// Files a person or another program left behind: none of them crashes the window or loses
// what else the file holds, and the file keeps its encoding.
struct BadFileCase {
    const char* name;
    IniEncoding encoding;
    std::wstring text;
    std::array<bool, 3> ticked;
};

class BadSettingsFileTest : public MainFormTest,
                            public ::testing::WithParamInterface<BadFileCase> {};

TEST_P(BadSettingsFileTest, IsReadAndWrittenBackWithEverythingElse) {
    const BadFileCase& c = GetParam();
    os.folders.insert(FakeOs::FileKey(settingsFolder));
    os.PutFile(settingsPath, EncodeIniText(c.text, c.encoding));
    Start();
    EXPECT_EQ(
        (std::array<bool, 3>{form->chkConfirmForceActions.Checked(),
                             form->chkForceCloseAnyway.Checked(), form->chkUnmountDisks.Checked()}),
        c.ticked);
    form->chkUnmountDisks.Click();
    form->Close();
    EXPECT_TRUE(app.Dialogs().empty());

    IniEncoding encoding = IniEncoding::Utf8;
    const std::wstring after = DecodeIniBytes(*os.FileBytes(settingsPath), encoding);
    EXPECT_EQ(encoding, c.encoding);
    const IniText ini = IniText::Parse(after);
    EXPECT_EQ(ini.Read(L"Other", L"Keep"), L"me");
    EXPECT_EQ(ini.Read(L"MainForm", L"UnmountDisks"), c.ticked[2] ? L"0" : L"1");
    // Every line that was there is still there.
    const IniText before = IniText::Parse(c.text);
    for (const auto& line : before.Lines()) {
        if (line.find(L"UnmountDisks") == std::wstring::npos &&
            line.find(L"ConfirmForceActions") == std::wstring::npos &&
            line.find(L"ForceCloseAnyway") == std::wstring::npos) {
            EXPECT_NE(std::find(ini.Lines().begin(), ini.Lines().end(), line), ini.Lines().end())
                << "lost a line";
        }
    }
}

const std::wstring kOther = L"[Other]\r\nKeep=me\r\n\r\n";

INSTANTIATE_TEST_SUITE_P(
    Files, BadSettingsFileTest,
    ::testing::Values(
        BadFileCase{"Garbage",
                    IniEncoding::Bytes,
                    L"\u00fd\u00fe\u00ff=[[[\r\n=\r\n[\r\n]]\r\n" + kOther +
                        L"[MainForm]\r\n=1\r\nUnmountDisks\r\n",
                    {false, false, false}},
        BadFileCase{"VeryLongLine",
                    IniEncoding::Utf8,
                    L"[Long]\r\nx=" + std::wstring(200000, L'x') + L"\r\n" + kOther +
                        L"[MainForm]\r\nForceCloseAnyway=1\r\n",
                    {false, true, false}},
        BadFileCase{"Utf8ByteOrderMark",
                    IniEncoding::Utf8Bom,
                    L"[MainForm]\r\nConfirmForceActions=1\r\n\r\n" + kOther + L"Name=\u00e9\u20ac",
                    {true, false, false}},
        BadFileCase{"Utf16ByteOrderMark",
                    IniEncoding::Utf16Le,
                    kOther + L"[MainForm]\r\nUnmountDisks=1\r\nNote=\u00fc\r\n",
                    {false, false, true}},
        BadFileCase{"Utf16BigEndian",
                    IniEncoding::Utf16Be,
                    L"[MainForm]\r\nForceCloseAnyway=$10\r\n" + kOther,
                    {false, true, false}},
        BadFileCase{"NulBytes",
                    IniEncoding::Utf8,
                    std::wstring(L"[MainForm]\r\nConfirmForceActions=1\0\r\nJunk=\0\0\r\n", 45) +
                        kOther,
                    {false, false, false}},
        BadFileCase{"ValuesOutOfRange",
                    IniEncoding::Utf8,
                    L"[MainForm]\r\nConfirmForceActions=99999999999999999999\r\n"
                    L"ForceCloseAnyway=0x1FFFFFFFF\r\nUnmountDisks=-2147483648\r\n" +
                        kOther,
                    {false, false, true}}),
    [](const auto& info) { return std::string(info.param.name); });

struct FileFault {
    const char* name;
    bool denyFile;          // the settings file itself cannot be opened
    bool denyTemp;          // the temporary file beside it cannot be created
    bool denyFolder;        // the folder cannot be created
    const wchar_t* message; // what the standard handler shows
};

class SettingsFaultTest : public MainFormTest, public ::testing::WithParamInterface<FileFault> {};

TEST_P(SettingsFaultTest, ReachesTheStandardHandlerAndTheWindowStaysUsable) {
    const FileFault& f = GetParam();
    os.AddDrive(L'E');
    if (f.denyFolder) {
        os.DenyPath(settingsFolder);
    } else {
        os.folders.insert(FakeOs::FileKey(settingsFolder));
        os.PutFile(settingsPath, "[MainForm]\r\nConfirmForceActions=0\r\n");
    }
    if (f.denyFile)
        os.DenyPath(settingsPath);
    if (f.denyTemp)
        os.DenyPath(settingsPath + L".tmp");
    const auto original = os.FileBytes(settingsPath);
    Start();
    // The window started completely: drives listed, timer on.
    EXPECT_EQ(form->GetSelectedDrive(), L"E:");
    EXPECT_TRUE(form->Timer1.Enabled());

    form->chkUnmountDisks.Click();
    ASSERT_FALSE(app.Dialogs().empty());
    EXPECT_EQ(app.Dialogs().back().text, std::wstring(f.message));
    EXPECT_EQ(app.Dialogs().back().type, TMsgDlgType::Error);
    EXPECT_EQ(os.FileBytes(settingsPath), original) << "the old file is untouched";
    EXPECT_EQ(os.FileBytes(settingsPath + L".tmp"), std::nullopt);
    EXPECT_TRUE(form->chkUnmountDisks.Enabled());
    EXPECT_TRUE(form->Timer1.Enabled());

    // Closing still ends the window, with the error shown again.
    const std::size_t shown = app.Dialogs().size();
    form->Close();
    EXPECT_TRUE(form->Destroyed());
    EXPECT_EQ(app.Dialogs().size(), shown + 2);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SettingsFaultTest,
    ::testing::Values(
        FileFault{"Unreadable", true, false, false,
                  L"Cannot read the settings file C:\\Users\\sim\\AppData\\Roaming\\YKST\\"
                  L"settings.ini (code 5: Access is denied)"},
        FileFault{"Unwritable", false, true, false,
                  L"Cannot write the settings file C:\\Users\\sim\\AppData\\Roaming\\YKST\\"
                  L"settings.ini (code 5: Access is denied)"},
        FileFault{"NoFolder", false, false, true,
                  L"Cannot write the settings file C:\\Users\\sim\\AppData\\Roaming\\YKST\\"
                  L"settings.ini (code 3: The system cannot find the path specified)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MainFormTest, AnUnreadableFileAtStartIsReportedOnce) {
    os.folders.insert(FakeOs::FileKey(settingsFolder));
    os.PutFile(settingsPath, "[MainForm]\r\n");
    os.DenyPath(settingsPath);
    Start();
    ASSERT_EQ(app.Dialogs().size(), 1u);
    EXPECT_EQ(app.Dialogs()[0].caption, L"Error");
}

} // namespace
