// The window keeps answering while its operations wait: for every kind of wait an eject or a
// search for a drive's users makes (a tool, the elevated mountvol, Windows Search, the lock's
// retries, the removal checks, the Explorer restart's pause, a handle that does not answer, a
// program that takes its time to close), the window's messages are processed at least every
// 100 ms of the machine's clock from the click to the end. Meanwhile the system's question
// before the session ends is answered "not yet", and a close request or a refresh tick changes
// nothing until the operation is done.
#include "MainFormFixture.h"
#include "core/SystemBlockersHelper.h"
#include "host/FallbackCommandLines.h"
#include "host/NamedCase.h"

#include <algorithm>

namespace {

using namespace fallback_commands;

enum class Command { ForceEject, SafeEject, ShowUsers };

struct RunWaitCase {
    const char* name;
    Command command;
    // What makes the wait long on a machine where nothing removes E:.
    std::function<void(FakeOs&)> slowDown;
    DWORD atLeastMs; // the operation lasts this long at least: the wait did happen
    // How long one read of a tool's output takes the machine: reading is not waiting, so the
    // messages may come due in the middle of one and are processed right after it.
    DWORD pipeReadMs = 0;
};
YK_PRINT_CASE_BY_NAME(RunWaitCase)

// A program with a window and a file open on E:, which ends `closeTakesMs` after it is asked.
void SlowHolder(FakeOs& os, DWORD closeTakesMs) {
    FakeOs::SimRunning& editor = os.AddRunningProcess(200, L"C:\\Editor\\editor.exe");
    editor.windows = {{true, false}};
    editor.closeTakesMs = closeTakesMs;
    os.Hold(200, "file", FakeOs::NtPathOf(L"E:\\report.txt"));
}

class MainFormWaitsTest : public MainFormTest, public ::testing::WithParamInterface<RunWaitCase> {
  protected:
    void SetUp() override {
        MainFormTest::SetUp();
        // Every processing of the messages while the operation runs, whoever asks for it.
        const std::function<void()> fixtureHook = app.processMessagesHook;
        app.processMessagesHook = [this, fixtureHook] {
            if (form && form->FUiBlockingOperationRunning)
                processedAt.push_back(os.tick);
            fixtureHook();
        };
        // Yes to every question: the force eject's confirmations and the offer to close.
        app.messageDlgHook = [](const MessageDlgRequest& request) {
            return request.buttons == TMsgDlgButtons::YesNo ? TModalResult::Yes : TModalResult::Ok;
        };
        app.popupMenuHook = [](const PopupMenuRequest&) { return 0; };
        // E: stays whatever is done to it.
        const SimUsbStick stick = AddStuckStick(os);
        for (DEVINST node : {stick.volume, stick.disk, stick.usb}) {
            os.devNodes[node].vetoType = PNP_VetoOutstandingOpen;
            os.devNodes[node].vetoName = L"\\Device\\HarddiskVolume5";
        }
        AddFailingFallbackTools(os);
    }

    void RunCommand(Command command) {
        switch (command) {
        case Command::ForceEject:
            form->btnForceEject.Click();
            break;
        case Command::SafeEject:
            form->btnEjectSafe.Click();
            break;
        case Command::ShowUsers:
            form->ListView1.ContextPopup({40, 50});
            break;
        }
    }

    void SlowDown(const RunWaitCase& c) {
        c.slowDown(os);
        os.pipeReadTakesMs = c.pipeReadMs;
    }

    DWORD LongestGap(DWORD start, DWORD end) const {
        DWORD longest = 0;
        DWORD previous = start;
        for (DWORD at : processedAt) {
            longest = std::max(longest, at - previous);
            previous = at;
        }
        return std::max(longest, end - previous);
    }

    std::vector<DWORD> processedAt;
};

TEST_P(MainFormWaitsTest, TheWindowProcessesItsMessagesEveryHundredMsThroughout) {
    const RunWaitCase& c = GetParam();
    SlowDown(c);
    Start();
    ASSERT_EQ(form->GetSelectedDrive(), L"E:");
    processedAt.clear();
    const DWORD start = os.tick;
    RunCommand(c.command);
    const DWORD end = os.tick;
    os.FinishHungThreads();
    EXPECT_GE(end - start, c.atLeastMs) << "the wait under test did not happen";
    EXPECT_LE(LongestGap(start, end), WindowWaitsOs::kSliceMs + c.pipeReadMs);
    EXPECT_GT(waitMessageTicks.size(), static_cast<std::size_t>(c.atLeastMs / 1000))
        << "the waits themselves process the messages";
    EXPECT_FALSE(form->IsBusy());
}

TEST_P(MainFormWaitsTest, DuringEachWaitTheSessionEndIsRefusedAndCloseAndTicksWaitTheirTurn) {
    const RunWaitCase& c = GetParam();
    SlowDown(c);
    Start();
    int answered = 0;
    int refused = 0;
    int withReason = 0;
    bool closedEarly = false;
    int refreshedDuringWaits = 0;
    duringWaits = [&] {
        ++answered;
        if (!form->CloseQuery())
            ++refused;
        const auto reason = os.shutdownBlockReasons.find(form->Handle());
        if (reason != os.shutdownBlockReasons.end() && reason->second.starts_with(L"Ejecting E:"))
            ++withReason;
        const int drivesAsked = os.CountCalls("GetLogicalDrives");
        form->Timer1Timer(nullptr);
        form->btnRefreshDrives.Click();
        refreshedDuringWaits += os.CountCalls("GetLogicalDrives") - drivesAsked;
        form->Close();
        closedEarly = closedEarly || form->Destroyed();
    };
    RunCommand(c.command);
    os.FinishHungThreads();
    ASSERT_GT(answered, 0);
    EXPECT_EQ(refused, answered) << "the session is asked to wait during every wait";
    // An eject tells Windows why (the offer to close a drive's programs only says "not yet").
    if (c.command != Command::ShowUsers) {
        EXPECT_EQ(withReason, answered) << "the reason Windows shows, during every wait";
    }
    EXPECT_TRUE(os.shutdownBlockReasons.empty()) << "no reason outlives the operation";
    EXPECT_EQ(refreshedDuringWaits, 0) << "no refresh in the middle of the operation";
    EXPECT_FALSE(closedEarly) << "the window stays until the operation has put things back";
    EXPECT_TRUE(form->Destroyed()) << "and closes once it is done";
    EXPECT_EQ(os.ServiceState(L"WSearch"), SERVICE_RUNNING);
}

INSTANTIATE_TEST_SUITE_P(
    Waits, MainFormWaitsTest,
    ::testing::Values(
        // Eleven removal checks of 2 s, the Explorer restart's pause of 1 s.
        RunWaitCase{"force eject removal checks and pauses", Command::ForceEject, [](FakeOs&) {},
                    11 * 2000 + 1000},
        RunWaitCase{"hidden tool taking fifteen seconds", Command::ForceEject,
                    [](FakeOs& os) { os.programs[kFsutil].runsMs = 15000; }, 22000 + 15000},
        RunWaitCase{"hidden tool whose child writes on without pause after it ended",
                    Command::ForceEject,
                    [](FakeOs& os) {
                        os.programs[kFsutil].childHoldsPipeMs = INFINITE;
                        os.programs[kFsutil].childWritesForever = std::string(4096, 'x');
                    },
                    22000 + kCommandTimeoutMs, 50},
        RunWaitCase{"elevated mountvol taking fifteen seconds", Command::ForceEject,
                    [](FakeOs& os) { os.programs[kMountvol].runsMs = 15000; }, 22000 + 15000},
        RunWaitCase{"Windows Search slow to stop and to start", Command::ForceEject,
                    [](FakeOs& os) {
                        os.services[L"WSearch"].stopTakesMs = 8000;
                        os.services[L"WSearch"].startTakesMs = 6000;
                    },
                    22000 + 8000 + 6000},
        RunWaitCase{"drive users search with a handle that does not answer", Command::ForceEject,
                    [](FakeOs& os) {
                        os.AddRunningProcess(300, L"C:\\Stuck\\stuck.exe");
                        os.Hold(300, "file", FakeOs::NtPathOf(L"E:\\stuck.dat"), true);
                    },
                    22000 + kHandleNameTimeoutMs},
        RunWaitCase{"safe eject lock retries", Command::SafeEject, [](FakeOs&) {}, 2000},
        RunWaitCase{"closing a program that takes its time to end", Command::ShowUsers,
                    [](FakeOs& os) { SlowHolder(os, 2500); }, 2500}),
    named_case::Name{});

} // namespace
