// The notification-area icon's callback, its menu and its tip, through the widget layer: the
// callback message reaches the form as the native half hands it over, and the menu answers
// through the application's menu hook.
#include "MainFormFixture.h"
#include "RecordingPeer.h"

#include <algorithm>

namespace {

// Copies up to the first zero, so the shell's fixed-size text fields passed here must be
// terminated.
std::wstring Field(const WCHAR* text) {
    return text;
}

// Packs the message's lParam as a version-4 icon sends it: the event in the low word, the icon's
// id in the high one. Callback(WM_CONTEXTMENU) is 0x0001007B. The event has to fit in 16 bits, or
// it would run into the id.
LPARAM Callback(UINT event, UINT icon = 1) {
    return static_cast<LPARAM>((static_cast<std::uintptr_t>(icon) << 16) | event);
}

// The point a version-4 icon gives in wParam: x in the low word, y in the high one.
WPARAM Anchor(int x, int y) {
    // Both casts through 16 bits matter for negative points. Anchor(-40, 700) makes x 0xFFD8 and y
    // 0x02BC, together 0x02BCFFD8; without the cast on x its sign bits would fill the upper half
    // and overwrite y.
    return (static_cast<WPARAM>(static_cast<std::uint16_t>(y)) << 16) |
           static_cast<std::uint16_t>(x);
}

// These five events have no symbol used here, so they are spelled out as numbers. The callback
// table below expects them to leave the window and the menu alone.
constexpr UINT kMouseMove = 0x0200;
constexpr UINT kLeftButtonUp = 0x0202;
constexpr UINT kLeftDoubleClick = 0x0203;
constexpr UINT kBalloonClicked = WM_USER + 5;
constexpr UINT kPopupOpen = WM_USER + 6;

// Stands in for the user at the icon. The menu hook records what the form offers, lets a test act
// while the menu is open, and then answers with the index of the caption in choose.
class TrayTest : public MainFormTest {
  protected:
    void SetUp() override {
        MainFormTest::SetUp();
        app.popupMenuHook = [this](const PopupMenuRequest& request) {
            // Recorded before duringMenu runs, so code running inside the open menu can already
            // find this request in menus.
            menus.push_back(request);
            if (duringMenu)
                duringMenu();
            // The caption is looked up after duringMenu but in the items the menu was opened with.
            // A drive that vanishes meanwhile can therefore still be chosen, and the form has to
            // notice by itself.
            return Find(request, choose);
        };
    }

    // Starts with the window minimised, as the icon's click finds it.
    void StartMinimised() {
        // The form has to exist before the peer can be attached, and the peer before the state
        // changes.
        Start();
        form->AttachPeer(std::make_unique<RecordingPeer>(aspects));
        form->SetWindowState(TWindowState::Minimized);
        // Minimising may leave records of its own; dropping them lets BroughtToFront count just
        // what the test causes afterwards.
        aspects.clear();
    }

    // Calls the form's handler directly with the two packed parameters, so the menu has opened,
    // been answered and closed again by the time this returns. Icon 1 is the id the form answers
    // to.
    void Send(UINT event, UINT icon = 1, WPARAM at = Anchor(100, 200)) {
        form->NotifyIconMessage(at, Callback(event, icon));
    }

    // Opens the menu as a right click on the icon does and chooses the item with this caption.
    void Choose(const std::wstring& caption) {
        // The caption stays set afterwards, so a later menu in the same test gets the same answer
        // unless choose is changed.
        choose = caption;
        Send(WM_CONTEXTMENU);
    }

    // Separators count towards the index: with one drive, "&Refresh drives" is item 3, after the
    // two ejects and a "-". The caption must match exactly, ampersand included. A greyed item is
    // found too, which lets a test check that the form refuses it. No match gives -1, a menu
    // closed without a choice.
    static int Find(const PopupMenuRequest& request, const std::wstring& caption) {
        const auto it = std::find(request.items.begin(), request.items.end(), caption);
        return it == request.items.end() ? -1 : static_cast<int>(it - request.items.begin());
    }

    // The items of the last menu, each with "(off)" when it is greyed.
    std::vector<std::wstring> LastMenu() const {
        std::vector<std::wstring> shown;
        // Needs at least one opened menu, since back() on an empty vector is undefined.
        const PopupMenuRequest& menu = menus.back();
        // Separators are exempt from the "(off)" mark, so a "-" in an expected list stays a plain
        // "-" whatever Choosable says of it.
        for (std::size_t i = 0; i < menu.items.size(); ++i)
            shown.push_back(menu.items[i] +
                            (menu.Choosable(static_cast<int>(i)) || menu.items[i] == kMenuSeparator
                                 ? L""
                                 : L" (off)"));
        return shown;
    }

    // Exactly one activation since aspects was last cleared. None means the window stayed behind,
    // and two would mean the form activated it twice for one event; both give false.
    bool BroughtToFront() const {
        return std::count(aspects.begin(), aspects.end(), Aspect::Activation) == 1;
    }

    // Collects the flags of the modify calls that carry a tip. The tip sent with NIM_ADD is left
    // out, and so is a modify without NIF_TIP, so the size of the result is the number of tip
    // changes sent after the icon was added.
    std::vector<DWORD> TipUpdates() const {
        std::vector<DWORD> flags;
        for (const auto& call : os.notifyIconCalls) {
            if (call.message == NIM_MODIFY && (call.data.uFlags & NIF_TIP) != 0)
                flags.push_back(call.data.uFlags);
        }
        return flags;
    }

    // Replays the calls in order and keeps the last tip the shell accepted. A call with a failed
    // result leaves the earlier tip standing, and with no accepted tip the result is empty.
    std::wstring ShownTip() const {
        std::wstring tip;
        for (const auto& call : os.notifyIconCalls) {
            if ((call.message == NIM_ADD || call.message == NIM_MODIFY) &&
                (call.data.uFlags & NIF_TIP) != 0 && call.result)
                tip = Field(call.data.szTip);
        }
        return tip;
    }

    std::vector<PopupMenuRequest> menus;
    std::wstring choose;
    // Runs while the menu is open, between the recording of the request and the answer, and so
    // inside the form's own call to the menu. An unset function is skipped.
    std::function<void()> duringMenu;
    std::vector<Aspect> aspects;
};

// ---- the callback table

struct CallbackCase {
    const char* name;
    UINT event;
    UINT icon;
    // Expects three things together: the window visible, its state Normal, and one activation.
    // When false, the window must still be hidden and minimised.
    bool shows;
    bool opensMenu;
};

// Each row of the table runs with its own fixture, so neither a menu nor an activation carries
// over to the next.
class TrayCallbackTest : public TrayTest, public ::testing::WithParamInterface<CallbackCase> {};

TEST_P(TrayCallbackTest, AnswersOnlyItsOwnIconsSelectionAndContextMenu) {
    StartMinimised();
    // Hidden on top of minimised, so that a selection has both to undo and an ignored event has
    // both to leave alone. The records are cleared once more because hiding may add to them.
    form->SetVisible(false);
    aspects.clear();
    // The negative x is a point left of the primary monitor. Read as an unsigned word it would
    // come out as 65496, and the menu would open far off to the right.
    Send(GetParam().event, GetParam().icon, Anchor(-40, 700));

    EXPECT_EQ(form->Visible(), GetParam().shows);
    EXPECT_EQ(form->WindowState(),
              GetParam().shows ? TWindowState::Normal : TWindowState::Minimized);
    EXPECT_EQ(BroughtToFront(), GetParam().shows);
    // Fatal on a mismatch, because menus[0] is read next.
    ASSERT_EQ(menus.size(), GetParam().opensMenu ? 1u : 0u);
    if (GetParam().opensMenu) {
        EXPECT_EQ(menus[0].at, (TPoint{-40, 700})) << "at the point the icon gave, signed";
        EXPECT_TRUE(menus[0].foreground);
    }
    EXPECT_TRUE(app.Dialogs().empty());
}

// The last three rows send events the form does answer, but with the ids 2 and 0, so they show
// that the id is compared and not just the event. The plain mouse rows show that a click counts
// through NIN_SELECT alone.
INSTANTIATE_TEST_SUITE_P(
    Events, TrayCallbackTest,
    ::testing::Values(CallbackCase{"Select", NIN_SELECT, 1, true, false},
                      CallbackCase{"KeySelect", NIN_KEYSELECT, 1, true, false},
                      CallbackCase{"ContextMenu", WM_CONTEXTMENU, 1, false, true},
                      CallbackCase{"MouseMove", kMouseMove, 1, false, false},
                      CallbackCase{"PlainLeftButtonUp", kLeftButtonUp, 1, false, false},
                      CallbackCase{"DoubleClick", kLeftDoubleClick, 1, false, false},
                      CallbackCase{"BalloonClicked", kBalloonClicked, 1, false, false},
                      CallbackCase{"PopupOpen", kPopupOpen, 1, false, false},
                      CallbackCase{"SelectOfAnotherIcon", NIN_SELECT, 2, false, false},
                      CallbackCase{"MenuOfAnotherIcon", WM_CONTEXTMENU, 2, false, false},
                      CallbackCase{"SelectWithoutIcon", NIN_SELECT, 0, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TrayTest, TheFormListensOnTheIconsCallbackMessage) {
    Start();
    // Written as a number, so that a changed constant is noticed here. It lies above WM_APP
    // (0x8000), in the range Windows leaves to applications.
    EXPECT_EQ(form->notifyIconMessage, 0x8064u);
    // The first call to the shell must already name this message, or the icon's events would reach
    // a number the form does not listen on.
    EXPECT_EQ(os.notifyIconCalls.front().data.uCallbackMessage, form->notifyIconMessage);
}

TEST_F(TrayTest, SelectingAShownWindowOnlyBringsItToTheFront) {
    StartMinimised();
    // Maximised is the state that tells the two behaviours apart: restoring to Normal, right for a
    // minimised window, would shrink this one.
    form->SetWindowState(TWindowState::Maximized);
    aspects.clear();
    Send(NIN_SELECT);
    EXPECT_EQ(form->WindowState(), TWindowState::Maximized) << "a maximised window stays so";
    EXPECT_TRUE(BroughtToFront());
}

// ---- the menu's items

TEST_F(TrayTest, WithoutADriveTheMenuSaysSoAndOffersTheRest) {
    // No drive was added to the fake machine, so the eject pair gives way to one greyed line, and
    // the remaining items keep their places and stay choosable.
    Start();
    Send(WM_CONTEXTMENU);
    ASSERT_EQ(menus.size(), 1u);
    EXPECT_EQ(LastMenu(),
              (std::vector<std::wstring>{L"No drive to eject (off)", L"-", L"&Refresh drives",
                                         L"S&how Yankstick", L"-", L"E&xit"}));
}

TEST_F(TrayTest, OneDriveGetsASafeAndAForceEjectNamedByItsLabel) {
    os.AddDrive(L'R').label = L"BACKUP";
    Start();
    Send(WM_CONTEXTMENU);
    // The ampersands mark the access keys. Show uses H because S already belongs to the eject
    // item.
    EXPECT_EQ(LastMenu(), (std::vector<std::wstring>{
                              L"&Safe eject R: (BACKUP)", L"&Force eject R: (BACKUP)", L"-",
                              L"&Refresh drives", L"S&how Yankstick", L"-", L"E&xit"}));
}

TEST_F(TrayTest, ThreeDrivesComeInListOrderWithTheirLabelsShownAsTheyAre) {
    // Added as G, E, F on purpose: the menu must follow the list's letter order, not the order of
    // arrival.
    os.AddDrive(L'G').label = L"";
    os.AddDrive(L'E').label = L"R&D";
    os.AddDrive(L'F').fileSystem = L"";
    Start();
    Send(WM_CONTEXTMENU);
    // The ampersand in the label R&D comes out doubled, since a menu would otherwise swallow it
    // and underline the D. Each drive keeps its two ejects next to each other, and one separator
    // follows the last pair.
    EXPECT_EQ(LastMenu(),
              (std::vector<std::wstring>{L"&Safe eject E: (R&&D)", L"&Force eject E: (R&&D)",
                                         L"&Safe eject F: (STICK)", L"&Force eject F: (STICK)",
                                         L"&Safe eject G:", L"&Force eject G:", L"-",
                                         L"&Refresh drives", L"S&how Yankstick", L"-", L"E&xit"}));
}

TEST_F(TrayTest, WhileBusyTheEjectsAndTheRefreshAreGreyedAndCannotBeChosen) {
    os.AddDrive(L'E');
    os.AddDrive(L'F');
    Start();
    bool asked = false;
    duringMessages = [&] {
        // The hook can run many times, also outside the eject. The menu is opened once, at the
        // first call that finds the operation running.
        if (asked || !form->FUiBlockingOperationRunning)
            return;
        // Set before the menu opens, so that messages handled while it is open cannot open a
        // second one.
        asked = true;
        // The fake menu hands back the index of the greyed item, which a real menu would not, so
        // the form's own check is what is tested.
        Choose(L"&Safe eject F: (STICK)");
    };
    form->btnEjectSafe.Click();
    // If the hook never met a running eject, the checks below would say nothing about a busy
    // window.
    ASSERT_TRUE(asked);
    EXPECT_EQ(LastMenu(), (std::vector<std::wstring>{
                              L"&Safe eject E: (STICK) (off)", L"&Force eject E: (STICK) (off)",
                              L"&Safe eject F: (STICK) (off)", L"&Force eject F: (STICK) (off)",
                              L"-", L"&Refresh drives (off)", L"S&how Yankstick", L"-", L"E&xit"}));
    const auto log = LogMessages();
    // The button's eject of the selected E: ran once and was not started over by the menu.
    EXPECT_EQ(std::count(log.begin(), log.end(), L"Starting safe eject for E:\\"), 1);
    EXPECT_EQ(std::count(log.begin(), log.end(), L"Starting safe eject for F:\\"), 0)
        << "a greyed item runs nothing";
}

// ---- what the items run

// One command run on a fresh machine with E: and F:, by the button after a click on F: or by
// the menu: what the user sees of it.
struct Trace {
    std::vector<std::wstring> log;
    std::vector<std::wstring> dialogs;
    std::vector<std::wstring> balloons;
    std::wstring selected;
    bool idle = false;
};

enum class Via { Button, Menu };

// Builds a whole application of its own, runs one command on F: by the chosen way and returns what
// became visible. Nothing is shared between two calls, so their traces can be compared field by
// field.
Trace RunOnce(TTrayCommand command, Via via) {
    FakeOs machine;
    machine.AddDrive(L'E');
    machine.AddDrive(L'F').ejectRemovesLetter = true;
    TApplication application;
    // Questions get Yes and the other boxes Ok, so a command that asks first goes on to its end by
    // either way.
    application.messageDlgHook = [](const MessageDlgRequest& request) {
        return request.buttons == TMsgDlgButtons::YesNo ? TModalResult::Yes : TModalResult::Ok;
    };
    // Built on the machine and the application, so it is declared after them and destroyed before
    // them.
    TForm1 window(machine, application);
    window.DoCreate();
    // Marks where the start's own log lines and icon calls end. The trace begins here, so what
    // DoCreate reported is not taken for the command's work.
    const std::size_t logStart = window.memoLog.Lines().size();
    const std::size_t iconStart = machine.notifyIconCalls.size();
    // Whatever is not one of the two ejects is treated as a refresh, here and in the caption
    // below.
    TSpeedButton& button = command == TTrayCommand::SafeEject    ? window.btnEjectSafe
                           : command == TTrayCommand::ForceEject ? window.btnForceEject
                                                                 : window.btnRefreshDrives;
    if (via == Via::Button) {
        // Item 1 is F:, the second of E: and F:.
        window.ListView1.ClickItem(1);
        button.Click();
    } else {
        const std::wstring wanted = command == TTrayCommand::SafeEject ? L"&Safe eject F: (STICK)"
                                    : command == TTrayCommand::ForceEject
                                        ? L"&Force eject F: (STICK)"
                                        : L"&Refresh drives";
        application.popupMenuHook = [&wanted](const PopupMenuRequest& request) {
            const auto it = std::find(request.items.begin(), request.items.end(), wanted);
            return it == request.items.end() ? -1 : static_cast<int>(it - request.items.begin());
        };
        // An eject item selects its drive itself; a refresh keeps the selection it finds.
        if (command == TTrayCommand::Refresh)
            window.ListView1.ClickItem(1);
        window.NotifyIconMessage(Anchor(5, 5), Callback(WM_CONTEXTMENU));
    }
    Trace trace;
    const auto& lines = window.memoLog.Lines();
    // Drops the first ten characters of each line, so that the same text from two runs compares
    // equal; firstLine in the cases starts right after them. substr throws on a line shorter than
    // ten.
    for (std::size_t i = logStart; i < lines.size(); ++i)
        trace.log.push_back(lines[i].substr(10));
    for (const auto& dialog : application.Dialogs())
        trace.dialogs.push_back(dialog.text);
    // Keeps the balloons alone, each joined as title|text. A changed tip also goes through these
    // calls and is not compared here.
    for (std::size_t i = iconStart; i < machine.notifyIconCalls.size(); ++i) {
        const auto& call = machine.notifyIconCalls[i];
        if (call.IsBalloon())
            trace.balloons.push_back(Field(call.data.szInfoTitle) + L"|" + Field(call.data.szInfo));
    }
    // Read before Close, so that the trace holds the state the command left and not that of a
    // closing window. Idle means both that nothing runs and that the timer is going again.
    trace.selected = window.GetSelectedDrive();
    trace.idle = !window.IsBusy() && window.Timer1.Enabled();
    window.Close();
    return trace;
}

struct RunCase {
    const char* name;
    TTrayCommand command;
    const wchar_t* firstLine;
};

class TrayRunTest : public ::testing::TestWithParam<RunCase> {};

TEST_P(TrayRunTest, AnItemRunsExactlyWhatItsButtonRuns) {
    const Trace byButton = RunOnce(GetParam().command, Via::Button);
    const Trace byMenu = RunOnce(GetParam().command, Via::Menu);
    ASSERT_FALSE(byMenu.log.empty());
    // Pins the menu's run to a known text. Comparing the two traces alone would also pass if both
    // ways did the same wrong thing.
    EXPECT_EQ(byMenu.log.front(), GetParam().firstLine);
    EXPECT_EQ(byMenu.log, byButton.log);
    EXPECT_EQ(byMenu.dialogs, byButton.dialogs);
    EXPECT_EQ(byMenu.balloons, byButton.balloons);
    EXPECT_EQ(byMenu.selected, byButton.selected);
    EXPECT_TRUE(byMenu.idle);
}

INSTANTIATE_TEST_SUITE_P(Commands, TrayRunTest,
                         ::testing::Values(RunCase{"SafeEject", TTrayCommand::SafeEject,
                                                   L"Starting safe eject for F:\\"},
                                           RunCase{"ForceEject", TTrayCommand::ForceEject,
                                                   L"Starting force eject workflow for F:\\"},
                                           RunCase{"Refresh", TTrayCommand::Refresh,
                                                   L"Drives found: E:, F:"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TrayTest, AnEjectSelectsItsDriveInTheListFirst) {
    os.AddDrive(L'E');
    os.AddDrive(L'F');
    Start();
    // E: must be the selection beforehand; were F: selected already, the check after the menu
    // would prove nothing.
    ASSERT_EQ(form->GetSelectedDrive(), L"E:");
    Choose(L"&Safe eject F: (STICK)");
    EXPECT_EQ(form->GetSelectedDrive(), L"F:");
    const auto log = LogMessages();
    EXPECT_NE(std::find(log.begin(), log.end(), L"Starting safe eject for F:\\"), log.end());
}

TEST_F(TrayTest, ADriveGoneWhileTheMenuWasOpenIsNotEjected) {
    os.AddDrive(L'E');
    os.AddDrive(L'F');
    Start();
    // F: goes and the tick rebuilds the list while the menu still shows both drives. The hook then
    // answers with the item of F:, which is no longer in the list.
    duringMenu = [&] {
        os.RemoveDrive(L'F');
        form->Timer1Timer(nullptr); // a tick inside the menu's loop
    };
    Choose(L"&Safe eject F: (STICK)");
    const auto log = LogMessages();
    // The tick's line is the last one, so nothing was logged after the choice came back.
    EXPECT_EQ(log.back(), L"Drives found: E:");
    // rfind at position 0 is a test for the beginning of the line. It covers the safe and the
    // force eject alike, as both first lines begin with "Starting".
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::wstring& l) { return l.rfind(L"Starting", 0) == 0; }),
              0);
    EXPECT_EQ(form->GetSelectedDrive(), L"E:");
}

TEST_F(TrayTest, ShowRestoresTheWindow) {
    StartMinimised();
    Choose(L"S&how Yankstick");
    EXPECT_EQ(form->WindowState(), TWindowState::Normal);
    EXPECT_TRUE(BroughtToFront());
}

TEST_F(TrayTest, ExitClosesAsTheCloseButtonDoes) {
    os.AddDrive(L'E');
    Start();
    form->chkUnmountDisks.SetChecked(true);
    // Deleted after the box is ticked, so a file found below was written on the way out and has to
    // hold that new value.
    ASSERT_TRUE(os.DeleteFileW(settingsPath.c_str()));
    Choose(L"E&xit");
    EXPECT_TRUE(form->Destroyed());
    ASSERT_TRUE(os.FileBytes(settingsPath).has_value()) << "the options are saved";
    EXPECT_NE(os.FileBytes(settingsPath)->find("UnmountDisks=1"), std::string::npos);
    EXPECT_TRUE(os.notifyIcons.empty()) << "the icon goes with the window";
}

TEST_F(TrayTest, ExitDuringARunLetsTheRunFinishThenCloses) {
    os.AddDrive(L'E').ejectRemovesLetter = true;
    Start();
    bool asked = false;
    bool destroyedMidRun = false;
    duringMessages = [&] {
        if (!form->FUiBlockingOperationRunning)
            return;
        // Sampled at each call during the run, also after Exit was chosen, and once true it stays
        // true. The return above stops the sampling when the run is over, because closing then is
        // what is wanted.
        destroyedMidRun = destroyedMidRun || form->Destroyed();
        if (asked)
            return;
        asked = true;
        Choose(L"E&xit");
    };
    form->btnEjectSafe.Click();
    ASSERT_TRUE(asked);
    EXPECT_FALSE(destroyedMidRun);
    const auto log = LogMessages();
    EXPECT_NE(std::find(log.begin(), log.end(), L"Safe eject completed successfully."), log.end())
        << "the eject ran to its end";
    EXPECT_TRUE(form->Destroyed()) << "and then the window closed";
    EXPECT_TRUE(os.FileBytes(settingsPath).has_value());
}

TEST_F(TrayTest, AMenuClosedByTheEndOfTheSessionRunsNothing) {
    os.AddDrive(L'E');
    Start();
    // The window closes while its menu is open, and the hook still returns the eject item. The
    // form has to look at its own state after the menu returns, before it acts on the choice.
    duringMenu = [&] { form->Close(); };
    Choose(L"&Safe eject E: (STICK)");
    const auto log = LogMessages();
    EXPECT_EQ(std::find(log.begin(), log.end(), L"Starting safe eject for E:\\"), log.end());
}

// ---- the tip

struct TipCase {
    const char* name;
    const wchar_t* title;
    int drives; // A:, B:, ... in letter order
    const wchar_t* expected;
};

class TrayTipTest : public ::testing::TestWithParam<TipCase> {};

TEST_P(TrayTipTest, NamesTheDrivesWithinTheTipsField) {
    DriveList drives;
    // Builds the names by counting up from A, so 3 gives A:, B: and C:.
    for (int i = 0; i < GetParam().drives; ++i)
        drives.push_back({static_cast<wchar_t>(L'A' + i), L':'});
    const std::wstring tip = TrayTipText(GetParam().title, drives);
    EXPECT_EQ(tip, GetParam().expected);
    // The shell's tip field holds 128 characters, one of them the closing zero.
    EXPECT_LE(tip.size(), 127u);
}

// Gives the tail of a tip: 2 yields ": A:, B:" and 0 yields nothing. Each drive adds four
// characters, which makes the lengths below easy to work out.
std::wstring AllLetters(int count) {
    std::wstring text;
    for (int i = 0; i < count; ++i)
        text += (i == 0 ? L": " : L", ") + std::wstring{static_cast<wchar_t>(L'A' + i), L':'};
    return text;
}

// Kept as named strings because TipCase stores bare pointers, which must outlive the table. This
// one is 9 + 26 * 4 = 113 characters and fits whole.
const std::wstring kAll26 = L"Yankstick" + AllLetters(26);
// The elevated title has 25 characters, so 26 drives need 25 + 104 = 129, over the limit of 127.
// With 25 names and the three characters of the ellipsis it would still be 128, so the cut falls
// after 24: 25 + 96 + 3 = 124.
const std::wstring kAdmin24 = L"Yankstick (Administrator)" + AllLetters(24) + L", \u2026";
// 25 drives end at 125 characters. They fit because the room for an ellipsis is needed only when a
// name is left out.
const std::wstring kAdmin25 = L"Yankstick (Administrator)" + AllLetters(25);

INSTANTIATE_TEST_SUITE_P(
    Tips, TrayTipTest,
    ::testing::Values(
        TipCase{"NoDrive", L"Yankstick", 0, L"Yankstick"},
        TipCase{"TwoDrives", L"Yankstick", 2, L"Yankstick: A:, B:"},
        TipCase{"Elevated", L"Yankstick (Administrator)", 1, L"Yankstick (Administrator): A:"},
        TipCase{"AllLettersFit", L"Yankstick", 26, kAll26.c_str()},
        TipCase{"ElevatedCutBeforeAWholeName", L"Yankstick (Administrator)", 26, kAdmin24.c_str()},
        TipCase{"ElevatedLastNameNeedsNoEllipsis", L"Yankstick (Administrator)", 25,
                kAdmin25.c_str()}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TrayTest, TheTipFollowsTheListAndIsSentOnlyWhenItChanges) {
    // Keeps "(Administrator)" out of the title, and so out of the expected tips.
    os.elevated = false;
    os.AddDrive(L'E');
    Start();
    EXPECT_EQ(ShownTip(), L"Yankstick: E:");
    EXPECT_EQ(TipUpdates(), (std::vector<DWORD>{NIF_TIP | NIF_SHOWTIP}))
        << "the tip alone, still shown under version 4";

    os.AddDrive(L'F');
    form->Timer1Timer(nullptr);
    EXPECT_EQ(ShownTip(), L"Yankstick: E:, F:");
    form->btnRefreshDrives.Click(); // the same drives: the shell is not asked again
    // Two in all: one at the start for E:, and one from the tick that found F:.
    EXPECT_EQ(TipUpdates().size(), 2u);

    os.RemoveDrive(L'E');
    os.RemoveDrive(L'F');
    form->Timer1Timer(nullptr);
    EXPECT_EQ(ShownTip(), L"Yankstick");
}

TEST_F(TrayTest, TheTipOfAnElevatedWindowWithEveryLetterIsCutInItsField) {
    // Follows the longest case through the window to the shell, where the text must equal what
    // TrayTipText gives for it.
    os.elevated = true;
    for (wchar_t letter = L'A'; letter <= L'Z'; ++letter)
        os.AddDrive(letter);
    Start();
    EXPECT_EQ(ShownTip(), kAdmin24);
}

TEST_F(TrayTest, AnIconAddedAgainCarriesTheCurrentTipAndVersion) {
    os.elevated = false;
    os.AddDrive(L'E');
    Start();
    // The fake shell forgets the icon, as a restarted Explorer does before it announces the new
    // taskbar.
    os.notifyIcons.clear();
    const std::size_t before = os.notifyIconCalls.size();
    form->TaskbarCreated();
    std::vector<DWORD> messages;
    for (std::size_t i = before; i < os.notifyIconCalls.size(); ++i)
        messages.push_back(os.notifyIconCalls[i].message);
    // The order matters: a leftover icon has to go before the add, and the version can be set only
    // on an icon that exists. Without the version the callback would arrive in the older layout.
    EXPECT_EQ(messages, (std::vector<DWORD>{NIM_DELETE, NIM_ADD, NIM_SETVERSION}));
    // before + 1 is the add, right after the delete. It carries the tip itself, so no separate tip
    // update is needed.
    EXPECT_EQ(Field(os.notifyIconCalls[before + 1].data.szTip), L"Yankstick: E:");
    EXPECT_EQ(os.notifyIconCalls.back().data.uVersion, NOTIFYICON_VERSION_4);
}

} // namespace
