// The NFS control call, forwarded to the control files of an "nfsd" file system.
#pragma once

#include <quorv/compiler.h>

// A request: the version word, then the command's body (its size is the command's).
struct nfsctl_arg {
	int ca_version;
	union {
		char u_body[2064];
		void *u_ptr;
	} u;
};

extern "C" {
long sys_nfsservctl(int cmd, void __user *arg, void __user *res);
}
