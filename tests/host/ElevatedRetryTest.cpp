// The start arguments an elevated instance is given, and the offer that precedes it.
#include "app/ElevatedRetry.h"
#include "host/NamedCase.h"

#include <gtest/gtest.h>

namespace {

struct ArgumentsCase {
    const char* name;
    std::vector<std::wstring> arguments;
    bool accepted;
    TStartCommandKind kind;
    const wchar_t* drive;
    const wchar_t* problem;
    const wchar_t* volume = L"";
};

const wchar_t* const kVolume = L"\\\\?\\Volume{00000000-0000-0000-0000-000000000045}\\";
YK_PRINT_CASE_BY_NAME(ArgumentsCase)

const ArgumentsCase kArgumentsCases[] = {
    {"None", {}, true, TStartCommandKind::None, L"", L""},
    {"SafeEject", {L"--eject", L"E:"}, true, TStartCommandKind::SafeEject, L"E:", L""},
    {"ForceEject", {L"--force-eject", L"R:"}, true, TStartCommandKind::ForceEject, L"R:", L""},
    {"LowerCaseDrive", {L"--eject", L"e:"}, true, TStartCommandKind::SafeEject, L"E:", L""},
    {"UnknownCommand",
     {L"--format", L"E:"},
     false,
     TStartCommandKind::None,
     L"",
     L"\"--format\" is not a command this program takes at start (--eject E:, --force-eject "
     L"E: or --restore)."},
    {"CommandInCapitals",
     {L"--EJECT", L"E:"},
     false,
     TStartCommandKind::None,
     L"",
     L"\"--EJECT\" is not a command this program takes at start (--eject E:, --force-eject "
     L"E: or --restore)."},
    {"DriveAlone",
     {L"E:"},
     false,
     TStartCommandKind::None,
     L"",
     L"\"E:\" is not a command this program takes at start (--eject E:, --force-eject E: or "
     L"--restore)."},
    {"NoDrive",
     {L"--force-eject"},
     false,
     TStartCommandKind::None,
     L"",
     L"--force-eject needs a drive name after it, such as E:."},
    {"LetterWithoutColon",
     {L"--eject", L"E"},
     false,
     TStartCommandKind::None,
     L"",
     L"\"E\" is not a drive name (one letter A to Z and a colon)."},
    {"RootPath",
     {L"--eject", L"E:\\"},
     false,
     TStartCommandKind::None,
     L"",
     L"\"E:\\\" is not a drive name (one letter A to Z and a colon)."},
    {"Digit",
     {L"--eject", L"1:"},
     false,
     TStartCommandKind::None,
     L"",
     L"\"1:\" is not a drive name (one letter A to Z and a colon)."},
    {"Repeated",
     {L"--eject", L"E:", L"--eject", L"E:"},
     false,
     TStartCommandKind::None,
     L"",
     L"one command with one drive name is all this program takes at start, not \"--eject E: "
     L"--eject E:\"."},
    {"WithTheVolume",
     {L"--force-eject", L"E:", kVolume},
     true,
     TStartCommandKind::ForceEject,
     L"E:",
     L"",
     kVolume},
    {"NotAVolumeGuidPath",
     {L"--eject", L"E:", L"\\\\?\\Volume{E:}\\"},
     false,
     TStartCommandKind::None,
     L"",
     L"\"\\\\?\\Volume{E:}\\\" is not a volume GUID path (\\\\?\\Volume{...}\\)."},
    {"VolumeThenMore",
     {L"--eject", L"E:", kVolume, L"--eject"},
     false,
     TStartCommandKind::None,
     L"",
     L"one command with one drive name is all this program takes at start, not \"--eject E: "
     L"\\\\?\\Volume{00000000-0000-0000-0000-000000000045}\\ --eject\"."},
    {"Restore", {L"--restore"}, true, TStartCommandKind::RestoreVolumes, L"", L""},
    {"RestoreWithADrive",
     {L"--restore", L"E:"},
     false,
     TStartCommandKind::None,
     L"",
     L"--restore takes nothing after it, not \"--restore E:\"."},
    {"TwoDrives",
     {L"--eject", L"E:", L"F:"},
     false,
     TStartCommandKind::None,
     L"",
     L"one command with one drive name is all this program takes at start, not \"--eject E: "
     L"F:\"."},
};

class StartArgumentsTest : public ::testing::TestWithParam<ArgumentsCase> {};

TEST_P(StartArgumentsTest, ReadsOneCommandAndOneDriveOrSaysWhatIsWrong) {
    const ArgumentsCase& c = GetParam();
    TStartCommand command{TStartCommandKind::ForceEject, L"stale"};
    std::wstring problem = L"stale";
    EXPECT_EQ(ParseStartArguments(c.arguments, command, problem), c.accepted);
    EXPECT_EQ(command.kind, c.kind);
    EXPECT_EQ(command.drive, c.drive);
    EXPECT_EQ(problem, c.problem);
    EXPECT_EQ(command.volumeGuidPath, c.volume);
}

INSTANTIATE_TEST_SUITE_P(Cases, StartArgumentsTest, ::testing::ValuesIn(kArgumentsCases),
                         named_case::Name());

TEST(StartArgumentsTextTest, WritesWhatTheParserReadsBack) {
    for (const TStartCommand& command :
         {TStartCommand{TStartCommandKind::SafeEject, L"E:"},
          TStartCommand{TStartCommandKind::ForceEject, L"Z:"},
          TStartCommand{TStartCommandKind::ForceEject, L"E:", kVolume},
          TStartCommand{TStartCommandKind::RestoreVolumes, L""}}) {
        // Split at the blanks, as the command line is split into arguments.
        const std::wstring text = StartArgumentsText(command);
        std::vector<std::wstring> arguments(1);
        for (wchar_t c : text) {
            if (c == L' ')
                arguments.emplace_back();
            else
                arguments.back() += c;
        }
        TStartCommand read;
        std::wstring problem;
        ASSERT_TRUE(ParseStartArguments(arguments, read, problem)) << problem;
        EXPECT_EQ(read.kind, command.kind);
        EXPECT_EQ(read.drive, command.drive);
        EXPECT_EQ(read.volumeGuidPath, command.volumeGuidPath);
    }
    EXPECT_EQ(StartArgumentsText({TStartCommandKind::SafeEject, L"E:", kVolume}),
              std::wstring(L"--eject E: ") + kVolume);
    EXPECT_EQ(StartArgumentsText({TStartCommandKind::SafeEject, L"E:"}), L"--eject E:");
    EXPECT_EQ(StartArgumentsText({TStartCommandKind::ForceEject, L"E:"}), L"--force-eject E:");
    EXPECT_EQ(StartArgumentsText({TStartCommandKind::RestoreVolumes, L""}), L"--restore");
    EXPECT_EQ(StartArgumentsText({}), L"");
}

} // namespace
