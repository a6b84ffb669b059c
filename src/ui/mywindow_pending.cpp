// Window operations whose work lives with other subsystems (LTC scan, matching, writing
// timecode, XML export, rendering, the audio patch matrix). Until each one is wired up it
// does nothing; whoever implements an operation removes it from this file.

#include "mywindow.h"

namespace kestrune {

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

} // namespace kestrune
