// The uname strings under /proc/sys/kernel: each entry names a field of the initial name
// space, and the handlers read or write that field of the caller's own name space.
#include <quorv/export.h>
#include <quorv/init.h>
#include <quorv/nsproxy.h>
#include <quorv/rwsem.h>
#include <quorv/sched.h>
#include <quorv/string.h>
#include <quorv/sysctl.h>
#include <quorv/utsname.h>

extern "C" {
new_utsname virt_utsname;
EXPORT_SYMBOL(virt_utsname);
}

namespace {

// The same field in the caller's name space; the release handed to containers is one record
// for all.
char *uts_field(ctl_table *table)
{
	if (table->data == virt_utsname.release)
		return virt_utsname.release;
	size_t offset = (size_t)((char *)table->data - (char *)&init_uts_ns);
	return (char *)current->nsproxy->uts_ns + offset;
}

ctl_table uts_entry(int ctl_name, const char *name, char *field, umode_t mode)
{
	return {ctl_name, name, field, sizeof(init_uts_ns.name.sysname), mode, nullptr, nullptr,
		proc_do_uts_string, sysctl_uts_string, nullptr, nullptr};
}

ctl_table uts_kern_table[6];
ctl_table uts_root_table[2];
ctl_table virt_table[2];
const ctl_path kern_path[] = {{"kernel", CTL_KERN}, {nullptr, 0}};

int __init utsname_sysctl_init(void)
{
	new_utsname &n = init_uts_ns.name;
	uts_kern_table[0] = uts_entry(KERN_OSTYPE, "ostype", n.sysname, 0444);
	uts_kern_table[1] = uts_entry(KERN_OSRELEASE, "osrelease", n.release, 0444);
	uts_kern_table[2] = uts_entry(KERN_VERSION, "version", n.version, 0444);
	uts_kern_table[3] = uts_entry(KERN_NODENAME, "hostname", n.nodename, 0644);
	uts_kern_table[4] = uts_entry(KERN_DOMAINNAME, "domainname", n.domainname, 0644);
	uts_root_table[0] = {CTL_KERN, "kernel", nullptr, 0, 0555, uts_kern_table};
	register_sysctl_glob_table(uts_root_table);

	// The release the container manager hands to containers; the host's own at first.
	strlcpy(virt_utsname.release, n.release, sizeof(virt_utsname.release));
	virt_table[0] = {0, "virt_osrelease", virt_utsname.release, sizeof(virt_utsname.release),
			 0644, nullptr, nullptr, proc_do_uts_string, sysctl_uts_string, nullptr, nullptr};
	register_sysctl_paths(kern_path, virt_table);
	return 0;
}
// After the release strings are set and the registry exists.
device_initcall(utsname_sysctl_init);

}  // namespace

extern "C" {

int proc_do_uts_string(ctl_table *table, int write, void __user *buffer, size_t *lenp, loff_t *ppos)
{
	ctl_table uts_table = *table;
	uts_table.data = uts_field(table);
	if (write)
		down_write(&uts_sem);
	else
		down_read(&uts_sem);
	int r = proc_dostring(&uts_table, write, buffer, lenp, ppos);
	if (write)
		up_write(&uts_sem);
	else
		up_read(&uts_sem);
	return r;
}

int sysctl_uts_string(ctl_table *table, void __user *oldval, size_t __user *oldlenp, void __user *newval,
		      size_t newlen)
{
	ctl_table uts_table = *table;
	uts_table.data = uts_field(table);
	// The binary call copies under the caller's lock: take the writers' side for either way.
	down_write(&uts_sem);
	int r = sysctl_string(&uts_table, oldval, oldlenp, newval, newlen);
	up_write(&uts_sem);
	return r;
}
}
