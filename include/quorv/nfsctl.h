// The NFS control call, forwarded to the control files of an "nfsd" file system.
#pragma once

#include <quorv/compiler.h>

extern "C" {
long sys_nfsservctl(int cmd, void __user *arg, void __user *res);
}
