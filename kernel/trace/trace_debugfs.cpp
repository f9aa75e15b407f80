// The "tracing" directory in debugfs and the creation of the files in it.
#include "trace.h"

#include <quorv/debugfs.h>
#include <quorv/printk.h>

namespace {
dentry *d_tracer;
bool dir_failed;
}  // namespace

extern "C" {

dentry *tracing_init_dentry(void)
{
	if (d_tracer || !debugfs_initialized())
		return d_tracer;
	d_tracer = debugfs_create_dir("tracing", nullptr);
	if (!d_tracer && !dir_failed) {
		dir_failed = true;
		printk(KERN_WARNING "Could not create debugfs directory 'tracing'\n");
	}
	return d_tracer;
}

dentry *trace_create_file(const char *name, umode_t mode, dentry *parent, void *data,
			  const file_operations *fops)
{
	dentry *ret = debugfs_create_file(name, mode, parent, data, fops);
	if (!ret)
		printk(KERN_WARNING "Could not create debugfs '%s' entry\n", name);
	return ret;
}

}  // extern "C"
