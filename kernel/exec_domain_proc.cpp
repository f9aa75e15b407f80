// /proc/execdomains: the registered execution domains and who owns them.
#include <quorv/fs_file.h>
#include <quorv/init.h>
#include <quorv/personality.h>
#include <quorv/proc_fs.h>
#include <quorv/seq_file.h>

namespace {

// Publishes the domain list as /proc/execdomains through a single-shot seq_file; the show function
// sits beside the registry, whose list and lock are private to that file.
int execdomains_proc_open(inode *, file *file) { return single_open(file, execdomains_proc_show, nullptr); }

const file_operations execdomains_proc_fops = {
	.owner = nullptr,
	.llseek = seq_lseek,
	.read = seq_read,
	.open = execdomains_proc_open,
	.release = single_release,
};

int __init proc_execdomains_init(void)
{
	proc_create("execdomains", 0, nullptr, &execdomains_proc_fops);
	return 0;
}
__initcall(proc_execdomains_init);

}  // namespace
