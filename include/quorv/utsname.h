// The uts namespace: host name, domain name and the other uname strings.
#pragma once

#include <quorv/compiler.h>
#include <quorv/kref.h>
#include <quorv/types.h>

#define __NEW_UTS_LEN 64

extern "C" {
struct new_utsname {
	char sysname[__NEW_UTS_LEN + 1];
	char nodename[__NEW_UTS_LEN + 1];
	char release[__NEW_UTS_LEN + 1];
	char version[__NEW_UTS_LEN + 1];
	char machine[__NEW_UTS_LEN + 1];
	char domainname[__NEW_UTS_LEN + 1];
};
static_assert(sizeof(new_utsname) == 390);

struct uts_namespace {
	kref kref;
	new_utsname name;
};

struct rw_semaphore;

extern uts_namespace init_uts_ns;
// Serialises copies of the uts strings against their writers.
extern rw_semaphore uts_sem;

uts_namespace *copy_utsname(unsigned long flags, uts_namespace *old_ns);
void free_uts_ns(kref *kref);

// The release string handed to containers (/proc/sys/kernel/virt_osrelease).
extern new_utsname virt_utsname;

// The uname entries of /proc/sys/kernel act on the caller's own name space.
struct ctl_table;
int proc_do_uts_string(ctl_table *table, int write, void __user *buffer, size_t *lenp, loff_t *ppos);
int sysctl_uts_string(ctl_table *table, void __user *oldval, size_t __user *oldlenp, void __user *newval,
		      size_t newlen);

long sys_newuname(new_utsname __user *name);
long sys_sethostname(const char __user *name, int len);
long sys_setdomainname(const char __user *name, int len);
}

inline void get_uts_ns(uts_namespace *ns) { kref_get(&ns->kref); }
inline void put_uts_ns(uts_namespace *ns) { kref_put(&ns->kref, free_uts_ns); }
