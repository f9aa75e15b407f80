// /proc/vmallocinfo: one line per area of the vmalloc window. Apart from the allocator so that
// its users do not pull in /proc.
#include <quorv/fs.h>
#include <quorv/init.h>
#include <quorv/kallsyms.h>
#include <quorv/proc_fs.h>
#include <quorv/seq_file.h>
#include <quorv/spinlock.h>
#include <quorv/vmalloc.h>

namespace {

// Prints the areas on vmlist through the seq_file iterator. seq_read calls s_start, then s_show
// and s_next in turn, and s_stop at the end. The read lock taken in s_start is held until s_stop,
// so writers of the list wait while lines are printed. An init call creates the /proc entry.
void *s_start(seq_file *, loff_t *pos)
{
	read_lock(&vmlist_lock);
	vm_struct *v = vmlist;
	// Each restart counts from the list head: position 2 gives the third area, and a position past
	// the end gives null, which ends the walk.
	for (loff_t n = *pos; n > 0 && v; n--)
		v = v->next;
	return v;
}

void *s_next(seq_file *, void *p, loff_t *pos)
{
	++*pos;
	return static_cast<vm_struct *>(p)->next;
}

void s_stop(seq_file *, void *) { read_unlock(&vmlist_lock); }

int s_show(seq_file *m, void *p)
{
	auto *v = static_cast<vm_struct *>(p);
	// The size includes the one page that remap_vmalloc_range leaves out of the usable range.
	seq_printf(m, "0x%p-0x%p %7ld", v->addr, (char *)v->addr + v->size, (long)v->size);
	if (v->caller) {
		char sym[KSYM_SYMBOL_LEN];
		sprint_symbol(sym, (unsigned long)v->caller);
		seq_printf(m, " %s", sym);
	}
	if (v->nr_pages)
		seq_printf(m, " pages=%d", (int)v->nr_pages);
	if (v->phys_addr)
		seq_printf(m, " phys=%lx", v->phys_addr);
	const struct {
		unsigned long flag;
		const char *text;
	} flags[] = {{VM_IOREMAP, " ioremap"}, {VM_ALLOC, " vmalloc"}, {VM_MAP, " vmap"},
		     {VM_USERMAP, " user"}, {VM_VPAGES, " vpages"}};
	for (const auto &f : flags)
		if (v->flags & f.flag)
			seq_puts(m, f.text);
	seq_putc(m, '\n');
	return 0;
}

const seq_operations vmalloc_op = {
	.start = s_start,
	.stop = s_stop,
	.next = s_next,
	.show = s_show,
};

int vmalloc_open(inode *, file *file) { return seq_open(file, &vmalloc_op); }

const file_operations proc_vmalloc_operations = {
	.owner = nullptr,
	.llseek = seq_lseek,
	.read = seq_read,
	.open = vmalloc_open,
	.release = seq_release,
};

int __init proc_vmalloc_init(void)
{
	proc_create_data("vmallocinfo", S_IRUSR, nullptr, &proc_vmalloc_operations, nullptr);
	return 0;
}
__initcall(proc_vmalloc_init);

}  // namespace
