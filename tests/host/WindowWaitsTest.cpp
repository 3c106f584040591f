// The waits of the window's operations: while an operation runs they wake on the window's
// messages and have them processed at least every 100 ms of the machine's clock, for as long as
// the plain wait would have lasted and with its answer; outside an operation they are plain.
#include "app/WindowWaits.h"
#include "host/NamedCase.h"
#include "sim/SimTest.h"

#include <algorithm>

namespace {

class WindowWaitsTest : public SimTest {
  protected:
    // A tool that runs for `runsMs` (INFINITE: until it is ended), with its process handle.
    HANDLE StartTool(DWORD runsMs) {
        os.AddProgram(L"tool", 0).runsMs = runsMs;
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION info{};
        std::wstring commandLine = L"tool";
        EXPECT_TRUE(os.CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0,
                                      nullptr, nullptr, &startup, &info));
        os.CloseHandle(info.hThread);
        tool = info.hProcess;
        return tool;
    }

    void TearDown() override {
        if (tool != nullptr)
            os.CloseHandle(tool);
        SimTest::TearDown();
    }

    // The longest stretch of the clock, from `start` to now, without the messages processed.
    DWORD LongestGap(DWORD start) const {
        DWORD longest = 0;
        DWORD previous = start;
        for (DWORD at : processedAt) {
            longest = std::max(longest, at - previous);
            previous = at;
        }
        return std::max(longest, os.tick - previous);
    }

    int CountWaits(DWORD count) const {
        const std::wstring prefix = std::to_wstring(count) + L" ";
        return static_cast<int>(
            std::count_if(os.calls.begin(), os.calls.end(), [&](const SimCall& c) {
                return c.function == "MsgWaitForMultipleObjectsEx" &&
                       c.argument.rfind(prefix, 0) == 0;
            }));
    }

    bool running = true;
    std::vector<DWORD> processedAt;
    std::function<void()> whileProcessing;
    WindowWaitsOs waits{os, [this] { return running; },
                        [this] {
                            processedAt.push_back(os.tick);
                            if (whileProcessing)
                                whileProcessing();
                        }};
    HANDLE tool = nullptr;
};

struct WaitCase {
    const char* name;
    DWORD waitMs;
    DWORD toolRunsMs; // 0: a pause (Sleep), no tool
    DWORD expectedResult;
    DWORD expectedElapsedMs;
};
YK_PRINT_CASE_BY_NAME(WaitCase)

class WindowWaitCaseTest : public WindowWaitsTest,
                           public ::testing::WithParamInterface<WaitCase> {};

TEST_P(WindowWaitCaseTest, ProcessesMessagesEveryHundredMsForExactlyThePlainWaitsTime) {
    const WaitCase& c = GetParam();
    const DWORD start = os.tick;
    if (c.toolRunsMs == 0) {
        waits.Sleep(c.waitMs);
    } else {
        EXPECT_EQ(waits.WaitForSingleObject(StartTool(c.toolRunsMs), c.waitMs), c.expectedResult);
    }
    EXPECT_EQ(os.tick - start, c.expectedElapsedMs) << "as long as the plain wait, no longer";
    EXPECT_LE(LongestGap(start), WindowWaitsOs::kSliceMs);
    EXPECT_EQ(os.CountCalls("Sleep") + os.CountCalls("WaitForSingleObject"), 0)
        << "no plain wait holds the window";
    // An idle wait sleeps in slices of the whole 100 ms: it never spins.
    EXPECT_LE(CountWaits(c.toolRunsMs == 0 ? 0 : 1),
              static_cast<int>(c.expectedElapsedMs / WindowWaitsOs::kSliceMs) + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Waits, WindowWaitCaseTest,
    ::testing::Values(
        WaitCase{"pause of two seconds", 2000, 0, WAIT_TIMEOUT, 2000},
        WaitCase{"pause shorter than a slice", 30, 0, WAIT_TIMEOUT, 30},
        WaitCase{"pause that is no whole number of slices", 1250, 0, WAIT_TIMEOUT, 1250},
        WaitCase{"tool that ends within the wait", 15000, 4321, WAIT_OBJECT_0, 4321},
        WaitCase{"tool that outlasts the wait", 2000, INFINITE, WAIT_TIMEOUT, 2000},
        WaitCase{"tool waited for without limit", INFINITE, 15000, WAIT_OBJECT_0, 15000}),
    named_case::Name{});

TEST_F(WindowWaitsTest, InputWakesTheWaitAtOnceAndTheWaitGoesOnForItsWholeTime) {
    const DWORD start = os.tick;
    os.inputArrivals = {start + 30, start + 35, start + 470};
    waits.Sleep(1000);
    EXPECT_EQ(os.tick - start, 1000u);
    // Processed as the input arrives, not a slice later.
    for (DWORD at : {start + 30, start + 35, start + 470})
        EXPECT_NE(std::find(processedAt.begin(), processedAt.end(), at), processedAt.end()) << at;
    EXPECT_LE(LongestGap(start), WindowWaitsOs::kSliceMs);
    EXPECT_TRUE(os.inputArrivals.empty());
}

TEST_F(WindowWaitsTest, InputDoesNotEndAWaitForAToolThatIsStillRunning) {
    const HANDLE process = StartTool(700);
    const DWORD start = os.tick;
    os.inputArrivals = {start + 50};
    EXPECT_EQ(waits.WaitForSingleObject(process, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(os.tick - start, 700u);
    EXPECT_NE(std::find(processedAt.begin(), processedAt.end(), start + 50), processedAt.end());
}

TEST_F(WindowWaitsTest, OutsideAnOperationTheWaitsArePlain) {
    running = false;
    const HANDLE process = StartTool(300);
    waits.Sleep(500);
    EXPECT_EQ(waits.WaitForSingleObject(process, 1000), WAIT_OBJECT_0);
    EXPECT_TRUE(processedAt.empty());
    EXPECT_EQ(os.CountCalls("MsgWaitForMultipleObjectsEx"), 0);
    EXPECT_EQ(os.sleeps, std::vector<DWORD>{500});
    EXPECT_EQ(os.CountCalls("WaitForSingleObject"), 1);
}

TEST_F(WindowWaitsTest, AWaitMadeWhileMessagesAreProcessedStaysPlain) {
    // A message handler that waits (putting a service back as the session ends) must not have
    // the messages processed again inside itself.
    int depth = 0;
    int deepest = 0;
    whileProcessing = [&] {
        ++depth;
        deepest = std::max(deepest, depth);
        waits.Sleep(250);
        --depth;
    };
    waits.Sleep(200);
    EXPECT_EQ(deepest, 1);
    EXPECT_FALSE(os.sleeps.empty());
    EXPECT_TRUE(
        std::all_of(os.sleeps.begin(), os.sleeps.end(), [](DWORD ms) { return ms == 250; }));
    EXPECT_FALSE(waits.ProcessingMessages());
}

TEST_F(WindowWaitsTest, AFailedWaitIsAnsweredAsTheSystemAnswersIt) {
    const HANDLE process = StartTool(INFINITE);
    os.FailNth("MsgWaitForMultipleObjectsEx", 3, ERROR_INVALID_HANDLE);
    EXPECT_EQ(waits.WaitForSingleObject(process, 5000), WAIT_FAILED);
    EXPECT_EQ(os.GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(CountWaits(1), 3) << "no wait after the failure";
    os.TerminateProcess(process, 1);
}

TEST_F(WindowWaitsTest, APauseTheSystemWillNotWaitOnMessagesForStillLastsItsTime) {
    os.FailAlways("MsgWaitForMultipleObjectsEx", ERROR_INVALID_HANDLE);
    const DWORD start = os.tick;
    waits.Sleep(500);
    EXPECT_EQ(os.tick - start, 500u);
    EXPECT_EQ(os.sleeps, std::vector<DWORD>{500});
}

TEST_F(WindowWaitsTest, ALookWithoutWaitingProcessesTheMessagesOncePerSlice) {
    // Work that comes without pause (a tool that writes on and on) looks at the tool between
    // pieces: the messages are processed there once a slice has gone by, not at every look.
    const HANDLE process = StartTool(INFINITE);
    const DWORD start = os.tick;
    for (int i = 0; i < 60; ++i) {
        EXPECT_EQ(waits.WaitForSingleObject(process, 0), WAIT_TIMEOUT);
        os.PassTime(10);
    }
    EXPECT_EQ(os.CountCalls("MsgWaitForMultipleObjectsEx"), 0) << "a look does not wait";
    EXPECT_LE(LongestGap(start), WindowWaitsOs::kSliceMs + 10);
    EXPECT_LE(processedAt.size(), 7u);
    os.TerminateProcess(process, 1);
}

} // namespace
