// Reading and replacing one whole section of the settings file: the volumes a force eject took
// down live in a section of their own, and replacing it must leave every other byte as it was.
#include "host/NamedCase.h"
#include "sim/SimTest.h"
#include "core/IniFile.h"

namespace {

using Pairs = std::vector<std::pair<std::wstring, std::wstring>>;

TEST(IniSectionTest, ReadsEveryKeyOfTheFirstMatchInFileOrder) {
    const IniText ini = IniText::Parse(L"[taken]\r\n; note=1\r\n B = 2 \r\nA=1\r\njunk\r\n"
                                       L"[Other]\r\nC=3\r\n[TAKEN]\r\nD=4\r\n");
    EXPECT_EQ(ini.ReadSection(L"Taken"), (Pairs{{L"B", L"2"}, {L"A", L"1"}}));
    EXPECT_TRUE(ini.ReadSection(L"Missing").empty());
}

struct ReplaceCase {
    const char* name;
    const wchar_t* before;
    Pairs keys;
    const wchar_t* after;
};

class IniReplaceSectionTest : public ::testing::TestWithParam<ReplaceCase> {};

TEST_P(IniReplaceSectionTest, ChangesOnlyThatSection) {
    IniText ini = IniText::Parse(GetParam().before);
    ini.ReplaceSection(L"Taken", GetParam().keys);
    EXPECT_EQ(ini.Serialize(), GetParam().after);
}

const wchar_t* const kOptions = L"[MainForm]\r\nConfirmForceActions=1\r\nForceCloseAnyway=0\r\n"
                                L"UnmountDisks=0\r\n\r\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, IniReplaceSectionTest,
    ::testing::Values(
        ReplaceCase{"added after the options",
                    kOptions,
                    {{L"Volume1", L"v"}},
                    L"[MainForm]\r\nConfirmForceActions=1\r\nForceCloseAnyway=0\r\n"
                    L"UnmountDisks=0\r\n\r\n[Taken]\r\nVolume1=v\r\n\r\n"},
        ReplaceCase{"added to a file without a final blank line",
                    L"[A]\r\nx=1\r\n",
                    {{L"Volume1", L"v"}},
                    L"[A]\r\nx=1\r\n\r\n[Taken]\r\nVolume1=v\r\n\r\n"},
        ReplaceCase{
            "added to an empty file", L"", {{L"Volume1", L"v"}}, L"[Taken]\r\nVolume1=v\r\n\r\n"},
        ReplaceCase{"replaced between two others",
                    L"[A]\r\nx=1\r\n\r\n[taken]\r\nVolume1=old\r\n; mine\r\nVolume2=old\r\n"
                    L"[B]\r\ny=2\r\n",
                    {{L"Volume1", L"new"}},
                    L"[A]\r\nx=1\r\n\r\n[taken]\r\nVolume1=new\r\n\r\n[B]\r\ny=2\r\n"},
        ReplaceCase{"removed when empty",
                    L"[A]\r\nx=1\r\n\r\n[Taken]\r\nVolume1=old\r\n\r\n[B]\r\ny=2\r\n",
                    {},
                    L"[A]\r\nx=1\r\n\r\n[B]\r\ny=2\r\n"},
        ReplaceCase{"nothing to remove", kOptions, {}, kOptions},
        // A hand-edited copy further down would be read once the first is gone.
        ReplaceCase{"later copies go",
                    L"[Taken]\r\nVolume1=a\r\n[A]\r\nx=1\r\n[TAKEN]\r\nVolume1=b\r\n"
                    L"[B]\r\ny=2\r\n[Taken]\r\n",
                    {{L"Volume1", L"c"}},
                    L"[Taken]\r\nVolume1=c\r\n\r\n[A]\r\nx=1\r\n[B]\r\ny=2\r\n"},
        ReplaceCase{"every copy goes when empty",
                    L"[Taken]\r\nVolume1=a\r\n[A]\r\nx=1\r\n[Taken]\r\nVolume1=b\r\n",
                    {},
                    L"[A]\r\nx=1\r\n"}),
    named_case::Name());

class IniSectionFileTest : public SimTest {};

// The options written by an older version, with a hand-made section and a comment, keep every
// byte when the new section comes and goes.
// A file whose last line is not blank gets one before the new section, to set it apart; that
// blank line stays when the section goes, since a blank line there may as well be the user's
// own. A file as the program writes it ends blank and comes back byte for byte (the window's
// test of a volume brought back at start shows it).
TEST_F(IniSectionFileTest, TheFileKeepsEveryOtherByteWhenTheSectionComesAndGoesButTheBlankBefore) {
    const std::string original = "; my settings\r\n[MainForm]\r\nConfirmForceActions=1\r\n"
                                 "ForceCloseAnyway=0\r\nUnmountDisks=0\r\nExtra = kept \r\n\r\n"
                                 "[Mine]\r\nz=9\r\n";
    const std::wstring path = L"C:\\Users\\sim\\AppData\\Roaming\\settings.ini";
    os.PutFile(path, original);
    {
        TMemIniFile ini(os, path);
        ini.ReplaceSection(L"TakenOffline", {{L"Volume1", L"a,b"}});
        ini.UpdateFile();
    }
    const std::string added = *os.FileBytes(path);
    EXPECT_EQ(added, original + "\r\n[TakenOffline]\r\nVolume1=a,b\r\n\r\n");
    {
        TMemIniFile ini(os, path);
        EXPECT_EQ(ini.ReadSection(L"TakenOffline"), (Pairs{{L"Volume1", L"a,b"}}));
        EXPECT_TRUE(ini.ReadBool(L"MainForm", L"ConfirmForceActions", false));
        ini.ReplaceSection(L"TakenOffline", {});
        ini.UpdateFile();
    }
    EXPECT_EQ(*os.FileBytes(path), original + "\r\n");
}

} // namespace
