#include "sim/SimTest.h"
#include "ui/Application.h"
#include "core/IniFile.h"

namespace {

struct IntegerCase {
    const wchar_t* text;
    bool valid;
    int value;
};

class ParseIniIntegerTest : public ::testing::TestWithParam<IntegerCase> {};

TEST_P(ParseIniIntegerTest, ReadsLikeTheFramework) {
    int value = 12345;
    EXPECT_EQ(ParseIniInteger(GetParam().text, value), GetParam().valid);
    if (GetParam().valid) {
        EXPECT_EQ(value, GetParam().value);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Values, ParseIniIntegerTest,
    ::testing::Values(
        IntegerCase{L"0", true, 0}, IntegerCase{L"1", true, 1}, IntegerCase{L"2", true, 2},
        IntegerCase{L"  7 ", true, 7}, IntegerCase{L"-3", true, -3}, IntegerCase{L"+4", true, 4},
        IntegerCase{L"0x10", true, 16}, IntegerCase{L"0X1f", true, 31},
        IntegerCase{L"$1F", true, 31}, IntegerCase{L"-$10", true, -16},
        IntegerCase{L"$FFFFFFFF", true, -1}, IntegerCase{L"2147483647", true, 2147483647},
        IntegerCase{L"-2147483648", true, -2147483647 - 1}, IntegerCase{L"2147483648", false, 0},
        IntegerCase{L"$100000000", false, 0}, IntegerCase{L"99999999999999999999999", false, 0},
        IntegerCase{L"", false, 0}, IntegerCase{L"   ", false, 0}, IntegerCase{L"yes", false, 0},
        IntegerCase{L"1a", false, 0}, IntegerCase{L"0x", false, 0}, IntegerCase{L"$", false, 0},
        IntegerCase{L"1 2", false, 0}, IntegerCase{L"--1", false, 0}));

TEST(IniTextTest, SerializesWhatItParsedWithCrLf) {
    const std::wstring text = L"; comment\r\n[A]\r\nx=1\r\n\r\n[B]\r\ny = 2\r\n";
    EXPECT_EQ(IniText::Parse(text).Serialize(), text);
    EXPECT_EQ(IniText::Parse(L"[A]\nx=1\ry=2").Serialize(), L"[A]\r\nx=1\r\ny=2\r\n");
    EXPECT_TRUE(IniText::Parse(L"").Lines().empty());
}

TEST(IniTextTest, ReadsTheFirstMatchIgnoringCaseAndBlanks) {
    const IniText ini = IniText::Parse(L"top=0\r\n[ main ]\r\n ; k=9\r\n K = v1 \r\nk=v2\r\n"
                                       L"[MAIN]\r\nk=v3\r\n[other]\r\nk=v4\r\n");
    EXPECT_EQ(ini.Read(L"Main", L"k"), L"v1");
    EXPECT_EQ(ini.Read(L"OTHER", L"K"), L"v4");
    EXPECT_EQ(ini.Read(L"main", L"top"), std::nullopt) << "lines before any section";
    EXPECT_EQ(ini.Read(L"missing", L"k"), std::nullopt);
    EXPECT_EQ(ini.Read(L"other", L"missing"), std::nullopt);
}

struct WriteCase {
    const char* name;
    const wchar_t* before;
    const wchar_t* after;
};

class IniWriteTest : public ::testing::TestWithParam<WriteCase> {};

TEST_P(IniWriteTest, KeepsEverythingElse) {
    IniText ini = IniText::Parse(GetParam().before);
    ini.Write(L"MainForm", L"Key", L"1");
    EXPECT_EQ(ini.Serialize(), GetParam().after);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IniWriteTest,
    ::testing::Values(
        WriteCase{"EmptyFileGetsSectionKeyAndEmptyLine", L"", L"[MainForm]\r\nKey=1\r\n\r\n"},
        WriteCase{"ExistingKeyKeepsItsPlaceAndSpelling", L"[mainform]\r\nKEY = 0 \r\nB=2\r\n",
                  L"[mainform]\r\nKEY =1\r\nB=2\r\n"},
        WriteCase{"MissingKeyGoesAfterTheLastLineOfItsSection",
                  L"[MainForm]\r\nA=1\r\n\r\n[Next]\r\nB=2\r\n",
                  L"[MainForm]\r\nA=1\r\nKey=1\r\n\r\n[Next]\r\nB=2\r\n"},
        WriteCase{"MissingSectionGoesAtTheEnd", L"[Other]\r\nA=1\r\n",
                  L"[Other]\r\nA=1\r\n\r\n[MainForm]\r\nKey=1\r\n\r\n"},
        WriteCase{"CommentedKeyIsNotTheKey", L"[MainForm]\r\n;Key=0\r\n",
                  L"[MainForm]\r\n;Key=0\r\nKey=1\r\n"},
        WriteCase{"GarbageLinesStay", L"junk\r\n[MainForm]\r\n???\r\n",
                  L"junk\r\n[MainForm]\r\n???\r\nKey=1\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

struct EncodingCase {
    const char* name;
    std::string bytes;
    IniEncoding encoding;
    std::wstring text;
};

class IniEncodingTest : public ::testing::TestWithParam<EncodingCase> {};

TEST_P(IniEncodingTest, DecodesAndWritesBackTheSameBytes) {
    IniEncoding encoding = IniEncoding::Utf8;
    const std::wstring text = DecodeIniBytes(GetParam().bytes, encoding);
    EXPECT_EQ(encoding, GetParam().encoding);
    EXPECT_EQ(text, GetParam().text);
    EXPECT_EQ(EncodeIniText(text, encoding), GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Files, IniEncodingTest,
    ::testing::Values(
        EncodingCase{"Ascii", "[A]\r\nk=1\r\n", IniEncoding::Utf8, L"[A]\r\nk=1\r\n"},
        EncodingCase{"Utf8", "k=\xC3\xA9\xE2\x82\xAC", IniEncoding::Utf8, L"k=\u00E9\u20AC"},
        EncodingCase{"Utf8Bom", "\xEF\xBB\xBFk=1", IniEncoding::Utf8Bom, L"k=1"},
        EncodingCase{"Utf16Le",
                     std::string("\xFF\xFEk\0=\0"
                                 "1\0",
                                 8),
                     IniEncoding::Utf16Le, L"k=1"},
        EncodingCase{"Utf16Be",
                     std::string("\xFE\xFF\0k\0=\0"
                                 "1",
                                 8),
                     IniEncoding::Utf16Be, L"k=1"},
        EncodingCase{"Latin1Bytes", "k=\xE9\xFF", IniEncoding::Bytes, L"k=\u00E9\u00FF"},
        EncodingCase{"NulBytes", std::string("a\0b", 3), IniEncoding::Utf8,
                     std::wstring(L"a\0b", 3)},
        EncodingCase{"CutUtf8IsBytes", "k=\xE2\x82", IniEncoding::Bytes, L"k=\u00E2\u0082"},
        EncodingCase{"OverlongUtf8IsBytes", "\xC0\xAF", IniEncoding::Bytes, L"\u00C0\u00AF"}),
    [](const auto& info) { return std::string(info.param.name); });

class MemIniFileTest : public SimTest {
  protected:
    // Every file and folder beside the settings file: no temporary file stays behind.
    std::set<std::wstring> Others() const {
        std::set<std::wstring> names;
        for (const auto& [key, file] : os.files)
            names.insert(key);
        names.insert(os.folders.begin(), os.folders.end());
        names.erase(FakeOs::FileKey(path));
        return names;
    }

    const std::wstring path = L"C:\\Users\\sim\\AppData\\Roaming\\settings.ini";
};

TEST_F(MemIniFileTest, MissingFileReadsEmptyAndUpdateCreatesIt) {
    TMemIniFile ini(os, path);
    EXPECT_TRUE(ini.ReadBool(L"MainForm", L"Key", true));
    EXPECT_FALSE(ini.ReadBool(L"MainForm", L"Key", false));
    ini.WriteBool(L"MainForm", L"Key", true);
    ini.UpdateFile();
    EXPECT_EQ(os.FileBytes(path), "[MainForm]\r\nKey=1\r\n\r\n");
    EXPECT_EQ(Others(), FakeOs().folders) << "no temporary file left";
    EXPECT_EQ(os.moveFlags,
              (std::vector<DWORD>{MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH}));
}

TEST_F(MemIniFileTest, UnreadableFileRaisesANamedError) {
    os.PutFile(path, "[MainForm]\r\n");
    os.DenyPath(path, ERROR_SHARING_VIOLATION);
    try {
        TMemIniFile ini(os, path);
        FAIL() << "no error";
    } catch (const EUiError& e) {
        EXPECT_EQ(e.Message(), L"Cannot read the settings file " + path +
                                   L" (code 32: The process cannot access the file because it "
                                   L"is being used by another process)");
    }
}

// A write that fails at any point leaves the old file as it was and no temporary file behind.
struct WriteFault {
    const char* function;
    DWORD code;
};

class MemIniFileWriteFaultTest : public MemIniFileTest,
                                 public ::testing::WithParamInterface<WriteFault> {};

TEST_P(MemIniFileWriteFaultTest, OldFileSurvives) {
    os.PutFile(path, "[Other]\r\nA=1\r\n");
    const auto others = Others();
    TMemIniFile ini(os, path);
    ini.WriteBool(L"MainForm", L"Key", true);
    os.FailAlways(GetParam().function, GetParam().code);
    EXPECT_THROW(ini.UpdateFile(), EUiError);
    EXPECT_EQ(os.FileBytes(path), "[Other]\r\nA=1\r\n");
    EXPECT_EQ(Others(), others);
}

INSTANTIATE_TEST_SUITE_P(Faults, MemIniFileWriteFaultTest,
                         ::testing::Values(WriteFault{"CreateFileW", ERROR_ACCESS_DENIED},
                                           WriteFault{"WriteFile", ERROR_DISK_FULL},
                                           WriteFault{"MoveFileExW", ERROR_ACCESS_DENIED}),
                         [](const auto& info) { return std::string(info.param.function); });

TEST_F(MemIniFileTest, OversizedFileIsRefusedNotRewritten) {
    const std::string big(static_cast<std::size_t>(TMemIniFile::kMaxBytes) + 1, 'x');
    os.PutFile(path, big);
    EXPECT_THROW(TMemIniFile(os, path), EUiError);
    EXPECT_EQ(os.FileBytes(path), big);
}

// A target another program holds for a moment (a scanner, a reader without delete sharing)
// refuses the replace; the save tries again a few times before it gives up.
struct HeldTargetCase {
    const char* name;
    int refusals; // how many moves are refused before the target is free again
    DWORD code;
    bool saved;
    int moves; // how many moves the save tried
};

class MemIniFileHeldTargetTest : public MemIniFileTest,
                                 public ::testing::WithParamInterface<HeldTargetCase> {};

TEST_P(MemIniFileHeldTargetTest, IsTriedAgainBriefly) {
    const HeldTargetCase& c = GetParam();
    os.PutFile(path, "[Other]\r\nA=1\r\n");
    const auto others = Others();
    TMemIniFile ini(os, path);
    ini.WriteBool(L"MainForm", L"Key", true);
    for (int nth = 1; nth <= c.refusals; ++nth)
        os.FailNth("MoveFileExW", nth, c.code);
    if (c.saved) {
        ini.UpdateFile();
        const std::string now = os.FileBytes(path).value_or("");
        EXPECT_EQ(now.rfind("[Other]\r\nA=1\r\n", 0), 0u) << now;
        EXPECT_NE(now.find("[MainForm]\r\nKey=1\r\n"), std::string::npos) << now;
    } else {
        EXPECT_THROW(ini.UpdateFile(), EUiError);
        EXPECT_EQ(os.FileBytes(path), "[Other]\r\nA=1\r\n");
    }
    EXPECT_EQ(os.CountCalls("MoveFileExW"), c.moves);
    EXPECT_EQ(os.CountCalls("Sleep"), c.moves - 1);
    EXPECT_EQ(Others(), others) << "no temporary file left";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MemIniFileHeldTargetTest,
    ::testing::Values(HeldTargetCase{"FreeAtOnce", 0, ERROR_ACCESS_DENIED, true, 1},
                      HeldTargetCase{"HeldForAMoment", 2, ERROR_ACCESS_DENIED, true, 3},
                      HeldTargetCase{"SharingViolationForAMoment", 1, ERROR_SHARING_VIOLATION, true,
                                     2},
                      HeldTargetCase{"HeldThroughout", TMemIniFile::kMoveAttempts,
                                     ERROR_ACCESS_DENIED, false, TMemIniFile::kMoveAttempts},
                      HeldTargetCase{"OtherErrorsAreNotRetried", 1, ERROR_DISK_FULL, false, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MemIniFileTest, AReadOnlyTargetIsNotTriedAgain) {
    os.PutFile(path, "[Other]\r\nA=1\r\n");
    os.files[FakeOs::FileKey(path)].readOnly = true;
    TMemIniFile ini(os, path);
    ini.WriteBool(L"MainForm", L"Key", true);
    EXPECT_THROW(ini.UpdateFile(), EUiError);
    EXPECT_EQ(os.CountCalls("MoveFileExW"), 1);
    EXPECT_EQ(os.CountCalls("Sleep"), 0);
    EXPECT_EQ(os.FileBytes(path), "[Other]\r\nA=1\r\n");
}

// Each save has a temporary file of its own: a name another save is still writing, a left-over
// of a crash or a folder is passed over, and none of them is touched.
TEST_F(MemIniFileTest, TakenTemporaryNamesArePassedOver) {
    const std::wstring stem = path + L"." + std::to_wstring(os.currentProcessId);
    os.PutFile(stem + L"-0.tmp", "left over");
    os.folders.insert(FakeOs::FileKey(stem + L"-1.tmp"));
    const auto others = Others();
    TMemIniFile ini(os, path);
    ini.WriteBool(L"MainForm", L"Key", true);
    ini.UpdateFile();
    EXPECT_EQ(os.FileBytes(path), "[MainForm]\r\nKey=1\r\n\r\n");
    EXPECT_EQ(Others(), others);
    EXPECT_EQ(os.FileBytes(stem + L"-0.tmp"), "left over");
}

TEST_F(MemIniFileTest, WhenEveryTemporaryNameIsTakenTheSaveFailsWithoutHarm) {
    os.PutFile(path, "[Other]\r\n");
    const std::wstring stem = path + L"." + std::to_wstring(os.currentProcessId);
    for (int i = 0; i < TMemIniFile::kTemporaryNames; ++i)
        os.PutFile(stem + L"-" + std::to_wstring(i) + L".tmp", "");
    const auto others = Others();
    TMemIniFile ini(os, path);
    ini.WriteBool(L"MainForm", L"Key", true);
    try {
        ini.UpdateFile();
        FAIL() << "no error";
    } catch (const EUiError& e) {
        EXPECT_EQ(e.Message(),
                  L"Cannot write the settings file " + path + L" (code 80: The file exists)");
    }
    EXPECT_EQ(os.FileBytes(path), "[Other]\r\n");
    EXPECT_EQ(Others(), others);
}

struct ModifiedCase {
    const char* name;
    std::optional<std::string> file;
    bool modified; // after writing Key=1 into MainForm
};

class MemIniFileModifiedTest : public MemIniFileTest,
                               public ::testing::WithParamInterface<ModifiedCase> {};

TEST_P(MemIniFileModifiedTest, SaysWhetherTheBytesWouldChange) {
    if (GetParam().file)
        os.PutFile(path, *GetParam().file);
    TMemIniFile ini(os, path);
    ini.WriteBool(L"MainForm", L"Key", true);
    EXPECT_EQ(ini.Modified(), GetParam().modified);
}

INSTANTIATE_TEST_SUITE_P(
    Files, MemIniFileModifiedTest,
    ::testing::Values(ModifiedCase{"NoFile", std::nullopt, true},
                      ModifiedCase{"SameValue", "[MainForm]\r\nKey=1\r\n", false},
                      ModifiedCase{"OtherValue", "[MainForm]\r\nKey=0\r\n", true},
                      ModifiedCase{"SameValueOtherLineEnds", "[MainForm]\nKey=1\n", true},
                      ModifiedCase{"SameValueNoFinalLineEnd", "[MainForm]\r\nKey=1", true},
                      ModifiedCase{"SameValueUtf16",
                                   EncodeIniText(L"[MainForm]\r\nKey=1\r\n", IniEncoding::Utf16Le),
                                   false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
