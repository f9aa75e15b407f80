// The event-polling settings under "fs/epoll"; apart from the set code, so that code without
// the settings tree does not pull it in.
#include <quorv/eventpoll.h>
#include <quorv/sysctl.h>

namespace {
int zero;
}

extern "C" {

ctl_table epoll_table[] = {
	{
		.ctl_name = 0,
		.procname = "max_user_watches",
		.data = &max_user_watches,
		.maxlen = sizeof(int),
		.mode = 0644,
		.child = nullptr,
		.parent = nullptr,
		.proc_handler = proc_dointvec_minmax,
		.strategy = nullptr,
		.extra1 = &zero,
		.extra2 = nullptr,
	},
	{},
};

}  // extern "C"
