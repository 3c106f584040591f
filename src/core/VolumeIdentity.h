// Which volume a drive letter leads to. A letter is only how the user named the volume: a run
// that waits (an open question, the consent prompt, a slow tool) may find another stick under the
// same letter when it goes on. So the volume is recorded when the user chooses it, by the volume
// GUID path the mount manager gives it and the serial number of its file system, and every action
// first checks that the letter still leads there.
#pragma once

#include "platform/OsApi.h"

#include <string>

struct TVolumeIdentity {
    // \\?\Volume{...}\ as GetVolumeNameForVolumeMountPointW gives it; empty when it could not be
    // read.
    std::wstring volumeGuidPath;
    bool haveSerial = false;
    DWORD serial = 0;
    // The volume's label, read with the serial; only for telling the user which volume it was.
    std::wstring label;

    // Nothing could be read: the letter alone names the volume.
    bool Unknown() const { return volumeGuidPath.empty() && !haveSerial; }
};

// What a letter leads to now, compared with a recorded identity.
enum class TVolumeMatch {
    Same,  // the recorded volume, or nothing read now contradicts it
    Gone,  // no volume at all behind the letter
    Other, // a volume whose GUID path or serial differs from the recorded one
};

// Error codes of a volume query that mean nothing is mounted behind the letter any more.
bool MeansVolumeGone(DWORD code);

// Reads what can be read of the identity of the volume behind a drive name such as E:.
TVolumeIdentity ReadVolumeIdentity(OsApi& os, const std::wstring& drive);

// The volume GUID path alone; empty when it cannot be read.
std::wstring ReadVolumeGuidPath(OsApi& os, const std::wstring& drive);

// True for a text shaped like a volume GUID path: \\?\Volume{ 36 characters }\.
bool IsVolumeGuidPath(const std::wstring& text);

// Two volume GUID paths name the same volume (the hex digits may differ in case).
bool SameVolumeGuidPath(const std::wstring& a, const std::wstring& b);

// Whether the letter still leads to the recorded volume. Both parts must agree where both can be
// read; a part that cannot be read now is no evidence either way (a failed query is not another
// volume), so a recorded identity of which nothing can be read again counts as the same.
TVolumeMatch MatchVolumeIdentity(OsApi& os, const std::wstring& drive,
                                 const TVolumeIdentity& recorded);

// The one line that says the chosen volume has gone from under its letter, for example
// "E: now holds another volume; it was left alone."
std::wstring AnotherVolumeText(const std::wstring& drive);
