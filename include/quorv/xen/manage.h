// The tool stack's control of the guest: shutdown and SysRq requests through the store, and
// save/restore (suspend) with the architecture's steps around the suspend hypercall.
#pragma once

#include <quorv/xen/xenbus.h>

// shutting_down: no request in progress, power-off or reboot under way, suspend under way.
#define SHUTDOWN_INVALID -1
#define SHUTDOWN_POWEROFF 0
#define SHUTDOWN_SUSPEND 2

extern "C" {
extern int shutting_down;
// The two watches on control/shutdown and control/sysrq, set up once the store is ready.
extern xenbus_watch shutdown_watch;
extern xenbus_watch sysrq_watch;
int xen_setup_shutdown_event(void);
int __setup_shutdown_event(void);

// The architecture's part of a suspend.
void xen_pre_suspend(void);
void xen_post_suspend(int suspend_cancelled);
void xen_hvm_post_suspend(int suspend_cancelled);
void xen_arch_resume(void);
// Brings the other vcpus back in a new domain.
void xen_vcpu_restore(void);
}
