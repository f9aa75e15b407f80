// The debugfs directory "x86".
#include <asm/kdebugfs.h>
#include <quorv/debugfs.h>
#include <quorv/errno.h>
#include <quorv/init.h>

extern "C" {
// At arch initcall time the directory is created and its dentry kept globally; null means -ENOMEM.
dentry *arch_debugfs_dir;

int arch_kdebugfs_init(void)
{
	arch_debugfs_dir = debugfs_create_dir("x86", nullptr);
	return arch_debugfs_dir ? 0 : -ENOMEM;
}
arch_initcall(arch_kdebugfs_init);
}
