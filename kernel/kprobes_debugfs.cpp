// The debugfs directory "kprobes": "list" shows every probe, the members of aggregates one by
// one; "enabled" arms or disarms them all at once.
#include <quorv/debugfs.h>
#include <quorv/errno.h>
#include <quorv/fs_file.h>
#include <quorv/init.h>
#include <quorv/kallsyms.h>
#include <quorv/kprobes.h>
#include <quorv/libfs.h>
#include <quorv/printk.h>
#include <quorv/rculist.h>
#include <quorv/rcupdate.h>
#include <quorv/seq_file.h>
#include <quorv/uaccess.h>

#include "kprobes_internal.h"

namespace {
const char *probe_kind(const kprobe *p)
{
	if (p->pre_handler == pre_handler_kretprobe)
		return "r";
	if (p->pre_handler == setjmp_pre_handler)
		return "j";
	return "k";
}

void report_probe(seq_file *m, const kprobe *p, const kprobe *ap)
{
	bool gone = kprobe_gone(p) || kprobe_gone(ap);
	bool disabled = (p->flags & KPROBE_FLAG_DISABLED) || (ap->flags & KPROBE_FLAG_DISABLED);
	const char *gone_text = gone ? "[GONE]" : "";
	const char *disabled_text = !gone && disabled ? "[DISABLED]" : "";
	char namebuf[KSYM_NAME_LEN];
	unsigned long offset = 0;
	char *modname = nullptr;
	const char *sym = kallsyms_lookup((unsigned long)ap->addr, nullptr, &offset, &modname, namebuf);
	if (sym)
		seq_printf(m, "%p  %s  %s+0x%x  %s %s%s\n", ap->addr, probe_kind(p), sym,
			   (unsigned int)offset, modname ? modname : " ", gone_text, disabled_text);
	else
		seq_printf(m, "%p  %s  %p %s%s\n", ap->addr, probe_kind(p), ap->addr, gone_text,
			   disabled_text);
}

int kprobes_list_show(seq_file *m, void *)
{
	mutex_lock(&kprobe_mutex);
	for (unsigned int i = 0; i < KPROBE_TABLE_SIZE; i++) {
		for (hlist_node *n = rcu_dereference(kprobe_table_head(i)->first); n;
		     n = rcu_dereference(n->next)) {
			kprobe *p = container_of(n, kprobe, hlist);
			if (!kprobe_aggrprobe(p)) {
				report_probe(m, p, p);
				continue;
			}
			kprobe *kp;
			list_for_each_entry_rcu(kp, &p->list, list)
				report_probe(m, kp, p);
		}
	}
	mutex_unlock(&kprobe_mutex);
	return 0;
}

int kprobes_list_open(inode *, file *filp) { return single_open(filp, kprobes_list_show, nullptr); }

const file_operations kprobes_list_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = kprobes_list_open,
	.release = single_release,
};

ssize_t enabled_read(file *, char *user_buf, size_t count, loff_t *ppos)
{
	char buf[3] = {kprobes_all_disarmed ? '0' : '1', '\n', 0};
	return simple_read_from_buffer(user_buf, count, ppos, buf, 2);
}

void set_all(bool arm)
{
	mutex_lock(&kprobe_mutex);
	bool changed = kprobes_arm_all(arm);
	if (changed)
		printk(KERN_INFO "Kprobes globally %s\n", arm ? "enabled" : "disabled");
	mutex_unlock(&kprobe_mutex);
	// No handler runs any more once this returns.
	if (changed && !arm)
		synchronize_sched();
}

ssize_t enabled_write(file *, const char *user_buf, size_t count, loff_t *)
{
	char buf[32];
	size_t len = count < sizeof(buf) - 1 ? count : sizeof(buf) - 1;
	if (copy_from_user(buf, user_buf, len))
		return -EFAULT;
	if (!len)
		return (ssize_t)count;
	switch (buf[0]) {
	case 'y': case 'Y': case '1':
		set_all(true);
		break;
	case 'n': case 'N': case '0':
		set_all(false);
		break;
	}
	return (ssize_t)count;
}

const file_operations kprobes_enabled_fops = {
	.read = enabled_read,
	.write = enabled_write,
};

int __init debugfs_kprobe_init(void)
{
	dentry *dir = debugfs_create_dir("kprobes", nullptr);
	if (!dir)
		return -ENOMEM;
	if (!debugfs_create_file("list", 0444, dir, nullptr, &kprobes_list_fops) ||
	    !debugfs_create_file("enabled", 0600, dir, nullptr, &kprobes_enabled_fops)) {
		debugfs_remove_recursive(dir);
		return -ENOMEM;
	}
	return 0;
}
}  // namespace
late_initcall(debugfs_kprobe_init);
