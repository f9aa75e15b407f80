// Host stand-in of kexec and the crash shutdown: no image is ever loaded, so a panic goes on,
// a kexec reboot is refused and nothing is kept for a crash kernel.
#include <asm/reboot.h>
#include <quorv/errno.h>
#include <quorv/kexec.h>

extern "C" {
void crash_kexec(pt_regs *) {}
int kernel_kexec(void) { return -EINVAL; }
void native_machine_crash_shutdown(pt_regs *) {}
}
