// Stand-ins until the /proc entry registry exists: directories are records nobody reads.
#include <quorv/proc_fs.h>

struct proc_dir_entry {
	const char *name;
	proc_dir_entry *parent;
};

namespace {
proc_dir_entry dirs[8];
unsigned used;
}

extern "C" {
proc_dir_entry glob_proc_root;

proc_dir_entry *proc_mkdir(const char *name, proc_dir_entry *parent)
{
	if (used == sizeof(dirs) / sizeof(dirs[0]))
		return nullptr;
	dirs[used] = {name, parent};
	return &dirs[used++];
}
}
