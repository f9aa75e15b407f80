// The /proc/sys/net trees: a root whose tables each namespace sees only for itself, and a
// read-only root whose tables every namespace sees but only the host's may write.
#include <quorv/bug.h>
#include <quorv/capability.h>
#include <quorv/init.h>
#include <quorv/net_namespace.h>
#include <quorv/nsproxy.h>
#include <quorv/sched.h>
#include <quorv/sysctl.h>

#include <stddef.h>

namespace {
ctl_table_set *net_ctl_header_lookup(ctl_table_root *, nsproxy *namespaces)
{
	return &namespaces->net_ns->sysctls;
}

int is_seen(ctl_table_set *set)
{
	return &current->nsproxy->net_ns->sysctls == set;
}

// The network administrator gets the owner's permissions for everybody.
int net_ctl_permissions(ctl_table_root *, nsproxy *, ctl_table *table)
{
	if (capable(CAP_NET_ADMIN)) {
		int mode = (table->mode >> 6) & 7;
		return (mode << 6) | (mode << 3) | mode;
	}
	return table->mode;
}

int net_ctl_ro_header_perms(ctl_table_root *, nsproxy *namespaces, ctl_table *table)
{
	if (namespaces->net_ns == &init_net)
		return table->mode;
	return table->mode & ~0222;
}

ctl_table_root net_sysctl_root = {
	.root_list = {},
	.default_set = {},
	.lookup = net_ctl_header_lookup,
	.permissions = net_ctl_permissions,
};

ctl_table_root net_sysctl_ro_root = {
	.root_list = {},
	.default_set = {},
	.lookup = nullptr,
	.permissions = net_ctl_ro_header_perms,
};

int sysctl_net_init(net *ns)
{
	setup_sysctl_set(&ns->sysctls, &net_sysctl_ro_root.default_set, is_seen);
	return 0;
}

void sysctl_net_exit(net *ns)
{
	WARN_ON(!list_empty(&ns->sysctls.list));
}

pernet_operations sysctl_pernet_ops = {
	.list = {},
	.init = sysctl_net_init,
	.exit = sysctl_net_exit,
};

}  // namespace

extern "C" {
int net_sysctl_init(void)
{
	int ret = register_pernet_subsys(&sysctl_pernet_ops);
	if (ret)
		return ret;
	register_sysctl_root(&net_sysctl_root);
	setup_sysctl_set(&net_sysctl_ro_root.default_set, nullptr, nullptr);
	register_sysctl_root(&net_sysctl_ro_root);
	return 0;
}
subsys_initcall(net_sysctl_init);

ctl_table_header *register_net_sysctl_table(net *ns, const ctl_path *path, ctl_table *table)
{
	// Registered as if by a task of that namespace, so the table lands in its set.
	nsproxy namespaces = *current->nsproxy;
	namespaces.net_ns = ns;
	return __register_sysctl_paths(&net_sysctl_root, &namespaces, path, table);
}

ctl_table_header *register_net_sysctl_rotable(const ctl_path *path, ctl_table *table)
{
	return __register_sysctl_paths(&net_sysctl_ro_root, &init_nsproxy, path, table);
}

void unregister_net_sysctl_table(ctl_table_header *header)
{
	unregister_sysctl_table(header);
}
}
