#pragma once
// The two quota file formats: each one's operations, registered by its module.
#include <quorv/quota.h>

#define QFMT_VFS_V0 2

extern "C" {
extern const quota_format_ops v1_format_ops;
extern const quota_format_ops v2_format_ops;
}
