// Directory cookies: a 32-bit number for a path that in-kernel profilers log cheaply and user
// space turns back into a name; the table exists while at least one user is registered.
#pragma once

#include <quorv/compiler.h>
#include <quorv/types.h>

extern "C" {
struct path;
struct dcookie_user;

dcookie_user *dcookie_register(void);
void dcookie_unregister(dcookie_user *user);
// 0 with the cookie of the path (its dentry's address); -EINVAL without a registered user.
int get_dcookie(path *p, unsigned long *cookie);

long sys_lookup_dcookie(u64 cookie64, char __user *buf, size_t len);
}
