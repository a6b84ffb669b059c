// Window operations whose work lives with other subsystems (writing timecode, XML export,
// rendering, the audio patch matrix). Until each one is wired up it
// does nothing; whoever implements an operation removes it from this file.

#include "mywindow.h"

namespace kestrune {

// writing timecode into the clips
void Mywindow::alterTCclips() { }
void Mywindow::alterSlaveClips() { }
void Mywindow::revert() { }

// outputs
void Mywindow::render_new() { }
void Mywindow::setPatch() { }

} // namespace kestrune
