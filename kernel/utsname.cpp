// The uts namespace: the boot namespace's strings and the copy made for a new namespace.
#include <quorv/bug.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/init.h>
#include <quorv/nsproxy.h>
#include <quorv/rwsem.h>
#include <quorv/slab.h>
#include <quorv/string.h>
#include <quorv/utsname.h>

extern "C" {
DECLARE_RWSEM(uts_sem);
EXPORT_SYMBOL(uts_sem);

uts_namespace *copy_utsname(unsigned long flags, uts_namespace *old_ns)
{
	BUG_ON(!old_ns);
	get_uts_ns(old_ns);
	if (!(flags & FORK_NEW_UTS))
		return old_ns;
	uts_namespace *ns = static_cast<uts_namespace *>(kmalloc(sizeof(uts_namespace), GFP_KERNEL));
	if (!ns) {
		put_uts_ns(old_ns);
		return ERR_PTR(-ENOMEM);
	}
	kref_init(&ns->kref);
	down_read(&uts_sem);
	memcpy(&ns->name, &old_ns->name, sizeof(ns->name));
	up_read(&uts_sem);
	put_uts_ns(old_ns);
	return ns;
}

void free_uts_ns(kref *k)
{
	uts_namespace *ns = container_of(k, uts_namespace, kref);
	// The boot namespace holds a reference of its own and is never freed.
	if (ns != &init_uts_ns)
		kfree(ns);
}
}

namespace {
// The release strings come from the version record, which the build stamps.
int uts_release_init(void)
{
	strlcpy(init_uts_ns.name.release, quorv_release, sizeof(init_uts_ns.name.release));
	strlcpy(init_uts_ns.name.version, quorv_version, sizeof(init_uts_ns.name.version));
	return 0;
}
}
early_initcall(uts_release_init);
