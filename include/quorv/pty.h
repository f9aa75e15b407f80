// Unix98 pseudo-terminals: the master and slave drivers behind /dev/ptmx and devpts.
#pragma once

struct ctl_table;

extern "C" {
// Highest index + 1 that devpts hands out (kernel.pty.max).
extern int pty_limit;
// Pairs installed (kernel.pty.nr).
extern int pty_count;
// The "pty" directory of the kernel settings.
extern ctl_table pty_table[];
int pty_init(void);
// The calling container's own master and slave drivers (its ptm_driver and pts_driver).
int init_ve_pty(void);
void fini_ve_pty(void);
}
