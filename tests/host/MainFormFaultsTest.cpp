// Faults of the window found by review: options changed from outside in the middle of an eject,
// the notification icon after Explorer restarts, a medium pulled during the list's reading, a
// letter that is no longer the listed drive, clean-ups that fail, and the window or the session
// going away while something runs.
#include "MainFormFixture.h"

#include <new>

namespace {

// The mode the process had before: any value other than the quiet one.
constexpr UINT kEarlierMode = SEM_NOOPENFILEERRORBOX;

class FaultsTest : public MainFormTest {
  protected:
    // E: is a listed, selected USB stick.
    void StartOnE() {
        os.AddDrive(L'E');
        Start();
        ASSERT_EQ(form->GetSelectedDrive(), L"E:");
        logBefore = LogMessages().size();
    }

    std::vector<std::wstring> NewLog() const {
        const auto all = LogMessages();
        return {all.begin() + static_cast<std::ptrdiff_t>(logBefore), all.end()};
    }

    void ExpectIdle() {
        EXPECT_FALSE(form->IsBusy());
        EXPECT_TRUE(form->Timer1.Enabled());
        EXPECT_TRUE(form->btnRefreshDrives.Enabled());
        EXPECT_TRUE(form->chkUnmountDisks.Enabled());
    }

    std::vector<FakeOs::NotifyIconCall> IconCallsSince(std::size_t from) const {
        return {os.notifyIconCalls.begin() + static_cast<std::ptrdiff_t>(from),
                os.notifyIconCalls.end()};
    }

    std::size_t logBefore = 0;
};

// ---- a check box changed from outside while disabled

TEST_F(FaultsTest, AnOptionSetFromOutsideDuringAnEjectIsIgnoredAndNothingIsSaved) {
    StartOnE();
    form->chkForceCloseAnyway.Click();
    const auto saved = os.FileBytes(settingsPath);
    ASSERT_TRUE(saved.has_value());
    const std::size_t savesBefore = os.moveFlags.size();
    bool triedDuringEject = false;
    duringMessages = [&] {
        if (!form->FUiBlockingOperationRunning || triedDuringEject)
            return;
        triedDuringEject = true;
        form->chkUnmountDisks.SetCheckedFromOutside(true);
        form->chkForceCloseAnyway.SetCheckedFromOutside(false);
    };
    form->btnEjectSafe.Click();
    ASSERT_TRUE(triedDuringEject);
    EXPECT_FALSE(form->chkUnmountDisks.Checked());
    EXPECT_TRUE(form->chkForceCloseAnyway.Checked());
    EXPECT_EQ(os.moveFlags.size(), savesBefore) << "the file was not written";
    EXPECT_EQ(os.FileBytes(settingsPath), saved);

    // Once the window is idle again, such a change is taken like a click, and saved.
    form->chkUnmountDisks.SetCheckedFromOutside(true);
    EXPECT_TRUE(form->chkUnmountDisks.Checked());
    EXPECT_NE(os.FileBytes(settingsPath)->find("UnmountDisks=1"), std::string::npos);
}

// ---- the notification icon after Explorer restarts

TEST_F(FaultsTest, ANewTaskbarGetsTheIconBackAndBalloonsShowAgain) {
    StartOnE();
    ASSERT_EQ(os.notifyIcons.count(1), 1u);
    os.notifyIcons.clear(); // Explorer ended; the new one announces its taskbar
    form->TaskbarCreated();
    EXPECT_EQ(os.notifyIcons.count(1), 1u);
    EXPECT_TRUE(form->FNotificationIconAdded);

    const std::size_t before = os.notifyIconCalls.size();
    form->ShowBalloon(L"Safe eject succeeded", L"E: was ejected successfully.", true);
    const auto calls = IconCallsSince(before);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].message, static_cast<DWORD>(NIM_MODIFY));
    EXPECT_TRUE(calls[0].result);
}

// The message also comes while the icon is still there: it stays one icon, and balloons work.
TEST_F(FaultsTest, ATaskbarMessageWithTheIconStillThereKeepsOneIcon) {
    StartOnE();
    form->TaskbarCreated();
    EXPECT_EQ(os.notifyIcons.size(), 1u);
    EXPECT_TRUE(form->FNotificationIconAdded);
    const std::size_t before = os.notifyIconCalls.size();
    form->ShowBalloon(L"Title", L"Text", true);
    ASSERT_EQ(IconCallsSince(before).size(), 1u);
    EXPECT_TRUE(IconCallsSince(before)[0].result);
}

TEST_F(FaultsTest, ABalloonWhoseIconIsGoneAddsItAgainOnce) {
    StartOnE();
    os.notifyIcons.clear(); // gone, and no new taskbar has said so yet
    const std::size_t before = os.notifyIconCalls.size();
    form->ShowBalloon(L"Safe eject failed", L"E: could not be ejected.", false);
    auto calls = IconCallsSince(before);
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[0].message, static_cast<DWORD>(NIM_MODIFY));
    EXPECT_FALSE(calls[0].result);
    EXPECT_EQ(calls[1].message, static_cast<DWORD>(NIM_DELETE));
    EXPECT_EQ(calls[2].message, static_cast<DWORD>(NIM_ADD));
    EXPECT_TRUE(calls[2].result);
    EXPECT_EQ(calls[3].message, static_cast<DWORD>(NIM_SETVERSION)) << "the icon added again";
    EXPECT_EQ(calls[4].message, static_cast<DWORD>(NIM_MODIFY));
    EXPECT_TRUE(calls[4].result);
    EXPECT_EQ(std::wstring(calls[4].data.szInfo), L"E: could not be ejected.");

    // No taskbar at all: one more try, no loop.
    os.notifyIcons.clear();
    os.FailAlways("Shell_NotifyIconW", ERROR_ACCESS_DENIED);
    const std::size_t second = os.notifyIconCalls.size();
    form->ShowBalloon(L"Title", L"Text", true);
    EXPECT_EQ(os.notifyIconCalls.size() - second, 3u) << "modify, delete, add: then it stops";
    EXPECT_FALSE(form->FNotificationIconAdded);
}

// ---- a medium pulled between the readiness check and the display read

TEST_F(FaultsTest, AMediumPulledBeforeItsDisplayReadRaisesNoSystemBox) {
    os.AddDrive(L'E').label = L"BACKUP";
    os.errorMode = kEarlierMode;
    int volumeReads = 0;
    std::vector<UINT> modeAtRead;
    os.onCall = [&](const SimCall& call) {
        if (call.function != "GetVolumeInformationW")
            return;
        modeAtRead.push_back(os.errorMode);
        if (++volumeReads == 2)
            os.drives[L'E'].ready = false; // pulled right after the readiness check
    };
    Start();
    os.onCall = nullptr;
    ASSERT_EQ(modeAtRead.size(), 2u);
    for (UINT mode : modeAtRead)
        EXPECT_NE(mode & SEM_FAILCRITICALERRORS, 0u) << "no \"insert a disk\" box";
    EXPECT_EQ(Captions(), std::vector<std::wstring>{L"E:"});
    EXPECT_EQ(os.errorMode, kEarlierMode) << "the mode is put back";
}

// ---- the letter is no longer the drive that was listed

struct LetterCase {
    const char* name;
    bool force;
    std::function<void(FakeOs&)> change; // what happened to E: since the last refresh
};

class LetterTest : public FaultsTest, public ::testing::WithParamInterface<LetterCase> {};

TEST_P(LetterTest, AnEjectOnALetterNoLongerOfferedRefreshesAndTouchesNothing) {
    const LetterCase& c = GetParam();
    StartOnE();
    c.change(os);
    const std::size_t opensBefore = os.opens.size();
    (c.force ? form->btnForceEject : form->btnEjectSafe).Click();

    EXPECT_EQ(NewLog(), (std::vector<std::wstring>{
                            L"Eject not started: E: is no longer a drive Yankstick lists. The "
                            L"list is refreshed.",
                            L"No ready removable or USB-backed drive was found.",
                        }));
    ASSERT_EQ(app.Dialogs().size(), 1u);
    EXPECT_EQ(app.Dialogs()[0].type, TMsgDlgType::Warning);
    EXPECT_EQ(app.Dialogs()[0].text, L"E: is no longer a drive Yankstick lists, so nothing was "
                                     L"ejected.\r\n\r\nThe list of drives has been refreshed.");
    EXPECT_TRUE(Captions().empty());
    // Nothing was done to the volume: at most the bus query's open, which asks for no access.
    for (std::size_t i = opensBefore; i < os.opens.size(); ++i)
        EXPECT_EQ(os.opens[i].access, 0u)
            << std::string(os.opens[i].path.begin(), os.opens[i].path.end());
    if (os.drives.count(L'E') != 0) {
        EXPECT_EQ(os.drives[L'E'].lockedBy, nullptr);
        EXPECT_FALSE(os.drives[L'E'].dismounted);
        EXPECT_FALSE(os.drives[L'E'].mediaEjected);
    }
    EXPECT_EQ(os.CountCalls("CreateProcessW"), 0);
    EXPECT_EQ(os.CountCalls("CM_Request_Device_EjectW"), 0);
    EXPECT_EQ(os.CountCalls("ControlService"), 0);
    ExpectIdle();
}

void FixedDiskTookE(FakeOs& os) {
    os.RemoveDrive(L'E');
    SimDrive& disk = os.AddDrive(L'E', DRIVE_FIXED);
    disk.label = L"DATA";
    disk.fileSystem = L"NTFS";
    disk.busType = 11; // SATA
}

INSTANTIATE_TEST_SUITE_P(Ejects, LetterTest,
                         ::testing::Values(LetterCase{"SafeOnAFixedDisk", false, FixedDiskTookE},
                                           LetterCase{"ForceOnAFixedDisk", true, FixedDiskTookE},
                                           LetterCase{"ForceOnANetworkDrive", true,
                                                      [](FakeOs& os) {
                                                          os.RemoveDrive(L'E');
                                                          os.AddDrive(L'E', DRIVE_REMOTE);
                                                      }},
                                           LetterCase{
                                               "SafeOnAnEmptyCardReader", false,
                                               [](FakeOs& os) { os.drives[L'E'].ready = false; }}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FaultsTest, AnEjectOnAStillOfferedLetterStartsAsBefore) {
    StartOnE();
    os.drives[L'E'].ejectRemovesLetter = true;
    form->btnEjectSafe.Click();
    const auto log = NewLog();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0], L"Starting safe eject for E:\\");
    EXPECT_TRUE(os.drives.count(L'E') == 0 || os.drives[L'E'].mediaEjected);
}

// ---- clean-ups that fail

// Stands in for a native control that runs out of memory when told to show a new text.
class FailingTextPeer : public NativePeer {
  public:
    explicit FailingTextPeer(std::function<bool()> fail) : fail_(std::move(fail)) {}
    void Update(Aspect what) override {
        if (what == Aspect::Text && fail_())
            throw std::bad_alloc();
    }

  private:
    std::function<bool()> fail_;
};

TEST_F(FaultsTest, ARefreshWhoseCleanUpFailsReachesTheStandardHandler) {
    StartOnE();
    // Fails only in the refresh's clean-up: the one text change made once the flag is down.
    form->StatusBar1.AttachPeer(
        std::make_unique<FailingTextPeer>([this] { return !form->FRefreshInProgress; }));
    form->btnRefreshDrives.Click();
    form->StatusBar1.AttachPeer(nullptr);
    EXPECT_FALSE(form->FRefreshInProgress);
    ASSERT_EQ(app.Dialogs().size(), 1u);
    EXPECT_EQ(app.Dialogs()[0].type, TMsgDlgType::Error);
    EXPECT_EQ(Captions(), std::vector<std::wstring>{L"E: - STICK [FAT32]"});
}

// ---- the window or the session going away

// The real message loop destroys the window only once the running handler is back.
class GoingAwayTest : public FaultsTest {
  protected:
    void SetUp() override {
        FaultsTest::SetUp();
        app.terminateHook = [] {};
    }
    // What the loop does once it has ended.
    void EndLoop() {
        if (app.Terminated())
            form->DoDestroy();
    }
};

TEST_F(GoingAwayTest, ClosingDuringARefreshSavesAtOnceAndTheRefreshFinishes) {
    StartOnE();
    form->chkUnmountDisks.SetChecked(true);
    os.files.clear();
    os.AddDrive(L'F');
    bool closed = false;
    duringMessages = [&] {
        if (form->FRefreshInProgress && !closed) {
            closed = true;
            form->Close();
        }
    };
    form->btnRefreshDrives.Click();
    ASSERT_TRUE(closed);
    EXPECT_TRUE(app.Terminated());
    EXPECT_FALSE(form->Destroyed()) << "the window stays until the refresh is back";
    EXPECT_FALSE(form->FRefreshInProgress);
    EXPECT_EQ(Captions().size(), 2u) << "the refresh finished";
    ASSERT_TRUE(os.FileBytes(settingsPath).has_value());
    EXPECT_NE(os.FileBytes(settingsPath)->find("UnmountDisks=1"), std::string::npos);
    EndLoop();
    EXPECT_TRUE(form->Destroyed());
    EXPECT_TRUE(os.notifyIcons.empty()) << "the icon went with the window";
}

TEST_F(GoingAwayTest, TheSessionEndingDuringARefreshSavesTheOptions) {
    StartOnE();
    os.files.clear();
    bool mayEnd = false;
    duringMessages = [&] {
        if (!form->FRefreshInProgress || mayEnd)
            return;
        mayEnd = form->CloseQuery();
        form->EndSession();
    };
    form->btnRefreshDrives.Click();
    EXPECT_TRUE(mayEnd) << "a refresh does not hold the session up";
    EXPECT_TRUE(os.FileBytes(settingsPath).has_value());
    EXPECT_FALSE(form->FRefreshInProgress);
}

TEST_F(GoingAwayTest, ClosingWhileTheSafeEjectsMessageIsOpenWaitsForItsEnd) {
    StartOnE();
    os.drives[L'E'].lockRefusals = SimDrive::kForever;
    os.files.clear();
    bool savedWhileOpen = false;
    app.messageDlgHook = [&](const MessageDlgRequest&) {
        form->Close();
        savedWhileOpen = os.FileBytes(settingsPath).has_value();
        return TModalResult::Ok;
    };
    form->btnEjectSafe.Click();
    EXPECT_FALSE(savedWhileOpen) << "the eject was still running";
    EXPECT_TRUE(app.Terminated()) << "closed once the eject was done";
    EXPECT_TRUE(os.FileBytes(settingsPath).has_value());
    EXPECT_FALSE(form->FUiBlockingOperationRunning);
    EndLoop();
    EXPECT_TRUE(form->Destroyed());
}

TEST_F(GoingAwayTest, ClosingWhileTheDrivesMenuIsOpenStartsNothing) {
    StartOnE();
    app.popupMenuHook = [&](const PopupMenuRequest&) {
        form->Close(); // closed from the taskbar while the menu is open
        return 0;      // and the menu still answers with its item
    };
    const int lookupsBefore = os.CountCalls("QueryDosDeviceW");
    form->ListView1.ContextPopup({10, 10});
    EXPECT_TRUE(app.Terminated());
    EXPECT_FALSE(form->FUiBlockingOperationRunning);
    EXPECT_EQ(os.CountCalls("QueryDosDeviceW"), lookupsBefore) << "no search for users started";
    EXPECT_EQ(app.Dialogs().size(), 0u);
    EndLoop();
    EXPECT_TRUE(form->Destroyed());
}

TEST_F(GoingAwayTest, TheSessionEndingDuringTheDriveUsersQuestionSavesAndFinishes) {
    os.AddDrive(L'E');
    os.AddRunningProcess(200, L"C:\\Tools\\tool.exe");
    os.Hold(200, "file", FakeOs::NtPathOf(L"E:\\Docs\\a.txt"));
    Start();
    os.files.clear();
    bool mayEnd = true;
    app.messageDlgHook = [&](const MessageDlgRequest&) {
        mayEnd = form->CloseQuery();
        form->EndSession();
        return TModalResult::No;
    };
    app.popupMenuHook = [](const PopupMenuRequest&) { return 0; };
    form->ListView1.ContextPopup({10, 10});
    ASSERT_FALSE(app.Dialogs().empty());
    EXPECT_FALSE(mayEnd) << "the session is asked to wait while the offer runs";
    EXPECT_TRUE(os.FileBytes(settingsPath).has_value()) << "the options were saved";
    EXPECT_FALSE(form->FUiBlockingOperationRunning) << "and the offer's clean-up ran";
}

} // namespace
