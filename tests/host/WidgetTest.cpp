// The widget layer's own behaviour, without a window: events, the dispatcher, the layout.
#include "RecordingPeer.h"
#include "app/ScopeGuards.h"
#include "ui/Buttons.h"
#include "ui/Form.h"
#include "ui/ListView.h"
#include "ui/PageControl.h"
#include "ui/Widgets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <new>

namespace {

// Drives the widget layer without a window: each test calls the method that a click, a tick or a
// system message would call, then checks the widget's state, the events raised and, through an
// attached RecordingPeer, which aspects were mirrored. The fixture gives each of its tests a new
// application and form. Dialogs and popup menus are answered by hooks on the application, which
// also records the requests. Event dispatch, layout and edge snapping run from tables, where one
// test body is repeated for each row.
class WidgetTest : public ::testing::Test {
  protected:
    // The form is built with a reference to the application, so `app` has to be declared first.
    // Members are destroyed in reverse order, so the form also goes while the application still
    // exists.
    TApplication app;
    TForm form{app, L"Form"};
};

TEST_F(WidgetTest, ACheckBoxRaisesItsClickOnEveryChangeOfItsState) {
    TCheckBox box(form, &form, L"box", 1);
    int clicks = 0;
    box.OnClick = [&](TObject* sender) {
        EXPECT_EQ(sender, &box);
        ++clicks;
    };
    // A change made by the program raises OnClick just as the user's click does, so a handler must
    // expect to run from SetChecked too.
    box.SetChecked(true);
    box.SetChecked(true); // no change, no click
    EXPECT_EQ(clicks, 1);
    box.Click(); // the user unticks it
    EXPECT_FALSE(box.Checked());
    EXPECT_EQ(clicks, 2);
    // Disabling blocks both halves of a click: the tick does not toggle and the handler is not
    // called, which is why the count stays at 2.
    box.SetEnabled(false);
    box.Click();
    EXPECT_FALSE(box.Checked());
    EXPECT_EQ(clicks, 2);
}

// Another program (or an accessibility tool) setting the state: taken like a click, and
// ignored while the box is disabled, as it is while an operation runs.
TEST_F(WidgetTest, ACheckBoxTakesAStateSetFromOutsideOnlyWhileEnabled) {
    TCheckBox box(form, &form, L"box", 1);
    int clicks = 0;
    box.OnClick = [&](TObject*) { ++clicks; };
    box.SetEnabled(false);
    // The refused request is dropped, not kept for later. After the box is enabled it takes a new
    // call to tick it, so three calls with `true` give one click.
    box.SetCheckedFromOutside(true);
    EXPECT_FALSE(box.Checked());
    EXPECT_EQ(clicks, 0);
    box.SetEnabled(true);
    box.SetCheckedFromOutside(true);
    box.SetCheckedFromOutside(true); // no change, no click
    EXPECT_TRUE(box.Checked());
    EXPECT_EQ(clicks, 1);

    std::vector<std::wstring> texts;
    app.messageDlgHook = [&](const MessageDlgRequest& r) {
        texts.push_back(r.text);
        return TModalResult::Ok;
    };
    box.OnClick = [](TObject*) { throw EUiError(L"Cannot write the file"); };
    // The box is ticked at this point, so `false` is a real change. Setting `true` again would
    // raise no event and the throwing handler would never run.
    box.SetCheckedFromOutside(false);
    EXPECT_EQ(texts, std::vector<std::wstring>{L"Cannot write the file"})
        << "an error in the handler reaches the standard handler";
}

TEST_F(WidgetTest, ADisabledSpeedButtonIgnoresPresses) {
    TSpeedButton button(form, &form, L"button", 1);
    int clicks = 0;
    button.OnClick = [&](TObject*) { ++clicks; };
    // The press made while enabled shows that the handler is connected. Without it, a count that
    // stays unchanged after disabling would prove nothing.
    button.Click();
    button.SetEnabled(false);
    button.Click();
    EXPECT_EQ(clicks, 1);
}

TEST_F(WidgetTest, AnErrorInAUserEventReachesTheStandardHandler) {
    TSpeedButton button(form, &form, L"button", 1);
    std::vector<std::wstring> texts;
    app.messageDlgHook = [&](const MessageDlgRequest& r) {
        texts.push_back(r.caption + L"|" + r.text);
        return TModalResult::Ok;
    };
    // Three kinds of throw take three routes to a text: EUiError carries its own wide text, a
    // standard exception gives its what() text, and a thrown int has no text, so a fixed sentence
    // stands in.
    button.OnClick = [](TObject*) { throw EUiError(L"Cannot write the file"); };
    button.Click();
    button.OnClick = [](TObject*) { throw std::runtime_error("out of range"); };
    button.Click();
    button.OnClick = [](TObject*) { throw 42; };
    button.Click();
    EXPECT_EQ(texts,
              (std::vector<std::wstring>{L"Error|Cannot write the file", L"Error|out of range",
                                         L"Error|An unexpected error occurred."}));
}

// Every way an event reaches a handler, each with a handler that fails.
struct DispatchPath {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores, as GoogleTest requires.
    const char* name;
    // Builds what it needs on the given form, connects `fail` to one event and raises that event
    // once. The test counts the calls, so a path that raised its event twice would fail. It is run
    // twice on the same form and must work both times.
    std::function<void(TForm&, std::function<void()> fail)> run;
};

class DispatchPathTest : public ::testing::TestWithParam<DispatchPath> {};

const DispatchPath kDispatchPaths[] = {
    {"ButtonClick",
     [](TForm& f, std::function<void()> fail) {
         TSpeedButton button(f, &f, L"button", 1);
         button.OnClick = [fail](TObject*) { fail(); };
         button.Click();
     }},
    {"CheckBoxClick",
     [](TForm& f, std::function<void()> fail) {
         TCheckBox box(f, &f, L"box", 1);
         box.OnClick = [fail](TObject*) { fail(); };
         box.Click();
     }},
    {"CheckBoxSetFromOutside",
     [](TForm& f, std::function<void()> fail) {
         TCheckBox box(f, &f, L"box", 1);
         box.OnClick = [fail](TObject*) { fail(); };
         // A new box is unticked, so `true` is a change and raises the event.
         box.SetCheckedFromOutside(true);
     }},
    {"ListItemClick",
     [](TForm& f, std::function<void()> fail) {
         TListView list(f, &f, L"list", 1);
         list.Add().SetCaption(L"E:");
         list.OnSelectItem = [fail](TObject*, TListItem*, bool) { fail(); };
         // Nothing is selected yet, so this click raises a single select event. With another item
         // selected, a deselect event would come first.
         list.ClickItem(0);
     }},
    {"ListContextMenu",
     [](TForm& f, std::function<void()> fail) {
         TListView list(f, &f, L"list", 1);
         list.OnContextPopup = [fail](TObject*, TPoint) { fail(); };
         list.ContextPopup({1, 2});
     }},
    {"PageChange",
     [](TForm& f, std::function<void()> fail) {
         TPageControl pages(f, &f, L"pages", 1);
         TTabSheet first(f, pages, L"first", 2);
         TTabSheet second(f, pages, L"second", 3);
         pages.OnChange = [fail](TObject*) { fail(); };
         // The first sheet added is already the active one, so the path has to pick index 1 to
         // cause a page change.
         pages.SelectPageByUser(1);
     }},
    {"TimerTick",
     [](TForm& f, std::function<void()> fail) {
         TTimer timer(f, L"timer", 1);
         timer.OnTimer = [fail](TObject*) { fail(); };
         timer.Tick();
     }},
    {"WindowRestored",
     [](TForm& f, std::function<void()> fail) {
         f.OnRestore = [fail](TObject*) { fail(); };
         // OnRestore is raised on the way from minimised to normal, so the form must be minimised
         // first. It ends as Normal, which lets the second run repeat the same two steps.
         f.SetWindowState(TWindowState::Minimized);
         f.SetWindowState(TWindowState::Normal);
     }},
    {"TaskbarCreated",
     [](TForm& f, std::function<void()> fail) {
         f.OnTaskbarCreated = [fail](TObject*) { fail(); };
         f.TaskbarCreated();
     }},
};

// The standard handler itself may fail (out of memory while it builds or shows its message):
// nothing escapes the dispatch, and a fixed text is tried once in its place.
TEST_P(DispatchPathTest, TheStandardHandlerIsReachedAndNeverRaisesItself) {
    TApplication app;
    TForm form(app, L"Form");
    std::vector<std::wstring> shown;
    int attempts = 0;
    app.messageDlgHook = [&](const MessageDlgRequest& r) {
        // The first dialog request is the one for the handler's own error, and it fails before its
        // text is stored. The second request is the fixed text, so `shown` holds that one entry
        // and never "The drive could not be read."
        if (++attempts == 1)
            throw std::bad_alloc();
        shown.push_back(r.text);
        return TModalResult::Ok;
    };
    int failures = 0;
    const auto fail = [&failures] {
        ++failures;
        throw EUiError(L"The drive could not be read.");
    };
    EXPECT_NO_THROW(GetParam().run(form, fail));
    EXPECT_EQ(failures, 1) << "the handler ran";
    EXPECT_EQ(shown, std::vector<std::wstring>{L"An unexpected error occurred."});

    // And when no dialog can be shown at all, the program still goes on.
    app.messageDlgHook = [](const MessageDlgRequest&) -> TModalResult { throw std::bad_alloc(); };
    // Now the request for the error and the one for the fixed text both throw, and still nothing
    // may leave the dispatch. The count is carried over from the first run, hence 2.
    EXPECT_NO_THROW(GetParam().run(form, fail));
    EXPECT_EQ(failures, 2);
}

INSTANTIATE_TEST_SUITE_P(Paths, DispatchPathTest, ::testing::ValuesIn(kDispatchPaths),
                         [](const auto& info) { return std::string(info.param.name); });

// A clean-up run from a destructor must not be able to raise: ScopeExit takes only a clean-up
// declared noexcept (one that can fail belongs in RunThenCleanUp).
template <class F>
concept ScopeExitAccepts = requires(F f) {
    // Inside a requires expression, a type that ScopeExit refuses makes the concept false instead
    // of stopping the build. This works only while the refusal is a constraint on ScopeExit's
    // declaration; a static_assert in its body would be a hard error here.
    ScopeExit<F>(std::move(f));
};

TEST(ScopeGuardsTest, ScopeExitTakesOnlyACleanUpThatCannotRaise) {
    // The empty body cannot throw in practice, but what counts is the missing noexcept in the
    // lambda's type. Both checks are made while compiling, so a loosened constraint shows up as a
    // build error.
    auto mayRaise = [] {};
    auto cannotRaise = []() noexcept {};
    static_assert(!ScopeExitAccepts<decltype(mayRaise)>);
    static_assert(ScopeExitAccepts<decltype(cannotRaise)>);
    bool ran = false;
    {
        // The guard needs a name: an unnamed temporary would run its clean-up at the end of this
        // statement. The inner block ends the guard's life before `ran` is checked.
        ScopeExit done([&ran]() noexcept { ran = true; });
    }
    EXPECT_TRUE(ran);
}

TEST(ScopeGuardsTest, AFailingCleanUpIsPassedOnAfterTheBody) {
    std::vector<std::string> order;
    // The body succeeds here, so the clean-up's own exception is what the caller receives.
    EXPECT_THROW(RunThenCleanUp([&] { order.push_back("body"); },
                                [&] {
                                    order.push_back("clean-up");
                                    throw std::bad_alloc();
                                }),
                 std::bad_alloc);
    // The body fails here. The clean-up still runs, and then the body's exception goes on to the
    // caller.
    EXPECT_THROW(RunThenCleanUp(
                     [&] {
                         order.push_back("body");
                         throw EUiError(L"first");
                     },
                     [&] { order.push_back("clean-up"); }),
                 EUiError);
    EXPECT_EQ(order, (std::vector<std::string>{"body", "clean-up", "body", "clean-up"}));
}

TEST_F(WidgetTest, DialogsCarryTheStandardCaptionAndTheAnswer) {
    app.messageDlgHook = [](const MessageDlgRequest& r) {
        return r.buttons == TMsgDlgButtons::YesNo ? TModalResult::No : TModalResult::Ok;
    };
    EXPECT_EQ(app.MessageDlg(L"sure?", TMsgDlgType::Warning, TMsgDlgButtons::YesNo),
              TModalResult::No);
    EXPECT_EQ(app.MessageDlg(L"failed", TMsgDlgType::Error, TMsgDlgButtons::Ok), TModalResult::Ok);
    ASSERT_EQ(app.Dialogs().size(), 2u);
    EXPECT_EQ(app.Dialogs()[0].caption, L"Warning");
    EXPECT_EQ(app.Dialogs()[1].caption, L"Error");
    app.messageDlgHook = nullptr;
    // With no hook the answer is None, which is neither Yes nor No. Code that asks before acting
    // must therefore test for Yes, not for "anything but No".
    EXPECT_EQ(app.MessageDlg(L"?", TMsgDlgType::Warning, TMsgDlgButtons::YesNo), TModalResult::None)
        << "without a loop nobody said yes";
}

TEST_F(WidgetTest, APopupMenuAnswersWithTheChosenItemOrNothing) {
    const std::vector<std::wstring> items = {L"First", L"Second"};
    EXPECT_EQ(app.PopupMenu(items, {5, 6}), -1) << "no menu loop: nothing is chosen";
    int answer = 1;
    app.popupMenuHook = [&](const PopupMenuRequest& request) {
        EXPECT_EQ(request.items, items);
        EXPECT_EQ(request.at, (TPoint{5, 6}));
        return answer;
    };
    EXPECT_EQ(app.PopupMenu(items, {5, 6}), 1);
    // The menu has the indexes 0 and 1. The value 2 is one past the end and the others are
    // negative; each comes back as the single "nothing chosen" value, -1.
    for (int notAnItem : {2, -1, -7}) {
        answer = notAnItem;
        EXPECT_EQ(app.PopupMenu(items, {5, 6}), -1) << notAnItem;
    }
    // One request without a hook, one with a valid answer and three with invalid ones: a request
    // is recorded whatever its answer.
    EXPECT_EQ(app.PopupMenus().size(), 5u);
}

TEST_F(WidgetTest, AGreyedItemOrASeparatorIsNeverChosen) {
    // The separator at index 1 is marked enabled on purpose, so it must be refused for being a
    // separator and not for being greyed. Index 2 is the greyed item.
    PopupMenuRequest request{
        {L"&Eject", L"-", L"&Refresh", L"E&xit"}, {5, 6}, {true, true, false}, true};
    int answer = 0;
    app.popupMenuHook = [&](const PopupMenuRequest& shown) {
        EXPECT_EQ(shown.items, request.items);
        EXPECT_EQ(shown.enabled, request.enabled);
        EXPECT_TRUE(shown.foreground);
        return answer;
    };
    // The last item has no entry in `enabled`: it can be chosen.
    const std::vector<std::pair<int, int>> answers = {{0, 0}, {1, -1}, {2, -1}, {3, 3}, {4, -1}};
    // Each pair is the hook's answer and the result expected. Separators count as positions, so
    // the item after them keeps its index 3, while 4 is past the end.
    for (auto [given, chosen] : answers) {
        answer = given;
        EXPECT_EQ(app.PopupMenu(request), chosen) << given;
    }
}

TEST_F(WidgetTest, TheIconsCallbackReachesTheFormsHandlerUntilItIsDestroyed) {
    std::vector<std::pair<WPARAM, LPARAM>> heard;
    form.NotifyIconMessage(1, 2); // no handler: nothing
    form.OnNotifyIcon = [&](TObject* sender, WPARAM wParam, LPARAM lParam) {
        EXPECT_EQ(sender, &form);
        heard.emplace_back(wParam, lParam);
    };
    form.NotifyIconMessage(0x00C80064, 0x0001007B);
    EXPECT_EQ(heard, (std::vector<std::pair<WPARAM, LPARAM>>{{0x00C80064, 0x0001007B}}));

    form.OnNotifyIcon = [](TObject*, WPARAM, LPARAM) { throw EUiError(L"no icon"); };
    form.NotifyIconMessage(0, 0);
    ASSERT_EQ(app.Dialogs().size(), 1u);
    EXPECT_EQ(app.Dialogs()[0].text, L"no icon");

    // A recording handler is put back before the form is destroyed. With the throwing one still
    // set, the unchanged count would not show that the later message was ignored.
    form.OnNotifyIcon = [&](TObject*, WPARAM wParam, LPARAM lParam) {
        heard.emplace_back(wParam, lParam);
    };
    form.DoDestroy();
    form.NotifyIconMessage(3, 4);
    EXPECT_EQ(heard.size(), 1u);
}

TEST_F(WidgetTest, BringingAHiddenMinimisedFormToTheFrontShowsAndRestoresIt) {
    std::vector<Aspect> mirrored;
    form.AttachPeer(std::make_unique<RecordingPeer>(mirrored));
    int restored = 0;
    form.OnRestore = [&](TObject*) { ++restored; };
    form.SetWindowState(TWindowState::Minimized);
    form.SetVisible(false);
    // Drops what minimising and hiding mirrored, so that the list holds only what BringToFront
    // sends.
    mirrored.clear();
    form.BringToFront();
    EXPECT_TRUE(form.Visible());
    EXPECT_EQ(form.WindowState(), TWindowState::Normal);
    EXPECT_EQ(restored, 1);
    ASSERT_FALSE(mirrored.empty());
    EXPECT_EQ(mirrored.back(), Aspect::Activation) << "asked to come forward after the state";

    form.BringToFront(); // already shown: only forward again
    EXPECT_EQ(restored, 1);
    EXPECT_EQ(std::count(mirrored.begin(), mirrored.end(), Aspect::Activation), 2);

    form.DoDestroy();
    form.BringToFront();
    EXPECT_EQ(std::count(mirrored.begin(), mirrored.end(), Aspect::Activation), 2);
}

TEST_F(WidgetTest, AListAsksForItsContextMenuOnlyWhileEnabledAndAnErrorReachesTheHandler) {
    TListView list(form, &form, L"list", 1);
    list.Add().SetCaption(L"E:");
    list.Add().SetCaption(L"F:");
    std::vector<std::pair<int, TPoint>> asked;
    list.OnContextPopup = [&](TObject* sender, TPoint at) {
        EXPECT_EQ(sender, &list);
        // Reading the selection inside the handler proves the order: the first entry already has
        // index 1, so the right-clicked item was selected before the menu was asked for.
        asked.emplace_back(list.SelectedIndex(), at);
    };
    list.RightClickItem(1, {30, 40}); // selects first, then asks
    list.ContextPopup({7, 8});
    list.SetEnabled(false);
    list.ContextPopup({7, 8});
    // While the list is disabled a right click does not move the selection either, so the index
    // stays 1.
    list.RightClickItem(0, {7, 8});
    EXPECT_EQ(asked, (std::vector<std::pair<int, TPoint>>{{1, {30, 40}}, {1, {7, 8}}}));
    EXPECT_EQ(list.SelectedIndex(), 1);

    list.SetEnabled(true);
    list.OnContextPopup = [](TObject*, TPoint) { throw EUiError(L"no menu"); };
    list.ContextPopup({7, 8});
    ASSERT_EQ(app.Dialogs().size(), 1u);
    EXPECT_EQ(app.Dialogs()[0].text, L"no menu");
}

TEST_F(WidgetTest, SwitchingATimerOffAndOnRestartsItsInterval) {
    TTimer timer(form, L"timer", 1);
    int ticks = 0;
    timer.OnTimer = [&](TObject*) { ++ticks; };
    timer.SetEnabled(false);
    // Taken after switching off, so that only later starts are counted. Of the two calls that
    // switch it on, the second changes nothing and must not restart the interval.
    const int starts = timer.Starts();
    timer.Tick();
    EXPECT_EQ(ticks, 0) << "no tick while off";
    timer.SetEnabled(true);
    timer.SetEnabled(true);
    EXPECT_EQ(timer.Starts(), starts + 1);
    timer.Tick();
    EXPECT_EQ(ticks, 1);
    std::vector<Aspect> mirrored;
    timer.AttachPeer(std::make_unique<RecordingPeer>(mirrored));
    timer.SetEnabled(false);
    timer.SetEnabled(true);
    EXPECT_EQ(mirrored, (std::vector<Aspect>{Aspect::Enabled, Aspect::Enabled}));
}

TEST_F(WidgetTest, ListSelectionRaisesDeselectThenSelectWhoeverChangesIt) {
    TListView list(form, &form, L"list", 1);
    for (const wchar_t* caption : {L"E:", L"F:"})
        list.Add().SetCaption(caption);
    std::vector<std::pair<std::wstring, bool>> events;
    list.OnSelectItem = [&](TObject*, TListItem* item, bool selected) {
        events.emplace_back(item->Caption(), selected);
    };
    list.SetSelected(&list.Item(0));
    list.ClickItem(1);
    list.ClickEmptySpace();
    list.ClickEmptySpace();
    // SetSelected gives E: on; the click on F: gives E: off, then F: on; the first click on empty
    // space gives F: off. The second finds nothing selected and adds no event.
    EXPECT_EQ(events, (std::vector<std::pair<std::wstring, bool>>{
                          {L"E:", true}, {L"E:", false}, {L"F:", true}, {L"F:", false}}));
    // An item must be selected before Clear, or the absence of a deselect event would prove
    // nothing.
    list.SetSelected(&list.Item(0));
    events.clear();
    list.Clear();
    EXPECT_EQ(list.Selected(), nullptr);
    EXPECT_TRUE(events.empty()) << "removing the items raises no selection event";
}

TEST_F(WidgetTest, AListRebuildInsideAnUpdateBracketRepaintsOnce) {
    TListView list(form, &form, L"list", 1);
    std::vector<Aspect> mirrored;
    list.AttachPeer(std::make_unique<RecordingPeer>(mirrored));
    list.BeginUpdate();
    list.Clear();
    for (int i = 0; i < 5; ++i) {
        TListItem& item = list.Add();
        item.SetCaption(L"X:");
        item.SetImageIndex(i);
    }
    EXPECT_TRUE(mirrored.empty());
    list.EndUpdate();
    // One Clear, five Adds and ten setter calls are held back and leave as a single Items notice
    // when the bracket closes.
    EXPECT_EQ(mirrored, (std::vector<Aspect>{Aspect::Items}));
}

TEST_F(WidgetTest, APageControlShowsOnlyItsActivePage) {
    TPageControl pages(form, &form, L"pages", 1);
    TTabSheet a(form, pages, L"a", 2);
    TTabSheet b(form, pages, L"b", 3);
    EXPECT_EQ(pages.ActivePage(), &a);
    EXPECT_TRUE(a.Visible());
    EXPECT_FALSE(b.Visible());
    int changes = 0;
    pages.OnChange = [&](TObject*) { ++changes; };
    pages.SelectPageByUser(1);
    // Choosing the page that is already active is no change, so OnChange is raised once for the
    // two calls.
    pages.SelectPageByUser(1);
    EXPECT_EQ(pages.ActivePage(), &b);
    EXPECT_FALSE(a.Visible());
    EXPECT_TRUE(b.Visible());
    EXPECT_EQ(changes, 1);
}

TEST_F(WidgetTest, AProgressBarKeepsItsPositionInRange) {
    TProgressBar bar(form, &form, L"bar", 1);
    bar.SetPosition(150);
    EXPECT_EQ(bar.Position(), 100);
    // The bar stands at 100 here, so ending at 0 shows that a value out of range is clamped to the
    // nearer limit and not ignored.
    bar.SetPosition(-5);
    EXPECT_EQ(bar.Position(), 0);
}

// The layout of a small window at several DPIs: strips, a filler, a flow row, a grid.
struct LayoutCase {
    int dpi;
    int clientWidth; // design pixels; narrow enough makes the flow wrap
    // Expected bounds as left, top, right, bottom in scaled pixels, each relative to the parent:
    // the first button is at 0, 0 although its panel starts below the top strip.
    TRect top, bottom, fill, first, second, third, cell0, cell1;
};

class LayoutTest : public WidgetTest, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(LayoutTest, PlacesEveryChild) {
    const LayoutCase& c = GetParam();
    form.clientWidth = c.clientWidth;
    form.clientHeight = 200;
    form.SetDpi(c.dpi);
    TGridPanel top(form, &form, L"top", 1);
    top.align = TAlign::Top;
    top.designHeight = 40;
    top.firstColumnWidth = 50;
    TStatusBar cell0(form, &top, L"cell0", 2);
    TStatusBar cell1(form, &top, L"cell1", 3);
    // Only the left margin is set. The first column is 50 wide, so this cell starts at 50 + 10 =
    // 60 and runs to the panel's right edge.
    cell1.margins = {10, 0, 0, 0};
    TStatusBar bottom(form, &form, L"bottom", 4);
    bottom.align = TAlign::Bottom;
    bottom.designHeight = 19;
    TFlowPanel fill(form, &form, L"fill", 5);
    // Takes what the two strips leave: at 96 DPI from 40 down to 200 - 19 = 181.
    fill.align = TAlign::Client;
    fill.spacing = 8;
    std::vector<std::unique_ptr<TSpeedButton>> buttons;
    for (int i = 0; i < 3; ++i) {
        buttons.push_back(std::make_unique<TSpeedButton>(form, &fill, L"b", 10 + i));
        buttons.back()->designWidth = 160;
        buttons.back()->designHeight = 36;
    }
    // Sizes, margins and children must all be in place before this pass, because the bounds are
    // read straight after it.
    form.Relayout();
    EXPECT_EQ(top.BoundsRect(), c.top);
    EXPECT_EQ(bottom.BoundsRect(), c.bottom);
    EXPECT_EQ(fill.BoundsRect(), c.fill);
    EXPECT_EQ(buttons[0]->BoundsRect(), c.first);
    EXPECT_EQ(buttons[1]->BoundsRect(), c.second);
    EXPECT_EQ(buttons[2]->BoundsRect(), c.third);
    EXPECT_EQ(cell0.BoundsRect(), c.cell0);
    EXPECT_EQ(cell1.BoundsRect(), c.cell1);
}

// At 144 DPI everything grows by 1.5 and halves round up: 585 becomes 878 and the 19 high strip
// 29, so it starts at 300 - 29 = 271. At width 400 the third button would end at 336 + 160 = 496,
// so it wraps to a new row at 36 + 8 = 44.
INSTANTIATE_TEST_SUITE_P(Dpis, LayoutTest,
                         ::testing::Values(LayoutCase{96,
                                                      585,
                                                      {0, 0, 585, 40},
                                                      {0, 181, 585, 200},
                                                      {0, 40, 585, 181},
                                                      {0, 0, 160, 36},
                                                      {168, 0, 328, 36},
                                                      {336, 0, 496, 36},
                                                      {0, 0, 50, 40},
                                                      {60, 0, 585, 40}},
                                           LayoutCase{144,
                                                      585,
                                                      {0, 0, 878, 60},
                                                      {0, 271, 878, 300},
                                                      {0, 60, 878, 271},
                                                      {0, 0, 240, 54},
                                                      {252, 0, 492, 54},
                                                      {504, 0, 744, 54},
                                                      {0, 0, 75, 60},
                                                      {90, 0, 878, 60}},
                                           LayoutCase{96,
                                                      400,
                                                      {0, 0, 400, 40},
                                                      {0, 181, 400, 200},
                                                      {0, 40, 400, 181},
                                                      {0, 0, 160, 36},
                                                      {168, 0, 328, 36},
                                                      {0, 44, 160, 80},
                                                      {0, 0, 50, 40},
                                                      {60, 0, 400, 40}}));

} // namespace

namespace {

struct SnapCase {
    const char* name;
    TRect window;
    TRect snapped;
};

class SnapTest : public ::testing::TestWithParam<SnapCase> {};

TEST_P(SnapTest, PullsNearEdgesOntoTheWorkArea) {
    const TRect workArea{0, 0, 1280, 760};
    // The window is moved, never resized. In NearRightAndBottom the gaps are 1280 - 1275 = 5 and
    // 760 - 752 = 8, so all edges shift by 5 and 8 and the size stays 600 by 400.
    EXPECT_EQ(SnapToEdges(GetParam().window, workArea, 10), GetParam().snapped);
}

// The reach of 10 is inclusive and works from both sides of an edge: a left edge at -10 is pulled
// to 0, while one at 11 stays where it is.
INSTANTIATE_TEST_SUITE_P(
    Edges, SnapTest,
    ::testing::Values(SnapCase{"Free", {100, 100, 700, 500}, {100, 100, 700, 500}},
                      SnapCase{"NearLeftAndTop", {7, -9, 607, 391}, {0, 0, 600, 400}},
                      SnapCase{"NearRightAndBottom", {675, 352, 1275, 752}, {680, 360, 1280, 760}},
                      SnapCase{"JustOutOfReach", {11, 11, 611, 411}, {11, 11, 611, 411}},
                      SnapCase{"BeyondTheEdge", {-10, 100, 590, 500}, {0, 100, 600, 500}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

// Every refresh sets the same status text twice; mirroring it again would repaint the bar each
// time the timer ticks.
TEST(StatusBarTest, MirrorsOnlyAChangedText) {
    TApplication app;
    TForm form(app, L"Form");
    TStatusBar bar(form, &form, L"bar", 1);
    std::vector<Aspect> mirrored;
    bar.AttachPeer(std::make_unique<RecordingPeer>(mirrored));
    bar.SetSimpleText(L"Selected drive: E:");
    bar.SetSimpleText(L"Selected drive: E:");
    bar.SetSimpleText(L"No removable drive is currently available");
    // Three calls give two notices: the repeated text is filtered out before it reaches the peer.
    EXPECT_EQ(mirrored, (std::vector<Aspect>{Aspect::Text, Aspect::Text}));
    EXPECT_EQ(bar.SimpleText(), L"No removable drive is currently available");
}

} // namespace
