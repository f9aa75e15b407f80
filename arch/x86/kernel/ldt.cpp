// Local descriptor tables: the segments a user program defines for its address space with
// modify_ldt, copied at fork and reloaded on every CPU that runs the space when they grow.
// Also the encoding of user segment requests shared with the thread-local slots.
#include <asm/desc.h>
#include <asm/ldt.h>
#include <asm/mmu.h>
#include <asm/mmu_context.h>
#include <asm/page_types.h>
#include <asm/paravirt.h>
#include <quorv/cpumask.h>
#include <quorv/errno.h>
#include <quorv/gfp.h>
#include <quorv/mm_types.h>
#include <quorv/mutex.h>
#include <quorv/sched.h>
#include <quorv/smp.h>
#include <quorv/string.h>
#include <quorv/syscalls.h>
#include <quorv/uaccess.h>
#include <quorv/vmalloc.h>

// sys_modify_ldt dispatches to reads and writes of the table in the current mm's context, with
// context.lock held while entries are copied out or changed. A write beyond the end grows the
// table through alloc_ldt, which publishes a larger copy, reloads it where the space is in use and
// then frees the old one. A fork copies the parent's table into a context no CPU runs yet, so
// nothing is reloaded. The table only grows until destroy_context frees it.
#define DESC_AVL (1u << 20)
#define LDT_READ_MAX 65536u
#define DEFAULT_LDT_BYTES 40u  // five empty descriptors

namespace {

void *ldt_table_alloc(unsigned int bytes)
{
	// The contents are not cleared here; alloc_ldt fills the whole table itself.
	if (bytes > PAGE_SIZE)
		return ub_vmalloc(bytes);
	return (void *)__get_free_page(GFP_KERNEL | GFP_UBC);
}

void ldt_table_free(void *table, int entries)
{
	paravirt_free_ldt((desc_struct *)table, (unsigned)entries);
	// The size test must mirror ldt_table_alloc, so entries has to be the allocated count, or
	// memory goes back to the wrong allocator.
	if ((unsigned)entries * LDT_ENTRY_SIZE > PAGE_SIZE)
		vfree(table);
	else
		free_page((unsigned long)table);
}

long read_ldt(void __user *ptr, unsigned long bytecount)
{
	mm_struct *mm = current->mm;
	if (!mm || !mm->context.size)
		return 0;
	if (bytecount > LDT_READ_MAX)
		bytecount = LDT_READ_MAX;
	mutex_lock(&mm->context.lock);
	unsigned long size = (unsigned long)mm->context.size * LDT_ENTRY_SIZE;
	if (size > bytecount)
		size = bytecount;
	unsigned long left = copy_to_user(ptr, mm->context.ldt, size);
	mutex_unlock(&mm->context.lock);
	if (left)
		return -EFAULT;
	// The rest of the buffer is zeroed and counted as read: with a 4096-byte table and a request
	// for 5000, 904 bytes are cleared and 5000 returned.
	if (size != bytecount && clear_user((char __user *)ptr + size, bytecount - size))
		return -EFAULT;
	return (long)bytecount;
}

long read_default_ldt(void __user *ptr, unsigned long bytecount)
{
	// Unlike read_ldt, this returns a short count: a request for 100 bytes clears and returns 40.
	unsigned long size = bytecount < DEFAULT_LDT_BYTES ? bytecount : DEFAULT_LDT_BYTES;
	if (clear_user(ptr, size))
		return -EFAULT;
	return (long)size;
}

long write_ldt(void __user *ptr, unsigned long bytecount, int oldmode)
{
	mm_struct *mm = current->mm;
	if (bytecount != sizeof(user_desc))
		return -EINVAL;
	user_desc info;
	if (copy_from_user(&info, ptr, sizeof(info)))
		return -EFAULT;
	// This bound also keeps the int casts and the + 1 below from overflowing.
	if (info.entry_number >= LDT_ENTRIES)
		return -EINVAL;
	// Conforming code would run user code at the caller's privilege; only an absent one.
	if (info.contents == 3 && (oldmode || !info.seg_not_present))
		return -EINVAL;
	if (!mm)  // a kernel thread has no table to write
		return -EINVAL;

	mutex_lock(&mm->context.lock);
	long err = 0;
	// alloc_ldt takes a count, not an index: entry 5 needs at least 6 entries.
	if ((int)info.entry_number >= mm->context.size) {
		err = alloc_ldt(&mm->context, (int)info.entry_number + 1, 1);
		if (err)
			goto out;
	}
	{
		// A zero descriptor erases the slot. In old mode zero base and limit are enough; in new
		// mode the other fields must match ldt_empty too.
		desc_struct d = {0, 0};
		if (!(info.base_addr == 0 && info.limit == 0 && (oldmode || ldt_empty(&info)))) {
			fill_ldt(&d, &info);
			if (oldmode)
				d.b &= ~DESC_AVL;
		}
		write_ldt_entry((desc_struct *)mm->context.ldt, (int)info.entry_number, &d);
	}
out:
	mutex_unlock(&mm->context.lock);
	return err;
}

}  // namespace

extern "C" {

bool ldt_empty(const user_desc *info)
{
	return info->base_addr == 0 && info->limit == 0 && info->contents == 0 && info->read_exec_only == 1 &&
	       info->seg_32bit == 0 && info->limit_in_pages == 0 && info->seg_not_present == 1 &&
	       info->useable == 0;
}

// Base and limit are scattered over both words. Base 0x12345678, limit 0xabcde, writable 32-bit
// data, present, in pages, useable clear, gives a = 0x5678bcde and b = 0x12caf234.
void fill_ldt(desc_struct *desc, const user_desc *info)
{
	u32 base = info->base_addr;
	u32 limit = info->limit & 0xfffff;
	u32 type = ((u32)!info->read_exec_only << 1) | ((u32)info->contents << 2);
	desc->a = ((base & 0xffff) << 16) | (limit & 0xffff);
	desc->b = ((base >> 16) & 0xff) | (type << 8) | 0x1000 /* code or data */ | 0x6000 /* DPL 3 */ |
		  (info->seg_not_present ? 0 : 0x8000) | (limit & 0xf0000) | ((u32)info->useable << 20) |
		  ((u32)info->seg_32bit << 22) | ((u32)info->limit_in_pages << 23) | (base & 0xff000000);
}

// Inverse of fill_ldt; read_exec_only and seg_not_present are inverted again, since the descriptor
// stores writable and present.
void fill_user_desc(user_desc *info, int idx, const desc_struct *desc)
{
	memset(info, 0, sizeof(*info));
	u32 a = desc->a, b = desc->b;
	info->entry_number = (unsigned int)idx;
	info->base_addr = (a >> 16) | ((b & 0xff) << 16) | (b & 0xff000000);
	info->limit = (a & 0xffff) | (b & 0xf0000);
	info->seg_32bit = (b >> 22) & 1;
	info->contents = (b >> 10) & 3;
	info->read_exec_only = !((b >> 9) & 1);
	info->limit_in_pages = (b >> 23) & 1;
	info->seg_not_present = !((b >> 15) & 1);
	info->useable = (b >> 20) & 1;
}

void load_LDT(mm_context_t *pc) { set_ldt(pc->ldt, (unsigned)pc->size); }

void flush_ldt(void *arg)
{
	mm_struct *mm = (mm_struct *)arg;
	// The cross call also reaches CPUs running other spaces. active_mm covers a kernel thread that
	// has borrowed this one.
	if (current->active_mm == mm)
		load_LDT(&mm->context);
}

int alloc_ldt(mm_context_t *pc, int mincount, int reload)
{
	int oldsize = pc->size;
	if (mincount <= oldsize)
		return 0;
	// Rounds up to a whole step, which works only for a power of two: with a step of 512, 513
	// becomes 1024.
	mincount = (mincount + LDT_ENTRIES_PER_STEP - 1) & ~(LDT_ENTRIES_PER_STEP - 1);
	unsigned int bytes = (unsigned)mincount * LDT_ENTRY_SIZE;
	char *newldt = (char *)ldt_table_alloc(bytes);
	if (!newldt)
		return -ENOMEM;
	void *oldldt = pc->ldt;
	if (oldsize)
		memcpy(newldt, oldldt, (unsigned)oldsize * LDT_ENTRY_SIZE);
	// Clears the new tail, so entries never written read as empty descriptors.
	memset(newldt + (unsigned)oldsize * LDT_ENTRY_SIZE, 0, bytes - (unsigned)oldsize * LDT_ENTRY_SIZE);
	paravirt_alloc_ldt((desc_struct *)newldt, (unsigned)mincount);
	// Readers see the old table with the old size or the new table with the new size.
	barrier();
	pc->ldt = newldt;
	barrier();
	pc->size = mincount;
	barrier();

	if (reload) {
		mm_struct *mm = current->mm;
		load_LDT(pc);
		// Other CPUs are interrupted only if the mask names one besides this. The final 1 waits
		// for their reloads, because the old table is freed next.
		if (mm && &mm->context == pc &&
		    cpumask_any_but(&mm->cpu_vm_mask, smp_processor_id()) < nr_cpu_ids)
			smp_call_function(flush_ldt, mm, 1);
	}
	if (oldsize)
		ldt_table_free(oldldt, oldsize);
	return 0;
}

int init_new_context(task_struct *tsk, mm_struct *mm)
{
	mutex_init(&mm->context.lock);
	mm->context.size = 0;
	mm->context.ldt = nullptr;
	mm_struct *old_mm = current->mm;
	if (!old_mm || !old_mm->context.size)
		return 0;
	mutex_lock(&old_mm->context.lock);
	// The size is read again under the parent's lock, so a table that grew since the check above
	// still fits.
	int err = alloc_ldt(&mm->context, old_mm->context.size, 0);
	if (!err) {
		const desc_struct *from = (const desc_struct *)old_mm->context.ldt;
		for (int i = 0; i < old_mm->context.size; i++)
			write_ldt_entry((desc_struct *)mm->context.ldt, i, &from[i]);
	}
	mutex_unlock(&old_mm->context.lock);
	return err;
}

void destroy_context(mm_struct *mm)
{
	if (!mm->context.size)
		return;
	// The CPU must drop the table before its memory is freed.
	if (current->active_mm == mm)
		set_ldt(nullptr, 0);
	ldt_table_free(mm->context.ldt, mm->context.size);
	mm->context.ldt = nullptr;
	mm->context.size = 0;
}

long sys_modify_ldt(int func, void __user *ptr, unsigned long bytecount)
{
	switch (func) {
	case 0:
		return read_ldt(ptr, bytecount);
	case 1:
		return write_ldt(ptr, bytecount, 1);
	case 2:
		return read_default_ldt(ptr, bytecount);
	case 0x11:
		return write_ldt(ptr, bytecount, 0);
	default:
		return -ENOSYS;
	}
}

}
