// Bringing back the volumes a force eject took down, against the simulated machine: how an entry
// is written and read, which volumes are brought back and how, and what a failure leaves.
#include "core/VolumeRestore.h"
#include "host/NamedCase.h"
#include "sim/SimTest.h"

#include <cwchar>

namespace {

const std::wstring kGuid = L"\\\\?\\Volume{5713c000-0000-0000-0000-0000000000aa}\\";
const std::wstring kOtherGuid = L"\\\\?\\Volume{5713c000-0000-0000-0000-0000000000bb}\\";

TTakenDownVolume Entry(const std::wstring& guid = kGuid, const std::wstring& drive = L"E:",
                       const std::wstring& label = L"BACKUP") {
    return {guid, drive, label, L"2026-12-16 21:03:07", 0};
}

std::wstring NumberedGuid(int n) {
    wchar_t text[64];
    std::swprintf(text, 64, L"\\\\?\\Volume{5713c000-0000-0000-0000-%012x}\\",
                  static_cast<unsigned>(n));
    return text;
}

// ---- the entry and the section

TEST(TakenDownEntryTest, RoundTripsEveryFieldALabelWithCommasIncluded) {
    TTakenDownVolume volume = Entry(kGuid, L"E:", L"A, B,C");
    volume.failedTries = 2;
    const std::wstring text = FormatTakenDownEntry(volume);
    EXPECT_EQ(text, kGuid + L",E:,2026-12-16 21:03:07,2,A, B,C");
    TTakenDownVolume read;
    ASSERT_TRUE(ParseTakenDownEntry(text, read));
    EXPECT_EQ(read.volumeGuidPath, kGuid);
    EXPECT_EQ(read.drive, L"E:");
    EXPECT_EQ(read.label, L"A, B,C");
    EXPECT_EQ(read.takenAt, L"2026-12-16 21:03:07");
    EXPECT_EQ(read.failedTries, 2);
}

struct BadEntry {
    const char* name;
    std::wstring value;
};

class TakenDownBadEntryTest : public ::testing::TestWithParam<BadEntry> {};

TEST_P(TakenDownBadEntryTest, IsRefused) {
    TTakenDownVolume read = Entry(kOtherGuid);
    EXPECT_FALSE(ParseTakenDownEntry(GetParam().value, read));
    EXPECT_EQ(read.volumeGuidPath, kOtherGuid) << "a refused value changes nothing";
}

INSTANTIATE_TEST_SUITE_P(
    Values, TakenDownBadEntryTest,
    ::testing::Values(BadEntry{"empty", L""}, BadEntry{"fields missing", kGuid + L",E:,t"},
                      BadEntry{"no guid path", L"E:\\,E:,t,0,X"},
                      BadEntry{"guid without final backslash",
                               kGuid.substr(0, kGuid.size() - 1) + L",E:,t,0,X"},
                      BadEntry{"letter without colon", kGuid + L",E,t,0,X"},
                      BadEntry{"letter with a folder", kGuid + L",E:\\,t,0,X"},
                      BadEntry{"tries used up", kGuid + L",E:,t,3,X"},
                      BadEntry{"tries not a number", kGuid + L",E:,t,x,X"},
                      BadEntry{"tries negative", kGuid + L",E:,t,-1,X"},
                      BadEntry{"control character in the label", kGuid + L",E:,t,0,A\tB"},
                      BadEntry{"label too long", kGuid + L",E:,t,0," + std::wstring(65, L'L')}),
    named_case::Name());

TEST(TakenDownSectionTest, ReadsEntryKeysInOrderAndSkipsWhatItCannotRead) {
    const TIniPairs pairs = {
        {L"Volume1", FormatTakenDownEntry(Entry(kGuid, L"E:", L"OLD"))},
        {L"Comment", FormatTakenDownEntry(Entry(NumberedGuid(7)))}, // not one of ours
        {L"Volume2", L"garbage"},
        {L"volume3", FormatTakenDownEntry(Entry(kOtherGuid, L"F:", L"FOTOS"))},
        // The same volume again, its GUID in other letter case: the later entry stands.
        {L"Volume4", FormatTakenDownEntry(Entry(
                         L"\\\\?\\Volume{5713C000-0000-0000-0000-0000000000AA}\\", L"G:", L"NEW"))},
    };
    const auto volumes = ParseTakenDownSection(pairs);
    ASSERT_EQ(volumes.size(), 2u);
    EXPECT_EQ(volumes[0].label, L"FOTOS");
    EXPECT_EQ(volumes[1].label, L"NEW");
    EXPECT_EQ(volumes[1].drive, L"G:");
}

TEST(TakenDownSectionTest, KeepsTheLatest32) {
    std::vector<TTakenDownVolume> volumes;
    for (int i = 1; i <= 40; ++i)
        RememberTakenDown(volumes, Entry(NumberedGuid(i)));
    ASSERT_EQ(volumes.size(), kMaxTakenDownVolumes);
    EXPECT_EQ(volumes.front().volumeGuidPath, NumberedGuid(9));
    EXPECT_EQ(volumes.back().volumeGuidPath, NumberedGuid(40));
    // Remembering one already known moves it to the end instead of adding a second entry.
    RememberTakenDown(volumes, Entry(NumberedGuid(9), L"K:"));
    ASSERT_EQ(volumes.size(), kMaxTakenDownVolumes);
    EXPECT_EQ(volumes.front().volumeGuidPath, NumberedGuid(10));
    EXPECT_EQ(volumes.back().drive, L"K:");
    // The section written and read again gives the same list.
    const auto again = ParseTakenDownSection(FormatTakenDownSection(volumes));
    ASSERT_EQ(again.size(), volumes.size());
    for (std::size_t i = 0; i < again.size(); ++i)
        EXPECT_EQ(FormatTakenDownEntry(again[i]), FormatTakenDownEntry(volumes[i]));
    // A hand-edited file with more than the limit is cut to the latest as it is read.
    TIniPairs many;
    for (int i = 1; i <= 35; ++i)
        many.emplace_back(L"Volume" + std::to_wstring(i),
                          FormatTakenDownEntry(Entry(NumberedGuid(i))));
    const auto cut = ParseTakenDownSection(many);
    ASSERT_EQ(cut.size(), kMaxTakenDownVolumes);
    EXPECT_EQ(cut.front().volumeGuidPath, NumberedGuid(4));
}

class TakenDownMakeTest : public SimTest {};

TEST_F(TakenDownMakeTest, StampsTheLocalTimeAndKeepsTheLabelReadWithTheIdentity) {
    os.AddDrive(L'E').label = L"BACKUP";
    const TVolumeIdentity identity = ReadVolumeIdentity(os, L"E:");
    EXPECT_EQ(identity.label, L"BACKUP");
    TTakenDownVolume volume;
    ASSERT_TRUE(MakeTakenDownEntry(os, L"e:\\", identity, volume));
    EXPECT_EQ(volume.volumeGuidPath, os.VolumeGuidPathOf(L'E'));
    EXPECT_EQ(volume.drive, L"E:");
    EXPECT_EQ(volume.label, L"BACKUP");
    EXPECT_EQ(volume.takenAt.size(), 19u);
    EXPECT_EQ(volume.failedTries, 0);
    // Without its GUID path a volume could never be found again.
    TVolumeIdentity unknown;
    unknown.label = L"X";
    EXPECT_FALSE(MakeTakenDownEntry(os, L"E:", unknown, volume));
}

// ---- bringing back

class VolumeRestoreTest : public SimTest {
  protected:
    TRestoreResult Restore(const TTakenDownVolume& volume) {
        std::vector<std::wstring> present;
        std::wstring errorText;
        EXPECT_TRUE(ListVolumeGuidPaths(os, present, errorText)) << errorText;
        return RestoreTakenDownVolume(os, volume, present);
    }
};

TEST_F(VolumeRestoreTest, ListsLetteredVolumesThenLetterlessOnes) {
    os.AddDrive(L'E');
    os.AddLetterlessVolume(kGuid, true);
    std::vector<std::wstring> present;
    std::wstring errorText;
    ASSERT_TRUE(ListVolumeGuidPaths(os, present, errorText));
    EXPECT_EQ(present, (std::vector<std::wstring>{os.VolumeGuidPathOf(L'E'), kGuid}));
    EXPECT_EQ(os.CountCalls("FindVolumeClose"), 1);
}

TEST_F(VolumeRestoreTest, AnUnreadableListSaysWhy) {
    os.AddDrive(L'E');
    os.FailNth("FindNextVolumeW", 1, ERROR_ACCESS_DENIED);
    os.messages[ERROR_ACCESS_DENIED] = L"Access is denied.";
    std::vector<std::wstring> present;
    std::wstring errorText;
    os.AddLetterlessVolume(kGuid, false);
    EXPECT_FALSE(ListVolumeGuidPaths(os, present, errorText));
    EXPECT_EQ(errorText, L"FindNextVolumeW failed (code 5: Access is denied)");
}

// What diskpart's offline leaves: the volume back on the machine, offline and without a letter.
TEST_F(VolumeRestoreTest, AnOfflineVolumeComesOnlineWithItsOldLetter) {
    os.AddDrive(L'D');
    os.AddLetterlessVolume(kGuid, true).label = L"BACKUP";
    const TRestoreResult result = Restore(Entry());
    EXPECT_EQ(result.state, TRestoreState::BroughtBack) << result.errorText;
    EXPECT_EQ(result.drive, L"E:");
    ASSERT_EQ(os.drives.count(L'E'), 1u);
    EXPECT_FALSE(os.drives[L'E'].offline);
    EXPECT_EQ(os.VolumeGuidPathOf(L'E'), kGuid);
    EXPECT_TRUE(os.letterlessVolumes.empty());
    EXPECT_EQ(os.CountCalls("SetVolumeMountPointW"), 1);
}

// What mountvol /p leaves: online, but without a mount point.
TEST_F(VolumeRestoreTest, AVolumeWithoutAMountPointGetsItsOldLetterWithoutGoingOnline) {
    os.AddLetterlessVolume(kGuid, false);
    const TRestoreResult result = Restore(Entry());
    EXPECT_EQ(result.state, TRestoreState::BroughtBack) << result.errorText;
    EXPECT_EQ(result.drive, L"E:");
    EXPECT_EQ(os.drives.count(L'E'), 1u);
    for (const SimOpen& open : os.opens)
        EXPECT_EQ(open.access & GENERIC_WRITE, 0u) << "nothing to bring online";
}

TEST_F(VolumeRestoreTest, AnOfflineVolumeThatKeptItsLetterOnlyComesOnline) {
    os.AddDrive(L'F').volumeGuidPath = kGuid;
    os.drives[L'F'].offline = true;
    const TRestoreResult result = Restore(Entry());
    EXPECT_EQ(result.state, TRestoreState::BroughtBack) << result.errorText;
    EXPECT_EQ(result.drive, L"F:");
    EXPECT_FALSE(os.drives[L'F'].offline);
    EXPECT_EQ(os.CountCalls("SetVolumeMountPointW"), 0);
}

TEST_F(VolumeRestoreTest, AVolumeThatIsFineIsLeftAlone) {
    os.AddDrive(L'G').volumeGuidPath = kGuid;
    const TRestoreResult result = Restore(Entry());
    EXPECT_EQ(result.state, TRestoreState::WasFine);
    EXPECT_EQ(os.CountCalls("SetVolumeMountPointW"), 0);
    EXPECT_EQ(os.drives.count(L'E'), 0u);
}

TEST_F(VolumeRestoreTest, AVolumeNotOnTheMachineIsAbsentAndNothingIsOpened) {
    os.AddDrive(L'E');
    const TRestoreResult result = Restore(Entry());
    EXPECT_EQ(result.state, TRestoreState::Absent);
    EXPECT_TRUE(os.opens.empty());
}

TEST_F(VolumeRestoreTest, TheOldLetterTakenByAnotherVolumeGivesTheFirstFreeFromD) {
    os.AddDrive(L'C', DRIVE_FIXED);
    os.AddDrive(L'D');
    os.AddDrive(L'E'); // another stick has E: now
    os.AddLetterlessVolume(kGuid, true);
    const TRestoreResult result = Restore(Entry());
    EXPECT_EQ(result.state, TRestoreState::BroughtBack) << result.errorText;
    EXPECT_EQ(result.drive, L"F:");
    EXPECT_EQ(os.VolumeGuidPathOf(L'F'), kGuid);
    EXPECT_NE(os.VolumeGuidPathOf(L'E'), kGuid) << "the other stick keeps its letter";
}

TEST_F(VolumeRestoreTest, NoFreeLetterIsAFailure) {
    for (wchar_t letter = L'A'; letter <= L'Z'; ++letter)
        os.AddDrive(letter);
    os.AddLetterlessVolume(kGuid, false);
    const TRestoreResult result = Restore(Entry());
    EXPECT_EQ(result.state, TRestoreState::Failed);
    EXPECT_EQ(result.errorText, L"No drive letter is free for it.");
    EXPECT_FALSE(result.needsRights);
}

struct RightsCase {
    const char* name;
    bool offline;
    std::wstring reason;
};

class VolumeRestoreRightsTest : public VolumeRestoreTest,
                                public ::testing::WithParamInterface<RightsCase> {};

// Without rights neither the control request nor the mount manager takes the change.
TEST_P(VolumeRestoreRightsTest, ARefusalForWantOfRightsSaysSo) {
    os.elevated = false;
    os.messages[ERROR_ACCESS_DENIED] = L"Access is denied.";
    os.AddLetterlessVolume(kGuid, GetParam().offline);
    const TRestoreResult result = Restore(Entry());
    EXPECT_EQ(result.state, TRestoreState::Failed);
    EXPECT_TRUE(result.needsRights);
    EXPECT_EQ(result.errorText, GetParam().reason);
    EXPECT_EQ(os.letterlessVolumes.count(kGuid), 1u);
    EXPECT_EQ(os.letterlessVolumes[kGuid].offline, GetParam().offline);
    EXPECT_TRUE(os.processes.empty()) << "diskpart needs the same rights: not tried";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VolumeRestoreRightsTest,
    ::testing::Values(RightsCase{"offline", true,
                                 L"Opening the volume failed (code 5: Access is denied)"},
                      RightsCase{"no mount point", false,
                                 L"SetVolumeMountPointW failed for E: (code 5: Access is denied)"}),
    named_case::Name());

TEST_F(VolumeRestoreTest, AnOnlineRequestTheVolumeRefusesFallsBackOnDiskpartByTheNewLetter) {
    os.AddLetterlessVolume(kGuid, true).onlineError = ERROR_INVALID_FUNCTION;
    const std::wstring diskpart =
        L"\"C:\\Windows\\system32\\cmd.exe\" /D /C \"(echo select volume E&echo online "
        L"volume)|diskpart\"";
    os.AddProgram(diskpart, 0).onExit = [](FakeOs& machine) {
        machine.drives[L'E'].offline = false;
    };
    const TRestoreResult result = Restore(Entry());
    EXPECT_EQ(result.state, TRestoreState::BroughtBack) << result.errorText;
    EXPECT_EQ(result.drive, L"E:");
    ASSERT_EQ(os.processes.size(), 1u);
    EXPECT_EQ(os.processes[0].key, diskpart);
    EXPECT_FALSE(os.drives[L'E'].offline);
}

TEST_F(VolumeRestoreTest, WhenDiskpartFailsTooBothReasonsAreGiven) {
    os.messages[ERROR_INVALID_FUNCTION] = L"Incorrect function.";
    os.AddLetterlessVolume(kGuid, true).onlineError = ERROR_INVALID_FUNCTION;
    os.AddProgram(L"\"C:\\Windows\\system32\\cmd.exe\" /D /C \"(echo select volume E&echo "
                  L"online volume)|diskpart\"",
                  1)
        .output = {{false, "Virtual Disk Service error.\r\n"}};
    const TRestoreResult result = Restore(Entry());
    EXPECT_EQ(result.state, TRestoreState::Failed);
    EXPECT_FALSE(result.needsRights);
    EXPECT_EQ(result.errorText.rfind(
                  L"IOCTL_VOLUME_ONLINE failed (code 1: Incorrect function) diskpart online "
                  L"volume failed: ",
                  0),
              0u)
        << result.errorText;
    EXPECT_NE(result.errorText.find(L"Output: Virtual Disk Service error."), std::wstring::npos);
}

// ---- a pass over every entry

TEST_F(VolumeRestoreTest, APassReportsEachVolumeAndKeepsOnlyWhatIsLeft) {
    os.AddDrive(L'G').volumeGuidPath = NumberedGuid(3); // fine: forgotten without a word
    os.AddLetterlessVolume(kGuid, true);                // back
    os.AddLetterlessVolume(kOtherGuid, false).mountError = ERROR_INVALID_PARAMETER;
    os.messages[ERROR_INVALID_PARAMETER] = L"The parameter is incorrect.";
    const std::vector<TTakenDownVolume> volumes = {
        Entry(NumberedGuid(3), L"G:", L"FINE"), Entry(kGuid, L"E:", L"BACKUP"),
        Entry(kOtherGuid, L"F:", L""), Entry(NumberedGuid(9), L"H:", L"AWAY")};
    const TRestorePass pass = RestoreTakenDownVolumes(os, volumes);
    EXPECT_EQ(pass.broughtBack, 1);
    EXPECT_EQ(pass.failed, 1);
    EXPECT_FALSE(pass.needsRights);
    ASSERT_EQ(pass.lines.size(), 2u);
    EXPECT_EQ(pass.lines[0].text,
              L"E: (BACKUP) was brought back online; a force eject had taken it offline.");
    EXPECT_TRUE(pass.lines[0].success);
    EXPECT_EQ(pass.lines[1].text,
              L"F:, taken offline by a force eject, could not be brought back: "
              L"SetVolumeMountPointW failed for F: (code 87: The parameter is incorrect) It will "
              L"be tried again.");
    EXPECT_FALSE(pass.lines[1].success);
    ASSERT_EQ(pass.remaining.size(), 2u);
    EXPECT_EQ(pass.remaining[0].volumeGuidPath, kOtherGuid);
    EXPECT_EQ(pass.remaining[0].failedTries, 1);
    EXPECT_EQ(pass.remaining[1].volumeGuidPath, NumberedGuid(9));
    EXPECT_EQ(pass.remaining[1].failedTries, 0) << "an absent volume uses up no try";
    ASSERT_EQ(pass.results.size(), 4u);
    EXPECT_EQ(pass.results[0].second.state, TRestoreState::WasFine);
    EXPECT_EQ(pass.results[3].second.state, TRestoreState::Absent);
}

TEST_F(VolumeRestoreTest, ThreeFailuresThenTheVolumeIsForgotten) {
    os.AddLetterlessVolume(kGuid, false).mountError = ERROR_GEN_FAILURE;
    std::vector<TTakenDownVolume> volumes = {Entry()};
    for (int attempt = 1; attempt <= kMaxRestoreTries; ++attempt) {
        const TRestorePass pass = RestoreTakenDownVolumes(os, volumes);
        ASSERT_EQ(pass.failed, 1);
        ASSERT_EQ(pass.lines.size(), 1u);
        const bool last = attempt == kMaxRestoreTries;
        EXPECT_NE(pass.lines[0].text.find(last ? L"It will not be tried again."
                                               : L"It will be tried again."),
                  std::wstring::npos)
            << pass.lines[0].text;
        EXPECT_EQ(pass.remaining.size(), last ? 0u : 1u);
        // The count survives the settings file between passes.
        volumes = ParseTakenDownSection(FormatTakenDownSection(pass.remaining));
    }
    EXPECT_EQ(os.CountCalls("SetVolumeMountPointW"), kMaxRestoreTries);
}

TEST_F(VolumeRestoreTest, AnUnreadableVolumeListTriesNothingAndKeepsEveryEntry) {
    os.AddLetterlessVolume(kGuid, true);
    os.FailNth("FindFirstVolumeW", 1, ERROR_NOT_READY);
    const TRestorePass pass = RestoreTakenDownVolumes(os, {Entry()});
    EXPECT_TRUE(pass.listUnreadable);
    ASSERT_EQ(pass.remaining.size(), 1u);
    EXPECT_EQ(pass.remaining[0].failedTries, 0);
    EXPECT_TRUE(os.letterlessVolumes[kGuid].offline);
}

} // namespace
