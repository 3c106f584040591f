// The native half of the widget layer on a real Win32: each control answers the standard
// messages of its kind, and what arrives from outside (a click, a page change, a selection)
// reaches the widget and its event.
#include "ui/Buttons.h"
#include "ui/ImageList.h"
#include "ui/ListView.h"
#include "ui/Memo.h"
#include "ui/NativeWin.h"
#include "ui/PageControl.h"
#include "ui/Widgets.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <vector>

namespace {

class TestForm : public TForm {
  public:
    explicit TestForm(TApplication& app)
        : TForm(app, L"TestForm"), images(*this, L"images", 32, {}, false),
          pages(*this, this, L"pages", 201), first(*this, pages, L"first", 202),
          second(*this, pages, L"second", 203), list(*this, &first, L"list", 204),
          button(*this, &first, L"button", 205), bar(*this, &first, L"bar", 206),
          box(*this, &second, L"box", 207), memo(*this, &second, L"memo", 208),
          status(*this, this, L"status", 209), timer(*this, L"timer", 7) {
        SetCaption(L"Widget test");
        clientWidth = 400;
        clientHeight = 300;
        status.align = TAlign::Bottom;
        status.designHeight = 19;
        pages.align = TAlign::Client;
        pages.tabHeight = 30;
        first.SetCaption(L"First");
        second.SetCaption(L"Second");
        list.align = TAlign::Top;
        list.designHeight = 120;
        bar.align = TAlign::Bottom;
        bar.designHeight = 20;
        button.SetCaption(L"Press");
        button.designWidth = 120;
        button.designHeight = 30;
        box.SetCaption(L"Option");
        box.designWidth = 200;
        box.designHeight = 24;
        memo.align = TAlign::Bottom;
        memo.designHeight = 80;
        memo.readOnly = true;
        memo.scrollBars = true;
        timer.SetEnabled(false);
        Relayout();
    }

    TImageList images;
    TPageControl pages;
    TTabSheet first;
    TTabSheet second;
    TListView list;
    TSpeedButton button;
    TProgressBar bar;
    TCheckBox box;
    TMemo memo;
    TStatusBar status;
    TTimer timer;
};

class NativeWidgetsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        app.messageDlgHook = [this](const MessageDlgRequest&) { return TModalResult::Ok; };
        ASSERT_TRUE(CreateNativeForm(form, GetModuleHandleW(nullptr), 1, host));
    }

    void TearDown() override {
        DestroyWindow(form.Handle());
        // The window's end posts a quit message; it must not end a later test's loop.
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        }
    }

    HWND Child(const TComponent& component) const { return host->WindowOf(&component); }

    std::wstring WindowText(HWND window) const {
        wchar_t text[512] = {};
        GetWindowTextW(window, text, 512);
        return text;
    }

    TApplication app;
    TestForm form{app};
    std::unique_ptr<NativeHost> host;
};

TEST_F(NativeWidgetsTest, EachWidgetIsAChildWindowWithItsId) {
    for (const TControl* control :
         std::initializer_list<const TControl*>{&form.pages, &form.first, &form.list, &form.button,
                                                &form.bar, &form.box, &form.memo, &form.status}) {
        HWND window = Child(*control);
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(GetDlgCtrlID(window), control->Id());
    }
    wchar_t name[64] = {};
    GetClassNameW(Child(form.list), name, 64);
    EXPECT_STREQ(name, L"SysListView32");
    GetClassNameW(Child(form.pages), name, 64);
    EXPECT_STREQ(name, L"SysTabControl32");
    GetClassNameW(Child(form.box), name, 64);
    EXPECT_EQ(_wcsicmp(name, L"Button"), 0);
    GetClassNameW(Child(form.memo), name, 64);
    EXPECT_EQ(_wcsicmp(name, L"Edit"), 0);
}

TEST_F(NativeWidgetsTest, TheStatusBarAnswersWithItsSimpleText) {
    form.status.SetSimplePanel(true);
    form.status.SetSimpleText(L"Selected drive: R:");
    EXPECT_EQ(WindowText(Child(form.status)), L"Selected drive: R:");
    wchar_t text[64] = {};
    const LRESULT result =
        SendMessageW(Child(form.status), SB_GETTEXTW, 0, reinterpret_cast<LPARAM>(text));
    EXPECT_EQ(LOWORD(result), 18);
    EXPECT_STREQ(text, L"Selected drive: R:");
}

TEST_F(NativeWidgetsTest, ACheckBoxTogglesOnBmClickAndRaisesItsEvent) {
    form.pages.SetActivePageIndex(1);
    int clicks = 0;
    form.box.OnClick = [&](TObject*) { ++clicks; };
    HWND box = Child(form.box);
    EXPECT_EQ(SendMessageW(box, BM_GETCHECK, 0, 0), BST_UNCHECKED);
    SendMessageW(box, BM_CLICK, 0, 0);
    EXPECT_TRUE(form.box.Checked());
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(SendMessageW(box, BM_GETCHECK, 0, 0), BST_CHECKED);
    form.box.SetChecked(false);
    EXPECT_EQ(SendMessageW(box, BM_GETCHECK, 0, 0), BST_UNCHECKED);
    EXPECT_EQ(clicks, 2) << "a change by the program raises the event too";
    form.box.SetEnabled(false);
    EXPECT_FALSE(IsWindowEnabled(box));
    EXPECT_EQ(WindowText(box), L"Option");
}

// Another program ticking an option while the program has the box disabled (during an eject)
// changes nothing, and saves nothing: only an enabled box takes BM_SETCHECK.
TEST_F(NativeWidgetsTest, ADisabledCheckBoxIgnoresBmSetCheck) {
    form.pages.SetActivePageIndex(1);
    int clicks = 0;
    form.box.OnClick = [&](TObject*) { ++clicks; };
    HWND box = Child(form.box);
    form.box.SetEnabled(false);
    SendMessageW(box, BM_SETCHECK, BST_CHECKED, 0);
    EXPECT_FALSE(form.box.Checked());
    EXPECT_EQ(SendMessageW(box, BM_GETCHECK, 0, 0), BST_UNCHECKED);
    EXPECT_EQ(clicks, 0);
    form.box.SetEnabled(true);
    SendMessageW(box, BM_SETCHECK, BST_CHECKED, 0);
    EXPECT_TRUE(form.box.Checked());
    EXPECT_EQ(SendMessageW(box, BM_GETCHECK, 0, 0), BST_CHECKED);
    EXPECT_EQ(clicks, 1);
}

TEST_F(NativeWidgetsTest, ANewTaskbarsMessageReachesTheForm) {
    int created = 0;
    form.OnTaskbarCreated = [&](TObject*) { ++created; };
    const UINT message = RegisterWindowMessageW(L"TaskbarCreated");
    ASSERT_NE(message, 0u);
    SendMessageW(form.Handle(), message, 0, 0);
    EXPECT_EQ(created, 1);
}

// Every window procedure, subclass procedure and the timer: a handler's error goes to the
// standard handler at dispatch, and not even a failing standard handler (out of memory while it
// shows its message) lets an error cross the window procedure.
TEST_F(NativeWidgetsTest, NoErrorCrossesAWindowProcedureEvenWhenTheHandlerFails) {
    struct Path {
        const char* name;
        std::function<void(std::function<void()>)> arm; // binds a handler that fails
        std::function<void()> send;
    };
    HWND list = Child(form.list);
    form.list.Add().SetCaption(L"E: - STICK");
    form.list.Add().SetCaption(L"F: - BACKUP");
    const UINT taskbarCreated = RegisterWindowMessageW(L"TaskbarCreated");
    const std::vector<Path> paths = {
        {"button click (parent's WM_COMMAND)",
         [&](auto fail) { form.button.OnClick = [fail](TObject*) { fail(); }; },
         [&] { SendMessageW(Child(form.button), BM_CLICK, 0, 0); }},
        {"check box BM_SETCHECK (subclass)",
         [&](auto fail) { form.box.OnClick = [fail](TObject*) { fail(); }; },
         [&] {
             SendMessageW(Child(form.box), BM_SETCHECK,
                          form.box.Checked() ? BST_UNCHECKED : BST_CHECKED, 0);
         }},
        {"list selection (parent's WM_NOTIFY)",
         [&](auto fail) {
             form.list.OnSelectItem = [fail](TObject*, TListItem*, bool selected) {
                 if (selected)
                     fail();
             };
         },
         [&] {
             LVITEMW state{};
             state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
             state.state = LVIS_SELECTED | LVIS_FOCUSED;
             const WPARAM next = form.list.SelectedIndex() == 0 ? 1 : 0;
             SendMessageW(list, LVM_SETITEMSTATE, next, reinterpret_cast<LPARAM>(&state));
         }},
        {"list context menu (WM_CONTEXTMENU)",
         [&](auto fail) { form.list.OnContextPopup = [fail](TObject*, TPoint) { fail(); }; },
         [&] {
             SendMessageW(list, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(list), MAKELPARAM(10, 10));
         }},
        {"page change (tab subclass)",
         [&](auto fail) { form.pages.OnChange = [fail](TObject*) { fail(); }; },
         [&] {
             const LRESULT page = SendMessageW(Child(form.pages), TCM_GETCURSEL, 0, 0);
             SendMessageW(Child(form.pages), TCM_SETCURFOCUS, page == 0 ? 1 : 0, 0);
         }},
        {"timer (WM_TIMER)",
         [&](auto fail) {
             form.timer.SetInterval(60000);
             form.timer.SetEnabled(true);
             form.timer.OnTimer = [fail](TObject*) { fail(); };
         },
         [&] { SendMessageW(form.Handle(), WM_TIMER, 7, 0); }},
        {"new taskbar (registered message)",
         [&](auto fail) { form.OnTaskbarCreated = [fail](TObject*) { fail(); }; },
         [&] { SendMessageW(form.Handle(), taskbarCreated, 0, 0); }},
        {"close (WM_CLOSE)",
         [&](auto fail) {
             form.OnClose = [fail](TObject*, TCloseAction& action) {
                 action = TCloseAction::None;
                 fail();
             };
         },
         [&] { SendMessageW(form.Handle(), WM_CLOSE, 0, 0); }},
        {"session end asked (WM_QUERYENDSESSION)",
         [&](auto fail) { form.OnCloseQuery = [fail](TObject*, bool&) { fail(); }; },
         [&] { SendMessageW(form.Handle(), WM_QUERYENDSESSION, 0, 0); }},
        {"session end (WM_ENDSESSION)",
         [&](auto fail) { form.OnEndSession = [fail](TObject*) { fail(); }; },
         [&] { SendMessageW(form.Handle(), WM_ENDSESSION, TRUE, 0); }},
    };
    for (const Path& path : paths) {
        SCOPED_TRACE(path.name);
        int runs = 0;
        path.arm([&runs] {
            ++runs;
            throw EUiError(L"The drive could not be read.");
        });
        std::vector<std::wstring> shown;
        int attempts = 0;
        app.messageDlgHook = [&](const MessageDlgRequest& request) {
            if (++attempts == 1)
                throw std::bad_alloc();
            shown.push_back(request.text);
            return TModalResult::Ok;
        };
        EXPECT_NO_THROW(path.send());
        EXPECT_EQ(runs, 1) << "the handler ran";
        EXPECT_EQ(shown, std::vector<std::wstring>{L"An unexpected error occurred."});
        EXPECT_TRUE(IsWindow(form.Handle())) << "the program goes on";
    }
    form.timer.SetEnabled(false);
}

TEST_F(NativeWidgetsTest, ASpeedButtonClickRunsItsHandlerAndAnErrorReachesTheHandler) {
    int clicks = 0;
    form.button.OnClick = [&](TObject*) { ++clicks; };
    SendMessageW(Child(form.button), BM_CLICK, 0, 0);
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(WindowText(Child(form.button)), L"Press");

    form.button.OnClick = [](TObject*) { throw EUiError(L"The drive could not be read."); };
    SendMessageW(Child(form.button), BM_CLICK, 0, 0);
    ASSERT_EQ(app.Dialogs().size(), 1u);
    EXPECT_EQ(app.Dialogs()[0].text, L"The drive could not be read.");
    EXPECT_TRUE(IsWindow(form.Handle())) << "the program goes on";
}

TEST_F(NativeWidgetsTest, TheListAnswersItsMessagesAndFollowsASelectionFromOutside) {
    for (const wchar_t* caption : {L"E: - STICK", L"F: - BACKUP"})
        form.list.Add().SetCaption(caption);
    form.list.SetSelected(&form.list.Item(0));
    HWND list = Child(form.list);
    EXPECT_EQ(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0), 2);
    EXPECT_EQ(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED), 0);
    wchar_t text[64] = {};
    LVITEMW item{};
    item.iSubItem = 0;
    item.pszText = text;
    item.cchTextMax = 64;
    SendMessageW(list, LVM_GETITEMTEXTW, 1, reinterpret_cast<LPARAM>(&item));
    EXPECT_STREQ(text, L"F: - BACKUP");

    std::vector<std::pair<std::wstring, bool>> events;
    form.list.OnSelectItem = [&](TObject*, TListItem* changed, bool selected) {
        events.emplace_back(changed->Caption().substr(0, 2), selected);
    };
    LVITEMW state{};
    state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    state.state = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageW(list, LVM_SETITEMSTATE, 1, reinterpret_cast<LPARAM>(&state));
    EXPECT_EQ(form.list.SelectedIndex(), 1);
    EXPECT_EQ(events, (std::vector<std::pair<std::wstring, bool>>{{L"E:", false}, {L"F:", true}}));
    EXPECT_EQ(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED), 1);
}

// One native image list serves as both the large and the small images, and the host destroys
// it: the list view shares it, through every style update, and leaves it alive when it goes.
TEST_F(NativeWidgetsTest, TheListSharesItsImageListsAndNeverDestroysThem) {
    form.list.SetLargeImages(&form.images);
    form.list.SetSmallImages(&form.images);
    HWND list = Child(form.list);
    EXPECT_NE(GetWindowLongPtrW(list, GWL_STYLE) & LVS_SHAREIMAGELISTS, 0);
    form.list.SetViewStyle(TViewStyle::List);
    form.list.SetReadOnly(false);
    EXPECT_NE(GetWindowLongPtrW(list, GWL_STYLE) & LVS_SHAREIMAGELISTS, 0)
        << "kept through a style update";
    form.list.SetViewStyle(TViewStyle::Icon);

    HIMAGELIST images = host->ImageList(form.images);
    ASSERT_NE(images, nullptr);
    EXPECT_EQ(SendMessageW(list, LVM_GETIMAGELIST, LVSIL_NORMAL, 0),
              reinterpret_cast<LRESULT>(images));
    EXPECT_EQ(SendMessageW(list, LVM_GETIMAGELIST, LVSIL_SMALL, 0),
              reinterpret_cast<LRESULT>(images));
    DestroyWindow(list);
    int width = 0;
    int height = 0;
    EXPECT_TRUE(ImageList_GetIconSize(images, &width, &height))
        << "the image list outlives the list view; only the host frees it";
    EXPECT_EQ(width, 32);
}

TEST_F(NativeWidgetsTest, ThePopupMenuHoldsTheItemsInOrderWithTheirCommandIds) {
    NativePopupMenu menu(PopupMenuRequest{{L"Show programs using E:", L"Second"}, {10, 20}});
    ASSERT_NE(menu.Handle(), nullptr);
    ASSERT_EQ(GetMenuItemCount(menu.Handle()), 2);
    wchar_t text[64] = {};
    GetMenuStringW(menu.Handle(), 0, text, 64, MF_BYPOSITION);
    EXPECT_STREQ(text, L"Show programs using E:");
    GetMenuStringW(menu.Handle(), 1, text, 64, MF_BYPOSITION);
    EXPECT_STREQ(text, L"Second");
    EXPECT_EQ(GetMenuItemID(menu.Handle(), 0), 1u);
    EXPECT_EQ(GetMenuItemID(menu.Handle(), 1), 2u);
}

TEST_F(NativeWidgetsTest, ThePopupMenuGreysItsOffItemsAndDrawsItsSeparators) {
    NativePopupMenu menu(PopupMenuRequest{{L"&Safe eject R:", L"-", L"&Refresh drives", L"E&xit"},
                                          {0, 0},
                                          {false, false, true},
                                          true});
    ASSERT_EQ(GetMenuItemCount(menu.Handle()), 4);
    // A separator may also read as greyed: it can never be chosen either.
    const std::vector<UINT> expected = {MF_GRAYED, MF_SEPARATOR, 0, 0};
    const std::vector<UINT> looked = {MF_GRAYED | MF_SEPARATOR, MF_SEPARATOR,
                                      MF_GRAYED | MF_SEPARATOR, MF_GRAYED | MF_SEPARATOR};
    for (std::size_t i = 0; i < 4; ++i) {
        const UINT state = GetMenuState(menu.Handle(), static_cast<UINT>(i), MF_BYPOSITION);
        EXPECT_EQ(state & looked[i], expected[i]) << i;
    }
    wchar_t text[64] = {};
    GetMenuStringW(menu.Handle(), 3, text, 64, MF_BYPOSITION);
    EXPECT_STREQ(text, L"E&xit") << "the access key stays marked, the system underlines it";
    EXPECT_EQ(GetMenuItemID(menu.Handle(), 3), 4u);
}

// The notification-area icon's callback arrives at the form's window procedure and reaches the
// form's handler with its parameters; a click there brings a minimised window back.
TEST_F(NativeWidgetsTest, TheIconsCallbackReachesTheFormAndCanRestoreAMinimisedWindow) {
    constexpr UINT kCallback = WM_APP + 100;
    form.notifyIconMessage = kCallback;
    std::vector<std::pair<WPARAM, LPARAM>> heard;
    form.OnNotifyIcon = [&](TObject*, WPARAM wParam, LPARAM lParam) {
        heard.emplace_back(wParam, lParam);
        form.BringToFront();
    };
    ShowWindow(form.Handle(), SW_SHOWMINIMIZED);
    ASSERT_TRUE(IsIconic(form.Handle()));
    EXPECT_EQ(form.WindowState(), TWindowState::Minimized);

    EXPECT_EQ(SendMessageW(form.Handle(), kCallback, MAKEWPARAM(10, 20), MAKELPARAM(NIN_SELECT, 1)),
              0);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].first, static_cast<WPARAM>(MAKEWPARAM(10, 20)));
    EXPECT_EQ(heard[0].second, static_cast<LPARAM>(MAKELPARAM(NIN_SELECT, 1)));
    EXPECT_FALSE(IsIconic(form.Handle()));
    EXPECT_TRUE(IsWindowVisible(form.Handle()));
    EXPECT_EQ(form.WindowState(), TWindowState::Normal);

    // A hidden window is shown.
    ShowWindow(form.Handle(), SW_HIDE);
    EXPECT_FALSE(form.Visible());
    SendMessageW(form.Handle(), kCallback, 0, MAKELPARAM(NIN_SELECT, 1));
    EXPECT_TRUE(IsWindowVisible(form.Handle()));
    EXPECT_TRUE(form.Visible());
}

// The menu from the notification area opens as the system's popup menu, owned by the form, with
// the items and states asked for; it is read from inside its own loop, then dismissed.
TEST_F(NativeWidgetsTest, AMenuFromTheNotificationAreaOpensWithItsItemsAndStates) {
    InstallNativeMessageLoop(app, form);
    ShowWindow(form.Handle(), SW_SHOW);
    std::vector<std::wstring> seen;
    std::vector<bool> greyed;
    form.timer.SetInterval(100);
    form.timer.OnTimer = [&](TObject*) {
        HWND menuWindow = FindWindowW(L"#32768", nullptr);
        if (menuWindow == nullptr || !IsWindowVisible(menuWindow))
            return;
        form.timer.SetEnabled(false);
        auto menu = reinterpret_cast<HMENU>(SendMessageW(menuWindow, MN_GETHMENU, 0, 0));
        for (int i = 0; menu != nullptr && i < GetMenuItemCount(menu); ++i) {
            wchar_t text[64] = {};
            GetMenuStringW(menu, static_cast<UINT>(i), text, 64, MF_BYPOSITION);
            seen.emplace_back(text);
            greyed.push_back(
                (GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION) & MF_GRAYED) != 0);
        }
        EndMenu();
    };
    form.timer.SetEnabled(true);
    PopupMenuRequest request{{L"&Safe eject R: (BACKUP)", L"&Safe eject S: (BACKUP)", L"E&xit"},
                             {50, 50},
                             {true, false, true},
                             true};
    EXPECT_EQ(app.PopupMenu(request), -1) << "dismissed: nothing chosen";
    form.timer.SetEnabled(false);
    EXPECT_EQ(seen, request.items);
    EXPECT_EQ(greyed, (std::vector<bool>{false, true, false}));
}

// A right click (at the mouse) and the menu key or Shift+F10 (lParam -1, placed by the selected
// item) all reach the list's context event, with a point on the screen.
TEST_F(NativeWidgetsTest, AContextMenuRequestReachesTheListFromTheMouseAndTheKeyboard) {
    for (const wchar_t* caption : {L"E: - STICK", L"F: - BACKUP"})
        form.list.Add().SetCaption(caption);
    form.list.SetSelected(&form.list.Item(1));
    std::vector<TPoint> points;
    form.list.OnContextPopup = [&](TObject*, TPoint at) { points.push_back(at); };
    HWND list = Child(form.list);

    SendMessageW(list, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(list), MAKELPARAM(123, 45));
    SendMessageW(list, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(list), static_cast<LPARAM>(-1));

    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[0], (TPoint{123, 45}));
    RECT icon{LVIR_ICON, 0, 0, 0};
    ASSERT_NE(SendMessageW(list, LVM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&icon)), 0);
    POINT expected{(icon.left + icon.right) / 2, icon.bottom};
    ClientToScreen(list, &expected);
    EXPECT_EQ(points[1], (TPoint{expected.x, expected.y})) << "below the selected item's picture";

    form.list.SetEnabled(false);
    SendMessageW(list, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(list), static_cast<LPARAM>(-1));
    EXPECT_EQ(points.size(), 2u) << "a disabled list asks for no menu";
}

TEST_F(NativeWidgetsTest, APageChangeFromOutsideShowsThePage) {
    HWND tabs = Child(form.pages);
    EXPECT_EQ(SendMessageW(tabs, TCM_GETITEMCOUNT, 0, 0), 2);
    EXPECT_EQ(SendMessageW(tabs, TCM_GETCURSEL, 0, 0), 0);
    int changes = 0;
    form.pages.OnChange = [&](TObject*) { ++changes; };
    SendMessageW(tabs, TCM_SETCURFOCUS, 1, 0);
    EXPECT_EQ(form.pages.ActivePageIndex(), 1);
    EXPECT_EQ(SendMessageW(tabs, TCM_GETCURSEL, 0, 0), 1);
    EXPECT_NE(GetWindowLongW(Child(form.second), GWL_STYLE) & WS_VISIBLE, 0);
    EXPECT_EQ(GetWindowLongW(Child(form.first), GWL_STYLE) & WS_VISIBLE, 0);
    EXPECT_EQ(changes, 1);
    // And from the program: the tab follows.
    form.pages.SetActivePageIndex(0);
    EXPECT_EQ(SendMessageW(tabs, TCM_GETCURSEL, 0, 0), 0);
}

TEST_F(NativeWidgetsTest, TheProgressBarAndTheMemoMirrorTheirState) {
    form.bar.SetPosition(42);
    EXPECT_EQ(SendMessageW(Child(form.bar), PBM_GETPOS, 0, 0), 42);
    form.memo.AddLine(L"14:03:27  Drives found: R:");
    form.memo.AddLine(L"14:03:28  second");
    form.memo.SetSelStart(form.memo.TextLength());
    EXPECT_EQ(WindowText(Child(form.memo)), form.memo.Text());
    DWORD start = 0;
    SendMessageW(Child(form.memo), EM_GETSEL, reinterpret_cast<WPARAM>(&start), 0);
    EXPECT_EQ(static_cast<int>(start), form.memo.TextLength());
}

TEST_F(NativeWidgetsTest, ClosingEndsTheLoopThenDestroysTheFormWithItsWindow) {
    InstallNativeMessageLoop(app, form);
    std::vector<std::string> events;
    form.OnClose = [&](TObject*, TCloseAction&) { events.push_back("close"); };
    form.OnDestroy = [&](TObject*) {
        events.push_back(IsWindow(form.Handle()) ? "destroy with window" : "destroy too late");
    };
    SendMessageW(form.Handle(), WM_CLOSE, 0, 0);
    EXPECT_EQ(events, (std::vector<std::string>{"close"}));
    EXPECT_TRUE(app.Terminated());
    EXPECT_TRUE(IsWindow(form.Handle())) << "an operation in progress still has its window";
    RunMessageLoop(form);
    EXPECT_EQ(events, (std::vector<std::string>{"close", "destroy with window"}));
    EXPECT_FALSE(IsWindow(form.Handle()));
}

TEST_F(NativeWidgetsTest, AQuitDuringAnOperationLetsItFinish) {
    InstallNativeMessageLoop(app, form);
    PostQuitMessage(0);
    app.ProcessMessages(); // the operation's progress report sees the quit
    EXPECT_TRUE(app.Terminated());
    form.bar.SetPosition(70); // and goes on working with its window
    EXPECT_EQ(SendMessageW(Child(form.bar), PBM_GETPOS, 0, 0), 70);
    RunMessageLoop(form);
    EXPECT_TRUE(form.Destroyed());
}

TEST_F(NativeWidgetsTest, ACloseEventCanKeepTheWindowOpen) {
    form.OnClose = [](TObject*, TCloseAction& action) { action = TCloseAction::None; };
    SendMessageW(form.Handle(), WM_CLOSE, 0, 0);
    EXPECT_TRUE(IsWindow(form.Handle()));
    EXPECT_FALSE(form.Destroyed());
}

TEST_F(NativeWidgetsTest, ADpiChangeScalesTheLayoutAndTheFonts) {
    const int before = form.Dpi();
    RECT outer{};
    GetWindowRect(form.Handle(), &outer);
    const int dpi = before * 3 / 2;
    RECT suggested{outer.left, outer.top, outer.left + (outer.right - outer.left) * 3 / 2,
                   outer.top + (outer.bottom - outer.top) * 3 / 2};
    SendMessageW(form.Handle(), WM_DPICHANGED, MAKEWPARAM(dpi, dpi),
                 reinterpret_cast<LPARAM>(&suggested));
    EXPECT_EQ(form.Dpi(), dpi);
    EXPECT_EQ(form.button.BoundsRect().Width(), ScaleToDpi(120, dpi));
    EXPECT_EQ(form.status.BoundsRect().Height(), ScaleToDpi(19, dpi));
    RECT native{};
    GetWindowRect(Child(form.button), &native);
    EXPECT_EQ(native.right - native.left, ScaleToDpi(120, dpi)) << "the native control moved";
    LOGFONTW font{};
    GetObjectW(reinterpret_cast<HFONT>(SendMessageW(Child(form.memo), WM_GETFONT, 0, 0)),
               sizeof(font), &font);
    EXPECT_EQ(font.lfHeight, -ScaleToDpi(12, dpi)) << "the memo has the font of the new DPI";
}

TEST_F(NativeWidgetsTest, SwitchingAControlOffAndOnKeepsTheKeyboardFocus) {
    // Every refresh switches the controls off and on again; a keyboard user must not lose the
    // focus to it every three seconds.
    ShowWindow(form.Handle(), SW_SHOW);
    SetForegroundWindow(form.Handle());
    HWND button = Child(form.button);
    SetFocus(button);
    ASSERT_EQ(GetFocus(), button);
    form.button.SetEnabled(false);
    form.list.SetEnabled(false);
    form.list.SetEnabled(true);
    form.button.SetEnabled(true);
    EXPECT_EQ(GetFocus(), button);

    // Where the user put the focus meanwhile, it stays.
    form.button.SetEnabled(false);
    HWND list = Child(form.list);
    SetFocus(list);
    form.button.SetEnabled(true);
    EXPECT_EQ(GetFocus(), list);
}

TEST_F(NativeWidgetsTest, AnEnabledTimerTicksThroughTheWindow) {
    int ticks = 0;
    form.timer.OnTimer = [&](TObject*) { ++ticks; };
    form.timer.SetInterval(10);
    form.timer.SetEnabled(true);
    const DWORD until = GetTickCount() + 3000;
    while (ticks == 0 && GetTickCount() < until) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&message);
    }
    form.timer.SetEnabled(false);
    EXPECT_GE(ticks, 1);
}

} // namespace
