// The main window's notification-area icon, its balloons, the version and the Info text.
#include "MainFormFixture.h"

namespace {

std::wstring Field(const WCHAR* text) {
    return text;
}

TEST_F(MainFormTest, StartAddsTheIconAndDestroyRemovesIt) {
    os.elevated = false; // the tip is the title, which says when the program is elevated
    Start();
    // Added, then set to version 4 so that clicks come back as a selection or a context menu;
    // the standard tip is asked for, as version 4 would hide it otherwise.
    ASSERT_EQ(os.notifyIconCalls.size(), 2u);
    const auto& add = os.notifyIconCalls[0];
    EXPECT_EQ(add.message, NIM_ADD);
    EXPECT_EQ(add.data.cbSize, sizeof(NOTIFYICONDATAW));
    EXPECT_EQ(add.data.hWnd, form->Handle());
    EXPECT_EQ(add.data.uID, 1u);
    EXPECT_EQ(add.data.uFlags, 7u | NIF_SHOWTIP);
    EXPECT_EQ(add.data.uCallbackMessage, 0x8064u);
    EXPECT_EQ(Field(add.data.szTip), L"Yankstick");
    EXPECT_TRUE(form->FNotificationIconAdded);
    const auto& version = os.notifyIconCalls[1];
    EXPECT_EQ(version.message, NIM_SETVERSION);
    EXPECT_EQ(version.data.cbSize, sizeof(NOTIFYICONDATAW));
    EXPECT_EQ(version.data.hWnd, form->Handle());
    EXPECT_EQ(version.data.uID, 1u);
    EXPECT_EQ(version.data.uVersion, 4u);

    form->Close();
    EXPECT_EQ(os.notifyIconCalls.back().message, NIM_DELETE);
    EXPECT_EQ(os.notifyIconCalls.back().data.uID, 1u);
    EXPECT_TRUE(os.notifyIcons.empty());
    EXPECT_FALSE(form->FNotificationIconAdded);
}

struct BalloonCase {
    std::size_t titleLength;
    std::size_t textLength;
    bool success;
};

class BalloonTest : public MainFormTest, public ::testing::WithParamInterface<BalloonCase> {};

TEST_P(BalloonTest, CutsTitleAndTextToTheirFields) {
    Start();
    std::wstring title;
    std::wstring text;
    for (std::size_t i = 0; i < GetParam().titleLength; ++i)
        title += static_cast<wchar_t>(L'a' + i % 26);
    for (std::size_t i = 0; i < GetParam().textLength; ++i)
        text += static_cast<wchar_t>(L'A' + i % 26);
    form->ShowBalloon(title, text, GetParam().success);
    const auto& call = os.notifyIconCalls.back();
    EXPECT_EQ(call.message, NIM_MODIFY);
    EXPECT_EQ(call.data.cbSize, sizeof(NOTIFYICONDATAW));
    EXPECT_EQ(call.data.uFlags, NIF_INFO);
    EXPECT_EQ(call.data.uID, 1u);
    EXPECT_EQ(Field(call.data.szInfoTitle), title.substr(0, 63));
    EXPECT_EQ(Field(call.data.szInfo), text.substr(0, 255));
    EXPECT_EQ(call.data.dwInfoFlags, GetParam().success ? NIIF_INFO : NIIF_ERROR);
    EXPECT_EQ(call.data.hIcon, nullptr) << "a balloon leaves the icon alone";
    EXPECT_EQ(Field(call.data.szTip), L"") << "a balloon leaves the tip alone";
}

INSTANTIATE_TEST_SUITE_P(Lengths, BalloonTest,
                         ::testing::Values(BalloonCase{70, 300, true}, BalloonCase{63, 255, false},
                                           BalloonCase{5, 10, true}, BalloonCase{64, 256, false}));

TEST_F(MainFormTest, ABalloonRetriesTheIconThatFailedAtStart) {
    os.FailNth("Shell_NotifyIconW", 1, ERROR_ACCESS_DENIED);
    Start();
    EXPECT_FALSE(form->FNotificationIconAdded);
    form->ShowBalloon(L"Title", L"Text", true);
    std::vector<DWORD> messages;
    for (const auto& call : os.notifyIconCalls)
        messages.push_back(call.message);
    EXPECT_EQ(messages, (std::vector<DWORD>{NIM_ADD, NIM_ADD, NIM_SETVERSION, NIM_MODIFY}));
    EXPECT_TRUE(form->FNotificationIconAdded);
}

TEST_F(MainFormTest, ABalloonWhoseIconCannotBeAddedIsDroppedSilently) {
    os.FailAlways("Shell_NotifyIconW", ERROR_ACCESS_DENIED);
    Start();
    form->ShowBalloon(L"Title", L"Text", false);
    form->ShowBalloon(L"Title", L"Text", false);
    std::vector<DWORD> messages;
    for (const auto& call : os.notifyIconCalls)
        messages.push_back(call.message);
    EXPECT_EQ(messages, (std::vector<DWORD>{NIM_ADD, NIM_ADD, NIM_ADD}));
    EXPECT_TRUE(app.Dialogs().empty());
    // Nothing to remove at the end.
    form->Close();
    EXPECT_EQ(os.notifyIconCalls.back().message, NIM_ADD);
}

struct VersionCase {
    const char* name;
    bool hasResource;
    const char* failing; // a call that fails, or nullptr
    const wchar_t* expected;
};

class VersionTest : public MainFormTest, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(VersionTest, ReadsTheFileVersionOrFallsBack) {
    if (GetParam().hasResource)
        os.SetFileVersion(1, 2, 3, 40000);
    if (GetParam().failing != nullptr)
        os.FailAlways(GetParam().failing, ERROR_ACCESS_DENIED);
    Start();
    EXPECT_EQ(form->GetAppVersion(), GetParam().expected);
    ASSERT_EQ(form->memoProduct.Lines().size(), 3u);
    EXPECT_EQ(form->memoProduct.Lines()[1], GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VersionTest,
    ::testing::Values(VersionCase{"FromTheResource", true, nullptr, L"1.2.3.40000"},
                      VersionCase{"NoResource", false, nullptr, L"0.0.0.0"},
                      VersionCase{"NoModuleName", true, "GetModuleFileNameW", L"0.0.0.0"},
                      VersionCase{"SizeFails", true, "GetFileVersionInfoSizeW", L"0.0.0.0"},
                      VersionCase{"ReadFails", true, "GetFileVersionInfoW", L"0.0.0.0"},
                      VersionCase{"RootBlockMissing", true, "VerQueryValueW", L"0.0.0.0"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
