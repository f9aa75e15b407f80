// The mmap system call: the descriptor's file, then the mapping core under mmap_sem.
#include <quorv/errno.h>
#include <quorv/err.h>
#include <quorv/hugetlb.h>
#include <quorv/file.h>
#include <quorv/mm.h>
#include <quorv/rwsem.h>
#include <quorv/sched.h>
#include <quorv/syscalls.h>

extern "C" {
long sys_mmap_pgoff(unsigned long addr, unsigned long len, unsigned long prot, unsigned long flags,
		    unsigned long fd, unsigned long pgoff)
{
	file *f = nullptr;
	if (!(flags & MAP_ANONYMOUS)) {
		if (flags & MAP_HUGETLB)
			return -EINVAL;
		f = fget((unsigned int)fd);
		if (!f)
			return -EBADF;
	} else if (flags & MAP_HUGETLB) {
		// An unlinked file of whole huge pages on the internal mount backs the mapping; the
		// mapping itself reserves its pages.
		user_struct *user = nullptr;
		len = (len + HPAGE_SIZE - 1) & ~(HPAGE_SIZE - 1);
		f = hugetlb_file_setup("anon_hugepage", len, VM_NORESERVE, &user, HUGETLB_ANONHUGE_INODE);
		if (IS_ERR(f))
			return PTR_ERR(f);
	}
	flags &= ~(MAP_EXECUTABLE | MAP_DENYWRITE);

	mm_struct *mm = current->mm;
	down_write(&mm->mmap_sem);
	unsigned long ret = do_mmap_pgoff(f, addr, len, prot, flags, pgoff);
	up_write(&mm->mmap_sem);
	if (f)
		fput(f);
	return (long)ret;
}
}
