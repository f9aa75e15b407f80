// What the tracing files share: the "tracing" directory in debugfs and the file creator.
#pragma once

#include <quorv/fs.h>

extern "C" {
struct dentry;

// The "tracing" directory at the debugfs root, made on first use; null before debugfs exists.
dentry *tracing_init_dentry(void);
// A file in the tracing tree; a failure is reported and gives null.
dentry *trace_create_file(const char *name, umode_t mode, dentry *parent, void *data,
			  const file_operations *fops);
// Creates "tracing_on" (an initcall after debugfs).
int rb_init_debugfs(void);
}
