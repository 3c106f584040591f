// "Quick Force Eject" through the main window: the eleven steps, their log, progress, balloons
// and dialogs, the gates, the confirmations, the endings and the clean-up after each.
#include "MainFormFixture.h"
#include "core/SystemBlockersHelper.h"
#include "host/NamedCase.h"

#include <algorithm>

namespace {

const std::wstring kInterpreter = L"C:\\Windows\\system32\\cmd.exe";
std::wstring Cmd(const std::wstring& arguments) {
    return L"\"" + kInterpreter + L"\" " + arguments;
}
const std::wstring kManageBde = Cmd(L"/C manage-bde -status E:");
const std::wstring kFsutil = Cmd(L"/C fsutil volume dismount E:\\");
const std::wstring kTaskkill = Cmd(L"/C taskkill /F /IM explorer.exe");
const std::wstring kExplorer = L"C:\\Windows\\explorer.exe";
const std::wstring kMountvol = kInterpreter + L" /C mountvol E: /p";
const std::wstring kDiskpart = Cmd(L"/C \"(echo select volume E&echo offline volume)|diskpart\"");

// Makes the letter go while the named program runs; the program then succeeds.
void RemovedBy(FakeOs& os, const std::wstring& program) {
    os.programs[program].exitCode = 0;
    os.programs[program].onExit = [](FakeOs& machine) { machine.RemoveDrive(L'E'); };
}

// The node lets itself be ejected again.
void AcceptEject(FakeOs& os, DEVINST node) {
    os.devNodes[node].ejectResult = CR_SUCCESS;
    os.devNodes[node].vetoType = 0;
    os.devNodes[node].vetoName.clear();
}

std::wstring Field(const WCHAR* text) {
    return std::wstring(text);
}

// The start lines of the steps, to find out which steps ran.
const std::vector<std::wstring> kStepStartLines = {
    L"Force-eject step: flushing the file system buffers...",
    L"Force-eject step: closing Explorer windows for the selected drive...",
    L"Force-eject step: checking and stopping Windows Search if needed...",
    L"Force-eject step: trying fsutil volume dismount...",
    L"Force-eject step: starting primary flush, lock, dismount and eject sequence...",
    L"Force-eject step: trying CM_Request_Device_Eject fallback...",
    L"Force-eject step: restarting Explorer...",
    L"Force-eject step: launching visible mountvol fallback...",
    L"Force-eject step: trying diskpart offline volume as the last volume-level fallback...",
};

class ForceEjectTest : public MainFormTest {
  protected:
    // E: is a USB stick on disk 1 that every step fails to remove: its volume cannot be flushed,
    // each tool ends with an error and Plug and Play is refused. Windows Search runs.
    void MachineWhereEverythingFails() {
        stick = os.AddUsbStick(L'E', 1);
        os.drives[L'E'].flushError = ERROR_ACCESS_DENIED;
        for (DEVINST node : {stick.volume, stick.disk, stick.usb}) {
            os.devNodes[node].ejectResult = CR_REMOVE_VETOED;
            os.devNodes[node].vetoType = PNP_VetoOutstandingOpen;
            os.devNodes[node].vetoName = L"\\Device\\HarddiskVolume5";
        }
        os.AddService(L"WSearch", SERVICE_RUNNING);
        os.AddProgram(kManageBde, 0).output = {{false, "Conversion Status: Fully Decrypted\r\n"}};
        os.AddProgram(kFsutil, 1).output = {{false, "Error: Access is denied.\r\n"}};
        os.AddProgram(kTaskkill, 0);
        os.AddProgram(kExplorer, 0);
        os.AddProgram(kMountvol, 1);
        os.AddProgram(kDiskpart, 1).output = {{false, "Virtual Disk Service error.\r\n"}};
    }

    void StartAndSelectE() {
        Start();
        ASSERT_EQ(form->GetSelectedDrive(), L"E:");
        logBefore = LogMessages().size();
        balloonsBefore = os.notifyIconCalls.size();
    }

    void Press() { form->btnForceEject.Click(); }

    std::vector<std::wstring> RunLog() const {
        const auto all = LogMessages();
        return {all.begin() + static_cast<std::ptrdiff_t>(logBefore), all.end()};
    }

    std::vector<std::wstring> StepsRun() const {
        std::vector<std::wstring> ran;
        for (const std::wstring& line : RunLog()) {
            if (std::find(kStepStartLines.begin(), kStepStartLines.end(), line) !=
                kStepStartLines.end())
                ran.push_back(line);
        }
        return ran;
    }

    bool Logged(const std::wstring& line) const {
        const auto log = RunLog();
        return std::find(log.begin(), log.end(), line) != log.end();
    }

    std::vector<std::wstring> Balloons() const {
        std::vector<std::wstring> balloons;
        for (std::size_t i = balloonsBefore; i < os.notifyIconCalls.size(); ++i) {
            const auto& call = os.notifyIconCalls[i];
            if (call.message == NIM_MODIFY)
                balloons.push_back(Field(call.data.szInfoTitle) + L"|" + Field(call.data.szInfo) +
                                   (call.data.dwInfoFlags == NIIF_INFO ? L"|info" : L"|error"));
        }
        return balloons;
    }

    // The window after the clean-up: idle, refreshed, the timer running again.
    void ExpectIdleAndRefreshed() {
        EXPECT_FALSE(form->FUiBlockingOperationRunning);
        EXPECT_FALSE(form->IsBusy());
        EXPECT_EQ(form->FForceEjectRun, nullptr);
        EXPECT_TRUE(form->Timer1.Enabled());
        EXPECT_TRUE(form->ListView1.Enabled());
        EXPECT_TRUE(form->chkUnmountDisks.Enabled());
        const auto log = RunLog();
        ASSERT_FALSE(log.empty());
        EXPECT_TRUE(log.back() == L"Drives found: E:" ||
                    log.back() == L"No ready removable or USB-backed drive was found.")
            << "the run ends with a refresh";
        EXPECT_EQ(snapshots.back().second, form->FDrives.empty() ? L"No drives found"
                                                                 : L"Drive list refreshed");
        EXPECT_EQ(os.ServiceState(L"WSearch"), SERVICE_RUNNING) << "the indexer runs again";
    }

    SimUsbStick stick;
    std::size_t logBefore = 0;
    std::size_t balloonsBefore = 0;
};

const std::wstring kFlushError = L"FlushFileBuffers failed (code 5: Access is denied)";
const std::wstring kDiskpartError =
    L"The command failed with exit code 1. Output: Virtual Disk Service error.";

TEST_F(ForceEjectTest, EveryStepFailsAndTheLetterStays) {
    MachineWhereEverythingFails();
    StartAndSelectE();
    bool idleWhileDialogOpen = true;
    app.messageDlgHook = [&](const MessageDlgRequest&) {
        // The clean-up runs after the user has closed the final message.
        idleWhileDialogOpen = !form->FUiBlockingOperationRunning;
        EXPECT_EQ(form->StatusBar1.SimpleText(), L"Force eject failed");
        return TModalResult::Ok;
    };
    Press();

    const std::wstring still = L" system check still sees the drive letter after waiting up to 2 "
                               L"seconds.";
    EXPECT_EQ(RunLog(),
              (std::vector<std::wstring>{
                  L"Starting force eject workflow for E:\\",
                  L"Force-eject step: flushing the file system buffers...",
                  L"Flush buffers step failed or was skipped: " + kFlushError,
                  L"Flush step" + still,
                  L"Force-eject step: closing Explorer windows for the selected drive...",
                  L"Explorer close step" + still,
                  L"BitLocker check completed. No active BitLocker operation was detected.",
                  L"BitLocker check step" + still,
                  L"Force-eject step: checking and stopping Windows Search if needed...",
                  L"Windows Search stop request completed or the service was already stopped.",
                  L"Windows Search step" + still,
                  L"Dirty-bit check passed.",
                  L"Dirty-bit check step" + still,
                  L"Force-eject step: trying fsutil volume dismount...",
                  L"fsutil dismount failed: The command failed with exit code 1. Output: Error: "
                  L"Access is denied.",
                  L"fsutil dismount step" + still,
                  L"Force-eject step: starting primary flush, lock, dismount and eject sequence...",
                  L"Opening the volume handle...",
                  L"Flushing file buffers...",
                  L"Primary API eject path failed: " + kFlushError,
                  L"Primary API eject step" + still,
                  L"The drive is still present after the initial automatic force-eject steps. "
                  L"Continuing with user-confirmed fallbacks...",
                  L"Force-eject step: trying CM_Request_Device_Eject fallback...",
                  L"PnP eject fallback failed: CM_Request_Device_Eject failed for Volume "
                  L"(CONFIGRET 23, veto: Outstanding open handle: \\Device\\HarddiskVolume5).",
                  L"PnP eject step" + still,
                  L"Force-eject step: restarting Explorer...",
                  L"Explorer restart completed successfully.",
                  L"Explorer restart step" + still,
                  L"Force-eject step: launching visible mountvol fallback...",
                  L"mountvol fallback failed: mountvol exited with code 1.",
                  L"mountvol fallback step" + still,
                  L"Force-eject step: trying diskpart offline volume as the last volume-level "
                  L"fallback...",
                  L"diskpart offline volume failed: " + kDiskpartError,
                  L"diskpart offline step" + still,
                  L"Windows Search restore check completed.",
                  L"Drives found: E:",
              }));
    EXPECT_EQ(snapshots, (std::vector<Snapshot>{
                             {5, L"Preparing force eject..."},
                             {8, L"Flushing file system buffers..."},
                             {12, L"Closing Explorer windows..."},
                             {28, L"Checking Windows Search..."},
                             {40, L"Trying fsutil dismount..."},
                             {10, L"Opening the volume handle..."},
                             {18, L"Flushing file buffers..."},
                             {72, L"Trying PnP eject fallback..."},
                             {88, L"Restarting Explorer..."},
                             {97, L"Launching mountvol fallback..."},
                             {98, L"Trying diskpart offline..."},
                             {0, L"Force eject failed"},
                             {5, L"Scanning removable drives..."},
                             {100, L"Drive list refreshed"},
                         }));
    EXPECT_EQ(Balloons(), std::vector<std::wstring>{
                              L"Force eject failed|E: is still present after all force-eject "
                              L"steps.|error"});
    ASSERT_EQ(app.Dialogs().size(), 1u);
    EXPECT_EQ(app.Dialogs()[0].text, L"Force eject failed.\r\n\r\nPrimary error: " + kFlushError +
                                         L"\r\n\r\nLatest fallback error: " + kDiskpartError +
                                         L"\r\n\r\nThe drive is still present after all "
                                         L"available force-eject steps.");
    EXPECT_EQ(app.Dialogs()[0].type, TMsgDlgType::Error);
    EXPECT_EQ(app.Dialogs()[0].buttons, TMsgDlgButtons::Ok);
    EXPECT_FALSE(idleWhileDialogOpen);
    // Eleven removal checks of 2 s each, nothing else waited on the clock but the tools.
    EXPECT_EQ(std::count(os.sleeps.begin(), os.sleeps.end(), 100u), 11 * 20);
    ExpectIdleAndRefreshed();
    EXPECT_EQ(form->GetSelectedDrive(), L"E:");
}

TEST_F(ForceEjectTest, ALetterThatStaysAfterASuccessfulDiskpartLeavesTheLatestErrorEmpty) {
    MachineWhereEverythingFails();
    os.programs[kDiskpart].exitCode = 0;
    StartAndSelectE();
    Press();
    EXPECT_TRUE(Logged(L"diskpart offline volume completed successfully."));
    ASSERT_EQ(app.Dialogs().size(), 1u);
    EXPECT_NE(app.Dialogs()[0].text.find(L"\r\n\r\nLatest fallback error: \r\n\r\nThe drive is "
                                         L"still present"),
              std::wstring::npos);
}

TEST_F(ForceEjectTest, WithoutASelectionNothingHappens) {
    MachineWhereEverythingFails();
    StartAndSelectE();
    form->ListView1.SetSelected(nullptr);
    const auto callsBefore = os.calls.size();
    form->btnForceEjectClick(&form->btnForceEject);
    EXPECT_TRUE(RunLog().empty());
    EXPECT_EQ(os.calls.size(), callsBefore);
    EXPECT_TRUE(snapshots.empty());
    EXPECT_FALSE(form->IsBusy());
}

TEST_F(ForceEjectTest, ClicksTicksAndOptionChangesDuringARunAreIgnored) {
    MachineWhereEverythingFails();
    StartAndSelectE();
    duringMessages = [&] {
        if (!form->FUiBlockingOperationRunning)
            return;
        EXPECT_FALSE(form->btnForceEject.Enabled());
        EXPECT_FALSE(form->Timer1.Enabled());
        form->btnForceEject.Click();
        form->btnEjectSafe.Click();
        form->btnRefreshDrives.Click();
        form->Timer1.Tick();
        form->chkConfirmForceActions.Click();
    };
    Press();
    const auto log = RunLog();
    EXPECT_EQ(std::count(log.begin(), log.end(), L"Starting force eject workflow for E:\\"), 1);
    EXPECT_EQ(std::count(log.begin(), log.end(), L"Drives found: E:"), 1);
    EXPECT_FALSE(form->chkConfirmForceActions.Checked());
    EXPECT_EQ(app.Dialogs().size(), 1u) << "only the final message";
}

// ---- a letter that goes during a step ends the run there

struct RemovedCase {
    const char* name;
    std::function<void(FakeOs&, const SimUsbStick&)> arrange;
    std::size_t stepsRun; // start lines logged (the gates have none)
    const wchar_t* label;
};
YK_PRINT_CASE_BY_NAME(RemovedCase)

void RemoveOnCall(FakeOs& os, const std::string& function, const std::wstring& argument = {}) {
    os.onCall = [&os, function, argument](const SimCall& call) {
        if (call.function == function && (argument.empty() || call.argument == argument) &&
            os.drives.count(L'E') != 0)
            os.RemoveDrive(L'E');
    };
}

class ForceEjectRemovedTest : public ForceEjectTest,
                              public ::testing::WithParamInterface<RemovedCase> {};

TEST_P(ForceEjectRemovedTest, EndsWithTheRemovalAndRunsNoLaterStep) {
    MachineWhereEverythingFails();
    StartAndSelectE();
    GetParam().arrange(os, stick);
    Press();

    const std::wstring label = GetParam().label;
    const auto steps = StepsRun();
    EXPECT_EQ(steps, std::vector<std::wstring>(kStepStartLines.begin(),
                                               kStepStartLines.begin() +
                                                   static_cast<std::ptrdiff_t>(
                                                       GetParam().stepsRun)));
    const auto log = RunLog();
    const auto done =
        std::find(log.begin(), log.end(), label + L" removed the selected volume.");
    ASSERT_NE(done, log.end());
    EXPECT_EQ(*(done - 1),
              label + L" confirmed by system check that the drive letter is no longer present.");
    // After the removal only the clean-up: the restore check when Search was stopped, the refresh.
    std::vector<std::wstring> after(done + 1, log.end());
    if (!after.empty() && after.front() == L"Windows Search restore check completed.")
        after.erase(after.begin());
    EXPECT_EQ(after, std::vector<std::wstring>{L"No ready removable or USB-backed drive was found."});
    EXPECT_EQ(Balloons(),
              std::vector<std::wstring>{L"Force eject succeeded|E: was ejected successfully.|info"});
    EXPECT_NE(std::find(snapshots.begin(), snapshots.end(),
                        Snapshot{100, L"Force eject completed"}),
              snapshots.end());
    EXPECT_TRUE(app.Dialogs().empty());
    ExpectIdleAndRefreshed();
    EXPECT_EQ(form->ListView1.Count(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, ForceEjectRemovedTest,
    ::testing::Values(
        RemovedCase{"gone before the run",
                    [](FakeOs& os, const SimUsbStick&) { os.RemoveDrive(L'E'); },
                    1, L"Flush step"},
        RemovedCase{"explorer windows",
                    [](FakeOs& os, const SimUsbStick&) {
                        RemoveOnCall(os, "CoUninitialize");
                    },
                    2, L"Explorer close step"},
        RemovedCase{"bitlocker check",
                    [](FakeOs& os, const SimUsbStick&) { RemovedBy(os, kManageBde); },
                    2, L"BitLocker check step"},
        RemovedCase{"windows search",
                    [](FakeOs& os, const SimUsbStick&) {
                        RemoveOnCall(os, "ControlService");
                    },
                    3, L"Windows Search step"},
        RemovedCase{"dirty bit check",
                    [](FakeOs& os, const SimUsbStick&) {
                        // The dirty-bit query is the only one that asks for the volume's flags.
                        os.onCall = [&os](const SimCall& call) {
                            if (call.function == "DeviceIoControl" && os.drives.count(L'E') != 0 &&
                                os.CountCalls("ControlService") > 0)
                                os.RemoveDrive(L'E');
                        };
                    },
                    3, L"Dirty-bit check step"},
        RemovedCase{"fsutil",
                    [](FakeOs& os, const SimUsbStick&) { RemovedBy(os, kFsutil); },
                    4, L"fsutil dismount step"},
        RemovedCase{"primary api eject",
                    [](FakeOs& os, const SimUsbStick&) {
                        os.drives[L'E'].flushError = 0;
                        os.drives[L'E'].ejectRemovesLetter = true;
                        os.AddProgram(kFsutil, 1); // fsutil leaves it mounted
                    },
                    5, L"Primary API eject step"},
        RemovedCase{"pnp eject",
                    [](FakeOs& os, const SimUsbStick& stick) {
                        AcceptEject(os, stick.volume);
                    },
                    6, L"PnP eject step"},
        RemovedCase{"explorer restart",
                    [](FakeOs& os, const SimUsbStick&) { RemovedBy(os, kExplorer); },
                    7, L"Explorer restart step"},
        RemovedCase{"mountvol",
                    [](FakeOs& os, const SimUsbStick&) { RemovedBy(os, kMountvol); },
                    8, L"mountvol fallback step"},
        RemovedCase{"diskpart",
                    [](FakeOs& os, const SimUsbStick&) { RemovedBy(os, kDiskpart); },
                    9, L"diskpart offline step"}),
    named_case::Name());

TEST_F(ForceEjectTest, ALetterGoneBeforeTheRunLogsItsFlushFailureFirst) {
    MachineWhereEverythingFails();
    StartAndSelectE();
    os.RemoveDrive(L'E');
    Press();
    const auto log = RunLog();
    ASSERT_GE(log.size(), 5u);
    EXPECT_EQ(log[2], L"Flush buffers step failed or was skipped: Opening the volume handle failed "
                      L"(code 2: The system cannot find the file specified)");
    EXPECT_EQ(log[3], L"Flush step confirmed by system check that the drive letter is no longer "
                      L"present.");
    EXPECT_EQ(log[4], L"Flush step removed the selected volume.");
    EXPECT_EQ(os.serviceOpens.size(), 0u) << "Windows Search is never touched";
}

TEST_F(ForceEjectTest, ASuccessfulPrimaryEjectWhoseLetterStaysGoesOnToTheFallbacks) {
    MachineWhereEverythingFails();
    os.drives[L'E'].flushError = 0; // the eject succeeds, but the letter stays
    StartAndSelectE();
    Press();
    EXPECT_TRUE(Logged(L"Primary API eject sequence reported success."));
    EXPECT_EQ(StepsRun().size(), 9u);
    ASSERT_EQ(app.Dialogs().size(), 1u);
    EXPECT_NE(app.Dialogs()[0].text.find(L"Primary error: \r\n"), std::wstring::npos);
}

// ---- the parent disk

struct DiskCase {
    const char* name;
    std::function<void(FakeOs&, const SimUsbStick&)> arrange;
    std::vector<std::wstring> tail; // from the removal text on, before the clean-up
    std::vector<Snapshot> progress; // after the fsutil step's
    std::wstring balloon;
    std::wstring dialog; // empty: none
};
YK_PRINT_CASE_BY_NAME(DiskCase)

class ForceEjectDiskTest : public ForceEjectTest, public ::testing::WithParamInterface<DiskCase> {};

const std::wstring kRemoved = L"fsutil dismount step removed the selected volume.";

TEST_P(ForceEjectDiskTest, EjectsTheParentDiskOnceTheVolumeIsGone) {
    MachineWhereEverythingFails();
    RemovedBy(os, kFsutil);
    // The volume's letter goes with fsutil; the disk stays for the final eject.
    os.devNodes[stick.volume].drive = 0;
    if (GetParam().arrange)
        GetParam().arrange(os, stick);
    StartAndSelectE();
    form->chkUnmountDisks.SetChecked(true);
    Press();

    const auto log = RunLog();
    auto from = std::find_if(log.begin(), log.end(), [](const std::wstring& line) {
        return line.rfind(L"Force-eject tail step", 0) == 0 || line.rfind(kRemoved, 0) == 0;
    });
    ASSERT_NE(from, log.end());
    std::vector<std::wstring> tail(from, log.end());
    while (!tail.empty() && (tail.back() == L"Windows Search restore check completed." ||
                             tail.back().rfind(L"Drives found", 0) == 0 ||
                             tail.back().rfind(L"No ready", 0) == 0))
        tail.pop_back();
    EXPECT_EQ(tail, GetParam().tail);
    auto fsutil = std::find(snapshots.begin(), snapshots.end(),
                            Snapshot{40, L"Trying fsutil dismount..."});
    ASSERT_NE(fsutil, snapshots.end());
    std::vector<Snapshot> progress(fsutil + 1, snapshots.end() - 2); // without the refresh's
    EXPECT_EQ(progress, GetParam().progress);
    EXPECT_EQ(Balloons(), std::vector<std::wstring>{GetParam().balloon});
    if (GetParam().dialog.empty()) {
        EXPECT_TRUE(app.Dialogs().empty());
    } else {
        ASSERT_EQ(app.Dialogs().size(), 1u);
        EXPECT_EQ(app.Dialogs()[0].text, GetParam().dialog);
        EXPECT_EQ(app.Dialogs()[0].type, TMsgDlgType::Warning);
        EXPECT_EQ(app.Dialogs()[0].buttons, TMsgDlgButtons::Ok);
    }
    EXPECT_EQ(StepsRun().size(), 4u) << "no step after the removal";
    ExpectIdleAndRefreshed();
}

const std::wstring kVetoed =
    L"CM_Request_Device_Eject failed for Sim Stick USB Device (CONFIGRET 23, veto: Outstanding "
    L"open handle: \\Device\\HarddiskVolume5).";

INSTANTIATE_TEST_SUITE_P(
    Outcomes, ForceEjectDiskTest,
    ::testing::Values(
        DiskCase{"not resolved",
                 [](FakeOs& os, const SimUsbStick&) {
                     os.FailNth("DeviceIoControl", 1, ERROR_INVALID_FUNCTION);
                 },
                 {kRemoved + L" The parent disk had not been resolved at the beginning, so only "
                             L"the volume could be ejected."},
                 {{100, L"Force eject completed"}},
                 L"Force eject succeeded|E: volume was ejected, but the parent disk target could "
                 L"not be resolved in advance.|info",
                 L""},
        DiskCase{"ejected",
                 [](FakeOs& os, const SimUsbStick& stick) {
                     AcceptEject(os, stick.disk);
                 },
                 {L"Force-eject tail step: trying final parent disk/device eject for resolved "
                  L"disk #1...",
                  kRemoved + L" Final parent disk/device eject completed successfully."},
                 {{99, L"Trying final disk/device eject..."}, {100, L"Force eject completed"}},
                 L"Force eject succeeded|E: volume and parent disk/device were ejected "
                 L"successfully.|info",
                 L""},
        DiskCase{"ejected while the letter is back",
                 [](FakeOs& os, const SimUsbStick& stick) {
                     AcceptEject(os, stick.disk);
                     // The eject request makes the system show the letter once more.
                     os.onCall = [&os](const SimCall& call) {
                         if (call.function == "CM_Request_Device_EjectW")
                             os.AddDrive(L'E');
                     };
                 },
                 {L"Force-eject tail step: trying final parent disk/device eject for resolved "
                  L"disk #1...",
                  kRemoved + L" Final parent disk/device eject completed successfully."},
                 {{99, L"Trying final disk/device eject..."}, {100, L"Force eject completed"}},
                 L"Force eject succeeded|E: volume eject succeeded, and a parent disk/device eject "
                 L"request was also sent.|info",
                 L""},
        DiskCase{"refused",
                 nullptr,
                 {L"Force-eject tail step: trying final parent disk/device eject for resolved "
                  L"disk #1...",
                  L"Final parent disk/device eject failed: " + kVetoed},
                 {{99, L"Trying final disk/device eject..."},
                  {100, L"Volume removed, disk eject failed"}},
                 L"Force eject partially failed|E: volume was removed, but the parent "
                 L"disk/device could not be ejected.|error",
                 L"The selected volume was removed, but the final parent disk/device eject "
                 L"failed.\r\n\r\n" +
                     kVetoed}),
    named_case::Name());

TEST_F(ForceEjectTest, TheParentDiskIsResolvedFirstAndLogged) {
    MachineWhereEverythingFails();
    StartAndSelectE();
    form->chkUnmountDisks.SetChecked(true);
    Press();
    const auto log = RunLog();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[1], L"Parent disk/device was resolved at the beginning of the workflow: disk #1.");
}

TEST_F(ForceEjectTest, AParentDiskThatCannotBeResolvedIsLoggedAndTheRunGoesOn) {
    MachineWhereEverythingFails();
    os.drives[L'E'].extentDisks.clear();
    StartAndSelectE();
    form->chkUnmountDisks.SetChecked(true);
    Press();
    const auto log = RunLog();
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[1], L"Parent disk/device could not be resolved at the beginning: No disk extent "
                      L"was reported for the selected drive.");
    EXPECT_EQ(log[2], L"Force-eject step: flushing the file system buffers...");
}

} // namespace
