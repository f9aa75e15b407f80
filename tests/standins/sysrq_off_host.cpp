// No SysRq actions: programs that reach SysRq only through a serial or hypervisor line, or the
// sysctl table, get a key handler that does nothing, so that the actions' reach (the task and
// memory dumps, the consoles, the NMI back traces) stays out of them.
#include <quorv/errno.h>
#include <quorv/sysrq.h>

extern "C" {
int __sysrq_enabled = SYSRQ_DEFAULT_ENABLE;
int sysrq_always_enabled;

void handle_sysrq(int, tty_struct *) {}
void __handle_sysrq(int, tty_struct *, int) {}
int register_sysrq_key(int, sysrq_key_op *) { return 0; }
int unregister_sysrq_key(int, sysrq_key_op *) { return 0; }
ssize_t write_sysrq_trigger(file *, const char __user *, size_t count, loff_t *) { return (ssize_t)count; }
}
