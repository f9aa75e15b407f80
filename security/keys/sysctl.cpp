// The key quotas and the collection delay under "kernel/keys"; apart from the key code, so
// that the settings tree does not pull it in.
#include <quorv/key.h>
#include <quorv/sysctl.h>

namespace {
int key_limit_zero;
int key_limit_one = 1;
int key_limit_max = 0x7fffffff;
}  // namespace

#define KEY_TUNABLE(name, var, min)                                                            \
	{ .ctl_name = 0, .procname = name, .data = &var, .maxlen = sizeof(unsigned), .mode = 0644, \
	  .child = nullptr, .parent = nullptr, .proc_handler = proc_dointvec_minmax,              \
	  .strategy = nullptr, .extra1 = &min, .extra2 = &key_limit_max }

extern "C" {

ctl_table key_sysctls[] = {
	KEY_TUNABLE("maxkeys", key_quota_maxkeys, key_limit_one),
	KEY_TUNABLE("maxbytes", key_quota_maxbytes, key_limit_one),
	KEY_TUNABLE("root_maxkeys", key_quota_root_maxkeys, key_limit_one),
	KEY_TUNABLE("root_maxbytes", key_quota_root_maxbytes, key_limit_one),
	KEY_TUNABLE("gc_delay", key_gc_delay, key_limit_zero),
	{},
};

}  // extern "C"
