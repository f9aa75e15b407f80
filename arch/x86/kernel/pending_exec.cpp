// The vDSO at exec, until it exists: nothing is mapped and the auxiliary vector does not
// announce one.
#include <quorv/elf.h>

extern "C" {
int vdso_enabled = 0;
int sysctl_at_vsyscall = 0;
int arch_setup_additional_pages(quorv_binprm *, int, unsigned long) { return 0; }
}
