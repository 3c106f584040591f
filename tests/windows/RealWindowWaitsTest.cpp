// The waits of the window's operations on a real message queue: what another thread sends the
// window (as the system does to find out whether a window hangs, or before it ends the session)
// is answered while the window's thread waits, not once the wait is over.
#include "app/WindowWaits.h"

#include <gtest/gtest.h>

namespace {

constexpr UINT kAnswerWithinMs = 1000;

// Another thread's question to the window, and whether it got its answer in time.
struct Question {
    HWND window = nullptr;
    bool answered = false;
};

DWORD WINAPI Ask(LPVOID parameter) {
    auto* question = static_cast<Question*>(parameter);
    DWORD_PTR result = 0;
    question->answered = SendMessageTimeoutW(question->window, WM_NULL, 0, 0, SMTO_NORMAL,
                                             kAnswerWithinMs, &result) != 0;
    return 0;
}

class RealWindowWaitsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof(windowClass);
        windowClass.lpfnWndProc = DefWindowProcW;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"YankstickWaitsTestWindow";
        RegisterClassExW(&windowClass); // already there from an earlier test: fine
        window = CreateWindowExW(0, windowClass.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                 nullptr, windowClass.hInstance, nullptr);
        ASSERT_NE(window, nullptr);
    }

    void TearDown() override { DestroyWindow(window); }

    // Asks the window from another thread and waits for that thread through `waits`.
    Question AskWhileWaiting(WindowWaitsOs& waits) {
        Question question;
        question.window = window;
        HANDLE asker = CreateThread(nullptr, 0, Ask, &question, 0, nullptr);
        EXPECT_NE(asker, nullptr);
        EXPECT_EQ(waits.WaitForSingleObject(asker, 10000), WAIT_OBJECT_0);
        CloseHandle(asker);
        return question;
    }

    void ProcessMessages() {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&message);
    }

    HWND window = nullptr;
};

TEST_F(RealWindowWaitsTest, AQuestionSentDuringAWaitIsAnsweredWhileTheWaitLasts) {
    WindowWaitsOs waits(
        RealOs(), [] { return true; }, [this] { ProcessMessages(); });
    EXPECT_TRUE(AskWhileWaiting(waits).answered);
}

TEST_F(RealWindowWaitsTest, APlainWaitLeavesTheQuestionUnanswered) {
    // The same wait outside an operation, as the waits were before: the asker gives up.
    WindowWaitsOs waits(
        RealOs(), [] { return false; }, [this] { ProcessMessages(); });
    EXPECT_FALSE(AskWhileWaiting(waits).answered);
    ProcessMessages();
}

TEST_F(RealWindowWaitsTest, APostedMessageIsHandledDuringAPause) {
    int handled = 0;
    WindowWaitsOs waits(
        RealOs(), [] { return true; },
        [&handled] {
            MSG message;
            while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
                handled += message.message == WM_APP ? 1 : 0;
        });
    ASSERT_TRUE(PostMessageW(window, WM_APP, 0, 0));
    const ULONGLONG start = GetTickCount64();
    waits.Sleep(300);
    EXPECT_GE(GetTickCount64() - start, 290u) << "the pause lasts its time";
    EXPECT_EQ(handled, 1);
}

} // namespace
