// /proc/user_beancounters and /proc/bc: the tables of beancounters, and a directory per
// beancounter (sub-beancounters in their parent's) holding the registered files. Lookups
// only find beancounters that exist; they never create one.
#include <quorv/beancounter.h>
#include <quorv/beancounter_proc.h>
#include <quorv/capability.h>
#include <quorv/cpumask.h>
#include <quorv/dcache.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/fs.h>
#include <quorv/init.h>
#include <quorv/libfs.h>
#include <quorv/panic.h>
#include <quorv/percpu.h>
#include <quorv/proc_fs.h>
#include <quorv/rcupdate.h>
#include <quorv/sched.h>
#include <quorv/seq_file.h>
#include <quorv/spinlock.h>
#include <quorv/stat.h>
#include <quorv/string.h>

namespace {
DEFINE_SPINLOCK(bc_entries_lock);
bc_proc_entry *bc_entries;
bc_proc_entry *bc_root_entries;
unsigned long cookies;
int num_entries;
proc_dir_entry *bc_proc_root;

#define UB_DUMMY_SLOTS 4
#define BC_DIR_INO 0xbc000000UL
#define BC_FILE_INO_BIAS 0x42000000UL

bool bc_may_see(void) { return capable(CAP_DAC_OVERRIDE) && capable(CAP_DAC_READ_SEARCH); }

bool ub_name_is_dummy(int res) { return !strcmp(ub_rnames[res], "dummy"); }

void ub_show_row(seq_file *m, const char *id, int res, const ubparm *p)
{
	seq_printf(m, "%10s  %-12s %10lu %10lu %10lu %10lu %10lu\n", id, ub_rnames[res], p->held, p->maxheld,
		   p->barrier, p->limit, p->failcnt);
}

// The rows of one beancounter: every resource below swappages (dummies too, for the flat
// table) or only the named ones and swappages; the id on the first row when with_id.
void ub_show_rows(seq_file *m, user_beancounter *ub, bool flat, bool with_id)
{
	char id[64] = "";
	if (with_id) {
		int n = print_ub_uid(ub, id, sizeof(id) - 1);
		id[n] = ':';
		id[n + 1] = '\0';
	}
	for (int r = 0; r < UB_SWAPPAGES; r++) {
		if (!flat && ub_name_is_dummy(r))
			continue;
		ub_show_row(m, id, r, &ub->ub_parms[r]);
		id[0] = '\0';
	}
	if (!flat)
		ub_show_row(m, id, UB_SWAPPAGES, &ub->ub_parms[UB_SWAPPAGES]);
}

void ub_show_header(seq_file *m)
{
	seq_printf(m, "Version: 2.5\n");
	seq_printf(m, "%10s  %-12s %10s %10s %10s %10s %10s\n", "uid", "resource", "held", "maxheld", "barrier",
		   "limit", "failcnt");
}

// The table's walk: top-level beancounters, all of them for the host's, else only the
// caller's own. The position counts shown beancounters.
struct ub_table {
	bool flat;
	loff_t pos;
};

bool ub_shown(const user_beancounter *ub)
{
	if (ub->parent)
		return false;
	user_beancounter *own = current->exec_ub;
	if (!own)
		return false;
	own = top_beancounter(own);
	return own == &ub0 || own == ub;
}

user_beancounter *ub_table_from(list_head *from, loff_t skip)
{
	for (list_head *l = from; l != &ub_list_head; l = __atomic_load_n(&l->next, __ATOMIC_ACQUIRE)) {
		user_beancounter *ub = list_entry(l, user_beancounter, ub_list);
		if (!ub_shown(ub))
			continue;
		if (!skip--)
			return ub;
	}
	return nullptr;
}

void *ub_table_start(seq_file *m, loff_t *pos)
{
	rcu_read_lock();
	static_cast<ub_table *>(m->private_)->pos = *pos;
	return ub_table_from(__atomic_load_n(&ub_list_head.next, __ATOMIC_ACQUIRE), *pos);
}

void *ub_table_next(seq_file *m, void *v, loff_t *pos)
{
	++*pos;
	static_cast<ub_table *>(m->private_)->pos = *pos;
	auto *ub = static_cast<user_beancounter *>(v);
	return ub_table_from(__atomic_load_n(&ub->ub_list.next, __ATOMIC_ACQUIRE), 0);
}

void ub_table_stop(seq_file *, void *) { rcu_read_unlock(); }

int ub_table_show(seq_file *m, void *v)
{
	auto *t = static_cast<ub_table *>(m->private_);
	if (t->pos == 0)
		ub_show_header(m);
	ub_show_rows(m, static_cast<user_beancounter *>(v), t->flat, true);
	return 0;
}

const seq_operations ub_table_ops = {
	.start = ub_table_start,
	.stop = ub_table_stop,
	.next = ub_table_next,
	.show = ub_table_show,
};

int ub_table_open(file *file, bool flat)
{
	if (!bc_may_see())
		return -EACCES;
	auto *t = static_cast<ub_table *>(__seq_open_private(file, &ub_table_ops, sizeof(ub_table)));
	if (!t)
		return -ENOMEM;
	t->flat = flat;
	return 0;
}

int ub_flat_open(inode *, file *file) { return ub_table_open(file, true); }
int ub_root_resources_open(inode *, file *file) { return ub_table_open(file, false); }

const file_operations ub_flat_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = ub_flat_open,
	.release = seq_release_private,
};

const file_operations ub_root_resources_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = ub_root_resources_open,
	.release = seq_release_private,
};

int bc_resources_show(seq_file *m, void *)
{
	ub_show_rows(m, static_cast<user_beancounter *>(m->private_), false, false);
	return 0;
}

int bc_vmaux_show(seq_file *m, void *)
{
	auto *ub = static_cast<user_beancounter *>(m->private_);
	unsigned long swapin = 0, unmap = 0;
	int cpu;
	for_each_online_cpu(cpu) {
		swapin += per_cpu_ptr(ub->ub_percpu, cpu)->swapin;
		unmap += per_cpu_ptr(ub->ub_percpu, cpu)->unmap;
	}
	seq_printf(m, "\t%-20s %10lu\n", "unused_privvmpages", ub->ppriv.ubp_unused_privvmpages);
	seq_printf(m, "\t%-20s %10lu\n", "tmpfs_respages", ub->ppriv.ubp_tmpfs_respages);
	seq_printf(m, "\t%-20s %10lu\n", "rss", ub->ppriv.ubp_pbcs);
	seq_printf(m, "\t%-20s %10lu\n", "swapin", swapin);
	seq_printf(m, "\t%-20s %10lu\n", "unmap", unmap);
	return 0;
}

bc_proc_entry bc_resources_entry = {.name = "resources", .u = {.show = bc_resources_show}, .cookie = 0, .next = nullptr};
bc_proc_entry bc_vmaux_entry = {.name = "vmaux", .u = {.show = bc_vmaux_show}, .cookie = 0, .next = nullptr};
bc_proc_entry bc_root_resources_entry = {
	.name = "resources", .u = {.fops = &ub_root_resources_fops}, .cookie = 0, .next = nullptr};

// A directory's beancounter: none for /proc/bc itself.
user_beancounter *bc_dir_ub(dentry *dir)
{
	if (dir->d_inode->i_ino == bc_proc_root->low_ino)
		return nullptr;
	return static_cast<user_beancounter *>(dir->d_fsdata);
}

int bc_entry_open(inode *inode, file *file)
{
	auto *ub = static_cast<user_beancounter *>(file->f_path.dentry->d_parent->d_fsdata);
	BUG_ON(!ub || ub->ub_magic != UB_MAGIC);
	auto *e = static_cast<bc_proc_entry *>(inode->i_private);
	return single_open(file, e->u.show, ub);
}

const file_operations bc_entry_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = bc_entry_open,
	.release = single_release,
};

int bc_dentry_delete(dentry *) { return 1; }

void bc_dentry_release(dentry *d)
{
	if (d->d_fsdata)
		put_beancounter(static_cast<user_beancounter *>(d->d_fsdata));
}

const dentry_operations bc_dentry_ops = {
	.d_delete = bc_dentry_delete,
	.d_release = bc_dentry_release,
};

inode *bc_make_inode(super_block *sb, unsigned long ino, umode_t mode)
{
	inode *inode = new_inode(sb);
	if (!inode)
		return nullptr;
	inode->i_ino = ino;
	inode->i_mode = mode;
	inode->i_mtime = inode->i_atime = inode->i_ctime = current_fs_time(sb);
	return inode;
}

unsigned long bc_dir_ino(const user_beancounter *ub)
{
	unsigned long ino = BC_DIR_INO | (ub->ub_uid + 1);
	if (ub->parent)
		ino |= (unsigned long)(ub->parent->ub_uid + 1) << 4;
	return ino;
}

extern const inode_operations bc_dir_iops;
extern const file_operations bc_dir_fops;

dentry *bc_lookup_file(inode *dir, dentry *d, bc_proc_entry *list, bool root)
{
	for (bc_proc_entry *e = list; e; e = e->next) {
		if (strlen(e->name) != d->d_name.len || memcmp(e->name, d->d_name.name, d->d_name.len))
			continue;
		inode *inode = bc_make_inode(dir->i_sb, e->cookie - BC_FILE_INO_BIAS, S_IFREG | 0400);
		if (!inode)
			return ERR_PTR(-ENOENT);
		inode->i_nlink = 1;
		inode->i_private = e;
		inode->i_fop = root ? e->u.fops : &bc_entry_fops;
		d->d_op = &bc_dentry_ops;
		d_add(d, inode);
		return nullptr;
	}
	return ERR_PTR(-ENOENT);
}

dentry *bc_lookup(inode *dir, dentry *d, nameidata *)
{
	if (!bc_may_see())
		return ERR_PTR(-EPERM);
	user_beancounter *parent = bc_dir_ub(d->d_parent);
	dentry *res = bc_lookup_file(dir, d, parent ? bc_entries : bc_root_entries, !parent);
	if (!IS_ERR(res))
		return res;

	uid_t id, sub = 0;
	if (bc_parse_name((const char *)d->d_name.name, d->d_name.len, parent != nullptr, &id, &sub))
		return ERR_PTR(-ENOENT);
	user_beancounter *ub;
	if (parent) {
		if (id != parent->ub_uid)
			return ERR_PTR(-ENOENT);
		ub = get_subbeancounter_byid(parent, (int)sub, 0);
	} else {
		ub = get_beancounter_byuid(id, 0);
	}
	if (!ub)
		return ERR_PTR(-ENOENT);
	inode *inode = bc_make_inode(dir->i_sb, bc_dir_ino(ub), S_IFDIR | 0500);
	if (!inode) {
		put_beancounter(ub);
		return ERR_PTR(-ENOENT);
	}
	inode->i_nlink = num_entries + 2;
	inode->i_op = &bc_dir_iops;
	inode->i_fop = &bc_dir_fops;
	d->d_fsdata = ub;
	d->d_op = &bc_dentry_ops;
	d_add(d, inode);
	return nullptr;
}

int bc_getattr(vfsmount *, dentry *d, kstat *stat)
{
	generic_fillattr(d->d_inode, stat);
	user_beancounter *ub = bc_dir_ub(d);
	stat->nlink = (ub ? ub->ub_childs : ub_count) + 2;
	return 0;
}

// The beancounters whose parent is dir's, from position pos on: each one emitted is held
// while the walk goes on from it.
int bc_readdir_ubs(file *filp, void *dirent, filldir_t filldir, user_beancounter *parent, loff_t base)
{
	user_beancounter *prev = nullptr;
	loff_t skip = filp->f_pos - base;
	rcu_read_lock();
	list_head *l = __atomic_load_n(&ub_list_head.next, __ATOMIC_ACQUIRE);
	for (; l != &ub_list_head; l = __atomic_load_n(&l->next, __ATOMIC_ACQUIRE)) {
		user_beancounter *ub = list_entry(l, user_beancounter, ub_list);
		if (ub->parent != parent)
			continue;
		if (skip > 0) {
			skip--;
			continue;
		}
		if (!get_beancounter_rcu(ub))
			continue;
		rcu_read_unlock();
		if (prev)
			put_beancounter(prev);
		prev = ub;
		char name[64];
		int len = print_ub_uid(ub, name, sizeof(name));
		if (filldir(dirent, name, len, filp->f_pos, bc_dir_ino(ub), DT_DIR) < 0)
			goto out;
		filp->f_pos++;
		rcu_read_lock();
	}
	rcu_read_unlock();
out:
	if (prev)
		put_beancounter(prev);
	return 0;
}

int bc_readdir(file *filp, void *dirent, filldir_t filldir)
{
	if (!bc_may_see())
		return -EPERM;
	dentry *d = filp->f_path.dentry;
	user_beancounter *ub = bc_dir_ub(d);
	if (filp->f_pos == 0) {
		if (filldir(dirent, ".", 1, filp->f_pos, d->d_inode->i_ino, DT_DIR) < 0)
			return 0;
		filp->f_pos++;
	}
	if (filp->f_pos == 1) {
		if (filldir(dirent, "..", 2, filp->f_pos, d->d_parent->d_inode->i_ino, DT_DIR) < 0)
			return 0;
		filp->f_pos++;
	}
	loff_t i = 2;
	for (bc_proc_entry *e = ub ? bc_entries : bc_root_entries; e; e = e->next, i++) {
		if (filp->f_pos > i)
			continue;
		if (filldir(dirent, e->name, (int)strlen(e->name), filp->f_pos, e->cookie - BC_FILE_INO_BIAS,
			    DT_REG) < 0)
			return 0;
		filp->f_pos++;
	}
	return bc_readdir_ubs(filp, dirent, filldir, ub, i);
}

const inode_operations bc_dir_iops = {
	.lookup = bc_lookup,
	.getattr = bc_getattr,
};

const file_operations bc_dir_fops = {
	.read = generic_read_dir,
	.readdir = bc_readdir,
};

void bc_register(bc_proc_entry *e, bc_proc_entry **list)
{
	spin_lock(&bc_entries_lock);
	e->cookie = ++cookies;
	e->next = *list;
	*list = e;
	spin_unlock(&bc_entries_lock);
}

int ub_init_proc_late(void)
{
	bc_register_proc_entry(&bc_vmaux_entry);
	return 0;
}
}  // namespace

fs_initcall(ub_init_proc);
__initcall(ub_init_proc_late);

extern "C" {
void bc_register_proc_entry(bc_proc_entry *e)
{
	bc_register(e, &bc_entries);
	num_entries++;
}

void bc_register_proc_root_entry(bc_proc_entry *e)
{
	bc_register(e, &bc_root_entries);
	bc_proc_root->nlink++;
}

int ub_init_proc(void)
{
	bc_proc_root = proc_mkdir_mode("bc", S_IFDIR | 0500, nullptr);
	if (!bc_proc_root)
		panic("Can't create /proc/bc entry");
	bc_proc_root->proc_iops = &bc_dir_iops;
	bc_proc_root->proc_fops = &bc_dir_fops;
	bc_register_proc_entry(&bc_resources_entry);
	bc_register_proc_root_entry(&bc_root_resources_entry);
	proc_create("user_beancounters", S_IFREG | 0400, &glob_proc_root, &ub_flat_fops);
	return 0;
}
}
