// Shutting the machine down for a crash dump (placeholder until kexec's machine part exists:
// nothing is prepared for a crash kernel yet).
#include <asm/reboot.h>

extern "C" void native_machine_crash_shutdown(pt_regs *) {}
