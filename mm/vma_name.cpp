// The mapped file and range an address lies in, for the one-line reports of fatal user faults
// and bad signal frames; apart from the fault core so that the reports pull in no more.
#include <quorv/dcache.h>
#include <quorv/err.h>
#include <quorv/fs.h>
#include <quorv/path.h>
#include <quorv/gfp.h>
#include <quorv/hardirq.h>
#include <quorv/mm.h>
#include <quorv/printk.h>
#include <quorv/rwsem.h>
#include <quorv/sched.h>
#include <quorv/string.h>

namespace {

// Path buffer and name of the file a region maps, for one-line fault reports.
void print_file_name(file *f)
{
	char *buf = (char *)__get_free_page(GFP_KERNEL);
	if (!buf) {
		printk(KERN_CONT "?");
		return;
	}
	char *p = d_path(&f->f_path, buf, PAGE_SIZE);
	if (IS_ERR(p)) {
		p = (char *)"?";
	} else {
		char *slash = strrchr(p, '/');
		if (slash)
			p = slash + 1;
	}
	printk(KERN_CONT "%s", p);
	free_page((unsigned long)buf);
}

}  // namespace

extern "C" {

void print_vma_addr(const char *prefix, unsigned long ip)
{
	mm_struct *mm = current->mm;
	// Never sleep on mmap_sem from atomic context.
	if (preempt_count() || !mm)
		return;
	down_read(&mm->mmap_sem);
	vm_area_struct *vma = find_vma(mm, ip);
	if (vma && vma->vm_file && vma->vm_start <= ip) {
		printk("%s", prefix);
		print_file_name(vma->vm_file);
		printk(KERN_CONT "[%lx+%lx]", vma->vm_start, vma->vm_end - vma->vm_start);
	}
	up_read(&mm->mmap_sem);
}
}
