// /dev/hpet: each open file takes one comparator of an HPET block the kernel does not drive
// itself; the program sets a frequency, switches interrupts on and reads (or polls for) the
// number of interrupts since its last read.
#include <asm/hpet.h>
#include <asm/io_apic.h>
#include <asm/irqflags.h>
#include <asm/pgtable.h>
#include <quorv/acpi.h>
#include <quorv/capability.h>
#include <quorv/errno.h>
#include <quorv/fcntl.h>
#include <quorv/file.h>
#include <quorv/fs.h>
#include <quorv/hpet.h>
#include <quorv/init.h>
#include <quorv/interrupt.h>
#include <quorv/irqdesc.h>
#include <quorv/math64.h>
#include <quorv/miscdevice.h>
#include <quorv/mm.h>
#include <quorv/poll.h>
#include <quorv/printk.h>
#include <quorv/sched.h>
#include <quorv/signal_types.h>
#include <quorv/slab.h>
#include <quorv/smp_lock.h>
#include <quorv/spinlock.h>
#include <quorv/sprintf.h>
#include <quorv/sysctl.h>
#include <quorv/uaccess.h>
#include <quorv/wait.h>

#include "hpet_dev.h"

using namespace hpet_internal;

namespace {

irqreturn_t hpet_interrupt(int, void *data)
{
	auto *devp = static_cast<hpet_dev *>(data);
	if ((devp->hd_flags & HPET_SHARED_IRQ) && !(reg_read(devp->hd_hpet, HPET_STATUS) & status_bit(devp)))
		return IRQ_NONE;

	spin_lock(&hpet_lock);
	devp->hd_irqdata++;
	// A one-shot comparator is moved on by a period, so it behaves as periodic.
	if ((devp->hd_flags & (HPET_IE | HPET_PERIODIC)) == HPET_IE && devp->hd_ireqfreq) {
		u32 m = reg_read(devp->hd_hpet, cmp_off(devp));
		reg_write(devp->hd_hpet, cmp_off(devp), m + (u32)devp->hd_ireqfreq);
	}
	if (devp->hd_flags & HPET_SHARED_IRQ)
		reg_write(devp->hd_hpet, HPET_STATUS, status_bit(devp));
	spin_unlock(&hpet_lock);

	wake_up_interruptible(&devp->hd_waitqueue);
	kill_fasync(&devp->hd_async_queue, SIGIO, POLL_IN);
	return IRQ_HANDLED;
}

// Routes a line to the comparator once: the first its capability allows that registers as a
// level-triggered, active-low line.
void hpet_timer_set_irq(hpet_dev *devp)
{
	if (devp->hd_hdwirq)
		return;
	unsigned long flags;
	spin_lock_irqsave(&hpet_lock, flags);
	u32 v = cfg(devp) | HPET_TN_LEVEL;
	set_cfg(devp, v);
	u32 cap = reg_read(devp->hd_hpet, cfg_off(devp) + 4);
	spin_unlock_irqrestore(&hpet_lock, flags);

	bool pic = !(nr_ioapics > 0 && !skip_ioapic_setup);
	cap &= pic ? ~PIC_RESERVED_LINES : ~0xffffu;
	for (unsigned int line = 0; line < 32 && line < (unsigned int)nr_irqs; line++) {
		if (!(cap & (1u << line)))
			continue;
		int irq = acpi_register_gsi(nullptr, line, ACPI_LEVEL_SENSITIVE, ACPI_ACTIVE_LOW);
		if (irq < 0)
			continue;
		spin_lock_irqsave(&hpet_lock, flags);
		v = (cfg(devp) & ~HPET_TN_ROUTE) | (line << HPET_TN_INT_ROUTE_SHIFT);
		set_cfg(devp, v);
		spin_unlock_irqrestore(&hpet_lock, flags);
		devp->hd_hdwirq = (unsigned int)irq;
		return;
	}
}

int hpet_open(inode *, file *file)
{
	if (file->f_mode & FMODE_WRITE)
		return -EINVAL;

	lock_kernel();
	spin_lock_irq(&hpet_lock);
	hpet_dev *devp = nullptr;
	for (hpets *hp = hpets_list; hp && !devp; hp = hp->hp_next)
		for (unsigned int i = 0; i < hp->hp_ntimer; i++)
			if (!(hp->hp_dev[i].hd_flags & HPET_OPEN)) {
				devp = &hp->hp_dev[i];
				break;
			}
	if (!devp) {
		spin_unlock_irq(&hpet_lock);
		unlock_kernel();
		return -EBUSY;
	}
	file->private_data = devp;
	devp->hd_irqdata = 0;
	devp->hd_flags |= HPET_OPEN;
	spin_unlock_irq(&hpet_lock);
	unlock_kernel();

	hpet_timer_set_irq(devp);
	return 0;
}

ssize_t hpet_read(file *file, char *buf, size_t count, loff_t *)
{
	auto *devp = static_cast<hpet_dev *>(file->private_data);
	if (!devp->hd_ireqfreq)
		return -EIO;
	if (count < sizeof(u32))
		return -EINVAL;

	DECLARE_WAITQUEUE(wait, current);
	add_wait_queue(&devp->hd_waitqueue, &wait);
	ssize_t ret;
	for (;;) {
		set_current_state(TASK_INTERRUPTIBLE);
		spin_lock_irq(&hpet_lock);
		unsigned long data = devp->hd_irqdata;
		devp->hd_irqdata = 0;
		spin_unlock_irq(&hpet_lock);
		if (data) {
			ret = put_user((u32)data, (u32 *)buf) ? -EFAULT : (ssize_t)sizeof(u32);
			break;
		}
		if (file->f_flags & O_NONBLOCK) {
			ret = -EAGAIN;
			break;
		}
		if (signal_pending(current)) {
			ret = -ERESTARTSYS;
			break;
		}
		schedule();
	}
	__set_current_state(TASK_RUNNING);
	remove_wait_queue(&devp->hd_waitqueue, &wait);
	return ret;
}

unsigned int hpet_poll(file *file, poll_table_struct *wait)
{
	auto *devp = static_cast<hpet_dev *>(file->private_data);
	if (!devp->hd_ireqfreq)
		return 0;
	poll_wait(file, &devp->hd_waitqueue, wait);
	spin_lock_irq(&hpet_lock);
	unsigned long v = devp->hd_irqdata;
	spin_unlock_irq(&hpet_lock);
	return v ? POLLIN | POLLRDNORM : 0;
}

int hpet_mmap(file *file, vm_area_struct *vma)
{
	auto *devp = static_cast<hpet_dev *>(file->private_data);
	if (vma->vm_end - vma->vm_start != PAGE_SIZE || vma->vm_pgoff != 0)
		return -EINVAL;
	unsigned long addr = devp->hd_hpets->hp_hpet_phys;
	if (addr & (PAGE_SIZE - 1))
		return -ENOSYS;
	vma->vm_flags |= VM_IO;
	vma->vm_page_prot = __pgprot(vma->vm_page_prot.pgprot | _PAGE_CACHE_UC);
	if (remap_pfn_range(vma, vma->vm_start, addr >> PAGE_SHIFT, PAGE_SIZE, vma->vm_page_prot)) {
		printk(KERN_ERR "%s: io_remap_pfn_range failed\n", "hpet_mmap");
		return -EAGAIN;
	}
	return 0;
}

int hpet_fasync(int fd, file *file, int on)
{
	auto *devp = static_cast<hpet_dev *>(file->private_data);
	return fasync_helper(fd, file, on, &devp->hd_async_queue) >= 0 ? 0 : -EIO;
}

// Clears the comparator's interrupt enable (and its periodic mode when asked) under the lock.
void comparator_off(hpet_dev *devp, bool periodic_too)
{
	u32 v = cfg(devp) & ~HPET_TN_ENABLE;
	if (periodic_too)
		v &= ~HPET_TN_PERIODIC;
	set_cfg(devp, v);
}

int hpet_release(inode *, file *file)
{
	auto *devp = static_cast<hpet_dev *>(file->private_data);
	spin_lock_irq(&hpet_lock);
	comparator_off(devp, devp->hd_flags & HPET_PERIODIC);
	unsigned int irq = devp->hd_irq;
	devp->hd_irq = 0;
	devp->hd_ireqfreq = 0;
	devp->hd_flags &= ~(HPET_OPEN | HPET_IE | HPET_PERIODIC);
	spin_unlock_irq(&hpet_lock);

	if (irq)
		free_irq(irq, devp);
	file->private_data = nullptr;
	return 0;
}

// Requests the routed line and starts the comparator one period ahead of the counter.
int hpet_ioctl_ieon(hpet_dev *devp)
{
	if (!devp->hd_ireqfreq)
		return -EIO;

	spin_lock_irq(&hpet_lock);
	if (devp->hd_flags & HPET_IE) {
		spin_unlock_irq(&hpet_lock);
		return -EBUSY;
	}
	devp->hd_flags |= HPET_IE;
	if (cfg(devp) & HPET_TN_LEVEL)
		devp->hd_flags |= HPET_SHARED_IRQ;
	spin_unlock_irq(&hpet_lock);

	hpets *hp = devp->hd_hpets;
	unsigned int irq = devp->hd_hdwirq;
	if (irq) {
		unsigned long irqflags = 0;
		if (devp->hd_flags & HPET_SHARED_IRQ) {
			// A level line stays asserted while the status bit is set: start it clean.
			set_cfg(devp, cfg(devp) & ~HPET_TN_PERIODIC);
			reg_write(devp->hd_hpet, cmp_off(devp), counter(hp));
			reg_write(devp->hd_hpet, HPET_STATUS, status_bit(devp));
			irqflags |= IRQF_SHARED;
		}
		snprintf(devp->hd_name, sizeof(devp->hd_name), "hpet%d", (int)(devp - hp->hp_dev));
		if (request_irq(irq, hpet_interrupt, irqflags, devp->hd_name, devp)) {
			printk(KERN_ERR "hpet: IRQ %d is not free\n", irq);
			irq = 0;
		}
	}
	if (!irq) {
		spin_lock_irq(&hpet_lock);
		devp->hd_flags &= ~HPET_IE;
		spin_unlock_irq(&hpet_lock);
		return -EIO;
	}
	devp->hd_irq = irq;

	unsigned long t = devp->hd_ireqfreq;
	unsigned long flags;
	local_irq_save(flags);
	u32 m = counter(hp) + (u32)t + (u32)hp->hp_delta;
	u32 v = cfg(devp);
	if (devp->hd_flags & HPET_PERIODIC) {
		v |= HPET_TN_PERIODIC | HPET_TN_SETVAL;
		set_cfg(devp, v);
		reg_write(devp->hd_hpet, cmp_off(devp), m);
		reg_write(devp->hd_hpet, cmp_off(devp), (u32)t);
	} else {
		reg_write(devp->hd_hpet, cmp_off(devp), m);
	}
	if (devp->hd_flags & HPET_SHARED_IRQ)
		reg_write(devp->hd_hpet, HPET_STATUS, status_bit(devp));
	v |= HPET_TN_32BIT | HPET_TN_ENABLE;
	set_cfg(devp, v);
	local_irq_restore(flags);
	return 0;
}

int hpet_ioctl_common(hpet_dev *devp, unsigned int cmd, unsigned long arg)
{
	hpets *hp = devp->hd_hpets;
	bool periodic_cap = cfg(devp) & HPET_TN_PERIODIC_CAP;
	switch (cmd) {
	case HPET_IOC_IRQ_ON:
		return hpet_ioctl_ieon(devp);
	case HPET_IOC_IRQ_OFF: {
		spin_lock_irq(&hpet_lock);
		bool was_on = devp->hd_flags & HPET_IE;
		unsigned int irq = devp->hd_irq;
		if (was_on) {
			comparator_off(devp, false);
			devp->hd_irq = 0;
			devp->hd_flags &= ~HPET_IE;
		}
		spin_unlock_irq(&hpet_lock);
		if (was_on && irq)
			free_irq(irq, devp);
		return 0;
	}
	case HPET_IOC_INFO: {
		hpet_info info = {
			.hi_ireqfreq = devp->hd_ireqfreq ? hpet_time_div(hp, devp->hd_ireqfreq) : 0,
			.hi_flags = periodic_cap ? (unsigned long)HPET_INFO_PERIODIC : 0ul,
			.hi_hpet = (unsigned short)hp->hp_which,
			.hi_timer = (unsigned short)(devp - hp->hp_dev),
		};
		return copy_to_user((void *)arg, &info, sizeof(info)) ? -EFAULT : 0;
	}
	case HPET_IOC_PERIODIC_ON:
		if (!periodic_cap)
			return -ENXIO;
		devp->hd_flags |= HPET_PERIODIC;
		return 0;
	case HPET_IOC_PERIODIC_OFF:
		if (!periodic_cap)
			return -ENXIO;
		if ((devp->hd_flags & HPET_PERIODIC) && (cfg(devp) & HPET_TN_PERIODIC))
			set_cfg(devp, cfg(devp) & ~HPET_TN_PERIODIC);
		devp->hd_flags &= ~HPET_PERIODIC;
		return 0;
	case HPET_IOC_SET_FREQUENCY:
		if (arg > (unsigned long)hpet_max_freq && !capable(CAP_SYS_RESOURCE))
			return -EACCES;
		if (!arg)
			return -EINVAL;
		devp->hd_ireqfreq = hpet_time_div(hp, arg);
		return 0;
	default:
		return -EINVAL;
	}
}

long hpet_ioctl(file *file, unsigned int cmd, unsigned long arg)
{
	return hpet_ioctl_common(static_cast<hpet_dev *>(file->private_data), cmd, arg);
}

const file_operations hpet_fops = {
	.owner = nullptr,
	.llseek = no_llseek,
	.read = hpet_read,
	.poll = hpet_poll,
	.unlocked_ioctl = hpet_ioctl,
	.mmap = hpet_mmap,
	.open = hpet_open,
	.release = hpet_release,
	.fasync = hpet_fasync,
};

miscdevice hpet_misc = {.minor = HPET_MINOR, .name = "hpet", .fops = &hpet_fops};

// dev.hpet.max-user-freq
ctl_table hpet_table[] = {
	{.ctl_name = 0, .procname = "max-user-freq", .data = &hpet_internal::hpet_max_freq,
	 .maxlen = sizeof(int), .mode = 0644, .child = nullptr, .parent = nullptr,
	 .proc_handler = proc_dointvec, .strategy = nullptr, .extra1 = nullptr, .extra2 = nullptr},
	{},
};
const ctl_path hpet_path[] = {{"dev", CTL_DEV}, {"hpet", 0}, {nullptr, 0}};

}  // namespace

extern "C" int hpet_init(void)
{
	int result = misc_register(&hpet_misc);
	if (result < 0)
		return -ENODEV;
	ctl_table_header *sysctl = register_sysctl_paths(hpet_path, hpet_table);
	result = hpet_acpi_register();
	if (result < 0) {
		if (sysctl)
			unregister_sysctl_table(sysctl);
		misc_deregister(&hpet_misc);
		return result;
	}
	return 0;
}

device_initcall(hpet_init);
