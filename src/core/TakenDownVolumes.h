// The volumes a force eject took down, kept in the settings file in a section of their own, and
// the pass that brings back those present. The window and the console drive the same pass.
#pragma once

#include "core/VolumeIdentity.h"
#include "core/VolumeRestore.h"
#include "platform/OsApi.h"

#include <string>
#include <vector>

// The remembered volumes. False with the reason when the settings file cannot be read.
bool LoadTakenDownVolumes(OsApi& os, std::vector<TTakenDownVolume>& volumes,
                          std::wstring& errorText);
// Writes the list in place of the section (no section for an empty list); every other line of
// the file stays as it was, and an unchanged file is not written. False with the reason.
bool SaveTakenDownVolumes(OsApi& os, const std::vector<TTakenDownVolume>& volumes,
                          std::wstring& errorText);

// A step has taken the volume behind `drive` down: it is remembered as the latest. False with the
// reason when it could not be (its GUID path unknown, the settings file unwritable).
bool RememberVolumeTakenDown(OsApi& os, const std::wstring& drive, const TVolumeIdentity& identity,
                             std::wstring& errorText);

// One pass: load, bring back what is present, save what is left to remember.
struct TTakenDownRun {
    std::size_t remembered = 0; // entries before the pass
    TRestorePass pass;
    bool settingsFailed = false; // the file could not be read or written; see errorText
    std::wstring errorText;
};
// `stayedSince`: as RestoreTakenDownVolumes takes it (after an arrival), or null.
TTakenDownRun BringBackTakenDownVolumes(OsApi& os,
                                        const std::vector<std::wstring>* stayedSince = nullptr);

// Whether any volume is remembered (a file that cannot be read has none).
bool AnyTakenDownVolume(OsApi& os);
