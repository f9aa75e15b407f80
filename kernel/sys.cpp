// The machine-independent ends of the system: restarting at once for panic and SysRq.
#include <quorv/reboot.h>

extern "C" void emergency_restart(void) { machine_emergency_restart(); }
