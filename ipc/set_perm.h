// What IPC_SET reads from user space: the owner and mode of a set, queue or segment, from the
// 64-bit record or from the old one, whose other fields it ignores.
#pragma once

#include <quorv/errno.h>
#include <quorv/ipc.h>
#include <quorv/uaccess.h>

template <class Ds64, class Ds>
long copy_set_perm_from_user(ipc64_perm *out, void __user *buf, int version, ipc64_perm Ds64::*perm64,
			     ipc_perm Ds::*perm)
{
	if (version == IPC_64) {
		Ds64 in;
		if (copy_from_user(&in, buf, sizeof(in)))
			return -EFAULT;
		*out = in.*perm64;
		return 0;
	}
	Ds in;
	if (copy_from_user(&in, buf, sizeof(in)))
		return -EFAULT;
	*out = {};
	out->uid = (in.*perm).uid;
	out->gid = (in.*perm).gid;
	out->mode = (in.*perm).mode;
	return 0;
}
