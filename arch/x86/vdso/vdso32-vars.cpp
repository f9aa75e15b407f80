// Whether new programs get the vDSO (off unless the "vdso=" option or the tunable asks for it;
// 2 is the fixed-address mode), and whether the auxiliary vector announces it.
#include <asm/vdso.h>
#include <quorv/elf.h>

extern "C" {
int vdso_enabled = VDSO_DISABLED;
int sysctl_at_vsyscall = 0;
}
