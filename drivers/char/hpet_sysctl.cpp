// dev.hpet.max-user-freq, registered apart from the driver so that code reaching the driver
// does not pull in the tunables tree.
#include "hpet_dev.h"

#include <quorv/init.h>
#include <quorv/sysctl.h>

namespace {

ctl_table hpet_table[] = {
	{.ctl_name = 0, .procname = "max-user-freq", .data = &hpet_internal::hpet_max_freq,
	 .maxlen = sizeof(int), .mode = 0644, .child = nullptr, .parent = nullptr,
	 .proc_handler = proc_dointvec, .strategy = nullptr, .extra1 = nullptr, .extra2 = nullptr},
	{},
};
const ctl_path hpet_path[] = {{"dev", CTL_DEV}, {"hpet", 0}, {nullptr, 0}};

int hpet_sysctl_init(void)
{
	register_sysctl_paths(hpet_path, hpet_table);
	return 0;
}

}  // namespace

device_initcall(hpet_sysctl_init);
