// Power-off, Ctrl-Alt-Del and SysRq keys recorded instead of carried out (see the header).
#include "power_requests_host.h"

#include "host_kernel.h"

#include <quorv/reboot.h>
#include <quorv/sysrq.h>

namespace {
host_power_record record;
void power_requests_reset() { record = host_power_record(); }
HOST_RESET_HOOK(power_requests_reset);
}  // namespace

host_power_record &host_power() { return record; }

extern "C" {
int __sysrq_enabled = SYSRQ_DEFAULT_ENABLE;
int sysrq_always_enabled;

// Reports success and returns to the caller, which therefore runs on after the request.
int orderly_poweroff(bool force)
{
	record.poweroffs.push_back(force);
	return 0;
}
void ctrl_alt_del(void) { record.ctrl_alt_dels++; }
void handle_sysrq(int key, tty_struct *) { record.sysrq_keys += (char)key; }
// Both entry points append to the same string, so keys 'b' then 's' read "bs" whichever function
// took them.
void __handle_sysrq(int key, tty_struct *, int) { record.sysrq_keys += (char)key; }
int register_sysrq_key(int, sysrq_key_op *) { return 0; }
int unregister_sysrq_key(int, sysrq_key_op *) { return 0; }
// Claims the whole write as consumed without reading the buffer, so sysrq_keys doesn't change.
ssize_t write_sysrq_trigger(file *, const char __user *, size_t count, loff_t *) { return (ssize_t)count; }
}
