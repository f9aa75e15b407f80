// /proc/irq: the default affinity, and for each line its affinity, its unhandled-interrupt
// counts and a directory per named handler.
#include "internals.h"

#include <quorv/uaccess.h>
#include <quorv/cpumask.h>
#include <quorv/dcache.h>
#include <quorv/errno.h>
#include <quorv/fs_file.h>
#include <quorv/interrupt.h>
#include <quorv/irq.h>
#include <quorv/irqdesc.h>
#include <quorv/jiffies.h>
#include <quorv/proc_fs.h>
#include <quorv/profile.h>
#include <quorv/seq_file.h>
#include <quorv/slab.h>
#include <quorv/smp.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>

extern "C" {
// Builds the /proc/irq tree and serves its files. init_irq_proc makes the root and a directory for
// lines that already have a real chip; other lines get theirs when __setup_irq calls
// register_irq_proc, and handler directories go inside them. The line number itself is stored as
// the entry's data pointer, and the show and write functions turn it back into a descriptor. A
// nonzero no_irq_affinity refuses writes to a line's affinity.
int no_irq_affinity;
}

namespace {

constexpr int max_namelen = 128;

proc_dir_entry *root_irq_dir;

void *pde_data(inode *node) { return proc_inode_data(node); }

void seq_mask(seq_file *m, const cpumask *mask)
{
	char buf[16];
	cpumask_scnprintf(buf, sizeof(buf), mask);
	seq_printf(m, "%s\n", buf);
}

int irq_affinity_proc_show(seq_file *m, void *)
{
	struct irq_desc *desc = irq_to_desc((unsigned int)(long)m->private_);
	// A change still waiting for the next interrupt is shown as if made, so a reader sees the mask
	// last asked for.
	const cpumask *mask = (desc->status & IRQ_MOVE_PENDING) ? &desc->pending_mask : &desc->affinity;
	seq_mask(m, mask);
	return 0;
}

// A line kept off balancing keeps the CPUs it has.
bool balancing_disabled(unsigned int irq) { return irq_to_desc(irq)->status & IRQ_NO_BALANCING; }

ssize_t irq_affinity_proc_write(file *f, const char __user *buffer, size_t count, loff_t *)
{
	unsigned int irq = (unsigned int)(long)pde_data(f->f_path.dentry->d_inode);
	if (!irq_to_desc(irq)->chip->set_affinity || no_irq_affinity || balancing_disabled(irq) ||
	    !irq_can_set_affinity(irq))
		return -EIO;

	cpumask new_value;
	int err = cpumask_parse_user(buffer, (int)count, &new_value);
	if (err)
		return err;

	// A mask without an online CPU asks for the default one.
	if (!cpumask_intersects(&new_value, cpu_online_mask))
		return irq_select_affinity_usr(irq) ? -EINVAL : (ssize_t)count;
	irq_set_affinity(irq, &new_value);
	return (ssize_t)count;
}

int irq_affinity_proc_open(inode *node, file *f)
{
	return single_open(f, irq_affinity_proc_show, pde_data(node));
}

const file_operations irq_affinity_proc_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.write = irq_affinity_proc_write,
	.open = irq_affinity_proc_open,
	.release = single_release,
};

int default_affinity_show(seq_file *m, void *)
{
	seq_mask(m, &irq_default_affinity);
	return 0;
}

ssize_t default_affinity_write(file *, const char __user *buffer, size_t count, loff_t *)
{
	cpumask new_value;
	int err = cpumask_parse_user(buffer, (int)count, &new_value);
	if (err)
		return err;
	// Unlike a line's own file, this one has no further default to fall back on. With CPUs 0 and 1
	// online, writing 4, which is CPU 2, gives -EINVAL.
	if (!cpumask_intersects(&new_value, cpu_online_mask))
		return -EINVAL;
	// Lines already set up keep their CPUs until setup_affinity next runs for them.
	cpumask_copy(&irq_default_affinity, &new_value);
	return (ssize_t)count;
}

int default_affinity_open(inode *, file *f) { return single_open(f, default_affinity_show, nullptr); }

const file_operations default_affinity_proc_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.write = default_affinity_write,
	.open = default_affinity_open,
	.release = single_release,
};

int irq_spurious_proc_show(seq_file *m, void *v)
{
	struct irq_desc *desc = irq_to_desc((unsigned int)(long)m->private_);
	seq_printf(m, "count %u\nunhandled %u\nlast_unhandled %u ms\n", desc->irq_count, desc->irqs_unhandled,
		   jiffies_to_msecs(desc->last_unhandled));
	return 0;
}

int irq_spurious_proc_open(inode *node, file *f)
{
	return single_open(f, irq_spurious_proc_show, pde_data(node));
}

const file_operations irq_spurious_proc_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = irq_spurious_proc_open,
	.release = single_release,
};

// Another handler of the line already has this name (and so the directory).
bool name_unique(unsigned int irq, irqaction *new_action)
{
	// Takes desc->lock, so the caller must not hold it.
	struct irq_desc *desc = irq_to_desc(irq);
	unsigned long flags = _spin_lock_irqsave(&desc->lock);
	bool ret = true;
	for (irqaction *action = desc->action; action; action = action->next) {
		// The new action is linked before it is registered, so the walk meets it too and has to
		// pass over it.
		if (action != new_action && action->name && !strcmp(new_action->name, action->name)) {
			ret = false;
			break;
		}
	}
	_spin_unlock_irqrestore(&desc->lock, flags);
	return ret;
}

}  // namespace

extern "C" {

void register_handler_proc(unsigned int irq, irqaction *action)
{
	struct irq_desc *desc = irq_to_desc(irq);
	// A handler left out here just has no directory and works all the same. The name is tested
	// before name_unique, which passes it to strcmp.
	if (!desc->dir || action->dir || !action->name || !name_unique(irq, action))
		return;
	char name[max_namelen];
	memset(name, 0, max_namelen);
	// Going through "%s" keeps a percent sign in the name from being read as a format, and names
	// longer than 127 characters are cut.
	snprintf(name, max_namelen, "%s", action->name);
	action->dir = proc_mkdir(name, desc->dir);
}

void register_irq_proc(unsigned int irq, struct irq_desc *desc)
{
	// Runs for every handler added, but an existing directory ends it early. Before init_irq_proc
	// the root is null, and lines set up by then are picked up by the loop there.
	if (!root_irq_dir || desc->chip == &no_irq_chip || desc->dir)
		return;
	char name[max_namelen];
	memset(name, 0, max_namelen);
	snprintf(name, max_namelen, "%u", irq);
	desc->dir = proc_mkdir(name, root_irq_dir);
	if (!desc->dir)
		return;
	proc_create_data("smp_affinity", 0600, desc->dir, &irq_affinity_proc_fops, (void *)(long)irq);
	proc_create_data("spurious", 0444, desc->dir, &irq_spurious_proc_fops, (void *)(long)irq);
}

void unregister_handler_proc(unsigned int irq, irqaction *action)
{
	struct irq_desc *desc = irq_to_desc(irq);
	// dir is set only on an action that got its own directory, so removing a handler with a
	// duplicate name leaves the other one's entry alone.
	if (action->dir && desc->dir)
		remove_proc_entry(action->dir->name, desc->dir);
	action->dir = nullptr;
}

void init_irq_proc(void)
{
	root_irq_dir = proc_mkdir("irq", nullptr);
	if (!root_irq_dir)
		return;
	proc_create("default_smp_affinity", 0600, root_irq_dir, &default_affinity_proc_fops);
	create_prof_cpu_mask(root_irq_dir);
	for (int irq = 0; irq < nr_irqs; irq++) {
		struct irq_desc *desc = irq_to_desc((unsigned int)irq);
		if (desc)
			register_irq_proc((unsigned int)irq, desc);
	}
}
}
