// The options on the "Settings" page and their file.
#include "MainFormFixture.h"

#include "core/IniFile.h"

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
                     Canonical(1, 1, 0)},
        // The values are canonical already, the line ends are not: the save at start writes
        // CR LF, as it always has.
        SettingsCase{"TickedWithBareLineFeedsGetsCrLf",
                     "[MainForm]\nConfirmForceActions=1\nForceCloseAnyway=0\nUnmountDisks=0\n\n",
                     {true, false, false},
                     Canonical(1, 0, 0),
                     Canonical(1, 0, 0)}),
    [](const auto& info) { return std::string(info.param.name); });

// Every content the settings file had while `action` ran, seen at each call it made.
std::set<std::optional<std::string>> ContentsDuring(FakeOs& os, const std::wstring& path,
                                                    const std::function<void()>& action) {
    std::set<std::optional<std::string>> seen{os.FileBytes(path)};
    os.onCall = [&](const SimCall&) { seen.insert(os.FileBytes(path)); };
    action();
    os.onCall = nullptr;
    seen.insert(os.FileBytes(path));
    return seen;
}

struct LoadSaveCase {
    const char* name;
    std::string file;
    std::size_t saves; // at start
    std::string after;
};

class LoadSaveTest : public MainFormTest, public ::testing::WithParamInterface<LoadSaveCase> {};

// The options are all loaded before the file is written, once at most: never a file with the
// options loaded so far and the later ones still unticked.
TEST_P(LoadSaveTest, TheFileIsWrittenOnceWithAllThreeOptions) {
    const LoadSaveCase& c = GetParam();
    os.folders.insert(FakeOs::FileKey(settingsFolder));
    os.PutFile(settingsPath, c.file);
    // Each save shows up as a move of its temporary file over the settings file.
    const std::size_t before = os.moveFlags.size();
    const auto seen = ContentsDuring(os, settingsPath, [this] { Start(); });
    EXPECT_EQ(os.moveFlags.size() - before, c.saves);
    EXPECT_EQ(os.FileBytes(settingsPath), c.after);
    EXPECT_EQ(seen, (std::set<std::optional<std::string>>{c.file, c.after}));
}

INSTANTIATE_TEST_SUITE_P(
    Files, LoadSaveTest,
    ::testing::Values(LoadSaveCase{"FirstAndLastTicked",
                                   "[MainForm]\r\nConfirmForceActions=1\r\nUnmountDisks=5\r\n", 1,
                                   "[MainForm]\r\nConfirmForceActions=1\r\nUnmountDisks=1\r\n"
                                   "ForceCloseAnyway=0\r\n"},
                      LoadSaveCase{"AllTickedAndCanonicalAlready", Canonical(1, 1, 1), 0,
                                   Canonical(1, 1, 1)}),
    [](const auto& info) { return std::string(info.param.name); });

// A virus scanner reading the file at start keeps it from being replaced. Before, the first
// option's save failed, the error left the loading, and the later options stayed unticked, to
// be written as 0 by the next save.
TEST_F(MainFormTest, AStartUpSaveThatFailsIsReportedAndLosesNoOption) {
    os.folders.insert(FakeOs::FileKey(settingsFolder));
    const std::string stored =
        "[MainForm]\r\nConfirmForceActions=1\r\nForceCloseAnyway=1\r\nUnmountDisks=2\r\n";
    os.PutFile(settingsPath, stored);
    constexpr DWORD kScanner = 7100;
    os.AddRunningProcess(kScanner, L"C:\\Program Files\\Scanner\\scan.exe");
    os.Hold(kScanner, "file", FakeOs::NtPathOf(settingsPath));

    const auto seen = ContentsDuring(os, settingsPath, [this] { Start(); });
    EXPECT_EQ(seen, (std::set<std::optional<std::string>>{stored}));
    EXPECT_TRUE(form->chkConfirmForceActions.Checked());
    EXPECT_TRUE(form->chkForceCloseAnyway.Checked());
    EXPECT_TRUE(form->chkUnmountDisks.Checked());
    ASSERT_EQ(app.Dialogs().size(), 1u);
    EXPECT_EQ(app.Dialogs()[0].text,
              L"Cannot write the settings file " + settingsPath +
                  L" (code 32: The process cannot access the file because it is being used by "
                  L"another process)");

    // Once the scanner has let go, the next save keeps every option.
    os.running[kScanner].running = false;
    form->Close();
    EXPECT_EQ(os.FileBytes(settingsPath),
              "[MainForm]\r\nConfirmForceActions=1\r\nForceCloseAnyway=1\r\nUnmountDisks=1\r\n");
    EXPECT_EQ(app.Dialogs().size(), 1u);
}

TEST_F(MainFormTest, ClickingAnOptionSavesAtOnce) {
    Start();
    form->chkForceCloseAnyway.Click();
    EXPECT_EQ(os.FileBytes(settingsPath), Canonical(0, 1, 0));
    form->chkForceCloseAnyway.Click();
    EXPECT_EQ(os.FileBytes(settingsPath), Canonical(0, 0, 0));
}

TEST_F(MainFormTest, TheFolderIsBuiltFromTheAppDataPath) {
    os.folders.insert(L"C:\\DATA");
    os.folders.insert(L"C:\\DATA\\ROAMING");
    for (const std::wstring base : {L"C:\\Data\\Roaming\\", L"C:\\Data\\Roaming"}) {
        os.appDataFolder = base;
        Start();
        EXPECT_EQ(form->GetSettingsFileName(), L"C:\\Data\\Roaming\\YKST\\settings.ini");
        EXPECT_TRUE(os.FolderExists(L"C:\\Data\\Roaming\\YKST"));
    }
}

struct NoRoamingCase {
    const char* name;
    std::function<void(FakeOs&)> arrange;
    std::wstring reason;
};

class NoRoamingFolderTest : public MainFormTest,
                            public ::testing::WithParamInterface<NoRoamingCase> {};

// Without the roaming folder the settings are not put in whatever folder is current: the
// standard handler says so, and the window works without them.
TEST_P(NoRoamingFolderTest, IsAnErrorNotAFileInTheCurrentFolder) {
    GetParam().arrange(os);
    os.AddDrive(L'E');
    const auto filesBefore = os.files;
    const auto foldersBefore = os.folders;
    Start();
    EXPECT_EQ(form->GetSelectedDrive(), L"E:");
    EXPECT_TRUE(form->Timer1.Enabled());
    const std::wstring text =
        L"Cannot find the roaming application-data folder for the settings file (code " +
        GetParam().reason + L")";
    ASSERT_EQ(app.Dialogs().size(), 1u);
    EXPECT_EQ(app.Dialogs()[0].text, text);

    form->chkUnmountDisks.Click();
    form->Close();
    EXPECT_TRUE(form->Destroyed());
    ASSERT_EQ(app.Dialogs().size(), 4u) << "the click, the close and the destruction";
    EXPECT_EQ(app.Dialogs().back().text, text);
    EXPECT_EQ(os.files, filesBefore);
    EXPECT_EQ(os.folders, foldersBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NoRoamingFolderTest,
    ::testing::Values(
        NoRoamingCase{"FolderMissing",
                      [](FakeOs& os) { os.folders.erase(L"C:\\USERS\\SIM\\APPDATA\\ROAMING"); },
                      L"2: The system cannot find the file specified"},
        NoRoamingCase{"NoFolderForThisUser",
                      [](FakeOs& os) { os.appDataResult = static_cast<HRESULT>(0x80070005); },
                      L"5: Access is denied"}),
    [](const auto& info) { return std::string(info.param.name); });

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
    bool denyFile;            // the settings file itself cannot be opened
    bool denyTemp;            // the temporary file beside it cannot be created
    bool denyFolder;          // the folder cannot be created
    const wchar_t* message;   // what the standard handler shows
    std::size_t closeReports; // the close and the destruction each report their failed save;
                              // with options never read, neither saves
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
    if (f.denyTemp) // the first name the save tries for its temporary file
        os.DenyPath(settingsPath + L"." + std::to_wstring(os.currentProcessId) + L"-0.tmp");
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

    // Closing still ends the window.
    const std::size_t shown = app.Dialogs().size();
    form->Close();
    EXPECT_TRUE(form->Destroyed());
    EXPECT_EQ(app.Dialogs().size(), shown + f.closeReports);
    EXPECT_EQ(os.FileBytes(settingsPath), original);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SettingsFaultTest,
    ::testing::Values(
        FileFault{"Unreadable", true, false, false,
                  L"Cannot read the settings file C:\\Users\\sim\\AppData\\Roaming\\YKST\\"
                  L"settings.ini (code 5: Access is denied)",
                  0},
        FileFault{"Unwritable", false, true, false,
                  L"Cannot write the settings file C:\\Users\\sim\\AppData\\Roaming\\YKST\\"
                  L"settings.ini (code 5: Access is denied)",
                  2},
        FileFault{"NoFolder", false, false, true,
                  L"Cannot write the settings file C:\\Users\\sim\\AppData\\Roaming\\YKST\\"
                  L"settings.ini (code 3: The system cannot find the path specified)",
                  2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MainFormTest, AnUnreadableFileAtStartIsReportedOnce) {
    os.folders.insert(FakeOs::FileKey(settingsFolder));
    os.PutFile(settingsPath, "[MainForm]\r\n");
    os.DenyPath(settingsPath);
    Start();
    ASSERT_EQ(app.Dialogs().size(), 1u);
    EXPECT_EQ(app.Dialogs()[0].caption, L"Error");
}

// A file another program held while the window started: its options are not overwritten with
// the unticked boxes at close; a choice the user makes afterwards is saved as shown.
TEST_F(MainFormTest, OptionsUnreadAtStartAreNotOverwrittenAtClose) {
    os.folders.insert(FakeOs::FileKey(settingsFolder));
    os.PutFile(settingsPath, Canonical(1, 1, 1));
    os.DenyPath(settingsPath, ERROR_SHARING_VIOLATION);
    Start();
    ASSERT_EQ(app.Dialogs().size(), 1u) << "the failed read is reported";
    EXPECT_FALSE(form->chkConfirmForceActions.Checked());
    os.pathErrors.clear(); // the other program lets go
    form->Close();
    EXPECT_TRUE(form->Destroyed());
    EXPECT_EQ(os.FileBytes(settingsPath), Canonical(1, 1, 1));
    EXPECT_EQ(app.Dialogs().size(), 1u);
}

TEST_F(MainFormTest, AnOptionChangedAfterAnUnreadStartIsSavedAsShown) {
    os.folders.insert(FakeOs::FileKey(settingsFolder));
    os.PutFile(settingsPath, Canonical(1, 1, 1));
    os.DenyPath(settingsPath, ERROR_SHARING_VIOLATION);
    Start();
    os.pathErrors.clear();
    form->chkUnmountDisks.Click(); // ticked by the user; the other two show unticked
    EXPECT_EQ(os.FileBytes(settingsPath), Canonical(0, 0, 1));
    form->chkUnmountDisks.Click();
    form->Close();
    EXPECT_EQ(os.FileBytes(settingsPath), Canonical(0, 0, 0)) << "the close saves as shown";
}

// Settings files that other programs, a crash or the disk made hostile. In every case the file
// is at any moment its old content or the new one, byte for byte; a failure is reported once,
// by the save it broke; no temporary file is left behind.
struct HostileCase {
    const char* name;
    std::function<void(FakeOs&, const std::wstring& path)> arrange;
    std::wstring error; // what the click's save reports; empty: the save works
};

class HostileSettingsTest : public MainFormTest, public ::testing::WithParamInterface<HostileCase> {
  protected:
    // The names in the settings folder that end in .tmp.
    std::set<std::wstring> Temporaries() const {
        std::set<std::wstring> names;
        const std::wstring folder = FakeOs::FileKey(settingsFolder) + L"\\";
        for (const auto& [key, file] : os.files) {
            if (key.rfind(folder, 0) == 0 && key.size() > 4 &&
                key.substr(key.size() - 4) == L".TMP")
                names.insert(key);
        }
        for (const auto& key : os.folders) {
            if (key.rfind(folder, 0) == 0 && key.size() > 4 &&
                key.substr(key.size() - 4) == L".TMP")
                names.insert(key);
        }
        return names;
    }
};

TEST_P(HostileSettingsTest, TheFileIsOldOrNewAndAFailureIsReportedOnce) {
    const HostileCase& c = GetParam();
    os.folders.insert(FakeOs::FileKey(settingsFolder));
    os.PutFile(settingsPath, Canonical(1, 0, 0));
    c.arrange(os, settingsPath);
    const auto old = os.FileBytes(settingsPath);
    const auto temporaries = Temporaries();
    const auto leftOver = os.FileBytes(settingsPath + L".tmp");

    const auto seen = ContentsDuring(os, settingsPath, [this] {
        Start();
        form->chkUnmountDisks.Click();
    });
    const std::optional<std::string> expected =
        c.error.empty() ? std::optional<std::string>(Canonical(1, 0, 1)) : old;
    EXPECT_EQ(os.FileBytes(settingsPath), expected);
    for (const auto& content : seen)
        EXPECT_TRUE(content == old || content == expected)
            << "a mixed file: " << content.value_or("");
    if (c.error.empty()) {
        EXPECT_TRUE(app.Dialogs().empty());
    } else {
        ASSERT_EQ(app.Dialogs().size(), 1u);
        EXPECT_EQ(app.Dialogs()[0].text, c.error);
    }
    EXPECT_EQ(Temporaries(), temporaries) << "a temporary file was left behind or removed";
    EXPECT_EQ(os.FileBytes(settingsPath + L".tmp"), leftOver);
    EXPECT_TRUE(form->chkUnmountDisks.Enabled());
}

const std::wstring kSettingsPath = L"C:\\Users\\sim\\AppData\\Roaming\\YKST\\settings.ini";

INSTANTIATE_TEST_SUITE_P(
    Files, HostileSettingsTest,
    ::testing::Values(HostileCase{"ReadOnly",
                                  [](FakeOs& os, const std::wstring& path) {
                                      os.files[FakeOs::FileKey(path)].readOnly = true;
                                  },
                                  L"Cannot write the settings file " + kSettingsPath +
                                      L": the file is read-only (code 5: Access is denied)"},
                      HostileCase{"FolderNamedLikeTheTemporaryFile",
                                  [](FakeOs& os, const std::wstring& path) {
                                      os.folders.insert(FakeOs::FileKey(path + L".tmp"));
                                  },
                                  L""},
                      HostileCase{"TemporaryFileLeftByACrash",
                                  [](FakeOs& os, const std::wstring& path) {
                                      os.PutFile(path + L".tmp", "[MainForm]\r\nConfirmFo");
                                  },
                                  L""},
                      HostileCase{"TemporaryFilesOfThisProcessIdLeftByACrash",
                                  [](FakeOs& os, const std::wstring& path) {
                                      const std::wstring stem =
                                          path + L"." + std::to_wstring(os.currentProcessId);
                                      os.PutFile(stem + L"-0.tmp", "");
                                      os.files[FakeOs::FileKey(stem + L"-0.tmp")].readOnly = true;
                                      os.folders.insert(FakeOs::FileKey(stem + L"-1.tmp"));
                                  },
                                  L""},
                      HostileCase{"DiskFull",
                                  [](FakeOs& os, const std::wstring&) { os.diskFreeBytes = 20; },
                                  L"Cannot write the settings file " + kSettingsPath +
                                      L" (code 112: There is not enough space on the disk)"},
                      HostileCase{"AFileWhereTheFolderShouldBe",
                                  [](FakeOs& os, const std::wstring& path) {
                                      const std::wstring folder = path.substr(0, path.rfind(L'\\'));
                                      os.files.erase(FakeOs::FileKey(path));
                                      os.folders.erase(FakeOs::FileKey(folder));
                                      os.PutFile(folder, "not a folder");
                                  },
                                  L"Cannot write the settings file " + kSettingsPath +
                                      L" (code 3: The system cannot find the path specified)"}),
    [](const auto& info) { return std::string(info.param.name); });

// Two copies of the program save at the same moment: the second one's whole save runs at each
// call of the first one's in turn. Neither fails, the file is never a mix, and the save that
// moves its file last wins whole.
TEST(TwoInstancesTest, SavingAtTheSameMomentLeavesTheLaterSaveWhole) {
    const std::wstring path = kSettingsPath;
    const std::string firstContent = Canonical(1, 0, 0);
    const std::string secondContent = Canonical(0, 0, 1);
    bool secondRan = true;
    for (int at = 0; secondRan; ++at) {
        FakeOs os;
        TApplication firstApp;
        TApplication secondApp;
        {
            TForm1 first(os, firstApp);
            TForm1 second(os, secondApp);
            first.DoCreate();
            second.DoCreate();
            first.chkConfirmForceActions.LoadChecked(true);
            second.chkUnmountDisks.LoadChecked(true);
            const auto old = os.FileBytes(path);

            secondRan = false;
            int calls = 0;
            bool inSecond = false;
            std::set<std::optional<std::string>> seen;
            os.onCall = [&](const SimCall&) {
                seen.insert(os.FileBytes(path));
                if (inSecond || calls++ != at)
                    return;
                inSecond = true;
                secondApp.Dispatch([&] { second.SaveSettings(); });
                inSecond = false;
                secondRan = true;
            };
            firstApp.Dispatch([&] { first.SaveSettings(); });
            os.onCall = nullptr;
            if (!secondRan)
                break;
            SCOPED_TRACE("the second save ran at call " + std::to_string(at));
            EXPECT_TRUE(firstApp.Dialogs().empty());
            EXPECT_TRUE(secondApp.Dialogs().empty());
            EXPECT_EQ(os.FileBytes(path), firstContent);
            for (const auto& content : seen) {
                EXPECT_TRUE(content == old || content == firstContent || content == secondContent)
                    << "a mixed file: " << content.value_or("");
            }
            std::size_t files = 0;
            for (const auto& [key, file] : os.files)
                files += key.rfind(FakeOs::FileKey(path), 0) == 0 ? 1 : 0;
            EXPECT_EQ(files, 1u) << "a temporary file was left behind";
        }
        EXPECT_EQ(os.OpenHandleCount(), 0);
    }
}

} // namespace
