// Bringing back the volumes a force eject took down, from the window: at start, when a volume
// arrives, and by hand from the drive list's context menu. The pass itself is the same one the
// console's "ykst restore" runs (app/TakenDownVolumes.h); this file is only how the window
// reports it.
#include "app/MainFrm.h"

#include "app/ScopeGuards.h"
#include "core/Elevation.h"

namespace {

constexpr const wchar_t* kBroughtBackTitle = L"Volume brought back";

std::wstring FailureLines(const TRestorePass& pass) {
    std::wstring text;
    for (const TRestorePass::Line& line : pass.lines) {
        if (!line.success)
            text += L"\r\n\r\n" + line.text;
    }
    return text;
}

} // namespace

void TForm1::BringBackVolumes(bool byHand) {
    if (IsBusy())
        return;
    // The usual case by far is nothing remembered: then nothing is read or changed.
    if (!byHand && !FTakenDownRemembered)
        return;
    // After an arrival only a volume that was missing at the last look has come back: a stick
    // the force eject took down but nobody has pulled out yet stays as the user left it. Without
    // a last look (the volumes were remembered while the window had none to look after, as by
    // ykst) this look only notes what is here.
    const bool afterArrival = !byHand && !FStartPassDue;
    FStartPassDue = false;
    if (afterArrival && !FVolumesAtLastLook) {
        std::vector<std::wstring> present;
        std::wstring errorText;
        if (ListVolumeGuidPaths(os_, present, errorText))
            FVolumesAtLastLook = std::move(present);
        return;
    }
    FUiBlockingOperationRunning = true;
    UpdateControls();
    bool broughtBack = false;
    RunThenCleanUp(
        [this, byHand, afterArrival, &broughtBack] {
            const TTakenDownRun run =
                BringBackTakenDownVolumes(os_, afterArrival ? &*FVolumesAtLastLook : nullptr);
            broughtBack = run.pass.broughtBack > 0;
            if (run.remembered > 0 && !run.pass.listUnreadable)
                FVolumesAtLastLook = run.pass.present;
            NoteTakenDownRemembered(!run.pass.remaining.empty());
            ReportBringBack(run, byHand);
        },
        [this, &broughtBack] {
            FUiBlockingOperationRunning = false;
            if (broughtBack)
                RefreshDrives(true);
            UpdateControls();
            CloseIfRequested();
        });
}

void TForm1::NoteTakenDownRemembered(bool remembered) {
    FTakenDownRemembered = remembered;
    if (!remembered)
        FVolumesAtLastLook.reset();
}

void TForm1::ReportBringBack(const TTakenDownRun& run, bool byHand) {
    const TRestorePass& pass = run.pass;
    for (const TRestorePass::Line& line : pass.lines) {
        AddLog(line.text);
        if (line.success)
            ShowBalloon(kBroughtBackTitle, line.text, true);
    }
    if (pass.listUnreadable)
        AddLog(L"The volumes taken offline by a force eject could not be looked for: " +
               pass.listErrorText);
    if (run.settingsFailed)
        AddLog(L"The volumes taken offline by a force eject could not be read or saved: " +
               run.errorText);
    if (byHand && run.remembered == 0 && !run.settingsFailed)
        AddLog(L"No volume taken offline by a force eject is remembered.");
    else if (byHand && pass.lines.empty() && !pass.listUnreadable && !run.settingsFailed)
        AddLog(L"No volume taken offline by a force eject needed bringing back.");
    if (pass.failed == 0)
        return;
    const std::wstring text =
        L"A volume taken offline by a force eject could not be brought back." + FailureLines(pass);
    // More rights are offered only where they could make a difference, as after an eject.
    if (pass.needsRights && !IsProcessElevated(os_)) {
        if (MessageDlg(text + ElevationOfferText({kBringBackVolumesItem}), TMsgDlgType::Error,
                       TMsgDlgButtons::YesNo) == TModalResult::Yes)
            RestartElevated({TStartCommandKind::RestoreVolumes, L""});
        return;
    }
    // On arrival the log says it; asked by hand, the answer is owed.
    if (byHand)
        MessageDlg(text, TMsgDlgType::Error, TMsgDlgButtons::Ok);
}
