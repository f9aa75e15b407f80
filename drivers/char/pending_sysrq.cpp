// Placeholder of the SysRq actions: the keyboard recognises Alt+SysRq and hands over the key,
// which runs nothing yet.
#include <quorv/sysrq.h>

extern "C" void handle_sysrq(int, tty_struct *) {}
