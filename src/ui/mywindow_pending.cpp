// Window operations whose work lives with other subsystems (rendering). Until each one is wired up it does nothing; whoever implements an operation removes it from this file.

#include "mywindow.h"

namespace kestrune {

// outputs
void Mywindow::render_new() { }

} // namespace kestrune
