// ykst loads user32, so Windows tells it of a log-off or shut-down the way it tells a windowed
// program: WM_QUERYENDSESSION and WM_ENDSESSION to its top-level windows, never the console's
// log-off and shut-down events. While a run holds the interrupts, a hidden window of ykst's
// hears them on a real message queue, and the end of the session stops the run as those events
// would (Windows Search is put back by the same handler, whose cases the host tests hold).
#include "cli/CliConsole.h"

#include <gtest/gtest.h>

namespace {

constexpr const wchar_t* kWindowClass = L"YkstSessionEnd";

// The answer of the hidden window, sent from this thread as the system sends it.
LRESULT Send(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    DWORD_PTR answer = 0;
    EXPECT_NE(SendMessageTimeoutW(window, message, wParam, lParam, SMTO_ABORTIFHUNG, 2000, &answer),
              0)
        << "the window did not answer";
    return static_cast<LRESULT>(answer);
}

// The console's stop note lives for the process: this is the only test that ends a session.
TEST(RealCliSessionEndTest, AHeldRunHearsTheSessionEndThroughAHiddenWindowAndStops) {
    const std::unique_ptr<ICliConsole> console = CreateStdConsole();
    EXPECT_EQ(FindWindowW(kWindowClass, nullptr), nullptr) << "no window while nothing runs";

    console->HoldInterrupts(true);
    const HWND window = FindWindowW(kWindowClass, nullptr);
    ASSERT_NE(window, nullptr);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    EXPECT_EQ(process, GetCurrentProcessId());
    EXPECT_FALSE(IsWindowVisible(window));
    EXPECT_EQ(GetParent(window), nullptr) << "top-level: a message-only window hears no broadcast";

    EXPECT_EQ(Send(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), TRUE);
    EXPECT_FALSE(console->Interrupted()) << "a question is no end yet";
    Send(window, WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF);
    EXPECT_FALSE(console->Interrupted()) << "an end called off stops nothing";
    Send(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
    EXPECT_TRUE(console->Interrupted()) << "the run begins no further step";

    console->HoldInterrupts(false);
    EXPECT_EQ(FindWindowW(kWindowClass, nullptr), nullptr) << "gone with the hold";
}

} // namespace
