// The pseudo-terminal settings under "kernel/pty"; apart from the drivers, so that the settings
// tree does not pull the terminal code in.
#include <quorv/pty.h>
#include <quorv/sysctl.h>

namespace {
int pty_limit_min;
int pty_limit_max = 1 << 20;
}  // namespace

extern "C" {

ctl_table pty_table[] = {
	{ .ctl_name = 1, .procname = "max", .data = &pty_limit, .maxlen = sizeof(int), .mode = 0644,
	  .child = nullptr, .parent = nullptr, .proc_handler = proc_dointvec_minmax,
	  .strategy = sysctl_intvec, .extra1 = &pty_limit_min, .extra2 = &pty_limit_max },
	{ .ctl_name = 2, .procname = "nr", .data = &pty_count, .maxlen = sizeof(int), .mode = 0444,
	  .child = nullptr, .parent = nullptr, .proc_handler = proc_dointvec, .strategy = nullptr,
	  .extra1 = nullptr, .extra2 = nullptr },
	{},
};

}  // extern "C"
