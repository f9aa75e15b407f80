// The balloon driver: pages given back to Xen are kept on the balloon list, unusable by the
// kernel, until the target grows again and Xen fills their frames anew.
#include <asm/xen/hypercall.h>
#include <asm/xen/page.h>
#include <asm/tlbflush.h>
#include <quorv/bootmem.h>
#include <quorv/capability.h>
#include <quorv/errno.h>
#include <quorv/gfp.h>
#include <quorv/highmem.h>
#include <quorv/init.h>
#include <quorv/jiffies.h>
#include <quorv/kernel.h>
#include <quorv/list.h>
#include <quorv/mm.h>
#include <quorv/mutex.h>
#include <quorv/notifier.h>
#include <quorv/printk.h>
#include <quorv/sched.h>
#include <quorv/spinlock.h>
#include <quorv/sprintf.h>
#include <quorv/sysdev.h>
#include <quorv/workqueue.h>
#include <quorv/xen/balloon.h>
#include <quorv/xen/xen.h>
#include <quorv/xen/xenbus.h>

// Moves the guest's memory size toward a target by trading page frames with Xen. The target comes
// from the xenstore watch or from sysfs; both end in balloon_set_new_target, which stores it and
// queues balloon_worker. The worker compares current_target() with current_pages and runs
// increase_reservation or decrease_reservation in rounds, and balloon_timer queues it again when
// it falls short. Both directions share frame_list, kept to one user by balloon_mutex, and change
// the page list and counters under balloon_lock.
#define BALLOON_CLASS_NAME "xen_memory"
// The most frames one hypercall can carry, as the list fills one page: 512 with 4 KiB pages and
// 8-byte longs. Larger requests take several rounds.
#define FRAME_LIST_SIZE (PAGE_SIZE / sizeof(unsigned long))

extern "C" {
balloon_stats_t balloon_stats;
timer_list balloon_timer;
}

namespace {

DEFINE_MUTEX(balloon_mutex);
DEFINE_SPINLOCK(balloon_lock);
LIST_HEAD(ballooned_pages);
unsigned long frame_list[FRAME_LIST_SIZE];

void balloon_process(work_struct *);
work_struct balloon_worker = {0, LIST_HEAD_INIT(balloon_worker.entry), balloon_process};

// With 4 KiB pages the shift is 2, so 256 pages read as 1024 KiB.
unsigned long pages_to_kb(unsigned long pages) { return pages << (PAGE_SHIFT - 10); }

// Low memory at the head, high at the tail: low memory is refilled first.
void balloon_append(page *pg)
{
	if (PageHighMem(pg)) {
		list_add_tail(&pg->lru, &ballooned_pages);
		balloon_stats.balloon_high++;
		totalhigh_pages--;
	} else {
		list_add(&pg->lru, &ballooned_pages);
		balloon_stats.balloon_low++;
	}
	totalram_pages--;
}

// Undoes balloon_append for the page at the head, counters included. The caller owns the page
// afterwards and must still give it a frame before it is used.
page *balloon_retrieve(void)
{
	if (list_empty(&ballooned_pages))
		return nullptr;
	page *pg = list_first_entry(&ballooned_pages, page, lru);
	list_del(&pg->lru);
	if (PageHighMem(pg)) {
		balloon_stats.balloon_high--;
		totalhigh_pages++;
	} else {
		balloon_stats.balloon_low--;
	}
	totalram_pages++;
	return pg;
}

page *balloon_first_page(void)
{
	return list_empty(&ballooned_pages) ? nullptr : list_first_entry(&ballooned_pages, page, lru);
}

page *balloon_next_page(page *pg)
{
	list_head *next = pg->lru.next;
	return next == &ballooned_pages ? nullptr : list_entry(next, page, lru);
}

// Runs as a timer callback, where the worker's mutex cannot be taken, so it only queues the work.
void balloon_alarm(unsigned long) { schedule_work(&balloon_worker); }

// The guest cannot grow past the frames it has room for.
unsigned long current_target(void)
{
	// With a target of 1000 pages, 600 in use and 300 ballooned, this gives 900. The worker's
	// credit is then 300, which is why increase_reservation can count on finding a page for each
	// frame it asks for.
	unsigned long target = min(balloon_stats.target_pages, balloon_stats.current_pages +
							balloon_stats.balloon_low + balloon_stats.balloon_high);
	return target;
}

int reservation(unsigned int cmd, unsigned long nr)
{
	// The two zeros ask for single pages, extent order 0, with no limit on address bits. Xen
	// returns how many extents it handled, or a negative error.
	xen_memory_reservation r = {frame_list, (u32)nr, 0, 0, DOMID_SELF};
	return HYPERVISOR_memory_op(cmd, &r);
}

// Returns whether the step did all it was asked.
bool increase_reservation(unsigned long nr_pages)
{
	if (nr_pages > FRAME_LIST_SIZE)
		nr_pages = FRAME_LIST_SIZE;
	unsigned long flags;
	spin_lock_irqsave(&balloon_lock, flags);
	page *pg = balloon_first_page();
	for (unsigned long i = 0; i < nr_pages; i++) {
		BUG_ON(!pg);
		// Xen reads frame numbers of the guest from this list and overwrites them with the machine
		// frames it supplied. Nothing is taken off the balloon yet, so a failed call needs no
		// undoing.
		frame_list[i] = page_to_pfn(pg);
		pg = balloon_next_page(pg);
	}
	int rc = reservation(XENMEM_populate_physmap, nr_pages);
	if (rc < 0) {
		spin_unlock_irqrestore(&balloon_lock, flags);
		return false;
	}
	// Xen may fill fewer than asked, and only the first rc entries hold machine frames. Retrieving
	// from the head repeats the order of the walk above, so frame_list[i] belongs to the page
	// taken in round i; the lock keeps the list unchanged in between.
	for (int i = 0; i < rc; i++) {
		pg = balloon_retrieve();
		BUG_ON(!pg);
		unsigned long pfn = page_to_pfn(pg);
		BUG_ON(!xen_feature(XENFEAT_auto_translated_physmap) && get_phys_to_machine(pfn) != INVALID_P2M_ENTRY);
		set_phys_to_machine(pfn, frame_list[i]);
		// Low memory is reached through the kernel's direct mapping, whose entry was emptied when
		// the page left. It has to point at the new frame before the page can be handed out.
		if (pfn < max_low_pfn) {
			u64 pte = ((u64)frame_list[i] << PAGE_SHIFT) | _PAGE_PRESENT | _PAGE_RW | _PAGE_ACCESSED |
				  _PAGE_DIRTY | _PAGE_GLOBAL;
			if (HYPERVISOR_update_va_mapping((unsigned long)__va(pfn << PAGE_SHIFT), pte, 0))
				BUG();
		}
		ClearPageReserved(pg);
		// Sets the count to one so that __free_page drops the last reference and the page goes
		// back to the allocator.
		init_page_count(pg);
		__free_page(pg);
	}
	balloon_stats.current_pages += (unsigned long)rc;
	spin_unlock_irqrestore(&balloon_lock, flags);
	// Compares with the clamped count, so a full list counts as complete even if more was wanted.
	// With lists of 512, a credit of 1300 takes rounds of 512, 512 and 276.
	return (unsigned long)rc == nr_pages;
}

bool decrease_reservation(unsigned long nr_pages)
{
	if (nr_pages > FRAME_LIST_SIZE)
		nr_pages = FRAME_LIST_SIZE;
	bool complete = true;
	unsigned long i;
	for (i = 0; i < nr_pages; i++) {
		// The flags make the allocation give up early and quietly and stay off the emergency
		// reserves.
		page *pg = alloc_page(GFP_HIGHUSER | GFP_NOWARN | GFP_NORETRY | GFP_NOMEMALLOC);
		if (!pg) {
			// The pages already taken are still given back below; only the result tells the worker
			// to wait before trying again.
			nr_pages = i;
			complete = false;
			break;
		}
		unsigned long pfn = page_to_pfn(pg);
		// The machine frame has to be noted while the physical map still holds it, since the entry
		// is invalidated further down.
		frame_list[i] = pfn_to_mfn(pfn);
		clear_highpage(pg);
		if (!PageHighMem(pg) &&
		    HYPERVISOR_update_va_mapping((unsigned long)__va(pfn << PAGE_SHIFT), 0, 0))
			BUG();
	}
	// Cached highmem mappings and stale TLB entries must be gone before Xen gets the frames, or a
	// CPU could still reach memory that is no longer the guest's.
	kmap_flush_unused();
	flush_tlb_all();

	unsigned long flags;
	spin_lock_irqsave(&balloon_lock, flags);
	for (i = 0; i < nr_pages; i++) {
		// Only the frame was kept, so the page is found again through the machine-to-physical
		// table, which has to happen before the frame is given up.
		unsigned long pfn = mfn_to_pfn(frame_list[i]);
		set_phys_to_machine(pfn, INVALID_P2M_ENTRY);
		balloon_append(pfn_to_page(pfn));
	}
	int ret = reservation(XENMEM_decrease_reservation, nr_pages);
	// A partial result cannot be handled: the physical map already calls these frames invalid and
	// their pages are on the balloon list.
	BUG_ON(ret != (int)nr_pages);
	balloon_stats.current_pages -= nr_pages;
	spin_unlock_irqrestore(&balloon_lock, flags);
	return complete;
}

// Whole rounds until the target is met or a round falls short; then a retry a second later.
void balloon_process(work_struct *)
{
	mutex_lock(&balloon_mutex);
	bool complete;
	do {
		// Signed, because the sign picks the direction: a target of 900 with 1000 pages held gives
		// -100, and 100 pages are given back.
		long credit = (long)current_target() - (long)balloon_stats.current_pages;
		complete = true;
		if (credit > 0)
			complete = increase_reservation((unsigned long)credit);
		if (credit < 0)
			complete = decrease_reservation((unsigned long)-credit);
		if (need_resched())
			schedule();
		if (credit == 0)
			break;
	} while (complete);
	// A target beyond what the balloon holds does not keep the timer running, because
	// current_target() is capped. A step that fell short does.
	if (current_target() != balloon_stats.current_pages)
		mod_timer(&balloon_timer, jiffies + HZ);
	mutex_unlock(&balloon_mutex);
}

void watch_target(xenbus_watch *, const char **, unsigned int)
{
	unsigned long long new_target;
	// A missing or unreadable value leaves the old target in place.
	if (xenbus_scanf(XBT_NIL, "memory", "target", "%llu", &new_target) != 1)
		return;
	// KiB in the store, pages here.
	balloon_set_new_target((unsigned long)(new_target >> (PAGE_SHIFT - 10)));
}

// Called once xenstore can be used, as a watch cannot be registered before that. If it fails, the
// target can still be set through sysfs.
int balloon_init_watcher(notifier_block *, unsigned long, void *)
{
	if (register_xenbus_watch(&target_watch))
		printk(KERN_ERR "Failed to set balloon watcher\n");
	return NOTIFY_DONE;
}

notifier_block xenstore_notifier = {balloon_init_watcher, nullptr, 0};

// sysfs: /sys/devices/system/xen_memory/xen_memory0.
ssize_t show_kb(unsigned long pages, char *buf) { return sprintf(buf, "%lu\n", pages_to_kb(pages)); }
ssize_t show_current_kb(sys_device *, sysdev_attribute *, char *buf) { return show_kb(balloon_stats.current_pages, buf); }
ssize_t show_low_kb(sys_device *, sysdev_attribute *, char *buf) { return show_kb(balloon_stats.balloon_low, buf); }
ssize_t show_high_kb(sys_device *, sysdev_attribute *, char *buf) { return show_kb(balloon_stats.balloon_high, buf); }
ssize_t show_driver_kb(sys_device *, sysdev_attribute *, char *buf) { return show_kb(balloon_stats.driver_pages, buf); }
SYSDEV_ATTR(current_kb, 0444, show_current_kb, nullptr);
SYSDEV_ATTR(low_kb, 0444, show_low_kb, nullptr);
SYSDEV_ATTR(high_kb, 0444, show_high_kb, nullptr);
SYSDEV_ATTR(driver_kb, 0444, show_driver_kb, nullptr);

ssize_t show_target_kb(sys_device *, sysdev_attribute *, char *buf) { return show_kb(balloon_stats.target_pages, buf); }

ssize_t store_target_kb(sys_device *, sysdev_attribute *, const char *buf, size_t count)
{
	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;
	char *endchar;
	// Base 0 also accepts hexadecimal with 0x. Writing 4096 means 4194304 bytes, or 1024 pages of
	// 4 KiB.
	unsigned long long target_bytes = simple_strtoull(buf, &endchar, 0) * 1024;
	balloon_set_new_target((unsigned long)(target_bytes >> PAGE_SHIFT));
	return (ssize_t)count;
}

ssize_t show_target(sys_device *, sysdev_attribute *, char *buf)
{
	// Widened before the shift so that a 32-bit long does not cut off the byte count.
	return sprintf(buf, "%llu\n", (unsigned long long)balloon_stats.target_pages << PAGE_SHIFT);
}

ssize_t store_target(sys_device *, sysdev_attribute *, const char *buf, size_t count)
{
	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;
	char *endchar;
	// Takes plain bytes or a suffix: 512M is 536870912 bytes, or 131072 pages of 4 KiB. The write
	// returns before the balloon has moved.
	unsigned long long target_bytes = memparse(buf, &endchar);
	balloon_set_new_target((unsigned long)(target_bytes >> PAGE_SHIFT));
	return (ssize_t)count;
}

SYSDEV_ATTR(target_kb, 0644, show_target_kb, store_target_kb);
SYSDEV_ATTR(target, 0644, show_target, store_target);

sysdev_attribute *balloon_attrs[] = {&attr_target_kb, &attr_target};
attribute *balloon_info_attrs[] = {&attr_current_kb.attr, &attr_low_kb.attr, &attr_high_kb.attr,
				   &attr_driver_kb.attr, nullptr};
const attribute_group balloon_info_group = {"info", nullptr, balloon_info_attrs};

sysdev_class balloon_sysdev_class = {BALLOON_CLASS_NAME, {nullptr, nullptr}, nullptr, nullptr, nullptr, {}};
sys_device balloon_sysdev;

int register_balloon(sys_device *sysdev)
{
	int error = sysdev_class_register(&balloon_sysdev_class);
	if (error)
		return error;
	sysdev->id = 0;
	sysdev->cls = &balloon_sysdev_class;
	error = sysdev_register(sysdev);
	if (error)
		goto unregister_class;
	unsigned i;
	for (i = 0; i < ARRAY_SIZE(balloon_attrs); i++) {
		error = sysdev_create_file(sysdev, balloon_attrs[i]);
		if (error)
			goto files;
	}
	error = sysfs_create_group(&sysdev->kobj, &balloon_info_group);
	if (error)
		goto files;
	return 0;
files:
	// Here i is the number of files created: the failing index when a file fails, or the whole
	// array when the group does. Removal runs backwards from there.
	while (i-- > 0)
		sysdev_remove_file(sysdev, balloon_attrs[i]);
	sysdev_unregister(sysdev);
unregister_class:
	sysdev_class_unregister(&balloon_sysdev_class);
	return error;
}

}  // namespace

extern "C" {

xenbus_watch target_watch = {{nullptr, nullptr}, "memory/target", watch_target};

// Returns at once; the change itself happens in the worker. Queuing work that is still pending
// adds nothing, and that run picks up the newest target.
void balloon_set_new_target(unsigned long target)
{
	// No lock: a single store, and the worker reads it again each round.
	balloon_stats.target_pages = target;
	schedule_work(&balloon_worker);
}

int balloon_init(void)
{
	if (!xen_pv_domain())
		return -ENODEV;
	printk(KERN_INFO "xen_balloon: Initialising balloon driver.\n");
	balloon_stats.current_pages = min(xen_start_info->nr_pages, max_pfn);
	balloon_stats.target_pages = balloon_stats.current_pages;
	balloon_stats.balloon_low = 0;
	balloon_stats.balloon_high = 0;
	balloon_stats.driver_pages = 0;
	setup_timer(&balloon_timer, balloon_alarm, 0);
	// Without its files the balloon still follows the store.
	register_balloon(&balloon_sysdev);
	// Frames in the guest's physical map with no memory behind them.
	for (unsigned long pfn = xen_start_info->nr_pages; pfn < max_pfn; pfn++) {
		page *pg = pfn_to_page(pfn);
		if (!PageReserved(pg))
			balloon_append(pg);
	}
	// Comes last because the watch can start the worker, which needs the counters, the timer and
	// the list of empty frames in place.
	register_xenstore_notifier(&xenstore_notifier);
	return 0;
}
subsys_initcall(balloon_init);

}  // extern "C"
