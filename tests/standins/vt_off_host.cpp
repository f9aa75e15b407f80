// No virtual consoles: a panic's unblanking has no screen to show, and nothing of the console
// layer (its tty, work and the display drivers) is linked into programs that do not test it.
#include <quorv/vt_kern.h>

extern "C" void unblank_screen(void) {}
