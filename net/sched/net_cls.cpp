// The net_cls control-group subsystem: each group's class id for the control-group
// classifier, inherited from the parent group, shown as the group file "classid".
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/pkt_cls.h>
#include <quorv/slab.h>

namespace {

cgroup_cls_state *cgrp_cls_state(cgroup *cgrp)
{
	return (cgroup_cls_state *)cgrp->subsys[net_cls_subsys_id];
}

cgroup_subsys_state *cgrp_create(cgroup_subsys *, cgroup *cgrp)
{
	auto *cs = (cgroup_cls_state *)kzalloc(sizeof(cgroup_cls_state), GFP_KERNEL);
	if (!cs)
		return (cgroup_subsys_state *)ERR_PTR(-ENOMEM);
	if (cgrp->parent && cgrp->parent->subsys[net_cls_subsys_id])
		cs->classid = cgrp_cls_state(cgrp->parent)->classid;
	return &cs->css;
}

void cgrp_destroy(cgroup_subsys *, cgroup *cgrp) { kfree(cgrp_cls_state(cgrp)); }

cftype ss_files[] = {{.name = "classid", .private_ = 0}};

int cgrp_populate(cgroup_subsys *ss, cgroup *) { return cgroup_add_files(ss_files, ss); }

}  // namespace

extern "C" {

// The group file "classid": the light frame makes no files, so the container manager reads
// and writes it through these.
u64 netcls_classid_read(cgroup *cgrp) { return cgrp_cls_state(cgrp)->classid; }
EXPORT_SYMBOL(netcls_classid_read);

void netcls_classid_write(cgroup *cgrp, u64 value) { cgrp_cls_state(cgrp)->classid = (u32)value; }
EXPORT_SYMBOL(netcls_classid_write);

cgroup_subsys net_cls_subsys = {
	.create = cgrp_create,
	.pre_destroy = nullptr,
	.destroy = cgrp_destroy,
	.can_attach = nullptr,
	.attach = nullptr,
	.fork = nullptr,
	.exit = nullptr,
	.populate = cgrp_populate,
	.post_clone = nullptr,
	.bind = nullptr,
	.subsys_id = net_cls_subsys_id,
	.early_init = 0,
	.use_id = false,
	.name = "net_cls",
};

}  // extern "C"
