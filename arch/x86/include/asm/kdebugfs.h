// The debugfs directory "x86", where the architecture's debug files go.
#pragma once

extern "C" {
struct dentry;

extern dentry *arch_debugfs_dir;
// Makes the directory (an arch initcall): 0 or -ENOMEM.
int arch_kdebugfs_init(void);
}
