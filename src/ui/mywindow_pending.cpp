// Window operations whose work lives with other subsystems (clip intake and tables,
// LTC scan, matching, writing timecode, XML export, rendering, the audio patch matrix,
// FFmpeg discovery). Until each one is wired up it does nothing; whoever implements an
// operation removes it from this file.

#include "mywindow.h"

namespace kestrune {

// clip intake and tables
void Mywindow::pick_ltc_source(const QStringList &) { }
void Mywindow::pick_other_clips(const QStringList &) { }
void Mywindow::clear_source() { }
void Mywindow::clear_other() { }
void Mywindow::displayClips(bool) { }
void Mywindow::displayOther(bool) { }

// LTC scan
void Mywindow::scanLtc() { }
void Mywindow::resetltc() { }
void Mywindow::guessLTC() { }

// matching
void Mywindow::findmatches() { }
void Mywindow::guessOthers() { }
void Mywindow::showmatches(const QString &, bool) { }
void Mywindow::setOffset(const QString &) { }
void Mywindow::setMasterOffset(const QString &) { }

// writing timecode into the clips
void Mywindow::alterTCclips() { }
void Mywindow::alterSlaveClips() { }
void Mywindow::revert() { }

// outputs
void Mywindow::makeXML() { }
void Mywindow::render_new() { }
void Mywindow::setPatch() { }

// FFmpeg and ffprobe
void Mywindow::init_ff_test() { }
void Mywindow::pickFFmpeg() { }

// True when at least one LTC clip's container reader holds a timecode backup
// (its `hasbackup` is not empty): "Revert Video TC" is enabled then.
bool Mywindow::anyLtcClipHasBackup() const
{
    return false;
}

// The temporary WAV files that the LTC reader left for the LTC clips (each clip's `tempfile`).
QStringList Mywindow::ltcTempfiles() const
{
    return {};
}

// After "Match / shift on LTC" changed: when there are LTC clips, switching it on while
// the first LTC clip has no LTC range yet disables the output buttons
// (buttonsOnOff(false)); switching it off enables them (buttonsOnOff(true)).
void Mywindow::applyMatchModeToButtons() { }

} // namespace kestrune
