// A failed Quick Safe Eject names the programs that hold the drive and offers to close them and
// try once more; when none are found the message stays as it always was.
#include "MainFormFixture.h"

#include <algorithm>
#include <deque>

namespace {

const std::wstring kLockError = L"FSCTL_LOCK_VOLUME failed (code 5: Access is denied)";
const std::wstring kPlainMessage = L"Quick safe eject failed.\r\n\r\n" + kLockError +
                                   L"\r\n\r\nA file, folder, or process may still be using the "
                                   L"drive.";

class SafeEjectUsersTest : public MainFormTest {
  protected:
    void SetUp() override {
        MainFormTest::SetUp();
        // Held by something: every lock of E: is refused (five attempts per eject).
        os.AddDrive(L'E').lockRefusals = SimDrive::kForever;
        os.AddDrive(L'F');
        app.messageDlgHook = [this](const MessageDlgRequest& request) {
            if (request.buttons == TMsgDlgButtons::Ok || answers.empty())
                return request.buttons == TMsgDlgButtons::Ok ? TModalResult::Ok
                                                             : TModalResult::None;
            const TModalResult answer = answers.front();
            answers.pop_front();
            return answer;
        };
    }

    // A program with a visible window and a file open on the drive.
    FakeOs::SimRunning& Holder(DWORD id, const wchar_t* image, const std::wstring& file) {
        FakeOs::SimRunning& p = os.AddRunningProcess(id, image);
        p.windows = {{true, false}};
        os.Hold(id, "file", FakeOs::NtPathOf(file));
        return p;
    }

    void EjectE() {
        Start();
        ASSERT_EQ(form->GetSelectedDrive(), L"E:");
        logBefore = LogMessages().size();
        form->btnEjectSafe.Click();
    }

    std::vector<std::wstring> RunLog() const {
        const auto all = LogMessages();
        return {all.begin() + static_cast<std::ptrdiff_t>(logBefore), all.end()};
    }

    int Starts() const {
        const auto log = RunLog();
        return static_cast<int>(
            std::count(log.begin(), log.end(), L"Starting safe eject for E:\\"));
    }

    std::deque<TModalResult> answers;
    std::size_t logBefore = 0;
};

TEST_F(SafeEjectUsersTest, AProgramOnAnotherDriveLeavesTheMessageAsItWas) {
    Holder(100, L"C:\\Tools\\tool.exe", L"F:\\elsewhere.txt");
    EjectE();
    ASSERT_EQ(app.Dialogs().size(), 1u);
    EXPECT_EQ(app.Dialogs()[0].text, kPlainMessage);
    EXPECT_EQ(app.Dialogs()[0].buttons, TMsgDlgButtons::Ok);
    EXPECT_EQ(RunLog().back(), L"Safe eject failed: " + kLockError);
}

TEST_F(SafeEjectUsersTest, FoundProgramsAreLoggedListedAndNoLeavesThemAlone) {
    FakeOs::SimRunning& tool = Holder(100, L"C:\\Tools\\tool.exe", L"E:\\report.docx");
    answers = {TModalResult::No};
    EjectE();
    const auto log = RunLog();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2], L"Safe eject failed: " + kLockError);
    EXPECT_EQ(log.back(), L"In use by: tool.exe (PID 100): E:\\report.docx");
    ASSERT_EQ(app.Dialogs().size(), 1u);
    EXPECT_EQ(app.Dialogs()[0].text,
              kPlainMessage +
                  L"\r\n\r\nThese programs are using the drive:\r\ntool.exe (PID 100)\r\n\r\n"
                  L"Close these programs and try the safe eject again?");
    EXPECT_EQ(app.Dialogs()[0].type, TMsgDlgType::Error);
    EXPECT_EQ(app.Dialogs()[0].buttons, TMsgDlgButtons::YesNo);
    EXPECT_EQ(form->StatusBar1.SimpleText(), L"Selected drive: E:");
    EXPECT_TRUE(tool.postedMessages.empty());
    EXPECT_EQ(Starts(), 1);
    EXPECT_FALSE(form->IsBusy());
}

TEST_F(SafeEjectUsersTest, YesClosesThemAndTriesOnceMore) {
    os.drives[L'E'].lockRefusals = 5; // the holder lets go once it is closed
    FakeOs::SimRunning& tool = Holder(100, L"C:\\Tools\\tool.exe", L"E:\\report.docx");
    os.drives[L'E'].ejectRemovesLetter = true;
    answers = {TModalResult::Yes};
    EjectE();
    EXPECT_FALSE(tool.running);
    EXPECT_EQ(Starts(), 2);
    const auto log = RunLog();
    EXPECT_NE(std::find(log.begin(), log.end(), L"Closed: tool.exe (PID 100)"), log.end());
    EXPECT_NE(std::find(log.begin(), log.end(), L"Safe eject completed successfully."), log.end());
    EXPECT_EQ(app.Dialogs().size(), 1u) << "only the question";
    EXPECT_FALSE(form->IsBusy());
}

TEST_F(SafeEjectUsersTest, ASecondFailureShowsThePlainMessage) {
    Holder(100, L"C:\\Tools\\tool.exe", L"E:\\report.docx");
    answers = {TModalResult::Yes};
    EjectE();
    EXPECT_EQ(Starts(), 2);
    ASSERT_EQ(app.Dialogs().size(), 2u);
    EXPECT_EQ(app.Dialogs()[1].text, kPlainMessage);
    EXPECT_EQ(app.Dialogs()[1].buttons, TMsgDlgButtons::Ok);
}

TEST_F(SafeEjectUsersTest, ProgramsThatStayAndAreNotEndedMeanNoSecondTry) {
    FakeOs::SimRunning& tool = Holder(100, L"C:\\Tools\\tool.exe", L"E:\\report.docx");
    tool.onClose = FakeOs::SimCloseReply::AsksToSave;
    answers = {TModalResult::Yes, TModalResult::No};
    EjectE();
    EXPECT_TRUE(tool.running);
    EXPECT_FALSE(tool.terminated);
    EXPECT_EQ(Starts(), 1);
    ASSERT_EQ(app.Dialogs().size(), 2u);
    EXPECT_EQ(app.Dialogs()[1].buttons, TMsgDlgButtons::YesNo) << "the offer to end them";
}

// The most common holder of all: closing it means closing its folder windows on the drive,
// never the desktop and the taskbar, and never ending the user's shell.
TEST_F(SafeEjectUsersTest,
       FileExplorerGetsItsFolderWindowsOnTheDriveClosedAndTheEjectIsTriedAgain) {
    FakeOs::SimRunning& shell = Holder(100, L"C:\\Windows\\explorer.exe", L"E:\\Photos");
    shell.windows = {{true, false}, {true, false}}; // the desktop and the taskbar
    os.shellWindows = {{L"E:\\Photos", L"", {}}, {L"C:\\Users\\sim", L"", {}}};
    answers = {TModalResult::Yes};
    EjectE();
    EXPECT_EQ(app.Dialogs()[0].text.rfind(kPlainMessage + L"\r\n\r\nThese programs are using the "
                                                          L"drive:\r\nFile Explorer (explorer.exe, "
                                                          L"PID 100) (File Explorer: only its "
                                                          L"folder windows on the drive are "
                                                          L"closed)",
                                          0),
              0u);
    EXPECT_EQ(os.quitOrder, std::vector<int>{0}) << "only the window on E:";
    EXPECT_TRUE(shell.postedMessages.empty());
    EXPECT_FALSE(shell.terminated);
    EXPECT_EQ(Starts(), 2) << "tried again once the folder windows were closed";
    const auto log = RunLog();
    EXPECT_NE(std::find(log.begin(), log.end(),
                        L"Left running: File Explorer (explorer.exe, PID 100) (its folder windows "
                        L"on E: were closed; File Explorer itself may keep a handle on the drive "
                        L"until it lets go)"),
              log.end());
}

TEST_F(SafeEjectUsersTest, PartsOfWindowsAreListedWithoutAQuestion) {
    FakeOs::SimRunning& csrss = Holder(604, L"C:\\Windows\\System32\\csrss.exe", L"E:\\held");
    EjectE();
    ASSERT_EQ(app.Dialogs().size(), 1u);
    EXPECT_EQ(app.Dialogs()[0].text.rfind(kPlainMessage + L"\r\n\r\nThese programs are using the "
                                                           L"drive:\r\ncsrss.exe (PID 604)",
                                          0),
              0u);
    EXPECT_EQ(app.Dialogs()[0].buttons, TMsgDlgButtons::Ok);
    EXPECT_TRUE(csrss.postedMessages.empty());
}

} // namespace
