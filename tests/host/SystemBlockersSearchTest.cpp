// Stopping and restoring Windows Search against simulated services on the simulated clock.
#include "core/SystemBlockersHelper.h"
#include "host/NamedCase.h"
#include "sim/SimTest.h"

#include <algorithm>

namespace {

// Stopping must treat a service in this state like a running one and send it a stop request.
constexpr DWORD kPaused = 7; // SERVICE_PAUSED: neither stopped nor stopping

// Base for the tests of stopping, restoring and waiting. They share one global flag,
// WindowsSearchStoppedByUs: an accepted stop request sets it, and a restore acts only while it is
// set. Tests often write the flag directly to stand for an earlier run.
class SearchTest : public SimTest {
  protected:
    // The flag is global and outlives a test, so it is cleared before and after each one;
    // otherwise the outcome would depend on the order in which tests run.
    void SetUp() override { WindowsSearchStoppedByUs = false; }
    void TearDown() override {
        SimTest::TearDown();
        WindowsSearchStoppedByUs = false;
        // The service handle is closed before the manager on every path that opened both.
        const auto closes = os.calls;
        std::vector<std::wstring> kinds;
        for (const SimCall& call : closes) {
            if (call.function == "CloseServiceHandle")
                kinds.push_back(call.argument);
        }
        // Two closes are what one stop or restore leaves behind when it opened both handles. If
        // the service could not be opened there is just the manager to close, and a stop followed
        // by a restore records more than two.
        if (kinds.size() == 2) {
            EXPECT_EQ(kinds, (std::vector<std::wstring>{L"service", L"scm"}));
        }
    }

    // Adds the service and returns it by reference, so a test can go on to set its delays, errors
    // or granted rights. A test that skips this call runs on a system without the service.
    FakeOs::SimService& Search(DWORD state) { return os.AddService(L"WSearch", state); }

    // Preloaded so that a successful call is seen to clear it.
    std::wstring error = L"stale";
};

// ---- StopWindowsSearch

struct StopCase {
    const char* name;
    DWORD state;
    DWORD stopTakesMs;     // after our stop request
    DWORD stopsByItselfMs; // for a service found stopping; INFINITE: never
    bool result;
    const wchar_t* error;
    // Not the same as `result`: a stop that times out after its request was accepted fails but
    // still leaves the flag set.
    bool stoppedByUs;
    int stopRequests;
    DWORD sleptMs;
};
YK_PRINT_CASE_BY_NAME(StopCase)

class StopWindowsSearchTest : public SearchTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopWindowsSearchTest, FollowsTheServiceStateOnTheClock) {
    const StopCase& c = GetParam();
    Search(c.state).stopTakesMs = c.stopTakesMs;
    // A service already on its way down gets no request from us, so its end has to be scheduled
    // here; stopTakesMs has no effect in those rows.
    if (c.state == SERVICE_STOP_PENDING)
        os.ScheduleServiceState(L"WSearch", SERVICE_STOPPED, c.stopsByItselfMs);
    WindowsSearchStoppedByUs = true; // a stale flag from an earlier run

    EXPECT_EQ(StopWindowsSearch(os, error), c.result);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(WindowsSearchStoppedByUs, c.stoppedByUs);
    EXPECT_EQ(os.CountCalls("ControlService"), c.stopRequests);
    // The time slept shows which limit applied: 15000 ms for a service found stopping, 20000 ms
    // after our own request.
    EXPECT_EQ(os.TotalSleptMs(), c.sleptMs);
    if (c.result) {
        EXPECT_EQ(os.ServiceState(L"WSearch"), static_cast<DWORD>(SERVICE_STOPPED));
    }
}

// The number is the state waited for, SERVICE_STOPPED, and not the state the service is in.
const wchar_t* const kStopTimeout = L"Timed out while waiting for service state 1.";

// Times come in steps of 250 ms because the state is read at that interval. A stop at 19700 ms is
// seen by the next read, at 79 * 250 = 19750 ms. One at 19800 ms would need a read at 20000 ms,
// but that is the limit and the wait has ended.
INSTANTIATE_TEST_SUITE_P(
    States, StopWindowsSearchTest,
    ::testing::Values(
        StopCase{"stopped_already", SERVICE_STOPPED, 1000, 0, true, L"", false, 0, 0},
        StopCase{"stopping_for_3s", SERVICE_STOP_PENDING, 1000, 3000, true, L"", false, 0, 3000},
        StopCase{"stopping_past_15s", SERVICE_STOP_PENDING, 1000, INFINITE, false, kStopTimeout,
                 false, 0, 15000},
        StopCase{"running", SERVICE_RUNNING, 1000, 0, true, L"", true, 1, 1000},
        // The last read is at 19750 ms: a stop at 19700 ms is seen, one at 19800 ms is not.
        StopCase{"running_stops_at_19700ms", SERVICE_RUNNING, 19700, 0, true, L"", true, 1, 19750},
        // Our request was accepted: the service is ours to start again, however long it takes.
        StopCase{"running_stops_at_19800ms", SERVICE_RUNNING, 19800, 0, false, kStopTimeout, true,
                 1, 20000},
        StopCase{"running_never_stops", SERVICE_RUNNING, INFINITE, 0, false, kStopTimeout, true, 1,
                 20000},
        StopCase{"paused", kPaused, 500, 0, true, L"", true, 1, 500}),
    named_case::Name{});

TEST_F(SearchTest, RefusedStopRequestFailsWithItsText) {
    Search(SERVICE_RUNNING).controlError = ERROR_ACCESS_DENIED;
    EXPECT_FALSE(StopWindowsSearch(os, error));
    EXPECT_EQ(error, L"Stopping Windows Search failed (code 5: Access is denied)");
    // The flag may be set only once the request is accepted; after a refusal there is nothing of
    // ours to restore.
    EXPECT_FALSE(WindowsSearchStoppedByUs);
}

TEST_F(SearchTest, AsksOnlyForTheRightsItNeeds) {
    // A service that grants exactly stop and query to us, then exactly start and query.
    Search(SERVICE_RUNNING).grantedAccess = SERVICE_STOP | SERVICE_QUERY_STATUS;
    EXPECT_TRUE(StopWindowsSearch(os, error)) << error;
    // The rights are swapped between the two calls, so the restore has to open the service anew
    // with its own rights; a handle kept from the stop could not start it.
    os.services.at(L"WSearch").grantedAccess = SERVICE_START | SERVICE_QUERY_STATUS;
    EXPECT_TRUE(RestoreWindowsSearch(os, error)) << error;
    EXPECT_EQ(os.ServiceState(L"WSearch"), static_cast<DWORD>(SERVICE_RUNNING));
}

struct OpenFailureCase {
    const char* name;
    const char* failing;
    // Returned on each call of the failing function, not just the first.
    DWORD code;
    const wchar_t* error;
};
YK_PRINT_CASE_BY_NAME(OpenFailureCase)

class SearchOpenFailureTest : public SearchTest,
                              public ::testing::WithParamInterface<OpenFailureCase> {};

TEST_P(SearchOpenFailureTest, StopFailsAndLeavesNothingToRestore) {
    Search(SERVICE_RUNNING);
    os.FailAlways(GetParam().failing, GetParam().code);
    // A leftover from an earlier run. The stop must clear it even when it fails at its first step,
    // so the reset has to come before the manager is opened.
    WindowsSearchStoppedByUs = true;
    EXPECT_FALSE(StopWindowsSearch(os, error));
    EXPECT_EQ(error, GetParam().error);
    EXPECT_FALSE(WindowsSearchStoppedByUs);
    EXPECT_EQ(os.CountCalls("ControlService"), 0);
    std::wstring restoreError = L"stale";
    // Succeeds although the same function would still fail, because a cleared flag makes the
    // restore return before it opens anything.
    EXPECT_TRUE(RestoreWindowsSearch(os, restoreError));
    EXPECT_EQ(restoreError, L"");
}

TEST_P(SearchOpenFailureTest, RestoreFailsAndKeepsTheFlag) {
    Search(SERVICE_STOPPED);
    os.FailAlways(GetParam().failing, GetParam().code);
    WindowsSearchStoppedByUs = true;
    EXPECT_FALSE(RestoreWindowsSearch(os, error));
    EXPECT_EQ(error, GetParam().error);
    // The service is still down because of us, so the flag stays set and a later restore can try
    // again.
    EXPECT_TRUE(WindowsSearchStoppedByUs);
    EXPECT_EQ(os.CountCalls("StartServiceW"), 0);
}

// In the status case both handles are already open when the query fails, so it also covers closing
// them, service first, on an error path.
INSTANTIATE_TEST_SUITE_P(
    Failures, SearchOpenFailureTest,
    ::testing::Values(OpenFailureCase{"manager", "OpenSCManagerW", ERROR_ACCESS_DENIED,
                                      L"OpenSCManager failed (code 5: Access is denied)"},
                      OpenFailureCase{
                          "service", "OpenServiceW", ERROR_SERVICE_DOES_NOT_EXIST,
                          L"OpenService(WSearch) failed (code 1060: The specified service does "
                          L"not exist as an installed service)"},
                      OpenFailureCase{"status", "QueryServiceStatusEx", ERROR_ACCESS_DENIED,
                                      L"QueryServiceStatusEx failed (code 5: Access is denied)"}),
    named_case::Name{});

TEST_F(SearchTest, MissingServiceIsNamedInTheText) {
    // The service was never added, so here the open fails by itself and not through a forced
    // error.
    EXPECT_FALSE(StopWindowsSearch(os, error));
    EXPECT_EQ(error, L"OpenService(WSearch) failed (code 1060: The specified service does not "
                     L"exist as an installed service)");
    EXPECT_FALSE(WindowsSearchStoppedByUs);
}

// ---- RestoreWindowsSearch

struct RestoreCase {
    const char* name;
    bool stoppedByUs;
    DWORD state;
    DWORD startTakesMs;
    DWORD startError;
    bool result;
    const wchar_t* error;
    // The flag is cleared once the service is found running. After a timeout or a refused start it
    // stays set.
    bool stoppedByUsAfter;
    int startRequests;
    DWORD sleptMs;
};
YK_PRINT_CASE_BY_NAME(RestoreCase)

class RestoreWindowsSearchTest : public SearchTest,
                                 public ::testing::WithParamInterface<RestoreCase> {};

TEST_P(RestoreWindowsSearchTest, StartsOnlyWhatWeStopped) {
    const RestoreCase& c = GetParam();
    Search(c.state).startTakesMs = c.startTakesMs;
    os.services.at(L"WSearch").startError = c.startError;
    WindowsSearchStoppedByUs = c.stoppedByUs;

    EXPECT_EQ(RestoreWindowsSearch(os, error), c.result);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(WindowsSearchStoppedByUs, c.stoppedByUsAfter);
    EXPECT_EQ(os.CountCalls("StartServiceW"), c.startRequests);
    EXPECT_EQ(os.TotalSleptMs(), c.sleptMs);
    // Without the flag the restore must not even connect to the service manager.
    if (!c.stoppedByUs) {
        EXPECT_EQ(os.CountCalls("OpenSCManagerW"), 0) << "nothing is touched";
    }
}

// A service found running needs no start request, yet the flag is dropped because the goal is
// reached. A refused start returns at once with 0 ms slept, while an accepted one that never
// completes uses up the whole 20000 ms. State 4 in the text is SERVICE_RUNNING.
INSTANTIATE_TEST_SUITE_P(
    States, RestoreWindowsSearchTest,
    ::testing::Values(
        RestoreCase{"not_ours", false, SERVICE_STOPPED, 1000, 0, true, L"", false, 0, 0},
        RestoreCase{"running_again", true, SERVICE_RUNNING, 1000, 0, true, L"", false, 0, 0},
        RestoreCase{"starts_in_1s", true, SERVICE_STOPPED, 1000, 0, true, L"", false, 1, 1000},
        RestoreCase{"never_runs", true, SERVICE_STOPPED, INFINITE, 0, false,
                    L"Timed out while waiting for service state 4.", true, 1, 20000},
        RestoreCase{"start_refused", true, SERVICE_STOPPED, 1000, ERROR_ACCESS_DENIED, false,
                    L"Starting Windows Search failed (code 5: Access is denied)", true, 1, 0}),
    named_case::Name{});

TEST_F(SearchTest, StoppedByUsThenRestoredRunsAgain) {
    Search(SERVICE_RUNNING);
    ASSERT_TRUE(StopWindowsSearch(os, error)) << error;
    ASSERT_TRUE(WindowsSearchStoppedByUs);
    EXPECT_EQ(os.ServiceState(L"WSearch"), static_cast<DWORD>(SERVICE_STOPPED));
    EXPECT_TRUE(RestoreWindowsSearch(os, error)) << error;
    EXPECT_FALSE(WindowsSearchStoppedByUs);
    EXPECT_EQ(os.ServiceState(L"WSearch"), static_cast<DWORD>(SERVICE_RUNNING));
    // A second restore has nothing to do.
    EXPECT_TRUE(RestoreWindowsSearch(os, error));
    // Still 1 after two restores: the first one cleared the flag, so the second sent no request.
    EXPECT_EQ(os.CountCalls("StartServiceW"), 1);
}

TEST_F(SearchTest, SlowStopIsStillRestoredOnceItHasStopped) {
    // Longer than the 20000 ms the stop waits, so the service is still stopping for another 5000
    // ms when the restore begins.
    Search(SERVICE_RUNNING).stopTakesMs = 25000;
    EXPECT_FALSE(StopWindowsSearch(os, error));
    EXPECT_EQ(error, kStopTimeout);
    ASSERT_TRUE(WindowsSearchStoppedByUs) << "our accepted request stops it after all";
    // Still stopping: a start would be refused, so the restore waits for the stop first.
    EXPECT_EQ(os.ServiceState(L"WSearch"), static_cast<DWORD>(SERVICE_STOP_PENDING));
    EXPECT_TRUE(RestoreWindowsSearch(os, error)) << error;
    EXPECT_FALSE(WindowsSearchStoppedByUs);
    EXPECT_EQ(os.ServiceState(L"WSearch"), static_cast<DWORD>(SERVICE_RUNNING));
    EXPECT_EQ(os.CountCalls("StartServiceW"), 1);
}

TEST_F(SearchTest, RestoreOfAServiceThatNeverStopsFailsAndKeepsTheFlag) {
    Search(SERVICE_RUNNING).stopTakesMs = INFINITE;
    EXPECT_FALSE(StopWindowsSearch(os, error));
    EXPECT_FALSE(RestoreWindowsSearch(os, error));
    // The text names state 1, not 4: the restore gave up while waiting for the stop and never got
    // as far as a start request.
    EXPECT_EQ(error, kStopTimeout);
    EXPECT_TRUE(WindowsSearchStoppedByUs);
    EXPECT_EQ(os.CountCalls("StartServiceW"), 0);
}

TEST_F(SearchTest, StoppedBySomeoneElseIsNeverStartedByUs) {
    Search(SERVICE_STOP_PENDING);
    os.ScheduleServiceState(L"WSearch", SERVICE_STOPPED, 3000);
    ASSERT_TRUE(StopWindowsSearch(os, error));
    // Reports success without doing anything, because the stop found the service already stopping
    // and left the flag cleared.
    EXPECT_TRUE(RestoreWindowsSearch(os, error));
    EXPECT_EQ(os.ServiceState(L"WSearch"), static_cast<DWORD>(SERVICE_STOPPED));
    EXPECT_EQ(os.CountCalls("StartServiceW"), 0);
}

TEST_F(SearchTest, FailedRestoreIsClearedByTheNextStop) {
    Search(SERVICE_STOPPED).startError = ERROR_ACCESS_DENIED;
    WindowsSearchStoppedByUs = true;
    ASSERT_FALSE(RestoreWindowsSearch(os, error));
    ASSERT_TRUE(WindowsSearchStoppedByUs);
    // A new stop begins by forgetting the old flag. As the service is already down no request is
    // sent, so nothing sets it again.
    EXPECT_TRUE(StopWindowsSearch(os, error)); // it is stopped already
    EXPECT_FALSE(WindowsSearchStoppedByUs);
}

// ---- WaitForServiceState and its polls

struct PollCase {
    DWORD limitMs;
    // Reads happen at 0, 250, 500 ms and so on, strictly before the limit, and at least once.
    std::size_t reads;
};

class WaitForServiceStatePollTest : public SearchTest,
                                    public ::testing::WithParamInterface<PollCase> {};

TEST_P(WaitForServiceStatePollTest, ReadsAtOnceThenEvery250MsAndNeverAtTheLimit) {
    Search(SERVICE_RUNNING);
    // Just below the wrap of the tick counter: the time since the start must still be right.
    os.tick = 0xFFFFFFFFu - 3000u;
    const DWORD start = os.tick;
    SC_HANDLE manager = os.OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE service = os.OpenServiceW(manager, L"WSearch", SERVICE_QUERY_STATUS);
    ASSERT_NE(service, nullptr);

    EXPECT_FALSE(WaitForServiceState(os, service, SERVICE_STOPPED, GetParam().limitMs, error));
    EXPECT_EQ(error, L"Timed out while waiting for service state 1.");
    ASSERT_EQ(os.serviceQueryTicks.size(), GetParam().reads);
    // Unsigned subtraction, cut back to 32 bits, gives the right distance even when the later tick
    // is the smaller number after the wrap.
    for (std::size_t i = 0; i < os.serviceQueryTicks.size(); ++i)
        EXPECT_EQ(static_cast<DWORD>(os.serviceQueryTicks[i] - start), 250u * i);
    // The last read must lie before the limit. With a limit of 0 the bound becomes 1, which allows
    // the single read at 0 ms.
    EXPECT_LT(static_cast<DWORD>(os.serviceQueryTicks.back() - start),
              std::max<DWORD>(GetParam().limitMs, 1u));
    // The test opened these handles itself, so it closes them, in the order that TearDown
    // compares.
    os.CloseServiceHandle(service);
    os.CloseServiceHandle(manager);
}

// The counts follow from the 250 ms step: 20000 / 250 = 80 and 15000 / 250 = 60. A limit of 600
// allows reads at 0, 250 and 500. With 250 the second read would fall on the limit, so one
// remains, and a limit of 0 still gets one look.
INSTANTIATE_TEST_SUITE_P(Limits, WaitForServiceStatePollTest,
                         ::testing::Values(PollCase{20000, 80}, PollCase{15000, 60},
                                           PollCase{600, 3}, PollCase{250, 1}, PollCase{0, 1}));

TEST_F(SearchTest, WaitSeesTheStateTheMomentItArrives) {
    Search(SERVICE_START_PENDING);
    // The change at 700 ms falls between two reads and is noticed at 750 ms. The three reads
    // before it see SERVICE_START_PENDING, which must not end the wait.
    os.ScheduleServiceState(L"WSearch", SERVICE_RUNNING, 700);
    SC_HANDLE manager = os.OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE service = os.OpenServiceW(manager, L"WSearch", SERVICE_QUERY_STATUS);
    EXPECT_TRUE(WaitForServiceState(os, service, SERVICE_RUNNING, 20000, error));
    EXPECT_EQ(error, L"");
    EXPECT_EQ(os.serviceQueryTicks.size(), 4u) << "at 0, 250, 500 and 750 ms";
    os.CloseServiceHandle(service);
    os.CloseServiceHandle(manager);
}

TEST_F(SearchTest, QueryFillsTheStatusAndReportsFailures) {
    Search(SERVICE_STOP_PENDING);
    SC_HANDLE manager = os.OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE service = os.OpenServiceW(manager, L"WSearch", SERVICE_QUERY_STATUS);
    // Left uninitialised on purpose, since the query has to fill it.
    SERVICE_STATUS_PROCESS status;
    EXPECT_TRUE(QueryServiceProcessStatus(os, service, status, error));
    EXPECT_EQ(error, L"");
    EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_STOP_PENDING));
    // Counting starts at this call: one query has already succeeded, and the next one is to fail.
    os.FailNth("QueryServiceStatusEx", 1, ERROR_INVALID_HANDLE);
    EXPECT_FALSE(QueryServiceProcessStatus(os, service, status, error));
    EXPECT_EQ(error, L"QueryServiceStatusEx failed (code 6: The handle is invalid)");
    // Without the zeroing, the stop-pending state from the first query would remain and could pass
    // for a fresh answer.
    EXPECT_EQ(status.dwCurrentState, 0u) << "zeroed before the query";
    os.CloseServiceHandle(service);
    os.CloseServiceHandle(manager);
}

} // namespace
