// Host stand-in of the virtual consoles: there is no screen to unblank.
#include <quorv/vt_kern.h>

extern "C" void unblank_screen(void) {}
