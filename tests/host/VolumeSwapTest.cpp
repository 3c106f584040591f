// Another stick under the same letter while an eject waits: whichever way the eject was started
// and wherever it waited, nothing is done to the stick that now holds the letter, and the eject
// ends as removed for the volume the user chose.
#include "MainFormFixture.h"
#include "cli/CliCommands.h"
#include "host/FallbackCommandLines.h"
#include "host/NamedCase.h"

#include <algorithm>
#include <deque>
#include <set>
#include <utility>

namespace {

using namespace fallback_commands;

const std::wstring kLeftAlone = L"E: now holds another volume; it was left alone.";
const std::wstring kProgram = L"C:\\Program Files\\Yankstick\\yankstick.exe";

// A console whose user swaps the stick while the first question is open, then answers it.
class SwappingConsole : public ICliConsole {
  public:
    void Out(const std::wstring& text) override { out += text; }
    void Err(const std::wstring& text) override { err += text; }
    bool CanAsk() override { return true; }
    std::wstring ReadLine() override {
        if (atQuestion)
            std::exchange(atQuestion, nullptr)();
        return L"y";
    }
    void HoldInterrupts(bool) override {}
    bool Interrupted() override { return false; }

    std::wstring out;
    std::wstring err;
    std::function<void()> atQuestion;
};

class VolumeSwapTest : public MainFormTest {
  public:
    // The cases of the table reach the machine, the window and its dialogs.
    using MainFormTest::app;
    using MainFormTest::form;
    using SimTest::os;

    // E: is a USB stick that no step removes; every tool is there and fails.
    void StuckStick(DWORD diskpartExit = 1) {
        AddStuckStick(os);
        AddFailingFallbackTools(os);
        os.programs[kDiskpart].exitCode = diskpartExit;
    }

    // The user pulls the chosen stick and plugs in another, which gets the same letter.
    void SwapNow() {
        ASSERT_EQ(swapMark, kNotSwapped) << "one swap per case";
        swapMark = os.calls.size();
        os.SwapVolume(L'E');
    }

    // Every question is answered Yes; the first whose text contains `question` (when one is
    // given) sees the swap before its answer.
    void SwapAtQuestion(const std::wstring& question = {}) {
        app.messageDlgHook = [this, question](const MessageDlgRequest& request) {
            if (request.buttons == TMsgDlgButtons::Ok)
                return TModalResult::Ok;
            if (!question.empty() && swapMark == kNotSwapped &&
                request.text.find(question) != std::wstring::npos)
                SwapNow();
            return TModalResult::Yes;
        };
    }

    void SwapWhenProgramEnds(const std::wstring& commandLine) {
        os.programs[commandLine].onExit = [this](FakeOs&) { SwapNow(); };
    }

    // E: is held by a program with a window and a file open on it: every lock is refused.
    FakeOs::SimRunning& HeldStick() {
        os.AddDrive(L'E').lockRefusals = SimDrive::kForever;
        FakeOs::SimRunning& holder = os.AddRunningProcess(100, L"C:\\Tools\\tool.exe");
        holder.windows = {{true, false}};
        os.Hold(100, "file", FakeOs::NtPathOf(L"E:\\report.docx"));
        return holder;
    }

    void StartAndSelectE() {
        Start();
        ASSERT_EQ(form->GetSelectedDrive(), L"E:");
        dialogsBefore = app.Dialogs().size();
    }

    // What the eject said, wherever it said it: the window's log or the console.
    std::size_t LeftAloneLines() const {
        if (!console.out.empty()) {
            std::size_t count = 0;
            for (std::size_t at = console.out.find(kLeftAlone); at != std::wstring::npos;
                 at = console.out.find(kLeftAlone, at + 1))
                ++count;
            return count;
        }
        std::size_t count = 0;
        for (const auto& line : form->memoLog.Lines()) {
            if (line.size() >= kLeftAlone.size() &&
                line.compare(line.size() - kLeftAlone.size(), kLeftAlone.size(), kLeftAlone) == 0)
                ++count;
        }
        return count;
    }

    // The calls after the swap that would act on a volume, a device, a program or the elevated
    // instance.
    std::vector<std::string> ActingCallsAfterSwap() const {
        static const std::set<std::string> acting = {
            "DeviceIoControl", "CreateProcessW", "CM_Request_Device_EjectW",
            "ShellExecuteExW", "PostMessageW",   "TerminateProcess"};
        std::vector<std::string> found;
        for (std::size_t i = swapMark; i < os.calls.size(); ++i) {
            const SimCall& call = os.calls[i];
            const bool opensVolume =
                call.function == "CreateFileW" && call.argument.rfind(L"\\\\.\\E:", 0) == 0;
            if (opensVolume || acting.count(call.function) != 0)
                found.push_back(call.function + " " +
                                std::string(call.argument.begin(), call.argument.end()));
        }
        return found;
    }

    bool BalloonSaid(const std::wstring& title, const std::wstring& text) const {
        return std::any_of(
            os.notifyIconCalls.begin(), os.notifyIconCalls.end(), [&](const auto& call) {
                return call.message == NIM_MODIFY && std::wstring(call.data.szInfoTitle) == title &&
                       std::wstring(call.data.szInfo) == text;
            });
    }

    static constexpr std::size_t kNotSwapped = static_cast<std::size_t>(-1);
    std::size_t swapMark = kNotSwapped;
    std::size_t dialogsBefore = 0;
    SwappingConsole console;
    int exitCode = -1;
};

struct SwapCase {
    const char* name;
    std::function<void(VolumeSwapTest&)> act;
    // How the eject ended, beyond the checks every case makes.
    std::function<void(VolumeSwapTest&)> ended;
};
YK_PRINT_CASE_BY_NAME(SwapCase)

class SwapTableTest : public VolumeSwapTest, public ::testing::WithParamInterface<SwapCase> {};

TEST_P(SwapTableTest, NothingIsDoneToTheNewStickAndTheEjectEndsAsRemoved) {
    GetParam().act(*this);
    ASSERT_NE(swapMark, kNotSwapped) << "the case never swapped the stick";
    EXPECT_EQ(ActingCallsAfterSwap(), std::vector<std::string>{});
    const SimDrive& now = os.drives.at(L'E');
    EXPECT_EQ(now.lockedBy, nullptr);
    EXPECT_FALSE(now.dismounted);
    EXPECT_FALSE(now.mediaEjected);
    EXPECT_EQ(LeftAloneLines(), 1u) << "said once";
    if (form) {
        EXPECT_FALSE(form->IsBusy());
        EXPECT_FALSE(form->FUiBlockingOperationRunning);
    }
    GetParam().ended(*this);
}

void EndedAsRemovedInTheWindow(VolumeSwapTest& t) {
    EXPECT_TRUE(t.BalloonSaid(L"Force eject succeeded", kLeftAlone));
    EXPECT_FALSE(t.BalloonSaid(L"Force eject failed", L"E: is still present after all force-eject "
                                                      L"steps."));
    // No failure message (and with it no offer to go on as administrator).
    for (std::size_t i = t.dialogsBefore; i < t.app.Dialogs().size(); ++i)
        EXPECT_NE(t.app.Dialogs()[i].type, TMsgDlgType::Error) << "a failure was reported";
    EXPECT_EQ(t.os.ServiceState(L"WSearch"), SERVICE_RUNNING) << "the indexer runs again";
}

void EndedAsRemovedOnTheConsole(VolumeSwapTest& t) {
    EXPECT_EQ(t.exitCode, kExitDone);
    EXPECT_EQ(t.console.err.find(L"Force eject failed."), std::wstring::npos);
    EXPECT_EQ(t.os.ServiceState(L"WSearch"), SERVICE_RUNNING) << "the indexer runs again";
}

void NoSecondSafeEject(VolumeSwapTest& t) {
    const auto& lines = t.form->memoLog.Lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::wstring& line) {
                                return line.find(L"Starting safe eject for E:\\") !=
                                       std::wstring::npos;
                            }),
              1);
}

const SwapCase kSwapCases[] = {
    {"force eject - during a confirmation",
     [](VolumeSwapTest& t) {
         t.StuckStick();
         t.StartAndSelectE();
         t.form->chkConfirmForceActions.SetChecked(true);
         t.SwapAtQuestion(L"PnP eject fallback");
         t.form->btnForceEject.Click();
     },
     EndedAsRemovedInTheWindow},
    {"force eject - between two steps",
     [](VolumeSwapTest& t) {
         t.StuckStick();
         t.SwapWhenProgramEnds(kFsutil);
         t.StartAndSelectE();
         t.form->btnForceEject.Click();
     },
     EndedAsRemovedInTheWindow},
    {"force eject - during the last step",
     [](VolumeSwapTest& t) {
         t.StuckStick();
         t.SwapWhenProgramEnds(kDiskpart);
         t.StartAndSelectE();
         t.form->btnForceEject.Click();
     },
     EndedAsRemovedInTheWindow},
    {"force eject - at the offer to go on as administrator",
     [](VolumeSwapTest& t) {
         t.os.elevated = false;
         t.StuckStick(ERROR_ELEVATION_REQUIRED);
         t.StartAndSelectE();
         t.SwapAtQuestion(L"Run Yankstick as administrator and try again?");
         t.form->btnForceEject.Click();
     },
     [](VolumeSwapTest& t) { EXPECT_FALSE(t.form->Destroyed()) << "no elevated instance"; }},
    {"safe eject - at the offer to close the programs",
     [](VolumeSwapTest& t) {
         t.HeldStick();
         t.StartAndSelectE();
         t.SwapAtQuestion(L"Close these programs and try the safe eject again?");
         t.form->btnEjectSafe.Click();
     },
     NoSecondSafeEject},
    {"safe eject - while the programs are ended",
     [](VolumeSwapTest& t) {
         t.HeldStick().onClose = FakeOs::SimCloseReply::AsksToSave;
         t.StartAndSelectE();
         t.SwapAtQuestion();
         // The user agreed to close, then to end the programs; the stick is swapped as the
         // first of them is ended.
         t.os.onCall = [&t](const SimCall& call) {
             if (call.function == "TerminateProcess" && t.swapMark == VolumeSwapTest::kNotSwapped)
                 t.SwapNow();
         };
         t.form->btnEjectSafe.Click();
     },
     NoSecondSafeEject},
    {"safe eject - at the offer to go on as administrator",
     [](VolumeSwapTest& t) {
         t.os.elevated = false;
         SimDrive& drive = t.os.AddDrive(L'E');
         drive.openable = false;
         drive.openError = ERROR_ACCESS_DENIED;
         t.StartAndSelectE();
         t.SwapAtQuestion(L"Run Yankstick as administrator and try again?");
         t.form->btnEjectSafe.Click();
     },
     [](VolumeSwapTest& t) { EXPECT_FALSE(t.form->Destroyed()) << "no elevated instance"; }},
    {"elevated instance - before it acts",
     [](VolumeSwapTest& t) {
         t.StuckStick();
         t.StartAndSelectE();
         const std::wstring chosen = t.os.VolumeGuidPathOf(L'E');
         t.SwapNow();
         t.form->RunStartCommand({L"--force-eject", L"E:", chosen});
     },
     [](VolumeSwapTest& t) {
         const auto lines = t.form->memoLog.Lines();
         ASSERT_FALSE(lines.empty());
         EXPECT_EQ(lines.back().substr(10),
                   L"Start arguments ignored, nothing was run: " + kLeftAlone);
     }},
    {"ykst eject - during a confirmation",
     [](VolumeSwapTest& t) {
         t.StuckStick();
         t.console.atQuestion = [&t] { t.SwapNow(); };
         t.exitCode = RunCli(t.os, t.console, {L"eject", L"E:", L"--force", L"--ask"});
     },
     EndedAsRemovedOnTheConsole},
    {"ykst eject - between two steps",
     [](VolumeSwapTest& t) {
         t.StuckStick();
         t.SwapWhenProgramEnds(kFsutil);
         t.exitCode = RunCli(t.os, t.console, {L"eject", L"E:", L"--force"});
     },
     EndedAsRemovedOnTheConsole},
};

INSTANTIATE_TEST_SUITE_P(Swaps, SwapTableTest, ::testing::ValuesIn(kSwapCases), named_case::Name());

} // namespace
