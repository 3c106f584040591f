// "ykst restore": brings back the volumes a force eject took down, the same pass the window runs
// when a volume arrives.
#include "core/TakenDownVolumes.h"
#include "cli/CliCommands.h"
#include "core/Elevation.h"

namespace {

const wchar_t* StateName(TRestoreState state) {
    switch (state) {
    case TRestoreState::BroughtBack:
        return L"broughtBack";
    case TRestoreState::WasFine:
        return L"wasFine";
    case TRestoreState::Absent:
        return L"notPresent";
    case TRestoreState::Stayed: // a console pass is always one by hand: never given
        return L"stayed";
    case TRestoreState::Failed:
        return L"failed";
    }
    return L"failed";
}

std::wstring RestoreJson(const TTakenDownRun& run, int exitCode) {
    JsonWriter json;
    json.BeginObject().Key(L"remembered").Number(static_cast<long long>(run.remembered));
    json.Key(L"volumes").BeginArray();
    for (const auto& [volume, result] : run.pass.results) {
        json.BeginObject()
            .Member(L"volume", volume.volumeGuidPath)
            .Member(L"drive", volume.drive)
            .Member(L"label", volume.label)
            .Member(L"takenAt", volume.takenAt)
            .Member(L"result", StateName(result.state))
            .Member(L"driveNow", result.drive)
            .Member(L"error", result.errorText)
            .Member(L"needsRights", result.needsRights)
            .EndObject();
    }
    json.EndArray();
    std::wstring error = run.errorText;
    if (run.pass.listUnreadable)
        error = run.pass.listErrorText;
    if (!error.empty())
        json.Member(L"error", error);
    json.Key(L"exitCode").Number(exitCode).EndObject();
    return json.Text();
}

void WriteRestoreText(OsApi& os, ICliConsole& console, const TTakenDownRun& run) {
    const TRestorePass& pass = run.pass;
    for (const TRestorePass::Line& line : pass.lines)
        (line.success ? console.Out(line.text + L"\r\n") : console.Err(line.text + L"\r\n"));
    if (run.settingsFailed)
        console.Err(L"ykst: the volumes taken offline could not be read or saved: " +
                    run.errorText + L"\r\n");
    if (pass.listUnreadable)
        console.Err(L"ykst: the volumes could not be listed: " + pass.listErrorText + L"\r\n");
    if (run.remembered == 0 && !run.settingsFailed)
        console.Out(L"No volume taken offline by a force eject is remembered.\r\n");
    else if (pass.lines.empty() && !pass.listUnreadable && !run.settingsFailed)
        console.Out(L"No volume taken offline by a force eject needed bringing back.\r\n");
    if (pass.needsRights && !IsProcessElevated(os))
        console.Err(TrimControl(ElevatedPromptAdviceText({L"ykst restore"})) + L"\r\n");
}

} // namespace

int RunRestore(OsApi& os, ICliConsole& console, const CliCommand& command) {
    const TTakenDownRun run = BringBackTakenDownVolumes(os);
    const bool allBack = !run.settingsFailed && !run.pass.listUnreadable && run.pass.failed == 0;
    const int exitCode = allBack ? kExitDone : kExitFailed;
    if (command.json)
        console.Out(RestoreJson(run, exitCode) + L"\r\n");
    else
        WriteRestoreText(os, console, run);
    return exitCode;
}
