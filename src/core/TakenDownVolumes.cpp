#include "core/TakenDownVolumes.h"

#include "core/IniFile.h"
#include "core/SettingsFile.h"
#include "core/UserError.h"

bool LoadTakenDownVolumes(OsApi& os, std::vector<TTakenDownVolume>& volumes,
                          std::wstring& errorText) {
    volumes.clear();
    errorText.clear();
    // The file's own errors are raised; here they are one more reason, not the user's problem
    // of the moment.
    try {
        const TMemIniFile ini(os, SettingsFileName(os));
        volumes = ParseTakenDownSection(ini.ReadSection(kTakenDownSection));
        return true;
    } catch (const EUiError& error) {
        errorText = error.Message();
        return false;
    }
}

bool SaveTakenDownVolumes(OsApi& os, const std::vector<TTakenDownVolume>& volumes,
                          std::wstring& errorText) {
    errorText.clear();
    try {
        TMemIniFile ini(os, SettingsFileName(os));
        ini.ReplaceSection(kTakenDownSection, FormatTakenDownSection(volumes));
        if (ini.Modified())
            ini.UpdateFile();
        return true;
    } catch (const EUiError& error) {
        errorText = error.Message();
        return false;
    }
}

bool RememberVolumeTakenDown(OsApi& os, const std::wstring& drive, const TVolumeIdentity& identity,
                             std::wstring& errorText) {
    errorText.clear();
    TTakenDownVolume volume;
    if (!MakeTakenDownEntry(os, drive, identity, volume)) {
        errorText = L"the volume's GUID path was not known.";
        return false;
    }
    std::vector<TTakenDownVolume> volumes;
    if (!LoadTakenDownVolumes(os, volumes, errorText))
        return false;
    RememberTakenDown(volumes, std::move(volume));
    return SaveTakenDownVolumes(os, volumes, errorText);
}

TTakenDownRun BringBackTakenDownVolumes(OsApi& os, const std::vector<std::wstring>* stayedSince) {
    TTakenDownRun run;
    std::vector<TTakenDownVolume> volumes;
    if (!LoadTakenDownVolumes(os, volumes, run.errorText)) {
        run.settingsFailed = true;
        return run;
    }
    run.remembered = volumes.size();
    if (volumes.empty())
        return run;
    run.pass = RestoreTakenDownVolumes(os, volumes, stayedSince);
    if (!SaveTakenDownVolumes(os, run.pass.remaining, run.errorText))
        run.settingsFailed = true;
    return run;
}

bool AnyTakenDownVolume(OsApi& os) {
    std::vector<TTakenDownVolume> volumes;
    std::wstring errorText;
    return LoadTakenDownVolumes(os, volumes, errorText) && !volumes.empty();
}
