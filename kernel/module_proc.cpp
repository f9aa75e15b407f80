// /proc/modules: one line per loaded module with its size, users, state and taints; empty
// inside a container.
#include <quorv/fs_file.h>
#include <quorv/init.h>
#include <quorv/module.h>
#include <quorv/mutex.h>
#include <quorv/proc_fs.h>
#include <quorv/sched.h>
#include <quorv/seq_file.h>
#include <quorv/ve.h>

namespace {

void *m_start(seq_file *, loff_t *pos)
{
	mutex_lock(&module_mutex);
	if (!ve_is_super(get_exec_env()))
		return nullptr;
	return seq_list_start(&modules, *pos);
}

void *m_next(seq_file *, void *p, loff_t *pos) { return seq_list_next(p, &modules, pos); }

void m_stop(seq_file *, void *) { mutex_unlock(&module_mutex); }

void print_unload_info(seq_file *m, module *mod)
{
	seq_printf(m, " %u ", module_refcount(mod));
	bool printed = false;
	for (module_use *use : list_entries(&mod->modules_which_use_me, &module_use::list)) {
		seq_printf(m, "%s,", use->module_which_uses->name);
		printed = true;
	}
	if (!printed)
		seq_puts(m, mod->init && !mod->exit ? "[permanent]," : "-");
}

int m_show(seq_file *m, void *p)
{
	module *mod = list_entry((list_head *)p, module, list);
	seq_printf(m, "%s %u", mod->name, mod->init_size + mod->core_size);
	print_unload_info(m, mod);
	seq_printf(m, " %s", mod->state == MODULE_STATE_GOING    ? "Unloading"
			     : mod->state == MODULE_STATE_COMING ? "Loading"
								  : "Live");
	seq_printf(m, " 0x%p", mod->module_core);
	if (mod->taints) {
		char buf[8];
		seq_printf(m, " %s", module_flags(mod, buf));
	}
	seq_putc(m, '\n');
	return 0;
}

const seq_operations modules_op = {
	.start = m_start,
	.stop = m_stop,
	.next = m_next,
	.show = m_show,
};

int modules_open(inode *, file *file) { return seq_open(file, &modules_op); }

const file_operations proc_modules_operations = {
	.owner = nullptr,
	.llseek = seq_lseek,
	.read = seq_read,
	.open = modules_open,
	.release = seq_release,
};

int __init proc_modules_init(void)
{
	proc_create("modules", 0, &glob_proc_root, &proc_modules_operations);
	return 0;
}
__initcall(proc_modules_init);

}  // namespace
