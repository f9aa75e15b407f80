// Descriptor tables: allocation of the lowest free descriptor, growth in power-of-two steps
// with the old arrays freed after a grace period, the copy at fork and the release.
#include <quorv/bitops.h>
#include <quorv/bug.h>
#include <quorv/errno.h>
#include <quorv/fdtable.h>
#include <quorv/file.h>
#include <quorv/percpu.h>
#include <quorv/printk.h>
#include <quorv/resource.h>
#include <quorv/sched.h>
#include <quorv/signal.h>
#include <quorv/smp.h>
#include <quorv/slab.h>
#include <quorv/string.h>
#include <quorv/vmalloc.h>

extern "C" {
// Hands out descriptor numbers and manages the tables that map them to files. alloc_fd reserves a
// number by setting its open bit, then fd_install fills the slot or put_unused_fd gives the number
// back. Changes are made under file_lock, while readers may rely on RCU alone, so a replaced table
// is freed only after a grace period. Growth drops file_lock for a while, so callers of
// expand_files must read the table pointer again afterwards. dup_fd builds a separate table
// sharing the same files, and put_files_struct closes them when the last user leaves.
int sysctl_nr_open = 1024 * 1024;
int sysctl_nr_open_min = NR_OPEN_DEFAULT;
int sysctl_nr_open_max = 1073741792;

}

namespace {
// Descriptor tables of forked tasks; the process code's own "files_cache" is sized before
// this record is known and stays unused.
kmem_cache *fdt_files_cachep;
fdtable_defer fdtable_defer_list[NR_CPUS];

// The soft limit on open descriptors, compared unsigned: unlimited never refuses.
unsigned long nofile_limit() { return task_rlimit(current, RLIMIT_NOFILE); }

// Charged to the caller's beancounter either way: a large table is a task's own doing too.
void *alloc_fdmem(size_t size)
{
	if (size <= 4096)
		return kmalloc(size, GFP_KERNEL | GFP_UBC);
	return ub_vmalloc(size);
}

// The size must be the one given at allocation, since it alone decides between kfree and vfree.
void free_fdmem(void *p, size_t size)
{
	if (size <= 4096)
		kfree(p);
	else
		vfree(p);
}

size_t fd_array_size(unsigned n) { return (size_t)n * sizeof(file *); }
// One block holds both bitmaps, at least 32 bytes: 1024 descriptors need 2 * 1024 / 8 = 256 bytes.
size_t fd_bits_size(unsigned n) { return 2 * (size_t)n / 8 > 32 ? 2 * (size_t)n / 8 : 32; }

void free_fdtable_arrays(fdtable *fdt)
{
	free_fdmem(fdt->fd, fd_array_size(fdt->max_fds));
	free_fdmem(fdt->open_fds, fd_bits_size(fdt->max_fds));
	kfree(fdt);
}

void free_fdtable_work(work_struct *work)
{
	fdtable_defer *f = container_of(work, fdtable_defer, wq);
	// Bottom halves are off because free_fdtable_rcu takes this lock from an RCU callback, which
	// could otherwise interrupt the holder on its own CPU. The list is detached whole and freed
	// unlocked.
	spin_lock_bh(&f->lock);
	fdtable *fdt = f->next;
	f->next = nullptr;
	spin_unlock_bh(&f->lock);
	while (fdt) {
		fdtable *next = fdt->next;
		free_fdtable_arrays(fdt);
		fdt = next;
	}
}

fdtable *alloc_fdtable(unsigned int nr)
{
	// 256 << bit length of nr / 256: the array stays 1 KiB times a power of two.
	unsigned int n = nr / 256;
	unsigned int bits = n ? 32 - __builtin_clz(n) : 0;
	unsigned long long want = 256ULL << bits;
	// Capping can leave a table too small for nr, so callers compare max_fds with what they need.
	if (want > (unsigned)sysctl_nr_open)
		want = ((unsigned)sysctl_nr_open + 31) & ~31U;
	unsigned int max = (unsigned int)want;

	auto *fdt = static_cast<fdtable *>(kmalloc(sizeof(fdtable), GFP_KERNEL | GFP_UBC));
	if (!fdt)
		return nullptr;
	fdt->max_fds = max;
	fdt->fd = static_cast<file **>(alloc_fdmem(fd_array_size(max)));
	if (!fdt->fd) {
		kfree(fdt);
		return nullptr;
	}
	auto *bits_block = static_cast<char *>(alloc_fdmem(fd_bits_size(max)));
	if (!bits_block) {
		free_fdmem(fdt->fd, fd_array_size(max));
		kfree(fdt);
		return nullptr;
	}
	fdt->open_fds = reinterpret_cast<fd_set_bits *>(bits_block);
	// The second bitmap starts right after the first in the same block, which is why only open_fds
	// is passed to free_fdmem.
	fdt->close_on_exec = reinterpret_cast<fd_set_bits *>(bits_block + max / 8);
	fdt->next = nullptr;
	return fdt;
}

// Copies the old table's slots and bits into the bigger one and clears the rest.
void copy_fdtable(fdtable *nfdt, const fdtable *ofdt)
{
	// From 256 to 512 slots with 4-byte pointers, 1024 bytes of slots are copied and 1024 cleared;
	// each bitmap copies 32 bytes and clears 32.
	size_t cpy = fd_array_size(ofdt->max_fds);
	size_t set = fd_array_size(nfdt->max_fds) - cpy;
	memcpy(nfdt->fd, ofdt->fd, cpy);
	memset(reinterpret_cast<char *>(nfdt->fd) + cpy, 0, set);
	cpy = ofdt->max_fds / 8;
	set = (nfdt->max_fds - ofdt->max_fds) / 8;
	memcpy(nfdt->open_fds, ofdt->open_fds, cpy);
	memset(reinterpret_cast<char *>(nfdt->open_fds) + cpy, 0, set);
	memcpy(nfdt->close_on_exec, ofdt->close_on_exec, cpy);
	memset(reinterpret_cast<char *>(nfdt->close_on_exec) + cpy, 0, set);
}

void free_fdtable(fdtable *fdt) { call_rcu(&fdt->rcu, free_fdtable_rcu); }

// Grows the table to hold nr; called with file_lock held, which is dropped meanwhile.
int expand_fdtable(files_struct *files, int nr)
{
	// The allocation may sleep, so the spinlock can't be held. It is taken again on every outcome,
	// and files->fdt is read afresh after that.
	spin_unlock(&files->file_lock);
	fdtable *new_fdt = alloc_fdtable(nr);
	spin_lock(&files->file_lock);
	if (!new_fdt)
		return -ENOMEM;
	// The ceiling was lowered meanwhile.
	if (new_fdt->max_fds <= (unsigned)nr) {
		free_fdtable_arrays(new_fdt);
		return -EMFILE;
	}
	fdtable *cur = files->fdt;
	if ((unsigned)nr >= cur->max_fds) {
		copy_fdtable(new_fdt, cur);
		// Published only once filled, so a lockless reader sees either the old table or a complete
		// new one.
		rcu_assign_pointer(files->fdt, new_fdt);
		// A table of the default size is the one embedded in files_struct and is not freed
		// separately.
		if (cur->max_fds > NR_OPEN_DEFAULT)
			free_fdtable(cur);
	} else {
		// Another task grew it first.
		free_fdtable_arrays(new_fdt);
	}
	return 1;
}

// Rounds up to whole words of the bitmap: with 32-bit longs and 40 as the highest open descriptor,
// word 1 is the last in use and the result is 64. An empty table still gives one word.
int count_open_files(const fdtable *fdt)
{
	int size = (int)fdt->max_fds;
	int i;
	for (i = size / BITS_PER_LONG; i > 0;)
		if (fdt->open_fds->fds_bits[--i])
			break;
	return (i + 1) * BITS_PER_LONG;
}

void set_bit_in(fd_set_bits *set, unsigned fd) { __set_bit(fd, set->fds_bits); }
void clear_bit_in(fd_set_bits *set, unsigned fd) { __clear_bit(fd, set->fds_bits); }

void init_embedded(files_struct *f)
{
	__atomic_store_n(&f->count.counter, 1, __ATOMIC_RELAXED);
	spin_lock_init(&f->file_lock);
	f->next_fd = 0;
	fdtable *fdt = &f->fdtab;
	fdt->max_fds = NR_OPEN_DEFAULT;
	fdt->close_on_exec = reinterpret_cast<fd_set_bits *>(&f->close_on_exec_init);
	fdt->open_fds = reinterpret_cast<fd_set_bits *>(&f->open_fds_init);
	fdt->fd = &f->fd_array[0];
	fdt->next = nullptr;
	f->fdt = fdt;
}

files_struct *alloc_files_struct()
{
	if (!fdt_files_cachep)
		fdt_files_cachep = kmem_cache_create("files_cache", sizeof(files_struct), 0,
						 SLAB_HWCACHE_ALIGN | SLAB_PANIC | SLAB_UBC, nullptr);
	return static_cast<files_struct *>(kmem_cache_zalloc(fdt_files_cachep, GFP_KERNEL));
}

// Closes every open descriptor of the table (its last user is gone), yielding between files:
// a large table may take long to close.
void close_files(files_struct *files)
{
	fdtable *fdt = files->fdt;
	unsigned long fd;
	for_each_set_bit(fd, fdt->open_fds->fds_bits, fdt->max_fds) {
		// The slot is emptied before the close, so the file is no longer reachable through the
		// table while it is being closed.
		file *f = __atomic_exchange_n(&fdt->fd[fd], nullptr, __ATOMIC_ACQ_REL);
		if (f) {
			filp_close(f, files);
			cond_resched();
		}
	}
}
}  // namespace

extern "C" {

// Returns 0 if nr already fits, 1 if file_lock was dropped for growth, or a negative error. The
// limit is tested first, so a lowered limit refuses even a slot that exists.
int expand_files(files_struct *files, int nr)
{
	if ((unsigned long)nr >= nofile_limit())
		return -EMFILE;
	if ((unsigned)nr < files->fdt->max_fds)
		return 0;
	if (nr >= sysctl_nr_open)
		return -EMFILE;
	return expand_fdtable(files, nr);
}

int alloc_fd(unsigned start, unsigned flags)
{
	files_struct *files = current->files;
	if (!files)
		return -EMFILE;
	unsigned fd;
	int error;

	spin_lock(&files->file_lock);
repeat:
	fdtable *fdt = files->fdt;
	fd = start;
	// No descriptor below next_fd is free, so the search can skip them.
	if (fd < (unsigned)files->next_fd)
		fd = files->next_fd;
	if (fd < fdt->max_fds)
		fd = find_next_zero_bit(fdt->open_fds->fds_bits, fdt->max_fds, fd);
	error = expand_files(files, (int)fd);
	if (error < 0)
		goto out;
	// The lock was dropped meanwhile and another thread may have taken fd, so the search starts
	// again.
	if (error)
		goto repeat;
	fdt = files->fdt;
	// A search from above next_fd proves nothing about the gap: with next_fd 3 and start 10,
	// getting 10 must leave next_fd at 3.
	if (start <= (unsigned)files->next_fd)
		files->next_fd = (int)fd + 1;
	set_bit_in(fdt->open_fds, fd);
	if (flags & O_CLOEXEC)
		set_bit_in(fdt->close_on_exec, fd);
	else
		clear_bit_in(fdt->close_on_exec, fd);
	if (fdt->fd[fd]) {
		printk(KERN_WARNING "alloc_fd: slot %d not NULL!\n", fd);
		rcu_assign_pointer(fdt->fd[fd], nullptr);
	}
	error = (int)fd;
out:
	spin_unlock(&files->file_lock);
	return error;
}

int get_unused_fd(void) { return alloc_fd(0, 0); }

// For a reserved number that never got a file; the slot itself isn't touched. Lowering next_fd
// lets the next search find it.
void put_unused_fd(unsigned int fd)
{
	files_struct *files = current->files;
	spin_lock(&files->file_lock);
	fdtable *fdt = files->fdt;
	clear_bit_in(fdt->open_fds, fd);
	if ((int)fd < files->next_fd)
		files->next_fd = (int)fd;
	spin_unlock(&files->file_lock);
}

// Takes over the caller's reference to the file. The slot must be reserved and empty; the table is
// read under the lock because it may have grown since alloc_fd.
void fd_install(unsigned int fd, file *file)
{
	files_struct *files = current->files;
	spin_lock(&files->file_lock);
	fdtable *fdt = files->fdt;
	BUG_ON(fdt->fd[fd] != nullptr);
	rcu_assign_pointer(fdt->fd[fd], file);
	spin_unlock(&files->file_lock);
}

void set_close_on_exec(unsigned int fd, int flag)
{
	files_struct *files = current->files;
	spin_lock(&files->file_lock);
	fdtable *fdt = files->fdt;
	if (fd < fdt->max_fds) {
		if (flag)
			set_bit_in(fdt->close_on_exec, fd);
		else
			clear_bit_in(fdt->close_on_exec, fd);
	}
	spin_unlock(&files->file_lock);
}

files_struct *dup_fd(files_struct *oldf, int *errorp)
{
	*errorp = -ENOMEM;
	files_struct *newf = alloc_files_struct();
	if (!newf)
		return nullptr;
	init_embedded(newf);
	fdtable *new_fdt = &newf->fdtab;

	spin_lock(&oldf->file_lock);
	fdtable *old_fdt = oldf->fdt;
	int open_files = count_open_files(old_fdt);
	// Loops because the old table can gain descriptors while the lock is dropped for the
	// allocation.
	while ((unsigned)open_files > new_fdt->max_fds) {
		spin_unlock(&oldf->file_lock);
		if (new_fdt != &newf->fdtab)
			free_fdtable_arrays(new_fdt);
		// The argument is the highest descriptor needed, not a count: 256 would give 512 slots,
		// 255 gives 256.
		new_fdt = alloc_fdtable(open_files - 1);
		if (!new_fdt) {
			*errorp = -ENOMEM;
			kmem_cache_free(fdt_files_cachep, newf);
			return nullptr;
		}
		if (new_fdt->max_fds < (unsigned)open_files) {
			free_fdtable_arrays(new_fdt);
			*errorp = -EMFILE;
			kmem_cache_free(fdt_files_cachep, newf);
			return nullptr;
		}
		spin_lock(&oldf->file_lock);
		old_fdt = oldf->fdt;
		open_files = count_open_files(old_fdt);
	}

	memcpy(new_fdt->open_fds, old_fdt->open_fds, open_files / 8);
	memcpy(new_fdt->close_on_exec, old_fdt->close_on_exec, open_files / 8);
	for (int i = 0; i < open_files; i++) {
		file *f = old_fdt->fd[i];
		if (f)
			__atomic_add_fetch(&f->f_count.counter, 1, __ATOMIC_RELAXED);
		else
			// An open still in progress in a sibling: the child sees the descriptor free.
			clear_bit_in(new_fdt->open_fds, (unsigned)i);
		new_fdt->fd[i] = f;
	}
	spin_unlock(&oldf->file_lock);

	// Fresh arrays aren't zeroed, so everything past the copied part is cleared before the table
	// is published.
	size_t rest = new_fdt->max_fds - (unsigned)open_files;
	memset(&new_fdt->fd[open_files], 0, rest * sizeof(file *));
	memset(reinterpret_cast<char *>(new_fdt->open_fds) + open_files / 8, 0, rest / 8);
	memset(reinterpret_cast<char *>(new_fdt->close_on_exec) + open_files / 8, 0, rest / 8);
	rcu_assign_pointer(newf->fdt, new_fdt);
	return newf;
}

void free_fdtable_rcu(rcu_head *rcu)
{
	fdtable *fdt = container_of(rcu, fdtable, rcu);
	// The embedded table stands for the whole record: its callback frees the files_struct around
	// it.
	if (fdt->max_fds <= NR_OPEN_DEFAULT) {
		kmem_cache_free(fdt_files_cachep, container_of(fdt, files_struct, fdtab));
		return;
	}
	// Up to 1024 slots of 4 bytes fit in 4096 bytes and came from kmalloc. Larger arrays need
	// vfree, which can't run in this callback, so they are queued for free_fdtable_work.
	if (fdt->max_fds <= 1024) {
		free_fdtable_arrays(fdt);
		return;
	}
	fdtable_defer *f = &fdtable_defer_list[smp_processor_id()];
	spin_lock(&f->lock);
	fdt->next = f->next;
	f->next = fdt;
	spin_unlock(&f->lock);
	schedule_work(&f->wq);
}

void files_defer_init(void)
{
	for (int cpu = 0; cpu < NR_CPUS; cpu++) {
		spin_lock_init(&fdtable_defer_list[cpu].lock);
		INIT_WORK(&fdtable_defer_list[cpu].wq, free_fdtable_work);
		fdtable_defer_list[cpu].next = nullptr;
	}
	sysctl_nr_open_max = 1073741792;
}

files_struct *get_files_struct(task_struct *task)
{
	// Keeps the task from swapping its table away between the read and the count. A non-null
	// result must be given back with put_files_struct.
	spin_lock(&task->alloc_lock);
	files_struct *files = task->files;
	if (files)
		__atomic_add_fetch(&files->count.counter, 1, __ATOMIC_RELAXED);
	spin_unlock(&task->alloc_lock);
	return files;
}

void put_files_struct(files_struct *files)
{
	if (__atomic_sub_fetch(&files->count.counter, 1, __ATOMIC_ACQ_REL))
		return;
	close_files(files);
	fdtable *fdt = files->fdt;
	// A grown table goes after a grace period, the record with it (the embedded table's free).
	if (fdt != &files->fdtab)
		free_fdtable(fdt);
	// init_files is not a slab object, so its record must never reach the callback that frees it.
	if (files != &init_files)
		call_rcu(&files->fdtab.rcu, free_fdtable_rcu);
}

void reset_files_struct(files_struct *files)
{
	task_struct *tsk = current;
	spin_lock(&tsk->alloc_lock);
	files_struct *old = tsk->files;
	tsk->files = files;
	spin_unlock(&tsk->alloc_lock);
	// Done after unlocking, since dropping the last reference closes files and may sleep.
	if (old)
		put_files_struct(old);
}
}
