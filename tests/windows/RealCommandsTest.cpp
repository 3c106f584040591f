// The hidden command runner with the real command interpreter.
#include "core/SystemBlockersHelper.h"
#include "windows/TestHelperPath.h"

#include <gtest/gtest.h>

#include <iostream>

namespace {

class RealCommandTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::wstring error;
        ASSERT_TRUE(GetCommandInterpreterPath(RealOs(), interpreter, error)) << error.size();
    }

    bool Run(const std::wstring& arguments) {
        return RunHiddenCommand(RealOs(), InterpreterCommandLine(interpreter, arguments), output,
                                error);
    }

    std::wstring interpreter;
    std::wstring output;
    std::wstring error;
};

TEST_F(RealCommandTest, InterpreterIsTheSystemFoldersOwn) {
    const std::wstring tail = L"\\cmd.exe";
    ASSERT_GT(interpreter.size(), tail.size());
    EXPECT_TRUE(
        _wcsicmp(interpreter.substr(interpreter.size() - tail.size()).c_str(), tail.c_str()) == 0);
    EXPECT_EQ(interpreter[1], L':') << "a full path";
    EXPECT_NE(GetFileAttributesW(interpreter.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(RealCommandTest, NonZeroExitFailsWithItsSignedNumber) {
    const std::pair<const wchar_t*, const wchar_t*> cases[] = {
        {L"/D /C exit 3", L"The command failed with exit code 3."},
        {L"/D /C exit 1", L"The command failed with exit code 1."},
        {L"/D /C exit -1", L"The command failed with exit code -1."}, // 4294967295
    };
    for (const auto& [arguments, expected] : cases) {
        EXPECT_FALSE(Run(arguments));
        EXPECT_EQ(error, expected);
    }
}

TEST_F(RealCommandTest, SuccessCarriesTheOutput) {
    EXPECT_TRUE(Run(L"/D /C echo hello"));
    EXPECT_EQ(error, L"");
    EXPECT_EQ(output, L"hello\r\n");
}

TEST_F(RealCommandTest, OutputOfManyReadsArrivesWholeAndInOrder) {
    ASSERT_TRUE(Run(L"/D /C for /L %i in (1,1,700) do @echo line %i")) << error.size();
    std::wstring expected;
    for (int i = 1; i <= 700; ++i)
        expected += L"line " + std::to_wstring(i) + L"\r\n";
    EXPECT_GT(expected.size(), 4096u);
    EXPECT_TRUE(output == expected)
        << "got " << output.size() << " characters, expected " << expected.size();
}

TEST_F(RealCommandTest, StandardErrorIsInterleavedInTheOutput) {
    EXPECT_TRUE(Run(L"/D /C (echo one&echo two>&2&echo three)"));
    EXPECT_TRUE(output == L"one\r\ntwo\r\nthree\r\n") << std::string(output.begin(), output.end());
}

TEST_F(RealCommandTest, UnknownCommandFailsThroughTheInterpreter) {
    EXPECT_FALSE(Run(L"/D /C yankstick-no-such-command"));
    EXPECT_EQ(error.rfind(L"The command failed with exit code ", 0), 0u);
    EXPECT_FALSE(output.empty()) << "the interpreter says why";
}

TEST_F(RealCommandTest, ProgramThatDoesNotExistIsNotStarted) {
    const std::wstring folder = interpreter.substr(0, interpreter.rfind(L'\\'));
    EXPECT_FALSE(
        RunHiddenCommand(RealOs(), L"\"" + folder + L"\\yankstick-missing.exe\"", output, error));
    EXPECT_EQ(error.rfind(L"CreateProcess failed (code 2: ", 0), 0u);
    EXPECT_EQ(output, L"");
}

TEST_F(RealCommandTest, DiskpartLinesReachTheToolExactlyAsWritten) {
    // The same pipeline, with a program that shows each line it reads in place of diskpart.
    std::wstring commandLine = DiskpartOfflineCommandLine(interpreter, L'R');
    const std::wstring tool = L"|diskpart\"";
    ASSERT_EQ(commandLine.compare(commandLine.size() - tool.size(), tool.size(), tool), 0);
    commandLine.replace(commandLine.size() - tool.size(), tool.size(),
                        L"|\"" + TestHelperPath() + L"\" print-stdin\"");
    ASSERT_TRUE(RunHiddenCommand(RealOs(), commandLine, output, error))
        << std::string(output.begin(), output.end());
    if (!RunningOnWine()) {
        EXPECT_EQ(output, L"[select volume R]\r\n[offline volume]\r\n");
        return;
    }
    // Wine's cmd (8.0) does not pipe the output of a parenthesised block: the two lines come
    // straight out instead of through the tool. They must still read exactly as diskpart is
    // to receive them; should Wine learn the pipe, this fails and the check above applies.
    EXPECT_EQ(output, L"select volume R\r\noffline volume\r\n");
    std::cout << "[   NOTE   ] Wine's cmd does not pipe a (...) block; the two diskpart lines "
                 "were checked as echoed, unpiped\n";
}

TEST_F(RealCommandTest, OneLinePipeReachesTheTool) {
    // The part of the pipeline Wine does support: the interpreter feeding a tool's input.
    ASSERT_TRUE(Run(L"/D /C \"echo select volume R|\"" + TestHelperPath() + L"\" print-stdin\""))
        << std::string(output.begin(), output.end());
    EXPECT_EQ(output, L"[select volume R]\r\n");
}

// ---- time limit and the tool's process tree

// The number after `word` in the output ("started 1234"), 0 when there is none.
DWORD NumberAfter(const std::wstring& output, const std::wstring& word) {
    const std::size_t at = output.find(word + L" ");
    return at == std::wstring::npos
               ? 0
               : std::wcstoul(output.c_str() + at + word.size() + 1, nullptr, 10);
}

// True once the process is gone, waiting at most a few seconds for the system to tear it down.
bool ProcessEnds(DWORD processId) {
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, processId);
    if (process == nullptr)
        return true; // no such process any more
    const bool ended = WaitForSingleObject(process, 5000) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ended;
}

TEST_F(RealCommandTest, HungToolIsEndedAtItsTimeLimit) {
    const ULONGLONG start = GetTickCount64();
    EXPECT_FALSE(RunHiddenCommand(RealOs(), L"\"" + TestHelperPath() + L"\" hang", output, error,
                                  nullptr, 2000));
    const ULONGLONG tookMs = GetTickCount64() - start;
    EXPECT_EQ(error, L"The command did not finish within 2 seconds; it was ended.");
    EXPECT_GE(tookMs, 2000u);
    EXPECT_LT(tookMs, 15000u);
    const DWORD tool = NumberAfter(output, L"started");
    ASSERT_NE(tool, 0u) << std::string(output.begin(), output.end());
    EXPECT_TRUE(ProcessEnds(tool));
}

TEST_F(RealCommandTest, ToolThatNeverStopsWritingIsEndedAtItsLimitWithItsOutputCapped) {
    const ULONGLONG start = GetTickCount64();
    EXPECT_FALSE(RunHiddenCommand(RealOs(), L"\"" + TestHelperPath() + L"\" flood", output, error,
                                  nullptr, 3000));
    const ULONGLONG tookMs = GetTickCount64() - start;
    EXPECT_EQ(error, L"The command did not finish within 3 seconds; it was ended.");
    EXPECT_GE(tookMs, 3000u);
    EXPECT_LT(tookMs, 15000u);
    const std::wstring note =
        L"\r\n[The command wrote more than 1 MiB; the rest of its output was dropped.]";
    EXPECT_LE(output.size(), 1024u * 1024u + note.size());
    if (output.size() > 1024u * 1024u) {
        EXPECT_EQ(output.substr(output.size() - note.size()), note);
    }
    const DWORD tool = NumberAfter(output, L"started");
    ASSERT_NE(tool, 0u) << output.size();
    EXPECT_TRUE(ProcessEnds(tool));
}

TEST_F(RealCommandTest, ChildHoldingThePipeNeitherKeepsTheRunWaitingNorOutlivesIt) {
    const ULONGLONG start = GetTickCount64();
    EXPECT_TRUE(RunHiddenCommand(RealOs(), L"\"" + TestHelperPath() + L"\" spawn-holder", output,
                                 error, nullptr, 30000))
        << std::string(error.begin(), error.end());
    EXPECT_LT(GetTickCount64() - start, 15000u) << "ended long before its limit";
    const DWORD child = NumberAfter(output, L"spawned");
    ASSERT_NE(child, 0u) << std::string(output.begin(), output.end());
    EXPECT_TRUE(ProcessEnds(child)) << "the child went with the job";
}

} // namespace
