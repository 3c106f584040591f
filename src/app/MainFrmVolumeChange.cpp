// Instant list updates. The system tells every top-level window when a volume arrives or goes;
// the list follows within a moment instead of at the next periodic tick, which stays as it is,
// as the fallback for whatever no notification announces.
//
// One device can bring several notifications in a burst (a stick with two volumes): the first
// starts a short one-shot timer and the others find it running, so a burst costs one silent
// refresh. A window that comes back from minimised or hidden takes the same road, because the
// ticks that came meanwhile did nothing.
#include "app/MainFrm.h"

void TForm1::FormVolumeChange(TObject*, const TVolumeChange& change) {
    if (change.event == TVolumeEvent::DevicesChanged) {
        // A stick whose volume a force eject took down comes back offline or without a mount
        // point, so no volume arrival is announced for it: the changed device tree is the only
        // sign. The file is read again, since ykst may have remembered a volume meanwhile; with
        // nothing remembered the list has nothing to follow here.
        NoteTakenDownRemembered(AnyTakenDownVolume(os_));
        if (!FTakenDownRemembered)
            return;
        FVolumeArrived = true;
        tmrVolumeChange.SetEnabled(true);
        return;
    }
    // Which letters changed does not matter: the refresh reads the whole set anyway. An arrival
    // may be a stick a force eject took down.
    if (change.event == TVolumeEvent::Arrived && FTakenDownRemembered)
        FVolumeArrived = true;
    tmrVolumeChange.SetEnabled(true);
}

void TForm1::FormRestore(TObject*) {
    // Deferred as well: when the window is being shown the system does not yet report it
    // visible, and the timer's rule asks for that.
    tmrVolumeChange.SetEnabled(true);
}

void TForm1::tmrVolumeChangeTimer(TObject* sender) {
    tmrVolumeChange.SetEnabled(false);
    if (FVolumeArrived && !IsBusy()) {
        FVolumeArrived = false;
        BringBackVolumes(false);
    }
    // The periodic tick's own rules: never while busy, only while the list can be seen.
    Timer1Timer(sender);
}
