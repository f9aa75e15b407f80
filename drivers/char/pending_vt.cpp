// Placeholder of the virtual consoles until the terminal layer exists.
#include <quorv/vt_kern.h>

extern "C" void unblank_screen(void) {}
