// The inotify limits under "fs/inotify"; apart from the descriptor code, so that the settings
// tree does not pull it in.
#include <quorv/inotify.h>
#include <quorv/sysctl.h>

namespace {
int zero;

#define INOTIFY_LIMIT(name, var)                                                              \
	{ .ctl_name = 0, .procname = (name), .data = (var), .maxlen = sizeof(int), .mode = 0644, \
	  .child = nullptr, .parent = nullptr, .proc_handler = proc_dointvec_minmax,           \
	  .strategy = nullptr, .extra1 = &zero, .extra2 = nullptr }
}  // namespace

extern "C" {

// Start-up sets them again; here so that the settings tree needs nothing else.
int inotify_max_user_instances = 128;
int inotify_max_user_watches = 8192;
int inotify_max_queued_events = 16384;

ctl_table inotify_table[] = {
	INOTIFY_LIMIT("max_user_instances", &inotify_max_user_instances),
	INOTIFY_LIMIT("max_user_watches", &inotify_max_user_watches),
	INOTIFY_LIMIT("max_queued_events", &inotify_max_queued_events),
	{},
};

}  // extern "C"
