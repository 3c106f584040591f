// Closing File Explorer windows through the simulated shell automation object.
#include "core/SystemBlockersHelper.h"
#include "host/NamedCase.h"
#include "sim/SimTest.h"

#include <optional>

namespace {

constexpr HRESULT kChangedMode = static_cast<HRESULT>(0x80010106u); // RPC_E_CHANGED_MODE
constexpr HRESULT kClassNotRegistered = static_cast<HRESULT>(0x80040154u);

// Base fixture whose teardown proves that a call left COM as it found it. A test that gives the
// thread an earlier initialisation must record that count in comAtStart too.
class ExplorerTest : public SimTest {
  protected:
    // The base teardown runs first, then three checks: the initialisation count is back at its
    // starting value, no object was still alive when COM was shut down, and none is alive now.
    void TearDown() override {
        SimTest::TearDown();
        EXPECT_EQ(os.comInitCount, comAtStart) << "COM initialisation left unbalanced";
        EXPECT_EQ(os.objectsAliveAtUninitialize, 0) << "an object outlived COM";
        EXPECT_EQ(os.liveAutomationObjects, 0);
    }

    // The URL given here names no drive, so a window made by this helper can only match through
    // its folder path. Callers alter the returned window in the same statement, before another
    // push_back.
    FakeOs::SimShellWindow& Folder(const std::wstring& path) {
        os.shellWindows.push_back({path, L"file:///ignored-when-the-folder-answers", {}});
        return os.shellWindows.back();
    }
    // Without a folder path the window cannot answer through its document, which forces the code
    // under test to fall back to the URL.
    FakeOs::SimShellWindow& Url(const std::wstring& url) {
        os.shellWindows.push_back({std::nullopt, url, {}});
        return os.shellWindows.back();
    }

    // Teardown compares against this, so it has to change together with os.comInitCount.
    int comAtStart = 0;
};

// ---- which windows are closed

struct WindowCase {
    const char* name;
    // No value stands for a window without a document, while an empty string stands for a document
    // whose path is null. Both must lead to the URL.
    std::optional<std::wstring> folderPath;
    std::wstring url;
    // Names of the members that fail when called on this window.
    std::set<std::wstring> failing;
    bool closed;
};
YK_PRINT_CASE_BY_NAME(WindowCase)

class ExplorerWindowCaseTest : public ExplorerTest,
                               public ::testing::WithParamInterface<WindowCase> {};

// The drive is passed in lower case with a backslash, although most windows spell it in capitals,
// so both sides must be normalised. The only window has index 0, hence the expected list {0} when
// it is closed.
TEST_P(ExplorerWindowCaseTest, ClosesOnlyWindowsOnTheDrive) {
    os.shellWindows.push_back({GetParam().folderPath, GetParam().url, GetParam().failing});
    EXPECT_NO_THROW(CloseExplorerWindowsForDrive(os, L"e:\\"));
    EXPECT_EQ(os.quitOrder, GetParam().closed ? std::vector<int>{0} : std::vector<int>{});
}

INSTANTIATE_TEST_SUITE_P(
    Windows, ExplorerWindowCaseTest,
    ::testing::Values(
        WindowCase{"root", L"E:\\", L"", {}, true},
        WindowCase{"lower_case_folder", L"e:\\docs", L"", {}, true},
        WindowCase{"other_drive", L"F:\\data", L"", {}, false},
        WindowCase{"network_path", L"\\\\server\\E:", L"", {}, false},
        WindowCase{"no_colon_second", L"Desktop", L"", {}, false},
        WindowCase{"virtual_folder", L"::{20D04FE0-3AEA-1069-A2D8-08002B30309D}", L"", {}, false},
        WindowCase{"url_when_no_document", std::nullopt, L"file:///E:/Old%20Files/", {}, true},
        WindowCase{"url_when_the_chain_fails", L"E:\\x", L"file:///E:/x", {L"Folder"}, true},
        WindowCase{"url_when_the_path_is_null", L"", L"file:///e:/", {}, true},
        WindowCase{"url_in_capitals", std::nullopt, L"FILE:///E:/", {}, true},
        WindowCase{"url_with_two_slashes", std::nullopt, L"file://E:/", {}, false},
        WindowCase{"url_of_another_scheme", std::nullopt, L"http://E:/", {}, false},
        WindowCase{"url_of_another_drive", std::nullopt, L"file:///F:/E:/", {}, false},
        WindowCase{"everything_fails", L"E:\\", L"file:///E:/", {L"Self", L"LocationURL"}, false},
        WindowCase{"quit_fails", L"E:\\", L"", {L"Quit"}, false},
        WindowCase{"item_fails", L"E:\\", L"", {L"Item"}, false}),
    named_case::Name{});

// Windows 0 and 2 are on E:, and 2 must be closed first. Going down the indexes means that a
// window leaving the collection cannot shift the ones still to be visited.
TEST_F(ExplorerTest, HigherIndexFirstAndOtherDrivesLeftAlone) {
    Folder(L"E:\\");
    Folder(L"F:\\");
    Url(L"file:///E:/Photos/");
    CloseExplorerWindowsForDrive(os, L"E:");
    EXPECT_EQ(os.quitOrder, (std::vector<int>{2, 0}));
}

// Window 1 fails when told to quit and window 2 already when it is fetched. The loop must carry on
// past both, so 3 and 0 are still closed, in that order.
TEST_F(ExplorerTest, OneFailingWindowDoesNotKeepTheOthersOpen) {
    Folder(L"E:\\a");
    Folder(L"E:\\b").failingMembers = {L"Quit"};
    Folder(L"E:\\c").failingMembers = {L"Item"};
    Folder(L"E:\\d");
    EXPECT_NO_THROW(CloseExplorerWindowsForDrive(os, L"E:"));
    EXPECT_EQ(os.quitOrder, (std::vector<int>{3, 0}));
}

TEST_F(ExplorerTest, NoWindowsMeansNothingToDo) {
    EXPECT_NO_THROW(CloseExplorerWindowsForDrive(os, L"E:"));
    EXPECT_TRUE(os.quitOrder.empty());
    EXPECT_EQ(os.CountCalls("CoUninitialize"), 1);
}

TEST_F(ExplorerTest, NotADriveNameTouchesNoWindow) {
    // Every one of these has no drive part, which an empty name would otherwise match.
    Folder(L"Desktop");
    Folder(L"Control Panel");
    // An empty name, blanks, a digit, and a letter outside A to Z. The last shows that being
    // alphabetic is not enough.
    for (const wchar_t* drive : {L"", L"  ", L"1:", L"\u00e9:"}) {
        CloseExplorerWindowsForDrive(os, drive);
        EXPECT_TRUE(os.quitOrder.empty()) << "drive \"" << std::wstring(drive) << "\"";
    }
    // The name is rejected before COM is started, so there is nothing to balance either.
    EXPECT_EQ(os.CountCalls("CoInitialize"), 0);
}

// ---- COM for the time of the call

struct ComCase {
    const char* name;
    HRESULT initResult;
    int comBefore; // initialisations the thread already had
    int uninitialisations;
};
YK_PRINT_CASE_BY_NAME(ComCase)

class ExplorerComTest : public ExplorerTest, public ::testing::WithParamInterface<ComCase> {};

// S_FALSE is a success that adds to the thread's count and needs its own CoUninitialize.
// RPC_E_CHANGED_MODE adds nothing, so uninitialising then would take away the initialisation of
// someone else.
TEST_P(ExplorerComTest, UninitialisesOnlyAfterASuccessfulInitialisation) {
    os.coInitializeResult = GetParam().initResult;
    os.comInitCount = comAtStart = GetParam().comBefore;
    Folder(L"E:\\");
    CloseExplorerWindowsForDrive(os, L"E:");
    EXPECT_EQ(os.quitOrder, std::vector<int>{0}) << "the windows are closed either way";
    EXPECT_EQ(os.CountCalls("CoUninitialize"), GetParam().uninitialisations);
}

// Creating the shell object fails after COM was started, so the clean-up has to happen while the
// exception leaves the function.
TEST_P(ExplorerComTest, UninitialisesByTheSameRuleWhenItRaises) {
    os.coInitializeResult = GetParam().initResult;
    os.comInitCount = comAtStart = GetParam().comBefore;
    os.createAutomationResult = kClassNotRegistered;
    EXPECT_THROW(CloseExplorerWindowsForDrive(os, L"E:"), EAutomationError);
    EXPECT_EQ(os.CountCalls("CoUninitialize"), GetParam().uninitialisations);
}

// In "already" the count goes from 1 to 2 and one uninitialise brings it back to 1. In
// "other_model" it stays at 1 and no uninitialise may follow.
INSTANTIATE_TEST_SUITE_P(Results, ExplorerComTest,
                         ::testing::Values(ComCase{"ok", S_OK, 0, 1},
                                           ComCase{"already", S_FALSE, 1, 1},
                                           ComCase{"other_model", kChangedMode, 1, 0}),
                         named_case::Name{});

// ---- errors before the windows are enumerated

struct RaiseCase {
    const char* name;
    HRESULT createResult;
    // An empty name means that no shell member fails, because the creation itself does.
    const wchar_t* failingMember;
    const char* mentions;
};
YK_PRINT_CASE_BY_NAME(RaiseCase)

class ExplorerRaiseTest : public ExplorerTest, public ::testing::WithParamInterface<RaiseCase> {};

TEST_P(ExplorerRaiseTest, RaisesAClearAutomationError) {
    os.createAutomationResult = GetParam().createResult;
    if (GetParam().failingMember[0] != L'\0')
        os.failingShellMembers.insert(GetParam().failingMember);
    Folder(L"E:\\");
    try {
        CloseExplorerWindowsForDrive(os, L"E:");
        // ADD_FAILURE does not throw, so the checks after the handler still run.
        ADD_FAILURE() << "no error raised";
    } catch (const EAutomationError& e) {
        EXPECT_NE(std::string(e.what()).find(GetParam().mentions), std::string::npos) << e.what();
    }
    EXPECT_TRUE(os.quitOrder.empty());
    EXPECT_EQ(os.CountCalls("CoUninitialize"), 1);
}

INSTANTIATE_TEST_SUITE_P(Failures, ExplorerRaiseTest,
                         ::testing::Values(RaiseCase{"create", kClassNotRegistered, L"",
                                                     "Shell.Application"},
                                           RaiseCase{"windows", S_OK, L"Windows", "Windows"},
                                           RaiseCase{"count", S_OK, L"Count", "Count"}),
                         named_case::Name{});

// ---- GetShellWindowFolderPath

class ShellWindowPathTest : public ExplorerTest {
  protected:
    // The window at `index`, read from the simulated shell as the closing code reads it.
    bool PathOf(std::size_t index, std::wstring& path) {
        // The shell, the collection and the window are held by locals, so they are released on
        // return, before teardown expects no live automation object.
        std::shared_ptr<AutomationObject> shell;
        // The count is set by hand instead of through CoInitialize, and comAtStart with it, so
        // teardown sees no change.
        os.comInitCount = comAtStart = 1;
        EXPECT_EQ(os.CreateAutomationObject(L"Shell.Application", shell), S_OK);
        AutoValue windows, window;
        EXPECT_EQ(shell->Invoke(L"Windows", {}, windows), S_OK);
        EXPECT_EQ(windows.object->Invoke(L"Item", {AutoValue::Int(static_cast<long long>(index))},
                                         window),
                  S_OK);
        return GetShellWindowFolderPath(window, path);
    }
};

TEST_F(ShellWindowPathTest, TakesTheFolderPathWithoutItsTrailingBackslash) {
    Folder(L"E:\\");
    std::wstring path = L"stale";
    EXPECT_TRUE(PathOf(0, path));
    EXPECT_EQ(path, L"E:");
}

// Three changes show in the result: %20 becomes a blank, slashes become backslashes, and the
// trailing one is dropped.
TEST_F(ShellWindowPathTest, FallsBackToTheDecodedFileUrl) {
    Url(L"file:///E:/Old%20Files/");
    std::wstring path;
    EXPECT_TRUE(PathOf(0, path));
    EXPECT_EQ(path, L"E:\\Old Files");
}

// The first window has a URL that is no file URL, the second fails on both routes. The stale text
// must be cleared in either case, so a caller never reads an old path.
TEST_F(ShellWindowPathTest, NothingUsableGivesFalseAndAnEmptyPath) {
    Url(L"about:blank");
    Folder(L"E:\\").failingMembers = {L"Document", L"LocationURL"};
    for (std::size_t i = 0; i < 2; ++i) {
        std::wstring path = L"stale";
        EXPECT_FALSE(PathOf(i, path));
        EXPECT_EQ(path, L"");
    }
}

TEST_F(ShellWindowPathTest, AValueThatIsNoWindowIsNoErrorEither) {
    std::wstring path = L"stale";
    EXPECT_FALSE(GetShellWindowFolderPath(AutoValue{}, path));
    EXPECT_FALSE(GetShellWindowFolderPath(AutoValue::Text(L"E:\\"), path));
    EXPECT_EQ(path, L"");
}

// ---- DecodeFileUrlPath

struct DecodeCase {
    const wchar_t* text;
    const wchar_t* path;
};

class DecodeFileUrlPathTest : public ::testing::TestWithParam<DecodeCase> {};

// Works on the text alone: slashes turn into backslashes and a percent sign with two hex digits
// into one character. A trailing backslash is kept here, unlike in GetShellWindowFolderPath.
TEST_P(DecodeFileUrlPathTest, Decodes) {
    std::wstring path = L"stale";
    DecodeFileUrlPath(GetParam().text, path);
    EXPECT_EQ(path, GetParam().path);
}

// Incomplete or non-hex escapes stay as written. In "%%41" the first percent sign is kept and %41
// gives A, so the result is "%A". Each escape is one character of its own with no UTF-8 decoding,
// which is why %C3%A9 yields two characters.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeFileUrlPathTest,
    ::testing::Values(DecodeCase{L"%41", L"A"}, DecodeCase{L"%4a%4A", L"JJ"},
                      DecodeCase{L"E:/a%4", L"E:\\a%4"}, DecodeCase{L"%4", L"%4"},
                      DecodeCase{L"%", L"%"}, DecodeCase{L"%zz", L"%zz"},
                      DecodeCase{L"%g1/x", L"%g1\\x"}, DecodeCase{L"%%41", L"%A"},
                      DecodeCase{L"%C3%A9", L"\u00c3\u00a9"}, DecodeCase{L"%ff", L"\u00ff"},
                      // An escaped slash is the character itself, not a separator.
                      DecodeCase{L"a%2Fb/c", L"a/b\\c"},
                      DecodeCase{L"E:/Old%20Files/", L"E:\\Old Files\\"}, DecodeCase{L"", L""}));

} // namespace
