// Program execution: the exec request, the fresh address space holding only the argument
// area, the copy of the strings into it, and the set-id decision before a handler sees the
// file.
#include <asm/page_types.h>
#include <asm/thread_info.h>
#include <quorv/beancounter.h>
#include <quorv/binfmts.h>
#include <quorv/cred.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/fcntl.h>
#include <quorv/fdtable.h>
#include <quorv/file.h>
#include <quorv/fs.h>
#include <quorv/fs_struct.h>
#include <quorv/fsnotify.h>
#include <quorv/highmem.h>
#include <quorv/mm.h>
#include <quorv/mount.h>
#include <quorv/mutex.h>
#include <quorv/namei.h>
#include <quorv/ptrace.h>
#include <quorv/resource.h>
#include <quorv/rwsem.h>
#include <quorv/sched.h>
#include <quorv/security.h>
#include <quorv/signal.h>
#include <quorv/slab.h>
#include <quorv/string.h>
#include <quorv/tsacct.h>
#include <quorv/uaccess.h>
#include <quorv/virtinfo.h>

// The exec open: read with the exec mode, checked for execute.
#define EXEC_OPEN_FLAGS (O_LARGEFILE | O_RDONLY | 0x20)

namespace {
// The caller sees the argument area grow in its own size while the strings are copied.
void exec_acct_arg_size(quorv_binprm *bprm, unsigned long pages)
{
	mm_struct *mm = current->mm;
	long diff = (long)(pages - bprm->vma_pages);
	if (!mm || !diff)
		return;
	bprm->vma_pages = pages;
	down_write(&mm->mmap_sem);
	mm->total_vm += diff;
	up_write(&mm->mmap_sem);
}

// The page of the new address space that holds pos, faulted in; null when the area would
// grow past what the stack limit allows.
page *get_arg_page(quorv_binprm *bprm, unsigned long pos, int write)
{
	page *pg = nullptr;
	int ret = get_user_pages(current, bprm->mm, pos, 1, write, 1, &pg, nullptr);
	if (ret <= 0)
		return nullptr;
	if (write) {
		vm_area_struct *vma = bprm->vma;
		unsigned long size = vma->vm_end - vma->vm_start;
		exec_acct_arg_size(bprm, size / PAGE_SIZE);
		// Up to 128 KiB always fits; beyond that a quarter of the stack limit.
		if (size > MAX_ARG_AREA_MIN &&
		    size > current->signal->rlim[RLIMIT_STACK].rlim_cur / 4) {
			put_page(pg);
			return nullptr;
		}
	}
	return pg;
}

int bprm_mm_init(quorv_binprm *bprm)
{
	mm_struct *mm = mm_alloc();
	if (!mm)
		return -ENOMEM;
	bprm->mm = mm;

	unsigned long flags = VM_STACK_FLAGS;
	if (ub_memory_charge(mm, PAGE_SIZE, flags, nullptr, UB_SOFT))
		return -ENOMEM;
	vm_area_struct *vma = (vm_area_struct *)kmem_cache_zalloc(vm_area_cachep, GFP_KERNEL);
	if (!vma) {
		ub_memory_uncharge(mm, PAGE_SIZE, flags, nullptr);
		return -ENOMEM;
	}
	bprm->vma = vma;

	down_write(&mm->mmap_sem);
	vma->vm_mm = mm;
	vma->vm_end = TASK_SIZE;
	vma->vm_start = vma->vm_end - PAGE_SIZE;
	vma->vm_flags = flags;
	vma->vm_page_prot = vm_get_page_prot(flags);
	int err = cap_file_mmap(nullptr, 0, 0, 0, vma->vm_start, 1);
	if (!err)
		err = insert_vm_struct(mm, vma);
	if (err) {
		up_write(&mm->mmap_sem);
		ub_memory_uncharge(mm, PAGE_SIZE, flags, nullptr);
		kmem_cache_free(vm_area_cachep, vma);
		bprm->vma = nullptr;
		return err;
	}
	mm->stack_vm = mm->total_vm = 1;
	up_write(&mm->mmap_sem);
	bprm->p = vma->vm_end - sizeof(void *);
	bprm->vma_pages = 1;
	return 0;
}

// Reads slot i of a user pointer array.
int exec_get_user_ptr(const char __user *const __user *argv, int i, const char __user **out)
{
	if (copy_from_user(out, argv + i, sizeof(*out)))
		return -EFAULT;
	return 0;
}

// Strings of a user array up to its null pointer.
int count(const char __user *const __user *argv, int max)
{
	int i = 0;
	if (!argv)
		return 0;
	for (;;) {
		const char __user *p;
		if (exec_get_user_ptr(argv, i, &p))
			return -EFAULT;
		if (!p)
			break;
		if (i >= max)
			return -E2BIG;
		i++;
		if (fatal_signal_pending(current))
			return -ERESTARTNOHAND;
		cond_resched();
	}
	return i;
}

void free_bprm(quorv_binprm *bprm)
{
	if (bprm->cred) {
		mutex_unlock(&current->cred_guard_mutex);
		abort_creds(bprm->cred);
	}
	kfree(bprm);
}

int prepare_bprm_creds(quorv_binprm *bprm)
{
	if (mutex_lock_interruptible(&current->cred_guard_mutex))
		return -ERESTARTNOINTR;
	bprm->cred = prepare_exec_creds();
	if (bprm->cred)
		return 0;
	mutex_unlock(&current->cred_guard_mutex);
	return -ENOMEM;
}

// Marks the unsafe reasons and claims the fs_struct for this exec: 1 when this exec set
// in_exec, 0 when it is shared with another process, or -EAGAIN.
int check_unsafe_exec(quorv_binprm *bprm)
{
	task_struct *p = current;
	bprm->unsafe = 0;
	// A tracer that held the tracing capability when it attached may follow a set-id exec.
	if (p->ptrace)
		bprm->unsafe |= (p->ptrace & TRACEF_TRACER_CAP) ? BINPRM_UNSAFE_PTRACE_CAP : BINPRM_UNSAFE_PTRACE;

	fs_struct *fs = p->fs;
	int n_fs = 1;
	write_lock(&fs->lock);
	for (task_struct *t = next_thread(p); t != p; t = next_thread(t)) {
		if (t->fs == fs)
			n_fs++;
	}
	int res = 0;
	if (fs->users > n_fs) {
		bprm->unsafe |= BINPRM_UNSAFE_SHARE;
	} else {
		res = -EAGAIN;
		if (!fs->in_exec) {
			fs->in_exec = 1;
			res = 1;
		}
	}
	write_unlock(&fs->lock);
	return res;
}
}  // namespace

extern "C" {
int kernel_read(file *file, unsigned long offset, char *addr, unsigned long count)
{
	loff_t pos = offset;
	return with_kernel_limit([&] { return (int)vfs_read(file, (char __user *)addr, count, &pos); });
}

file *open_exec(const char *name)
{
	file *f = do_filp_open(AT_FDCWD, name, EXEC_OPEN_FLAGS, 0, MAY_EXEC | MAY_OPEN);
	if (IS_ERR(f))
		return f;
	int err = -EACCES;
	if (!S_ISREG(f->f_path.dentry->d_inode->i_mode))
		goto exit;
	if (f->f_path.mnt->mnt_flags & MNT_NOEXEC)
		goto exit;
	fsnotify_open(f->f_path.dentry);
	err = deny_write_access(f);
	if (err)
		goto exit;
	return f;
exit:
	fput(f);
	return ERR_PTR(err);
}

int copy_strings(int argc, const char __user *const __user *argv, quorv_binprm *bprm)
{
	page *kmapped_page = nullptr;
	char *kaddr = nullptr;
	unsigned long kpos = 0;
	int ret = 0;

	while (argc-- > 0) {
		const char __user *str;
		if (exec_get_user_ptr(argv, argc, &str)) {
			ret = -EFAULT;
			goto out;
		}
		long len = strnlen_user(str, MAX_ARG_STRLEN);
		if (!len) {
			ret = -EFAULT;
			goto out;
		}
		if (len > MAX_ARG_STRLEN) {
			ret = -E2BIG;
			goto out;
		}
		// The area may not run below the first page however large the stack limit.
		if ((unsigned long)len > bprm->p) {
			ret = -E2BIG;
			goto out;
		}
		unsigned long pos = bprm->p;
		str += len;
		bprm->p -= len;

		while (len > 0) {
			if (fatal_signal_pending(current)) {
				ret = -ERESTARTNOHAND;
				goto out;
			}
			cond_resched();

			unsigned long offset = pos % PAGE_SIZE;
			if (offset == 0)
				offset = PAGE_SIZE;
			unsigned long bytes = offset;
			if (bytes > (unsigned long)len)
				bytes = len;
			offset -= bytes;
			pos -= bytes;
			str -= bytes;
			len -= bytes;

			if (!kmapped_page || kpos != (pos & PAGE_MASK)) {
				page *pg = get_arg_page(bprm, pos, 1);
				if (!pg) {
					ret = -E2BIG;
					goto out;
				}
				if (kmapped_page) {
					kunmap(kmapped_page);
					put_page(kmapped_page);
				}
				kmapped_page = pg;
				kaddr = (char *)kmap(kmapped_page);
				kpos = pos & PAGE_MASK;
			}
			if (copy_from_user(kaddr + offset, str, bytes)) {
				ret = -EFAULT;
				goto out;
			}
		}
	}
out:
	if (kmapped_page) {
		kunmap(kmapped_page);
		put_page(kmapped_page);
	}
	return ret;
}

int copy_strings_kernel(int argc, const char *const *argv, quorv_binprm *bprm)
{
	return with_kernel_limit(
		[&] { return copy_strings(argc, (const char __user *const __user *)argv, bprm); });
}

int remove_arg_zero(quorv_binprm *bprm)
{
	if (!bprm->argc)
		return 0;
	int ret = 0;
	do {
		unsigned long offset = bprm->p & ~PAGE_MASK;
		page *pg = get_arg_page(bprm, bprm->p, 0);
		if (!pg)
			return -EFAULT;
		char *kaddr = (char *)kmap_atomic(pg, KM_USER0);
		for (; offset < PAGE_SIZE && kaddr[offset]; offset++, bprm->p++)
			;
		kunmap_atomic(kaddr, KM_USER0);
		put_page(pg);
		if (offset == PAGE_SIZE)
			continue;
		// Past the terminator too.
		bprm->p++;
		break;
	} while (bprm->p < TASK_SIZE);
	if (bprm->p >= TASK_SIZE)
		ret = -EFAULT;
	else
		bprm->argc--;
	return ret;
}

int prepare_binprm(quorv_binprm *bprm)
{
	inode *ino = bprm->file->f_path.dentry->d_inode;
	umode_t mode = ino->i_mode;
	if (!bprm->file->f_op)
		return -EACCES;

	cred *c = bprm->cred;
	c->euid = current->cred->euid;
	c->egid = current->cred->egid;
	if (!(bprm->file->f_path.mnt->mnt_flags & MNT_NOSUID)) {
		if (mode & S_ISUID) {
			bprm->per_clear |= PER_CLEAR_ON_SETID;
			c->euid = ino->i_uid;
		}
		// Set-gid without group execute marks mandatory locking.
		if ((mode & (S_ISGID | S_IXGRP)) == (S_ISGID | S_IXGRP)) {
			bprm->per_clear |= PER_CLEAR_ON_SETID;
			c->egid = ino->i_gid;
		}
	}
	int retval = cap_bprm_set_creds(bprm);
	if (retval)
		return retval;
	bprm->cred_prepared = 1;
	memset(bprm->buf, 0, BINPRM_BUF_SIZE);
	return kernel_read(bprm->file, 0, bprm->buf, BINPRM_BUF_SIZE);
}

int do_execve(const char *filename, const char __user *const __user *argv,
	      const char __user *const __user *envp, pt_regs *regs)
{
	int hook = virtinfo_notifier_call(VITYPE_GENERAL, VIRTINFO_DOEXECVE, nullptr);
	if (hook & 2)
		return -ENOBUFS;
	if (hook & 1)
		return -ERESTARTNOINTR;

	files_struct *displaced;
	int retval = unshare_files(&displaced);
	if (retval)
		return retval;

	quorv_binprm *bprm = (quorv_binprm *)kzalloc(sizeof(*bprm), GFP_KERNEL);
	retval = -ENOMEM;
	if (!bprm)
		goto out_files;

	retval = prepare_bprm_creds(bprm);
	if (retval)
		goto out_free;

	{
		int clear_in_exec = check_unsafe_exec(bprm);
		retval = clear_in_exec;
		if (retval < 0)
			goto out_free;
		current->in_execve = 1;

		file *f = open_exec(filename);
		retval = PTR_ERR(f);
		if (IS_ERR(f))
			goto out_unmark;

		sched_exec();
		bprm->file = f;
		bprm->filename = filename;
		bprm->interp = filename;

		retval = bprm_mm_init(bprm);
		if (retval)
			goto out;

		bprm->argc = count(argv, MAX_ARG_STRINGS);
		if ((retval = bprm->argc) < 0)
			goto out;
		bprm->envc = count(envp, MAX_ARG_STRINGS);
		if ((retval = bprm->envc) < 0)
			goto out;

		retval = prepare_binprm(bprm);
		if (retval < 0)
			goto out;

		retval = copy_strings_kernel(1, &bprm->filename, bprm);
		if (retval < 0)
			goto out;
		bprm->exec = bprm->p;
		retval = copy_strings(bprm->envc, envp, bprm);
		if (retval < 0)
			goto out;
		retval = copy_strings(bprm->argc, argv, bprm);
		if (retval < 0)
			goto out;

		current->flags &= ~TASKF_KERNEL_THREAD;
		retval = search_binary_handler(bprm, regs);
		if (retval < 0)
			goto out;

		// The new program runs.
		current->fs->in_exec = 0;
		current->in_execve = 0;
		acct_update_integrals(current);
		free_bprm(bprm);
		if (displaced)
			put_files_struct(displaced);
		return retval;

	out:
		if (bprm->mm)
			mmput(bprm->mm);
		if (bprm->file) {
			allow_write_access(bprm->file);
			fput(bprm->file);
		}
	out_unmark:
		if (clear_in_exec)
			current->fs->in_exec = 0;
		current->in_execve = 0;
	}
out_free:
	free_bprm(bprm);
out_files:
	if (displaced)
		reset_files_struct(displaced);
	return retval;
}
}
