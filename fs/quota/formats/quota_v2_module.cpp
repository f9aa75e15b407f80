// The module "quota_v2": format 2 for the quota files it is asked for.
#include <quorv/init.h>
#include <quorv/module.h>

#include "quota_formats.h"

namespace {

quota_format_type v2_quota_format = {
	.qf_fmt_id = QFMT_VFS_V0,
	.qf_ops = &v2_format_ops,
	.qf_owner = THIS_MODULE,
	.qf_next = nullptr,
};

int init_v2_quota_format(void) { return register_quota_format(&v2_quota_format); }

void exit_v2_quota_format(void) { unregister_quota_format(&v2_quota_format); }

}  // namespace

module_init(init_v2_quota_format);
module_exit(exit_v2_quota_format);
MODULE_LICENSE("GPL");
