// The module "quota_v1": format 1 for the quota files it is asked for.
#include <quorv/init.h>
#include <quorv/module.h>

#include "quota_formats.h"

namespace {

quota_format_type v1_quota_format = {
	.qf_fmt_id = QFMT_VFS_OLD,
	.qf_ops = &v1_format_ops,
	.qf_owner = THIS_MODULE,
	.qf_next = nullptr,
};

int init_v1_quota_format(void) { return register_quota_format(&v1_quota_format); }

void exit_v1_quota_format(void) { unregister_quota_format(&v1_quota_format); }

}  // namespace

module_init(init_v1_quota_format);
module_exit(exit_v1_quota_format);
MODULE_LICENSE("GPL");
