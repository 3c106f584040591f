// The window and the volumes a force eject took down: the mountvol and diskpart steps remember
// the volume when they succeed, and the window brings it back at start, when a volume arrives,
// and by hand from the context menu, asking for more rights where they were missing.
#include "MainFormFixture.h"
#include "host/FallbackCommandLines.h"
#include "host/NamedCase.h"

#include <algorithm>
#include <cstring>

namespace {

using namespace fallback_commands;

// Ends in a backslash, the form in which Windows lists volumes. The entry in the settings and the
// volume on the fake machine share this text, and that is how the two are matched.
const std::wstring kGuid = L"\\\\?\\Volume{5713c000-0000-0000-0000-0000000000aa}\\";
const std::wstring kProgram = L"C:\\Program Files\\Yankstick\\yankstick.exe";
// The same sentence is expected in the log and as the text of the balloon.
const std::wstring kBroughtBack =
    L"E: (BACKUP) was brought back online; a force eject had taken it offline.";

// Takes the array itself, so its size is known and a field filled to the last character without a
// closing zero is still read within its bounds.
template <std::size_t N> std::wstring Field(const WCHAR (&field)[N]) {
    return std::wstring(field, std::find(field, field + N, L'\0'));
}

// Cuts each character down to one byte, which is right for the plain ASCII paths and labels used
// here and would garble anything else.
std::string Narrow(const std::wstring& text) {
    return std::string(text.begin(), text.end());
}

// Scripts the two places where the user is asked. The context menu answers with the item captioned
// menuChoice, or -1 if it is not offered; a box with more than an Ok button answers with
// dialogAnswer. Both record what was shown.
class VolumeRestoreFormTest : public MainFormTest {
  protected:
    void SetUp() override {
        MainFormTest::SetUp();
        app.popupMenuHook = [this](const PopupMenuRequest& request) {
            menus.push_back(request.items);
            const auto found = std::find(request.items.begin(), request.items.end(), menuChoice);
            return found == request.items.end() ? -1
                                                : static_cast<int>(found - request.items.begin());
        };
        app.messageDlgHook = [this](const MessageDlgRequest& request) {
            dialogs.push_back(request.text);
            // With the default answer No, an offer to restart with more rights is declined unless
            // a test sets Yes first.
            return request.buttons == TMsgDlgButtons::Ok ? TModalResult::Ok : dialogAnswer;
        };
    }

    // The settings file as an older version wrote it, then the section of the volumes.
    void RememberInFile(const std::wstring& entry) {
        // Puts down a complete file with a single entry, Volume1. Calling it after Start changes
        // the file behind the window's back, as another process would.
        os.PutFile(settingsPath, "[MainForm]\r\nConfirmForceActions=0\r\nForceCloseAnyway=0\r\n"
                                 "UnmountDisks=0\r\n\r\n[TakenOffline]\r\nVolume1=" +
                                     Narrow(entry) + "\r\n\r\n");
    }
    // The fields are volume path, letter, time, failed tries and label. RememberBackup(1) ends in
    // ",1,BACKUP", an entry that has failed once already.
    void RememberBackup(int failedTries = 0) {
        RememberInFile(kGuid + L",E:,2026-12-16 21:03:07," + std::to_wstring(failedTries) +
                       L",BACKUP");
    }
    // A file that does not exist reads as empty text, so SectionInFile is false for it as well.
    std::string SettingsText() const { return os.FileBytes(settingsPath).value_or(""); }
    bool SectionInFile() const {
        return SettingsText().find("[TakenOffline]") != std::string::npos;
    }

    bool Logged(const std::wstring& line) const {
        const auto log = LogMessages();
        return std::find(log.begin(), log.end(), line) != log.end();
    }

    std::vector<std::wstring> Balloons() const {
        std::vector<std::wstring> balloons;
        for (const auto& call : os.notifyIconCalls) {
            if (call.IsBalloon())
                balloons.push_back(Field(call.data.szInfoTitle) + L"|" + Field(call.data.szInfo));
        }
        return balloons;
    }

    // Plays the system's broadcast for one new volume and then the timer it sets off. No message
    // loop runs here, so the tick is given by hand; the window looks at the volumes in that tick,
    // not in DeviceChange.
    void Arrives(wchar_t letter) {
        DEV_BROADCAST_VOLUME volume;
        std::memset(&volume, 0, sizeof(volume));
        volume.dbcv_size = sizeof(volume);
        volume.dbcv_devicetype = DBT_DEVTYP_VOLUME;
        // One bit for each letter, A being bit 0: F gives 1 << 5, or 0x20.
        volume.dbcv_unitmask = 1u << (letter - L'A');
        form->DeviceChange(DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(&volume));
        form->tmrVolumeChange.Tick();
    }

    // The device tree changed (a device came or went), and the short shot that follows.
    void DevicesChange() {
        // This event carries no data, hence the 0.
        form->DeviceChange(DBT_DEVNODES_CHANGED, 0);
        form->tmrVolumeChange.Tick();
    }

    void OpenContextMenu() { form->ListView1.ContextPopup({10, 10}); }
    // The window is up: the short shot that follows a start with volumes to look for.
    void StartAndSettle() {
        Start();
        // Having entries is what arms the timer at the start. Start alone brings nothing back; the
        // look at the volumes comes with the tick.
        EXPECT_TRUE(form->tmrVolumeChange.Enabled());
        form->tmrVolumeChange.Tick();
    }

    std::vector<std::vector<std::wstring>> menus;
    std::wstring menuChoice;
    std::vector<std::wstring> dialogs;
    TModalResult dialogAnswer = TModalResult::No;
};

// ---- remembered by the force eject

class ForceEjectRemembersTest : public VolumeRestoreFormTest {
  protected:
    // E: (label BACKUP) is a stuck stick whose every tool fails but the one a case lets succeed.
    void StuckStick() {
        // The order counts: the stick puts E: on the machine, and only then can the label be set
        // on it. A test that wants one tool to succeed changes that tool after this call, since
        // the call makes them fail.
        stick = AddStuckStick(os);
        os.drives[L'E'].label = L"BACKUP";
        AddFailingFallbackTools(os);
    }
    void RunForceEject() {
        Start();
        ASSERT_EQ(form->GetSelectedDrive(), L"E:");
        form->btnForceEject.Click();
    }
    SimUsbStick stick;
};

struct TakenDownStep {
    const char* name;
    // Also the key into the fake machine's programs, so it must equal the command the window runs,
    // character for character.
    std::wstring commandLine;
    bool offline; // what the step leaves: diskpart takes the volume offline, mountvol its letter
};

class ForceEjectRemembersStepTest : public ForceEjectRemembersTest,
                                    public ::testing::WithParamInterface<TakenDownStep> {};

TEST_P(ForceEjectRemembersStepTest, ASucceededStepRemembersTheVolumeBesideTheOptions) {
    StuckStick();
    // Read while the volume still has its letter; after the eject there would be nothing to look
    // it up by.
    const std::wstring guid = os.VolumeGuidPathOf(L'E');
    os.programs[GetParam().commandLine].exitCode = 0;
    const bool offline = GetParam().offline;
    // The exit code alone would change nothing on the machine, so this plays the tool's effect
    // too: the letter goes, and for diskpart the volume goes offline as well.
    os.programs[GetParam().commandLine].onExit = [offline](FakeOs& machine) {
        machine.TakeLetterAway(L'E', offline);
    };
    // The key Mine and the section Other are not the window's own. They must come through the
    // rewriting unchanged and in place, with the new section after them.
    os.PutFile(settingsPath, "[MainForm]\r\nConfirmForceActions=0\r\nForceCloseAnyway=0\r\n"
                             "UnmountDisks=0\r\nMine=kept\r\n\r\n[Other]\r\nx=1\r\n");
    RunForceEject();
    const std::string text = SettingsText();
    const std::string prefix = "[MainForm]\r\nConfirmForceActions=0\r\nForceCloseAnyway=0\r\n"
                               "UnmountDisks=0\r\nMine=kept\r\n\r\n[Other]\r\nx=1\r\n\r\n"
                               "[TakenOffline]\r\nVolume1=" +
                               Narrow(guid) + ",E:,";
    // The text is compared up to the letter and again from the failure count on. The time in
    // between comes from the clock and is left open.
    ASSERT_EQ(text.rfind(prefix, 0), 0u) << text;
    EXPECT_NE(text.find(",0,BACKUP\r\n\r\n", prefix.size()), std::string::npos) << text;

    // Another stick arrives while this one is still plugged in: it has not come back, and the
    // eject the user asked for stands.
    os.AddDrive(L'F');
    Arrives(L'F');
    EXPECT_EQ(os.drives.count(L'E'), 0u);
    EXPECT_FALSE(Logged(kBroughtBack));
    ASSERT_TRUE(SectionInFile());
    // Pulled out, then plugged in again: now it is back, with its letter.
    SimDrive taken = os.letterlessVolumes.at(guid);
    os.letterlessVolumes.erase(guid);
    // The window has to see the volume missing once. Without this look, the volume below would
    // still pass for one that had not left, and it would stay down.
    DevicesChange();
    EXPECT_TRUE(SectionInFile());
    os.letterlessVolumes[guid] = taken;
    DevicesChange();
    EXPECT_EQ(os.drives.count(L'E'), 1u);
    // Matters for the diskpart case, where giving the letter back is not enough and the volume
    // must be online again too.
    EXPECT_FALSE(os.drives[L'E'].offline);
    EXPECT_TRUE(Logged(kBroughtBack));
    EXPECT_FALSE(SectionInFile());
}

INSTANTIATE_TEST_SUITE_P(Steps, ForceEjectRemembersStepTest,
                         ::testing::Values(TakenDownStep{"mountvol", kMountvol, false},
                                           TakenDownStep{"diskpart", kDiskpart, true}),
                         named_case::Name());

// With another volume remembered already, the window looked at the volumes when this stick
// came, and it is among those still there at the next arrival: left as the eject left it.
TEST_F(ForceEjectRemembersTest, AStickStillPluggedInStaysTakenDownWhileAnOlderEntryIsWaiting) {
    StuckStick();
    const std::wstring guid = os.VolumeGuidPathOf(L'E');
    os.programs[kMountvol].exitCode = 0;
    os.programs[kMountvol].onExit = [](FakeOs& machine) { machine.TakeLetterAway(L'E', false); };
    // The older volume is not on this machine, so its entry keeps waiting, and it is the reason
    // the window looks at the volumes at the start at all.
    RememberInFile(L"\\\\?\\Volume{00000000-0000-0000-0000-0000000000bb}\\,G:,"
                   L"2026-12-01 10:00:00,0,OLD");
    Start();
    form->tmrVolumeChange.Tick(); // the start's look: the old one is not here, E: is
    ASSERT_EQ(form->GetSelectedDrive(), L"E:");
    form->btnForceEject.Click();
    // The eject has added its own entry by now. E: was present at the start's look, before that
    // entry existed, and that must not make the next look take it for a returned volume.
    ASSERT_NE(SettingsText().find(Narrow(guid)), std::string::npos) << SettingsText();
    os.AddDrive(L'F');
    Arrives(L'F');
    EXPECT_EQ(os.drives.count(L'E'), 0u);
    EXPECT_FALSE(Logged(kBroughtBack));
    EXPECT_NE(SettingsText().find(Narrow(guid)), std::string::npos) << "still remembered";
}

TEST_F(ForceEjectRemembersTest, FailedStepsRememberNothing) {
    StuckStick();
    RunForceEject();
    // This line shows that the run got as far as diskpart and that it failed, so the missing
    // section below is not due to a run that stopped early.
    EXPECT_TRUE(Logged(L"diskpart offline volume failed: The command failed with exit code 1. "
                       L"Output: Virtual Disk Service error."));
    EXPECT_FALSE(SectionInFile()) << SettingsText();
}

TEST_F(ForceEjectRemembersTest, AnEarlierStepThatRemovesTheDriveRemembersNothing) {
    StuckStick();
    os.programs[kFsutil].exitCode = 0;
    // Here the drive disappears through a step other than mountvol and diskpart. No volume was
    // left behind without its letter, so there is nothing to bring back.
    os.programs[kFsutil].onExit = [](FakeOs& machine) { machine.RemoveDrive(L'E'); };
    RunForceEject();
    EXPECT_FALSE(SectionInFile());
}

// ---- brought back by the window

TEST_F(VolumeRestoreFormTest, AtStartARememberedOfflineVolumeComesBackAndIsForgotten) {
    RememberBackup();
    // The second argument makes the volume offline as well as without a letter, the state diskpart
    // leaves.
    os.AddLetterlessVolume(kGuid, true).label = L"BACKUP";
    StartAndSettle();
    EXPECT_TRUE(Logged(kBroughtBack));
    EXPECT_EQ(Balloons(), (std::vector<std::wstring>{L"Volume brought back|" + kBroughtBack}));
    EXPECT_EQ(Captions(), (std::vector<std::wstring>{L"E: - BACKUP [FAT32]"}));
    EXPECT_FALSE(os.drives[L'E'].offline);
    // Compares the whole file, so a changed option or a leftover section header would show.
    EXPECT_EQ(SettingsText(), "[MainForm]\r\nConfirmForceActions=0\r\nForceCloseAnyway=0\r\n"
                              "UnmountDisks=0\r\n\r\n")
        << "the section goes with its last entry; the options stay as they were";
    EXPECT_FALSE(form->IsBusy());
}

TEST_F(VolumeRestoreFormTest, AnArrivalBringsBackAVolumeLeftWithoutAMountPoint) {
    os.AddDrive(L'F');
    RememberBackup();
    StartAndSettle();
    EXPECT_TRUE(SectionInFile()) << "not back yet: still remembered";
    // This volume is online and lacks just its letter, the state mountvol leaves.
    os.AddLetterlessVolume(kGuid, false).label = L"BACKUP";
    // The arrival names F:, yet E: comes back: the message is merely the occasion, and the
    // remembered volumes are looked for by their paths.
    Arrives(L'F');
    EXPECT_TRUE(Logged(kBroughtBack));
    EXPECT_EQ(Captions(),
              (std::vector<std::wstring>{L"E: - BACKUP [FAT32]", L"F: - STICK [FAT32]"}));
    EXPECT_FALSE(SectionInFile());
    EXPECT_TRUE(form->Timer1.Enabled());
}

// The stick that comes back with only the volume taken down brings no volume arrival (it has no
// letter to announce): the change of the device tree is what brings it back.
TEST_F(VolumeRestoreFormTest, ADeviceTreeChangeBringsBackAVolumeThatReturned) {
    os.AddDrive(L'F');
    RememberBackup();
    StartAndSettle(); // not there at start
    os.AddLetterlessVolume(kGuid, true).label = L"BACKUP";
    form->DeviceChange(DBT_DEVNODES_CHANGED, 0);
    // Written out instead of calling DevicesChange, to check that the message itself arms the
    // timer. A tick given by hand would run either way.
    ASSERT_TRUE(form->tmrVolumeChange.Enabled());
    form->tmrVolumeChange.Tick();
    EXPECT_TRUE(Logged(kBroughtBack));
    EXPECT_EQ(Captions(),
              (std::vector<std::wstring>{L"E: - BACKUP [FAT32]", L"F: - STICK [FAT32]"}));
    EXPECT_FALSE(SectionInFile());
}

// "ykst eject --force" took a stick down while the window was open, and the stick is still in:
// the window first only notes that it is here, then brings it back once it was gone and returns.
TEST_F(VolumeRestoreFormTest, AVolumeRememberedByYkstComesBackOnceItWasPulledOutAndReturned) {
    os.AddDrive(L'F');
    Start();
    // Written after Start, so the window knows of the entry only if it reads the file again when
    // the devices change.
    RememberBackup();
    os.AddLetterlessVolume(kGuid, false).label = L"BACKUP";
    DevicesChange();
    EXPECT_FALSE(Logged(kBroughtBack)) << "still plugged in: not back";
    // Not even an attempt was made; a failed one would also have left the log without the success
    // line.
    EXPECT_EQ(os.CountCalls("SetVolumeMountPointW"), 0);
    EXPECT_TRUE(SectionInFile());
    // Gone for one look, then back: the entry has to survive the absence, or the return below
    // would find nothing to match.
    os.letterlessVolumes.erase(kGuid);
    DevicesChange();
    EXPECT_TRUE(SectionInFile());
    os.AddLetterlessVolume(kGuid, false).label = L"BACKUP";
    DevicesChange();
    EXPECT_TRUE(Logged(kBroughtBack));
    EXPECT_FALSE(SectionInFile());
}

TEST_F(VolumeRestoreFormTest, WithNothingRememberedADeviceTreeChangeStartsNothing) {
    os.AddDrive(L'F');
    Start();
    // Drops the calls made by the start, so the counts below belong to the device change alone.
    os.calls.clear();
    form->DeviceChange(DBT_DEVNODES_CHANGED, 0);
    EXPECT_FALSE(form->tmrVolumeChange.Enabled());
    EXPECT_EQ(os.CountCalls("FindFirstVolumeW"), 0);
    EXPECT_EQ(os.CountCalls("GetLogicalDrives"), 0) << "the list has nothing to follow";
}

TEST_F(VolumeRestoreFormTest, AVolumeThatIsFineIsForgottenWithoutAWord) {
    // The remembered volume already has its letter and is online, as when the user has put it
    // right in some other way. The entry has then served its purpose and goes without a log line
    // or a balloon.
    os.AddDrive(L'E').volumeGuidPath = kGuid;
    RememberBackup();
    Start();
    const auto logBefore = LogMessages().size();
    Arrives(L'E');
    EXPECT_EQ(LogMessages().size(), logBefore);
    EXPECT_TRUE(Balloons().empty());
    EXPECT_FALSE(SectionInFile());
}

TEST_F(VolumeRestoreFormTest, AnUnknownArrivalKeepsTheEntryAndTriesNothing) {
    os.AddDrive(L'F');
    RememberBackup();
    StartAndSettle();
    // The whole text is compared, failure count included: a volume that is not there is not a
    // failed try and must not use one up.
    const std::string before = SettingsText();
    // Cleared after the start's own look, so the loop below sees the opens of the arrival alone.
    os.opens.clear();
    Arrives(L'F');
    EXPECT_EQ(SettingsText(), before);
    for (const SimOpen& open : os.opens)
        EXPECT_EQ(open.path.find(L"Volume{"), std::wstring::npos) << "no volume is opened";
    EXPECT_EQ(os.CountCalls("SetVolumeMountPointW"), 0);
}

TEST_F(VolumeRestoreFormTest, WithoutEntriesAnArrivalReadsNoVolumes) {
    os.AddDrive(L'F');
    Start();
    Arrives(L'F');
    EXPECT_EQ(os.CountCalls("FindFirstVolumeW"), 0);
    // The list itself is still refreshed; it is the search through the volumes that is skipped.
    EXPECT_EQ(Captions(), (std::vector<std::wstring>{L"F: - STICK [FAT32]"}));
}

TEST_F(VolumeRestoreFormTest, AFailureIsLoggedAndCountedAndTheThirdIsTheLast) {
    os.AddDrive(L'F');
    // Starts with one failure on record. The start's failure makes it 2, and the arrival's is the
    // third, which removes the entry.
    RememberBackup(1);
    os.AddLetterlessVolume(kGuid, false).mountError = ERROR_GEN_FAILURE;
    os.messages[ERROR_GEN_FAILURE] = L"A device attached to the system is not functioning.";
    StartAndSettle();
    // The system's message ends in a full stop, which the window drops before the closing bracket.
    // The sentence about the next try is added after it.
    const std::wstring reason = L"E: (BACKUP), taken offline by a force eject, could not be "
                                L"brought back: SetVolumeMountPointW failed for E: (code 31: A "
                                L"device attached to the system is not functioning)";
    EXPECT_TRUE(Logged(reason + L" It will be tried again.")) << Narrow(LogMessages().back());
    EXPECT_NE(SettingsText().find(",2,BACKUP"), std::string::npos) << SettingsText();
    EXPECT_TRUE(dialogs.empty()) << "on arrival the log says it";
    Arrives(L'F');
    EXPECT_TRUE(Logged(reason + L" It will not be tried again."));
    EXPECT_FALSE(SectionInFile());
}

TEST_F(VolumeRestoreFormTest, ARefusalForWantOfRightsOffersTheElevatedRetry) {
    os.elevated = false;
    os.messages[ERROR_ACCESS_DENIED] = L"Access is denied.";
    RememberBackup();
    // Offline, so it has to be opened before it can be brought back, and without elevation that
    // opening is refused with code 5.
    os.AddLetterlessVolume(kGuid, true);
    os.AddProgram(kProgram + L" --restore", 0);
    // Has to be set before the tick, because the question, the new process and the closing of this
    // window all happen inside it.
    dialogAnswer = TModalResult::Yes;
    StartAndSettle();
    EXPECT_TRUE(Logged(L"E: (BACKUP), taken offline by a force eject, could not be brought back: "
                       L"Opening the volume failed (code 5: Access is denied) Bringing it back "
                       L"needs administrator rights. It will be tried again."));
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_NE(dialogs[0].find(L"This step needed administrator rights: Bring back volumes taken "
                              L"offline.\r\n\r\nRun Yankstick as administrator and try again?"),
              std::wstring::npos)
        << Narrow(dialogs[0]);
    ASSERT_FALSE(os.processes.empty());
    // The runas verb is what makes Windows ask for elevation. The parameter tells the new instance
    // to carry on with the work, so this one can close.
    EXPECT_TRUE(os.processes.back().viaShellExecute);
    EXPECT_EQ(os.processes.back().verb, L"runas");
    EXPECT_EQ(os.processes.back().parameters, L"--restore");
    EXPECT_TRUE(form->Destroyed());
}

TEST_F(VolumeRestoreFormTest, TheElevatedInstanceBringsBackAtStartAsAsked) {
    Start();
    // Remembered after Start and with no tick given, so the restore below can come only from the
    // start command.
    RememberBackup();
    os.AddLetterlessVolume(kGuid, true).label = L"BACKUP";
    form->RunStartCommand({L"--restore"});
    EXPECT_TRUE(Logged(L"Asked at start to bring back the volumes taken offline."));
    EXPECT_TRUE(Logged(kBroughtBack));
    EXPECT_EQ(os.drives.count(L'E'), 1u);
}

// ---- by hand

TEST_F(VolumeRestoreFormTest, TheMenuOffersTheCommandOnlyWhileAVolumeIsRemembered) {
    os.AddDrive(L'F');
    Start();
    OpenContextMenu();
    RememberBackup();
    OpenContextMenu();
    // Without a selection there is no drive to show programs for, and the first item drops out.
    // The restore does not depend on the selection and remains.
    form->ListView1.SetSelected(nullptr);
    OpenContextMenu();
    ASSERT_EQ(menus.size(), 3u);
    // The three menus differ although no restart or refresh lies between them: the items are put
    // together anew at each opening, from the file and the selection of that moment. menuChoice is
    // unset, so none of them runs anything.
    EXPECT_EQ(menus[0], (std::vector<std::wstring>{L"Show programs using F:"}));
    EXPECT_EQ(menus[1], (std::vector<std::wstring>{L"Show programs using F:",
                                                   L"Bring back volumes taken offline"}));
    EXPECT_EQ(menus[2], (std::vector<std::wstring>{L"Bring back volumes taken offline"}))
        << "the stick to bring back may be the only one, so no selection is needed";
}

TEST_F(VolumeRestoreFormTest, TheMenuCommandBringsBackAndRefreshesTheList) {
    Start();
    RememberBackup();
    os.AddLetterlessVolume(kGuid, true).label = L"BACKUP";
    menuChoice = L"Bring back volumes taken offline";
    OpenContextMenu();
    EXPECT_TRUE(Logged(kBroughtBack));
    // The list shows the volume without a click on Refresh or a timer tick.
    EXPECT_EQ(Captions(), (std::vector<std::wstring>{L"E: - BACKUP [FAT32]"}));
    EXPECT_FALSE(form->IsBusy());
    EXPECT_TRUE(dialogs.empty());
}

TEST_F(VolumeRestoreFormTest, TheMenuCommandSaysWhenThereWasNothingToDoAndShowsFailures) {
    os.AddDrive(L'F');
    Start();
    RememberBackup();
    menuChoice = L"Bring back volumes taken offline";
    // The first choice meets an entry whose volume is absent. That is no failure, so it ends in a
    // log line and no dialog.
    OpenContextMenu();
    EXPECT_TRUE(Logged(L"No volume taken offline by a force eject needed bringing back."));
    EXPECT_TRUE(SectionInFile()) << "not on this machine: still remembered";

    os.AddLetterlessVolume(kGuid, false).mountError = ERROR_GEN_FAILURE;
    OpenContextMenu();
    // The one dialog belongs to the second choice. A failure found after an arrival goes to the
    // log alone, but somebody who chose the command is waiting for an answer.
    ASSERT_EQ(dialogs.size(), 1u) << "asked by hand, the failure is shown";
    // Compares the beginning of the text; the reason that follows it is covered by the test of the
    // failure count.
    EXPECT_EQ(dialogs[0].rfind(L"A volume taken offline by a force eject could not be brought "
                               L"back.\r\n\r\nE: (BACKUP), taken offline",
                               0),
              0u)
        << Narrow(dialogs[0]);
}

} // namespace
