// The machine-independent ends of the system: restarting at once for panic and SysRq, and the
// identifiers 16-bit records report for ids that do not fit.
#include <quorv/highuid.h>
#include <quorv/reboot.h>

extern "C" {
int overflowuid = 65534;
int overflowgid = 65534;
int fs_overflowuid = 65534;
int fs_overflowgid = 65534;

void emergency_restart(void) { machine_emergency_restart(); }
}
