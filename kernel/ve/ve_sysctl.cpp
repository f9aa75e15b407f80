// The container tunables under "fs" and the routing source check, registered after the tunables
// tree is set up. Apart from the container set-up so that setting up the host container never
// pulls in the tree.
#include <quorv/init.h>
#include <quorv/route.h>
#include <quorv/sock_sysctl.h>
#include <quorv/sysctl.h>
#include <quorv/ve.h>

namespace {
ctl_table zq_fs_table[] = {
	{.ctl_name = 0, .procname = "ve-area-access-check", .data = &ve_area_access_check,
	 .maxlen = sizeof(int), .mode = 0644, .child = nullptr, .parent = nullptr,
	 .proc_handler = proc_dointvec, .strategy = nullptr, .extra1 = nullptr, .extra2 = nullptr},
	{.ctl_name = 0, .procname = "ve-xattr-policy", .data = &ve_xattr_policy, .maxlen = sizeof(int),
	 .mode = 0644, .child = nullptr, .parent = nullptr, .proc_handler = proc_dointvec,
	 .strategy = nullptr, .extra1 = nullptr, .extra2 = nullptr},
	{},
};
const ctl_path ve_fs_path[] = {{"fs", CTL_FS}, {nullptr, 0}};

ctl_table zq_route_table[] = {
	{.ctl_name = 0, .procname = "src_check", .data = &ip_rt_src_check, .maxlen = sizeof(int),
	 .mode = 0644, .child = nullptr, .parent = nullptr, .proc_handler = proc_dointvec,
	 .strategy = nullptr, .extra1 = nullptr, .extra2 = nullptr},
	{},
};
// Below the route cache's own tunables, which the network start-up registers earlier.
const ctl_path ve_route_path[] = {{"net", CTL_NET}, {"ipv4", NET_IPV4}, {"route", 18}, {nullptr, 0}};

int ve_sysctl_init(void)
{
	register_sysctl_paths(ve_fs_path, zq_fs_table);
	register_sysctl_paths(ve_route_path, zq_route_table);
	return 0;
}
}  // namespace

late_initcall(ve_sysctl_init);
