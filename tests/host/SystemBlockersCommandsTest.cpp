// The hidden command runner and the command-line fallbacks against the simulated machine. A
// simulated program starts only for its exact command line, so every successful run below also
// proves the command line was built to the letter.
#include "core/SystemBlockersHelper.h"
#include "host/NamedCase.h"
#include "sim/SimTest.h"

#include <functional>
#include <stdexcept>

namespace {

// Each test registers simulated programs, calls one function of the helper and then reads what the
// machine recorded: processes, jobs, pipes, calls and shell notifications. RunHiddenCommand comes
// first, because the manage-bde, fsutil, diskpart and taskkill steps run hidden with their output
// captured. Mountvol goes through an elevated ShellExecuteExW instead, and Explorer is started
// without being waited for. Failures are injected before the call under test, and time is read
// from os.tick, so programs that never end can be tested against the limit.
const std::wstring kInterpreter = L"C:\\Windows\\system32\\cmd.exe";

// Only the interpreter path is quoted, so Cmd(L"/D /C x") gives "C:\Windows\system32\cmd.exe" /D
// /C x. The mountvol tests write their line without these quotes, since there the file and its
// parameters are handed over separately.
std::wstring Cmd(const std::wstring& arguments) {
    return L"\"" + kInterpreter + L"\" " + arguments;
}

class CommandTest : public SimTest {
  protected:
    // The reference leads to the machine's own entry, so a test can still set how long the program
    // runs, what its child does or what happens at its exit. That has to be done before the
    // command is run. In each chunk, true marks standard error and false standard output.
    FakeOs::SimProgram& Program(const std::wstring& commandLine, DWORD exitCode,
                                std::vector<FakeOs::SimChunk> output = {}) {
        FakeOs::SimProgram& program = os.AddProgram(commandLine, exitCode);
        program.output = std::move(output);
        return program;
    }

    // Uses the default time limit and asks for no exit code. Tests that need either call
    // RunHiddenCommand themselves.
    bool Run(const std::wstring& commandLine) {
        return RunHiddenCommand(os, commandLine, output, error);
    }

    // Both texts start with old content, so a test that expects an empty text proves that the run
    // cleared it and did not merely leave it alone.
    std::wstring output = L"stale";
    std::wstring error = L"stale";
};

// ---- RunHiddenCommand

struct ExitCase {
    DWORD exitCode;
    bool result;
    const wchar_t* error;
};

class RunHiddenCommandExitTest : public CommandTest,
                                 public ::testing::WithParamInterface<ExitCase> {};

// The output comes back untrimmed and whatever the exit code was, and the error text does not
// include it. Joining the two is left to AppendCommandOutput.
TEST_P(RunHiddenCommandExitTest, JudgesTheExitCodeAndKeepsTheOutput) {
    Program(L"tool", GetParam().exitCode, {{false, "said something\r\n"}});
    EXPECT_EQ(Run(L"tool"), GetParam().result);
    EXPECT_EQ(error, GetParam().error);
    EXPECT_EQ(output, L"said something\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    ExitCodes, RunHiddenCommandExitTest,
    ::testing::Values(ExitCase{0, true, L""},
                      ExitCase{1, false, L"The command failed with exit code 1."},
                      ExitCase{3, false, L"The command failed with exit code 3."},
                      // All bits set reads as a signed number.
                      ExitCase{4294967295u, false, L"The command failed with exit code -1."}));

TEST_F(CommandTest, SilentSuccessLeavesBothTextsEmpty) {
    Program(L"quiet", 0);
    EXPECT_TRUE(Run(L"quiet"));
    EXPECT_EQ(output, L"");
    EXPECT_EQ(error, L"");
}

TEST_F(CommandTest, OutputLongerThanOneReadArrivesWholeAndInOrder) {
    // 10 000 bytes in chunks of odd sizes, every byte telling its position.
    std::string all;
    // The letters step by 7 and each row of 26 is shifted by one: position 0 gives 'a', 1 gives
    // 'h' and 26 gives 'b'. A lost, repeated or swapped piece therefore shows up in the
    // comparison.
    for (int i = 0; i < 10000; ++i)
        all += static_cast<char>('a' + (i * 7 + i / 26) % 26);
    std::vector<FakeOs::SimChunk> chunks;
    // Gives four chunks, three of 3001 bytes and a last one of 997, because substr stops at the
    // end of the text. None of the borders falls on a multiple of 4096.
    for (std::size_t at = 0; at < all.size(); at += 3001)
        chunks.push_back({false, all.substr(at, 3001)});
    Program(L"chatty", 0, chunks);

    EXPECT_TRUE(Run(L"chatty"));
    EXPECT_EQ(output, std::wstring(all.begin(), all.end()));
    // Every read asks for 4096 bytes; the pipe never held more than that at once, so the
    // child could only finish because we read while it ran.
    ASSERT_FALSE(os.pipeReadRequests.empty());
    for (DWORD request : os.pipeReadRequests)
        EXPECT_EQ(request, 4096u);
    // Three is the fewest reads that can carry 10 000 bytes, as two bring at most 8192. A further
    // read, made only to find the end of the pipe, would make it four.
    EXPECT_EQ(os.pipeReadRequests.size(), 3u)
        << "three full or partial chunks; the end shows when the pipe is looked at";
}

// The order survives because both streams share one pipe. With a pipe for each, the runner could
// not tell which line was written first.
TEST_F(CommandTest, StandardErrorJoinsStandardOutputInTheOrderWritten) {
    Program(L"mixed", 2,
            {{false, "one\r\n"},
             {true, "two (error)\r\n"},
             {false, "three\r\n"},
             {true, "four (error)\r\n"}});
    EXPECT_FALSE(Run(L"mixed"));
    EXPECT_EQ(output, L"one\r\ntwo (error)\r\nthree\r\nfour (error)\r\n");
}

TEST_F(CommandTest, EachChunkIsConvertedFromTheAnsiCodePage) {
    // The bytes E9 and B0 are single characters in the ANSI code page but not valid UTF-8 here, so
    // decoding as UTF-8 would lose them. The space after E9 also ends the hex escape.
    Program(L"ansi", 0, {{false, "caf\xE9 \xB0"}});
    EXPECT_TRUE(Run(L"ansi"));
    EXPECT_EQ(output, L"caf\u00e9 \u00b0");
}

// The child works in the system folder, not in the folder of the caller, so it does not keep a
// drive busy that is about to be ejected.
TEST_F(CommandTest, ChildGetsOnlyTheWriteEndHiddenInTheSystemFolder) {
    Program(L"probe", 0);
    ASSERT_TRUE(Run(L"probe"));
    ASSERT_EQ(os.processes.size(), 1u);
    const FakeOs::SimProcess& child = os.processes[0];
    // No application name is passed, so the command line alone decides which program starts.
    EXPECT_FALSE(child.applicationName.has_value());
    EXPECT_EQ(child.commandLine, L"probe");
    EXPECT_EQ(child.currentDirectory, L"C:\\Windows\\system32");
    EXPECT_TRUE(child.inheritHandles);
    EXPECT_EQ(child.creationFlags, static_cast<DWORD>(CREATE_NO_WINDOW | CREATE_SUSPENDED));
    EXPECT_EQ(child.startupFlags, static_cast<DWORD>(STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW));
    EXPECT_EQ(child.showWindow, SW_HIDE);
    // STARTF_USESTDHANDLES applies to all three standard handles at once, so the input handle has
    // to be passed on even though only the output is redirected.
    EXPECT_EQ(child.stdInput, os.stdInputHandle);
    EXPECT_EQ(child.stdOutput, child.stdError);
    EXPECT_EQ(child.inheritedKinds, std::vector<std::string>{"pipe-write"})
        << "the read end must not reach the child";
}

TEST_F(CommandTest, ProgramThatCannotBeStartedGivesTheCreateProcessText) {
    EXPECT_FALSE(Run(L"C:\\nowhere\\missing.exe"));
    EXPECT_EQ(error, L"CreateProcess failed (code 2: The system cannot find the file specified)");
    // The old output is cleared even when no process was ever created.
    EXPECT_EQ(output, L"");
    // Both pipe ends were closed: the fixture finds no handle left.
}

TEST_F(CommandTest, PipeThatCannotBeCreatedStartsNothing) {
    // The tool is registered and could start, so the empty process list below comes from the
    // missing pipe and not from an unknown command.
    Program(L"tool", 0);
    os.FailNth("CreatePipe", 1, ERROR_ACCESS_DENIED);
    EXPECT_FALSE(Run(L"tool"));
    EXPECT_EQ(error, L"CreatePipe failed (code 5: Access is denied)");
    EXPECT_EQ(output, L"");
    EXPECT_TRUE(os.processes.empty());
}

// The tool really ended with 0, but a run whose exit code cannot be read must not count as a
// success. What it printed is still handed over.
TEST_F(CommandTest, UnreadableExitCodeFailsButKeepsTheOutput) {
    Program(L"tool", 0, {{false, "partial"}});
    os.FailNth("GetExitCodeProcess", 1, ERROR_ACCESS_DENIED);
    EXPECT_FALSE(Run(L"tool"));
    EXPECT_EQ(error, L"GetExitCodeProcess failed (code 5: Access is denied)");
    EXPECT_EQ(output, L"partial");
}

TEST_F(CommandTest, NeverWaitsWithoutLimitAndReadsTheExitCodeOnceTheToolHasEnded) {
    // The tool runs on for three seconds, so the runner has to wait for it and cannot find it
    // already ended.
    Program(L"tool", 0, {{false, "x"}}).runsMs = 3000;
    ASSERT_TRUE(Run(L"tool"));
    EXPECT_EQ(output, L"x");
    // For this function the recorded argument is the timeout in decimal, so it is compared with
    // INFINITE written the same way.
    for (const SimCall& call : os.calls) {
        if (call.function == "WaitForSingleObject") {
            EXPECT_NE(call.argument, std::to_wstring(INFINITE)) << "a wait without end";
        }
    }
    // CallNames keeps the named calls in the order they were made. The exit code must come last,
    // since a process that is still running would report STILL_ACTIVE, which could pass for a real
    // code.
    const auto order = os.CallNames({"ReadFile", "GetExitCodeProcess"});
    ASSERT_FALSE(order.empty());
    EXPECT_EQ(order.front(), "ReadFile");
    EXPECT_EQ(order.back(), "GetExitCodeProcess");
    EXPECT_EQ(os.calls[os.calls.size() - 1].function, "CloseHandle") << "handles go at the end";
}

// ---- time limit and the tool's process tree

class CommandTimeLimitTest : public CommandTest {
  protected:
    // The subtraction is unsigned, so the result holds even if the tick count wraps during the
    // run.
    DWORD ElapsedMs() const { return os.tick - startTick; }
    // The machine belongs to a base class and is built before this member, so the start is taken
    // before the test body runs anything.
    const DWORD startTick = os.tick;
};

// The kill-on-close limit ends every process in the job when its last handle closes, so the runner
// needs no list of the tool's children. Starting suspended closes the gap in which the tool could
// start a child before it is in the job.
TEST_F(CommandTimeLimitTest, ToolStartsSuspendedInAJobThatEndsItsTreeWhenClosed) {
    Program(L"tool", 0);
    ASSERT_TRUE(Run(L"tool"));
    ASSERT_EQ(os.processes.size(), 1u);
    EXPECT_EQ(os.processes[0].creationFlags,
              static_cast<DWORD>(CREATE_NO_WINDOW | CREATE_SUSPENDED));
    EXPECT_EQ(os.processes[0].job, 0);
    ASSERT_EQ(os.jobs.size(), 1u);
    EXPECT_EQ(os.jobs[0].limitFlags, static_cast<DWORD>(JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE));
    // In the job before it runs: whatever it starts lands in the job too.
    EXPECT_EQ(
        os.CallNames({"CreateProcessW", "AssignProcessToJobObject", "ResumeThread"}),
        (std::vector<std::string>{"CreateProcessW", "AssignProcessToJobObject", "ResumeThread"}));
}

// When time runs out, ERROR_TIMEOUT stands in for the exit code, and the output read so far is
// kept. The bounds allow an end from 120 000 up to, but not including, 121 000 ms.
TEST_F(CommandTimeLimitTest, HungToolIsEndedAtTheLimitWithWhatItPrinted) {
    Program(L"tool", 0, {{false, "working...\r\n"}}).runsMs = INFINITE;
    DWORD code = 0;
    EXPECT_FALSE(RunHiddenCommand(os, L"tool", output, error, &code));
    EXPECT_EQ(error, L"The command did not finish within 120 seconds; it was ended.");
    EXPECT_EQ(code, static_cast<DWORD>(ERROR_TIMEOUT));
    EXPECT_EQ(output, L"working...\r\n");
    EXPECT_TRUE(os.processes[0].terminated);
    EXPECT_GE(ElapsedMs(), kCommandTimeoutMs);
    EXPECT_LT(ElapsedMs(), kCommandTimeoutMs + 1000) << "ended at the limit, not long after";
}

struct LimitCase {
    const char* name;
    // How long the simulated tool runs before it ends by itself; INFINITE elsewhere means it never
    // does.
    DWORD runsMs;
    // The limit handed to the runner, in milliseconds.
    DWORD limitMs;
    bool ok;
};
YK_PRINT_CASE_BY_NAME(LimitCase)

class CommandLimitCaseTest : public CommandTimeLimitTest,
                             public ::testing::WithParamInterface<LimitCase> {};

// A tool is ended by force exactly when it misses its limit, and its output arrives in both
// outcomes.
TEST_P(CommandLimitCaseTest, ToolGetsItsWholeTimeAndNoMore) {
    const LimitCase& c = GetParam();
    Program(L"tool", 0, {{false, "ok"}}).runsMs = c.runsMs;
    EXPECT_EQ(RunHiddenCommand(os, L"tool", output, error, nullptr, c.limitMs), c.ok) << error;
    EXPECT_EQ(os.processes[0].terminated, !c.ok);
    EXPECT_EQ(output, L"ok");
}

// The cases sit close on both sides of each limit: one second around the 120 seconds of the
// default, and half a second around a limit of 2000 ms. The second pair shows that the limit
// passed in is used instead of the default.
INSTANTIATE_TEST_SUITE_P(
    Limits, CommandLimitCaseTest,
    ::testing::Values(LimitCase{"slow but in time", 119000, kCommandTimeoutMs, true},
                      LimitCase{"just too slow", 121000, kCommandTimeoutMs, false},
                      LimitCase{"short limit kept", 1500, 2000, true},
                      LimitCase{"short limit passed", 2500, 2000, false}),
    named_case::Name{});

// The limit is turned from milliseconds into seconds for the text, and 1000 ms must read "1
// second", not "1 seconds".
TEST_F(CommandTimeLimitTest, ShortLimitNamesItsSeconds) {
    Program(L"tool", 0).runsMs = INFINITE;
    EXPECT_FALSE(RunHiddenCommand(os, L"tool", output, error, nullptr, 1000));
    EXPECT_EQ(error, L"The command did not finish within 1 second; it was ended.");
}

// A child that inherited the write end keeps the pipe from ever reporting its end. The runner must
// therefore stop when the tool has ended, not when the pipe closes, or it would use up the whole
// limit on a tool that succeeded.
TEST_F(CommandTimeLimitTest, ChildThatKeepsThePipeOpenIsEndedOnceTheToolHasEnded) {
    FakeOs::SimProgram& tool = Program(L"tool", 0, {{false, "done\r\n"}});
    tool.childHoldsPipeMs = INFINITE;
    EXPECT_TRUE(Run(L"tool")) << error;
    EXPECT_EQ(output, L"done\r\n");
    EXPECT_FALSE(os.processes[0].terminated) << "the tool itself ran to its end";
    EXPECT_TRUE(os.processes[0].childTerminated);
    EXPECT_LT(ElapsedMs(), 1000u) << "no waiting for the child";
    // Ending the child also gave up its copy of the write end, so nothing holds the pipe any more.
    EXPECT_EQ(os.pipes[0].writeEnds, 0);
}

// One limit covers the whole tree. The child gets no second period of waiting after the tool has
// been ended.
TEST_F(CommandTimeLimitTest, HungToolAndTheChildItStartedAreEndedTogether) {
    FakeOs::SimProgram& tool = Program(L"tool", 0);
    tool.runsMs = INFINITE;
    tool.childHoldsPipeMs = INFINITE;
    EXPECT_FALSE(Run(L"tool"));
    EXPECT_EQ(error, L"The command did not finish within 120 seconds; it was ended.");
    EXPECT_TRUE(os.processes[0].terminated);
    EXPECT_TRUE(os.processes[0].childTerminated);
    EXPECT_LT(ElapsedMs(), kCommandTimeoutMs + 1000);
}

// A tool (or something it started) that writes without pause: the pipe never runs empty, and
// every read takes the machine a moment.
class EndlessWriterTest : public CommandTimeLimitTest {
  protected:
    void SetUp() override {
        os.pipeReadTakesMs = 50;
        // Should the run never stop reading, the test fails instead of running for ever.
        os.onCall = [this](const SimCall& call) {
            if (call.function == "ReadFile" && ++reads > 20000)
                throw std::runtime_error("the run is still reading after 20000 reads");
        };
    }

    FakeOs::SimProgram& Writer(const std::string& line) {
        FakeOs::SimProgram& tool = Program(L"tool", 0, {{false, line}});
        tool.writesForever = true;
        return tool;
    }

    int reads = 0;
};

TEST_F(EndlessWriterTest, IsEndedAtItsLimitWithItsOutputCapped) {
    Writer(std::string(4096, 'x'));
    DWORD code = 0;
    EXPECT_FALSE(RunHiddenCommand(os, L"tool", output, error, &code));
    EXPECT_EQ(error, L"The command did not finish within 120 seconds; it was ended.");
    EXPECT_EQ(code, static_cast<DWORD>(ERROR_TIMEOUT));
    EXPECT_TRUE(os.processes[0].terminated);
    EXPECT_GE(ElapsedMs(), kCommandTimeoutMs);
    EXPECT_LT(ElapsedMs(), kCommandTimeoutMs + 1000) << "ended at the limit, not long after";
    const std::wstring note =
        L"\r\n[The command wrote more than 1 MiB; the rest of its output was dropped.]";
    EXPECT_EQ(output, std::wstring(1024 * 1024, L'x') + note);
    EXPECT_GT(reads, 1024 * 1024 / 4096) << "what came after the cap was still read";
}

TEST_F(EndlessWriterTest, IsEndedTogetherWithWhatItStarted) {
    FakeOs::SimProgram& tool = Writer("more\r\n");
    tool.childHoldsPipeMs = INFINITE;
    EXPECT_FALSE(RunHiddenCommand(os, L"tool", output, error, nullptr, 2000));
    EXPECT_EQ(error, L"The command did not finish within 2 seconds; it was ended.");
    EXPECT_TRUE(os.processes[0].terminated);
    EXPECT_TRUE(os.processes[0].childTerminated);
    EXPECT_LT(ElapsedMs(), 3000u);
}

TEST_F(CommandTest, OutputOfExactlyOneMebibyteIsKeptWholeWithoutANote) {
    std::vector<FakeOs::SimChunk> chunks(256, {false, std::string(4096, 'a')});
    Program(L"tool", 0, chunks);
    ASSERT_TRUE(Run(L"tool")) << error;
    EXPECT_EQ(output, std::wstring(1024 * 1024, L'a'));
}

TEST_F(CommandTest, OutputPastOneMebibyteIsCutWithANoteAndTheToolIsStillJudgedByItsCode) {
    std::vector<FakeOs::SimChunk> chunks(300, {false, std::string(4096, 'a')});
    chunks.push_back({false, "the end"});
    Program(L"tool", 3, chunks);
    EXPECT_FALSE(Run(L"tool"));
    EXPECT_EQ(error, L"The command failed with exit code 3.");
    EXPECT_EQ(output, std::wstring(1024 * 1024, L'a') +
                          L"\r\n[The command wrote more than 1 MiB; the rest of its output was "
                          L"dropped.]");
}

// After a failed wait nobody knows whether the tool has ended, so the run fails without asking for
// an exit code. The tool still had a second to run and must not be left behind.
TEST_F(CommandTimeLimitTest, FailedWaitIsAFailureNotAnExitCode) {
    Program(L"tool", 0).runsMs = 1000;
    os.FailNth("WaitForSingleObject", 1, ERROR_INVALID_HANDLE);
    EXPECT_FALSE(Run(L"tool"));
    EXPECT_EQ(error, L"WaitForSingleObject failed (code 6: The handle is invalid)");
    EXPECT_EQ(os.CountCalls("GetExitCodeProcess"), 0) << "no exit code of a process not waited for";
    EXPECT_TRUE(os.processes[0].terminated) << "closing the job ends it";
}

struct SetupFailureCase {
    const char* name;
    const char* function;
    const wchar_t* error;
};
YK_PRINT_CASE_BY_NAME(SetupFailureCase)

class CommandSetupFailureTest : public CommandTest,
                                public ::testing::WithParamInterface<SetupFailureCase> {};

TEST_P(CommandSetupFailureTest, FailsTheRunAndLeavesNothingRunning) {
    bool toolFinished = false;
    // The callback runs only if the tool reaches its own end, so the flag tells a tool that ran
    // from one that was created and then ended while suspended.
    Program(L"tool", 0, {{false, "ran"}}).onExit = [&](FakeOs&) { toolFinished = true; };
    os.FailNth(GetParam().function, 1, ERROR_ACCESS_DENIED);
    EXPECT_FALSE(Run(L"tool"));
    EXPECT_EQ(error, std::wstring(GetParam().error) + L" failed (code 5: Access is denied)");
    EXPECT_FALSE(toolFinished) << "a tool outside the job must never run";
    EXPECT_EQ(output, L"");
    // A step that fails before the process is created leaves this list empty. Otherwise each entry
    // must either never have started or be gone.
    for (const FakeOs::SimProcess& process : os.processes)
        EXPECT_TRUE(!process.started || process.exited);
}

// The first two steps prepare the job. The last two need a process that already exists, suspended,
// so a failure there also has to end that process.
INSTANTIATE_TEST_SUITE_P(
    Steps, CommandSetupFailureTest,
    ::testing::Values(
        SetupFailureCase{"job", "CreateJobObjectW", L"CreateJobObject"},
        SetupFailureCase{"limits", "SetInformationJobObject", L"SetInformationJobObject"},
        SetupFailureCase{"assign", "AssignProcessToJobObject", L"AssignProcessToJobObject"},
        SetupFailureCase{"resume", "ResumeThread", L"ResumeThread"}),
    named_case::Name{});

// The simulated machine must catch a runner that gets the pipe wrong, or the tests above would
// prove nothing. Two such runners, written wrongly on purpose:
class FaultyRunnerTest : public CommandTest {
  protected:
    // Starts `tool` with one inheritable pipe as its output; the caller decides what follows.
    void Start(HANDLE& readEnd, HANDLE& writeEnd, HANDLE& process, HANDLE& thread) {
        // TRUE makes both ends inheritable, and the next call takes that back for the read end.
        // That part is done correctly, so each test shows only its own mistake.
        SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        ASSERT_TRUE(os.CreatePipe(&readEnd, &writeEnd, &security, 0));
        os.SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = writeEnd;
        startup.hStdError = writeEnd;
        // CreateProcessW may write into the command line, so it gets a buffer of its own and not a
        // literal.
        std::wstring commandLine = L"tool";
        PROCESS_INFORMATION info{};
        // The flags are 0 and there is no job, so the tool may run at once.
        ASSERT_TRUE(os.CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0,
                                      nullptr, nullptr, &startup, &info));
        process = info.hProcess;
        thread = info.hThread;
    }
};

// The first read brings the 4 bytes of "done". The second can neither get data nor see the end of
// the pipe, because this process itself still holds a write end. On a real system it would block
// for good; here it throws.
TEST_F(FaultyRunnerTest, ReadingWhileStillHoldingTheWriteEndIsCaught) {
    Program(L"tool", 0, {{false, "done"}});
    HANDLE readEnd, writeEnd, process, thread;
    Start(readEnd, writeEnd, process, thread);
    char buffer[64];
    DWORD read = 0;
    EXPECT_TRUE(os.ReadFile(readEnd, buffer, sizeof(buffer), &read, nullptr));
    EXPECT_EQ(read, 4u);
    EXPECT_THROW(os.ReadFile(readEnd, buffer, sizeof(buffer), &read, nullptr), FakeOs::Deadlock);
    // The handles are closed by hand even after the throw, because the fixture checks that none is
    // left open.
    for (HANDLE h : {readEnd, writeEnd, process, thread})
        os.CloseHandle(h);
}

// The pipe holds 4096 bytes, so of the 5000 written 904 do not fit and the tool blocks until
// somebody reads. Waiting for its end first means that neither side can go on.
TEST_F(FaultyRunnerTest, WaitingBeforeReadingALongOutputIsCaught) {
    Program(L"tool", 0, {{false, std::string(5000, 'x')}});
    HANDLE readEnd, writeEnd, process, thread;
    Start(readEnd, writeEnd, process, thread);
    // Closed here as a correct runner would do it, so the deadlock comes from the wait alone and
    // not from the mistake in the test before.
    os.CloseHandle(writeEnd);
    EXPECT_THROW(os.WaitForSingleObject(process, INFINITE), FakeOs::Deadlock);
    for (HANDLE h : {readEnd, process, thread})
        os.CloseHandle(h);
}

// ---- AppendCommandOutput

struct AppendCase {
    // The text before the call; the function changes it in place.
    const wchar_t* error;
    const wchar_t* output;
    const wchar_t* expected;
};

class AppendCommandOutputTest : public ::testing::TestWithParam<AppendCase> {};

// Output that is empty after trimming adds nothing, not even the "Output: " label. The space
// before the label appears only if there was an error text to separate it from.
TEST_P(AppendCommandOutputTest, AppendsTheTrimmedOutput) {
    std::wstring error = GetParam().error;
    AppendCommandOutput(error, GetParam().output);
    EXPECT_EQ(error, GetParam().expected);
}

// In the last case the outer blanks and line breaks go, but the break between the two lines stays,
// since trimming touches the ends only.
INSTANTIATE_TEST_SUITE_P(Cases, AppendCommandOutputTest,
                         ::testing::Values(AppendCase{L"Failed.", L" \r\n\t \r\n", L"Failed."},
                                           AppendCase{L"Failed.", L"", L"Failed."},
                                           AppendCase{L"", L"x\r\n", L"Output: x"},
                                           AppendCase{L"", L"  ", L""},
                                           AppendCase{L"Failed.", L"\r\n line one\r\nline two \r\n",
                                                      L"Failed. Output: line one\r\nline two"}));

// ---- the command lines of the fallbacks

class FallbackCommandLineTest : public CommandTest,
                                public ::testing::WithParamInterface<const wchar_t*> {};

// The programs exist for "E:" alone, so a spelling that was passed on unchanged would fail to
// start. Each operation has to bring the drive to upper case without blanks or backslash before it
// builds its line.
TEST_P(FallbackCommandLineTest, EverySpellingOfTheDriveGivesTheSameCommands) {
    const std::wstring drive = GetParam();
    Program(Cmd(L"/D /C manage-bde -status E:"), 0);
    Program(Cmd(L"/D /C fsutil volume dismount E:\\"), 0);
    // The outer quotes keep & and | for the inner cmd line. The brackets join both echo commands,
    // so diskpart reads two lines from one pipe: first the selection, then the command for the
    // selected volume.
    Program(Cmd(L"/D /C \"(echo select volume E&echo offline volume)|diskpart\""), 0);
    Program(kInterpreter + L" /D /C mountvol E: /p", 0);

    bool busy = true;
    // The order of these calls matters below, where the processes are looked up by position: the
    // first three are hidden runs and the fourth is the elevated one.
    EXPECT_TRUE(IsBitLockerBusy(os, drive, busy, error)) << error;
    EXPECT_TRUE(FsutilDismountVolume(os, drive, error)) << error;
    EXPECT_TRUE(DiskpartOfflineVolume(os, drive, error)) << error;
    EXPECT_TRUE(MountvolRemoveVolume(os, drive, error)) << error;

    ASSERT_EQ(os.processes.size(), 4u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(os.processes[i].currentDirectory, L"C:\\Windows\\system32");
        EXPECT_EQ(os.processes[i].creationFlags,
                  static_cast<DWORD>(CREATE_NO_WINDOW | CREATE_SUSPENDED));
    }
    const FakeOs::SimProcess& elevated = os.processes[3];
    EXPECT_TRUE(elevated.viaShellExecute);
    EXPECT_EQ(elevated.verb, L"runas");
    EXPECT_EQ(elevated.file, kInterpreter);
    EXPECT_EQ(elevated.parameters, L"/D /C mountvol E: /p");
    EXPECT_EQ(elevated.directory, L"C:\\Windows\\system32");
    // This flag makes ShellExecuteExW hand back the process handle. Without it there would be
    // nothing to wait for and no exit code to read.
    EXPECT_EQ(elevated.mask, static_cast<ULONG>(SEE_MASK_NOCLOSEPROCESS));
    EXPECT_EQ(elevated.show, SW_SHOWNORMAL);
}

INSTANTIATE_TEST_SUITE_P(Spellings, FallbackCommandLineTest,
                         ::testing::Values(L"E:", L"e:\\", L" e: ", L"e:"));

// The folder is 3 + 300 + 9 = 312 characters long, more than MAX_PATH, so a buffer of fixed size
// would not hold it. The long path has to arrive both in the command line and as the child's
// current folder.
TEST_F(CommandTest, InterpreterComesFromTheSystemFolderWhateverItsLength) {
    os.systemDirectory = L"D:\\" + std::wstring(300, L'w') + L"\\system32";
    const std::wstring interpreter = os.systemDirectory + L"\\cmd.exe";
    Program(L"\"" + interpreter + L"\" /D /C fsutil volume dismount E:\\", 0);
    EXPECT_TRUE(FsutilDismountVolume(os, L"E:", error)) << error;
    ASSERT_EQ(os.processes.size(), 1u);
    EXPECT_EQ(os.processes[0].currentDirectory, os.systemDirectory);
}

TEST_F(CommandTest, NoSystemFolderMeansNothingRuns) {
    // The failure is permanent because two runs follow and each asks for the folder again. Even
    // the plain "tool" needs it, as the folder in which the child is to start.
    os.FailAlways("GetSystemDirectoryW", ERROR_ACCESS_DENIED);
    EXPECT_FALSE(FsutilDismountVolume(os, L"E:", error));
    EXPECT_EQ(error, L"GetSystemDirectory failed (code 5: Access is denied)");
    EXPECT_FALSE(Run(L"tool"));
    EXPECT_EQ(error, L"GetSystemDirectory failed (code 5: Access is denied)");
    EXPECT_TRUE(os.processes.empty());
}

// ---- drive names that are not drive names

using DriveOperation = std::function<bool(OsApi&, const std::wstring&, std::wstring&)>;

class InvalidDriveTest : public CommandTest,
                         public ::testing::WithParamInterface<const wchar_t*> {};

TEST_P(InvalidDriveTest, RunsNothingAndSaysWhy) {
    const std::wstring drive = GetParam();
    const std::vector<std::pair<const char*, DriveOperation>> operations = {
        {"IsBitLockerBusy",
         [](OsApi& o, const std::wstring& d, std::wstring& e) {
             // Starts as true so that the check below proves a refused drive name resets it.
             bool busy = true;
             const bool ok = IsBitLockerBusy(o, d, busy, e);
             EXPECT_FALSE(busy);
             return ok;
         }},
        {"FsutilDismountVolume", FsutilDismountVolume},
        {"DiskpartOfflineVolume", DiskpartOfflineVolume},
        {"MountvolRemoveVolume", MountvolRemoveVolume},
    };
    for (const auto& [name, operation] : operations) {
        // Set anew for every operation, so no text left by the one before can satisfy the check.
        std::wstring text = L"stale";
        EXPECT_FALSE(operation(os, drive, text)) << name;
        EXPECT_EQ(text, InvalidDriveNameText(drive)) << name;
    }
    EXPECT_TRUE(os.processes.empty());
    EXPECT_TRUE(os.shellNotifications.empty());
    // Checked on its own, because the comparison in the loop would also hold if the shared text
    // were empty.
    EXPECT_NE(InvalidDriveNameText(drive).find(L"not a drive name"), std::wstring::npos);
}

// The name ends up in a cmd line, where & would begin another command, so these must be refused
// before a line is built. A letter without its colon, a digit, two letters and a letter outside A
// to Z are refused as well.
INSTANTIATE_TEST_SUITE_P(NotDriveNames, InvalidDriveTest,
                         ::testing::Values(L"", L"   ", L"E", L"1:", L"&:", L"EF", L"\u00e9:",
                                           L"\\\\server\\share", L"E;", L"\"&calc&\""));

// ---- IsBitLockerBusy

struct BitLockerCase {
    std::string output;
    bool busy;
};

class BitLockerKeywordTest : public CommandTest,
                             public ::testing::WithParamInterface<BitLockerCase> {};

// On success the text carries the report itself and not an error. The report is wrapped in blanks
// and line breaks here to show that the ends are trimmed and the inside is kept.
TEST_P(BitLockerKeywordTest, FindsTheKeywordsByPlainCaseFreeContainment) {
    const std::string report = GetParam().output;
    Program(Cmd(L"/D /C manage-bde -status E:"), 0, {{false, "\r\n  " + report + "  \r\n"}});
    // Starts as the opposite of the expected answer, so a function that never sets it fails in
    // every case.
    bool busy = !GetParam().busy;
    std::wstring text;
    EXPECT_TRUE(IsBitLockerBusy(os, L"E:", busy, text));
    EXPECT_EQ(busy, GetParam().busy);
    EXPECT_EQ(text, std::wstring(report.begin(), report.end())) << "the whole report, trimmed";
}

INSTANTIATE_TEST_SUITE_P(
    Keywords, BitLockerKeywordTest,
    ::testing::Values(BitLockerCase{"Conversion Status: Fully Encrypted\r\nLock Status: Unlocked",
                                    false},
                      BitLockerCase{"Conversion Status: ENCRYPTION PAUSED", true},
                      BitLockerCase{"Conversion Status: Encryption in Progress", true},
                      BitLockerCase{"Conversion Status: decryption in progress", true},
                      BitLockerCase{"Conversion Status: Decryption Paused", true},
                      BitLockerCase{"Lock Status: Unlocking", true},
                      BitLockerCase{"Lock Status: LOCKING", true},
                      BitLockerCase{"Stato conversione: Crittografia in corso", true},
                      BitLockerCase{"Stato conversione: DECRITTOGRAFIA IN CORSO", true},
                      BitLockerCase{"Stato: sblocco", true},
                      BitLockerCase{"Stato: blocco", true},
                      BitLockerCase{"Stato: Bloccoschermo attivo", true}, // inside a longer word
                      BitLockerCase{"Bloccoschermo attivo", true}, // a line without a label
                      BitLockerCase{"Stato conversione: In pausa", true},
                      BitLockerCase{"Stato conversione: Completamente decrittografato", false},
                      BitLockerCase{"", false}));

// Whole reports as manage-bde prints them. The keywords count only in what a line says, never
// in its label: the Italian report's "Stato blocco:" and "Sblocco automatico:" name the lock
// state of every volume, busy or not.
constexpr const char* kEnglishIdleReport = "Volume E: [BACKUP]\r\n"
                                           "[Data Volume]\r\n\r\n"
                                           "    Size:                 14.90 GB\r\n"
                                           "    Conversion Status:    Fully Decrypted\r\n"
                                           "    Percentage Encrypted: 0.0%\r\n"
                                           "    Lock Status:          Unlocked\r\n"
                                           "    Automatic Unlock:     Disabled\r\n"
                                           "    Key Protectors:       None Found";
constexpr const char* kItalianIdleReport = "Volume E: [BACKUP]\r\n"
                                           "[Volume dati]\r\n\r\n"
                                           "    Dimensioni:                14,90 GB\r\n"
                                           "    Stato conversione:         Completamente decrittografato\r\n"
                                           "    Percentuale crittografata: 0,0%\r\n"
                                           "    Stato blocco:              Sbloccato\r\n"
                                           "    Sblocco automatico:        Disattivato\r\n"
                                           "    Protezioni con chiave:     Nessuna trovata";

std::string Replaced(std::string report, const std::string& from, const std::string& to) {
    return report.replace(report.find(from), from.size(), to);
}

INSTANTIATE_TEST_SUITE_P(
    WholeReports, BitLockerKeywordTest,
    ::testing::Values(
        BitLockerCase{kEnglishIdleReport, false}, BitLockerCase{kItalianIdleReport, false},
        BitLockerCase{"Stato blocco: Sbloccato", false},
        BitLockerCase{"Sblocco automatico: Disattivato", false},
        BitLockerCase{"Lock Status: Locked", false},
        // The value runs from the first colon on, colons and all.
        BitLockerCase{"Conversion Status: Encryption in Progress: 42%", true},
        BitLockerCase{"Conversion Status: Fully Encrypted (since: 2026-12-01)", false},
        BitLockerCase{Replaced(kEnglishIdleReport, "Fully Decrypted",
                                      "Encryption in Progress"),
                      true},
        BitLockerCase{Replaced(kItalianIdleReport, "Completamente decrittografato",
                                      "Crittografia in corso"),
                      true},
        BitLockerCase{Replaced(kItalianIdleReport, "Sbloccato", "Sblocco in corso"),
                      true}));

// The report is in lower case where it matters, and the comparison has to make at least one call
// to CharUpperBuffW.
TEST_F(CommandTest, BitLockerUpperCasesThroughTheSystem) {
    Program(Cmd(L"/D /C manage-bde -status E:"), 0, {{false, "Lock Status: unlocked"}});
    bool busy = true;
    std::wstring text;
    ASSERT_TRUE(IsBitLockerBusy(os, L"E:", busy, text));
    EXPECT_FALSE(busy);
    EXPECT_GE(os.CountCalls("CharUpperBuffW"), 1);
}

// Unlike fsutil and diskpart, this query leaves the tool's output out of its error text. Busy is
// false here although nothing is known, so a caller must look at the return value first.
TEST_F(CommandTest, FailedBitLockerQueryGivesTheRunnerTextWithoutOutput) {
    Program(Cmd(L"/D /C manage-bde -status E:"), 1,
            {{true, "ERROR: An attempt to access a required resource was denied.\r\n"}});
    bool busy = true;
    std::wstring text;
    EXPECT_FALSE(IsBitLockerBusy(os, L"E:", busy, text));
    EXPECT_FALSE(busy);
    EXPECT_EQ(text, L"The command failed with exit code 1.");
}

// ---- fsutil and diskpart: output in the error text, notification only where it belongs

struct NotifyCase {
    const char* name;
    // Must be the exact line that the operation builds for drive E, or the simulated tool does not
    // start.
    std::wstring commandLine;
    std::function<bool(OsApi&, const std::wstring&, std::wstring&)> operation;
    DWORD exitCode;
    // Whether the shell is to be told that the drive has gone.
    bool notifies;
};
YK_PRINT_CASE_BY_NAME(NotifyCase)

class FallbackOutcomeTest : public CommandTest, public ::testing::WithParamInterface<NotifyCase> {};

// The tool prints to standard error in every case, so the outcome can only follow from the exit
// code. Its output joins the error text on failure and is dropped on success.
TEST_P(FallbackOutcomeTest, ReportsTheOutcomeAndNotifiesOnlyOnDiskpartSuccess) {
    const NotifyCase& c = GetParam();
    FakeOs::SimProgram& program = Program(c.commandLine, c.exitCode, {{true, "Tool says no.\r\n"}});
    os.AddDrive(L'E');
    // Removing the drive at the tool's exit leaves a trace outside the runner's results, which the
    // test reads later to see that the tool was not cut short.
    program.onExit = [](FakeOs& machine) { machine.RemoveDrive(L'E'); };

    const bool ok = c.operation(os, L"e:\\", error);
    EXPECT_EQ(ok, c.exitCode == 0);
    if (ok) {
        EXPECT_EQ(error, L"");
    } else {
        EXPECT_EQ(error, L"The command failed with exit code " + std::to_wstring(c.exitCode) +
                             L". Output: Tool says no.");
    }
    EXPECT_EQ(os.drives.count(L'E'), 0u) << "the tool ran to its end";
    if (c.notifies) {
        // Two events are expected, the drive first and then the medium. Both name the root as
        // "E:\" although the operation was given "e:\".
        ASSERT_EQ(os.shellNotifications.size(), 2u);
        EXPECT_EQ(os.shellNotifications[0],
                  (std::pair<LONG, std::wstring>{SHCNE_DRIVEREMOVED, L"E:\\"}));
        EXPECT_EQ(os.shellNotifications[1],
                  (std::pair<LONG, std::wstring>{SHCNE_MEDIAREMOVED, L"E:\\"}));
    } else {
        EXPECT_TRUE(os.shellNotifications.empty());
    }
}

// Built with Cmd, which reads kInterpreter. Constants of one file are initialised from top to
// bottom, so this has to stay below that one.
const std::wstring kDiskpartLine =
    Cmd(L"/D /C \"(echo select volume E&echo offline volume)|diskpart\"");
const std::wstring kFsutilLine = Cmd(L"/D /C fsutil volume dismount E:\\");

INSTANTIATE_TEST_SUITE_P(
    Outcomes, FallbackOutcomeTest,
    ::testing::Values(NotifyCase{"diskpart ok", kDiskpartLine, DiskpartOfflineVolume, 0, true},
                      NotifyCase{"diskpart failed", kDiskpartLine, DiskpartOfflineVolume, 1, false},
                      // A tool that prints an error but ends with 0 has succeeded.
                      NotifyCase{"fsutil ok", kFsutilLine, FsutilDismountVolume, 0, false},
                      NotifyCase{"fsutil failed", kFsutilLine, FsutilDismountVolume, 5, false}),
    named_case::Name{});

// ---- mountvol, elevated

TEST_F(CommandTest, MountvolSuccessWaitsThenNotifies) {
    Program(kInterpreter + L" /D /C mountvol E: /p", 0);
    EXPECT_TRUE(MountvolRemoveVolume(os, L"e:", error));
    EXPECT_EQ(error, L"");
    EXPECT_EQ(os.CallNames({"ShellExecuteExW", "WaitForSingleObject", "GetExitCodeProcess",
                            "SHChangeNotify"}),
              (std::vector<std::string>{"ShellExecuteExW", "WaitForSingleObject",
                                        "GetExitCodeProcess", "SHChangeNotify", "SHChangeNotify"}));
    for (const SimCall& call : os.calls) {
        if (call.function == "WaitForSingleObject") {
            // The elevated run is waited for in one piece with the full limit, since there is no
            // pipe to read meanwhile.
            EXPECT_EQ(call.argument, std::to_wstring(kCommandTimeoutMs))
                << "waits, but not forever";
        }
    }
}

TEST_F(CommandTest, HungMountvolIsEndedTwoMinutesAfterTheConsent) {
    Program(kInterpreter + L" /D /C mountvol E: /p", 0).runsMs = INFINITE;
    // Taken just before the call, so the difference below is the time the operation itself used.
    const DWORD start = os.tick;
    EXPECT_FALSE(MountvolRemoveVolume(os, L"E:", error));
    EXPECT_EQ(error, L"mountvol did not finish within 120 seconds; it was ended.");
    EXPECT_TRUE(os.processes[0].terminated);
    // Exactly the limit, without the margin the hidden runner is allowed.
    EXPECT_EQ(os.tick - start, kCommandTimeoutMs);
    EXPECT_TRUE(os.shellNotifications.empty());
}

// The prompt takes 100 seconds and the tool 60, together 160 and so past the limit of 120. The run
// still succeeds, because the clock starts only when ShellExecuteExW has returned.
TEST_F(CommandTest, MountvolTimeCountsFromTheConsentNotFromThePrompt) {
    Program(kInterpreter + L" /D /C mountvol E: /p", 0).runsMs = 60000;
    // The user takes 100 seconds to answer the consent prompt.
    os.onCall = [this](const SimCall& call) {
        if (call.function == "ShellExecuteExW")
            os.PassTime(100000);
    };
    EXPECT_TRUE(MountvolRemoveVolume(os, L"E:", error)) << error;
    EXPECT_FALSE(os.processes[0].terminated);
}

// The same rule as for the hidden runner: a wait that failed proves nothing about the tool, so no
// result is read and the shell is not told that the drive has gone.
TEST_F(CommandTest, MountvolFailedWaitIsAFailureNotAnExitCode) {
    Program(kInterpreter + L" /D /C mountvol E: /p", 0).runsMs = 1000;
    os.FailNth("WaitForSingleObject", 1, ERROR_INVALID_HANDLE);
    EXPECT_FALSE(MountvolRemoveVolume(os, L"E:", error));
    EXPECT_EQ(error, L"WaitForSingleObject failed (code 6: The handle is invalid)");
    EXPECT_TRUE(os.shellNotifications.empty());
}

TEST_F(CommandTest, MountvolNonZeroExitFailsWithoutNotification) {
    Program(kInterpreter + L" /D /C mountvol E: /p", 1);
    EXPECT_FALSE(MountvolRemoveVolume(os, L"E:", error));
    // The text has no output part, because ShellExecuteExW offers no way to redirect what the
    // elevated tool prints.
    EXPECT_EQ(error, L"mountvol exited with code 1.");
    EXPECT_TRUE(os.shellNotifications.empty());
}

// The machine records the attempt even though the user refused it. The list therefore has one
// entry, and the started flag is what shows that nothing ran.
TEST_F(CommandTest, RefusedElevationRunsNothingAndNotifiesNothing) {
    Program(kInterpreter + L" /D /C mountvol E: /p", 0);
    os.shellExecuteError = ERROR_CANCELLED;
    EXPECT_FALSE(MountvolRemoveVolume(os, L"E:", error));
    EXPECT_EQ(error,
              L"Launching mountvol failed (code 1223: The operation was canceled by the user)");
    ASSERT_EQ(os.processes.size(), 1u);
    EXPECT_FALSE(os.processes[0].started);
    EXPECT_EQ(os.CountCalls("WaitForSingleObject"), 0);
    EXPECT_TRUE(os.shellNotifications.empty());
}

// Mountvol did end with 0 here, but without a readable exit code the removal is unproven, so it is
// reported as a failure and not announced.
TEST_F(CommandTest, MountvolUnreadableExitCodeFails) {
    Program(kInterpreter + L" /D /C mountvol E: /p", 0);
    os.FailNth("GetExitCodeProcess", 1, ERROR_ACCESS_DENIED);
    EXPECT_FALSE(MountvolRemoveVolume(os, L"E:", error));
    EXPECT_EQ(error, L"GetExitCodeProcess failed (code 5: Access is denied)");
    EXPECT_TRUE(os.shellNotifications.empty());
}

// ---- Explorer restart

class ExplorerRestartTest : public CommandTest {
  protected:
    // Only this session's Explorer (the simulated program runs in session 1).
    const std::wstring taskkill = Cmd(L"/D /C taskkill /F /FI \"SESSION eq 1\" /IM explorer.exe");
    const std::wstring explorer = L"C:\\Windows\\explorer.exe";
};

TEST_F(ExplorerRestartTest, KillsPausesOneSecondAndStartsExplorerByItsFullPath) {
    Program(taskkill, 0,
            {{false, "SUCCESS: The process \"explorer.exe\" has been terminated.\r\n"}});
    Program(explorer, 0);
    std::wstring text = L"stale";
    EXPECT_TRUE(RestartExplorerShell(os, text));
    EXPECT_EQ(text, L"");
    EXPECT_EQ(os.sleeps, std::vector<DWORD>{1000});
    ASSERT_EQ(os.processes.size(), 2u);
    const FakeOs::SimProcess& shell = os.processes[1];
    EXPECT_EQ(shell.applicationName, explorer);
    EXPECT_FALSE(shell.commandLine.has_value());
    EXPECT_FALSE(shell.inheritHandles);
    EXPECT_EQ(shell.creationFlags, 0u);
    EXPECT_EQ(shell.startupFlags, 0u);
    EXPECT_EQ(shell.currentDirectory, L"C:\\Windows") << "never in our own current folder";
    // taskkill is waited for (looked at once more after its one line of output), the new
    // Explorer is not.
    EXPECT_EQ(os.CallNames({"CreateProcessW", "WaitForSingleObject"}),
              (std::vector<std::string>{"CreateProcessW", "WaitForSingleObject",
                                        "WaitForSingleObject", "CreateProcessW"}));
}

TEST_F(ExplorerRestartTest, EndsOnlyTheExplorerOfTheProgramsOwnSession) {
    os.currentSessionId = 7;
    Program(Cmd(L"/D /C taskkill /F /FI \"SESSION eq 7\" /IM explorer.exe"), 0);
    Program(explorer, 0);
    std::wstring text = L"stale";
    EXPECT_TRUE(RestartExplorerShell(os, text));
    EXPECT_EQ(text, L"");
    ASSERT_EQ(os.processes.size(), 2u);
    EXPECT_EQ(os.processes[0].commandLine,
              Cmd(L"/D /C taskkill /F /FI \"SESSION eq 7\" /IM explorer.exe"));
}

TEST_F(ExplorerRestartTest, ASessionThatCannotBeReadEndsNoExplorerAtAll) {
    // An unfiltered taskkill would end every signed-in user's shell.
    Program(Cmd(L"/D /C taskkill /F /IM explorer.exe"), 0);
    Program(taskkill, 0);
    Program(explorer, 0);
    os.FailAlways("ProcessIdToSessionId", ERROR_ACCESS_DENIED);
    std::wstring text;
    EXPECT_FALSE(RestartExplorerShell(os, text));
    EXPECT_EQ(text, L"ProcessIdToSessionId failed (code 5: Access is denied)");
    EXPECT_TRUE(os.processes.empty()) << "neither taskkill nor a second Explorer";
    EXPECT_TRUE(os.sleeps.empty());
}

// A failed taskkill does not stop the restart, since Explorer may simply not have been running.
// The result is then true with a text that is not empty, so callers must not take a text as a sign
// of failure.
TEST_F(ExplorerRestartTest, FailedTaskkillStillPausesRestartsAndLeavesANote) {
    Program(taskkill, 128, {{true, "ERROR: The process \"explorer.exe\" not found.\r\n"}});
    Program(explorer, 0);
    std::wstring text;
    EXPECT_TRUE(RestartExplorerShell(os, text));
    EXPECT_EQ(text, L"Explorer was started again. Previous taskkill note: The command failed "
                    L"with exit code 128. Output: ERROR: The process \"explorer.exe\" not found.");
    EXPECT_EQ(os.CallNames({"Sleep", "CreateProcessW"}),
              (std::vector<std::string>{"CreateProcessW", "Sleep", "CreateProcessW"}));
}

// Explorer is not registered, so its start fails with code 2. Taskkill failed too, but only the
// failure that left the user without a shell is reported.
TEST_F(ExplorerRestartTest, ExplorerThatCannotStartFailsAndDropsTheNote) {
    Program(taskkill, 128);
    std::wstring text;
    EXPECT_FALSE(RestartExplorerShell(os, text));
    EXPECT_EQ(text, L"CreateProcess for Explorer failed (code 2: The system cannot find the file "
                    L"specified)");
}

TEST_F(ExplorerRestartTest, ExplorerComesFromTheWindowsFolderWhateverTheEnvironmentSays) {
    // WINDIR is the environment's, which whoever started us may have set.
    os.environment[L"WINDIR"] = L"E:\\Planted";
    os.windowsDirectory = L"D:\\Win";
    // Both programs exist and could start, so the one recorded below shows which folder was chosen
    // and not merely which was available.
    Program(L"E:\\Planted\\explorer.exe", 0);
    Program(L"D:\\Win\\explorer.exe", 0);
    std::wstring text;
    ASSERT_TRUE(StartExplorerShell(os, text)) << text;
    // StartExplorerShell does no taskkill of its own, so Explorer is the only process.
    ASSERT_EQ(os.processes.size(), 1u);
    EXPECT_EQ(os.processes[0].applicationName, L"D:\\Win\\explorer.exe");
    EXPECT_EQ(os.processes[0].currentDirectory, L"D:\\Win");
}

// Without the Windows folder there is no full path to start from, and the function gives up
// instead of trying a bare program name.
TEST_F(ExplorerRestartTest, UnknownWindowsFolderFailsTheStart) {
    os.FailNth("GetWindowsDirectoryW", 1, ERROR_NOT_SUPPORTED);
    std::wstring text;
    EXPECT_FALSE(StartExplorerShell(os, text));
    EXPECT_EQ(text, L"GetWindowsDirectory failed (code 50: The request is not supported)");
    EXPECT_TRUE(os.processes.empty());
}

} // namespace
