// /proc/kallsyms: the image's symbols in table order, then every module's, "[module]" after
// each module symbol, whose type letter is a capital when the module exports it.
#include <quorv/ctype.h>
#include <quorv/errno.h>
#include <quorv/fs_file.h>
#include <quorv/init.h>
#include <quorv/kallsyms.h>
#include <quorv/proc_fs.h>
#include <quorv/seq_file.h>
#include <quorv/string.h>

namespace {

struct kallsym_iter {
	loff_t pos;
	unsigned long value;
	unsigned long nameoff;  // the next record of the image's table
	char type;
	char name[KSYM_NAME_LEN];
	char module_name[MODULE_NAME_LEN];
	int exported;
};

bool get_ksymbol_mod(kallsym_iter *iter)
{
	if (module_get_kallsym((unsigned int)(iter->pos - kallsyms_num_syms), &iter->value, &iter->type,
			       iter->name, iter->module_name, &iter->exported) < 0)
		return false;
	return true;
}

void get_ksymbol_core(kallsym_iter *iter)
{
	iter->module_name[0] = '\0';
	iter->value = kallsyms_addresses[iter->pos];
	iter->nameoff = kallsyms_read_symbol(iter->nameoff, &iter->type, iter->name);
}

// Fills the iterator for position pos: false past the last symbol.
bool update_iter(kallsym_iter *iter, loff_t pos)
{
	if (pos >= (loff_t)kallsyms_num_syms) {
		iter->pos = pos;
		return get_ksymbol_mod(iter);
	}
	// Reading on from the last record needs no seek.
	if (pos != iter->pos)
		iter->nameoff = kallsyms_symbol_offset((unsigned long)pos);
	iter->pos = pos;
	get_ksymbol_core(iter);
	iter->pos++;
	return true;
}

void *s_start(seq_file *m, loff_t *pos)
{
	auto *iter = (kallsym_iter *)m->private_;
	iter->pos = -1;
	return update_iter(iter, *pos) ? m->private_ : nullptr;
}

void *s_next(seq_file *m, void *p, loff_t *pos)
{
	(*pos)++;
	auto *iter = (kallsym_iter *)p;
	// A core read left pos one ahead; the next record follows on.
	if (!update_iter(iter, *pos))
		return nullptr;
	return p;
}

void s_stop(seq_file *, void *) {}

int s_show(seq_file *m, void *p)
{
	auto *iter = (kallsym_iter *)p;
	if (!iter->name[0])
		return 0;
	if (iter->module_name[0]) {
		char type = iter->exported ? (char)toupper(iter->type) : (char)tolower(iter->type);
		seq_printf(m, "%0*lx %c %s\t[%s]\n", 8, iter->value, type, iter->name, iter->module_name);
	} else {
		seq_printf(m, "%0*lx %c %s\n", 8, iter->value, iter->type, iter->name);
	}
	return 0;
}

const seq_operations kallsyms_op = {
	.start = s_start,
	.stop = s_stop,
	.next = s_next,
	.show = s_show,
};

int kallsyms_open(inode *, file *f)
{
	void *iter = __seq_open_private(f, &kallsyms_op, sizeof(kallsym_iter));
	return iter ? 0 : -ENOMEM;
}

const file_operations kallsyms_operations = {
	.owner = nullptr,
	.llseek = seq_lseek,
	.read = seq_read,
	.open = kallsyms_open,
	.release = seq_release_private,
};

// In the host's local tree: a container's /proc has no file of the kernel's addresses.
int __init kallsyms_init(void)
{
	proc_create("kallsyms", 0444, nullptr, &kallsyms_operations);
	return 0;
}
__initcall(kallsyms_init);

}  // namespace
