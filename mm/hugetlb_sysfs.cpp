// /sys/kernel/mm/hugepages: a directory per pool ("hugepages-2048kB") with its counters; the
// page count and the surplus limit can be written.
#include <quorv/errno.h>
#include <quorv/hugetlb.h>
#include <quorv/init.h>
#include <quorv/kobject.h>
#include <quorv/printk.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/sysfs.h>

#include "hugetlb_internal.h"

extern "C" {
// Publishes the counters of each huge page pool as text files and accepts new values for two of
// them. Init makes one directory per pool and records its kobject in hstate_kobjs; a show or store
// handler receives just that kobject and searches the array to find its pool. Both writable files
// parse their input first, so a malformed string is refused before the pool is touched.
kobject *mm_kobj;
}

namespace {

kobject *hugepages_kobj;
// Slot i belongs to hstates[i]. Slots without a directory stay null.
kobject *hstate_kobjs[HUGE_MAX_HSTATE];

hstate *kobj_to_hstate(kobject *kobj)
{
	for (unsigned i = 0; i < HUGE_MAX_HSTATE; i++)
		if (hstate_kobjs[i] == kobj)
			return &hstates[i];
	return nullptr;
}

// A decimal count, or -EINVAL (nothing changes).
ssize_t parse_count(const char *buf, size_t count, unsigned long *out)
{
	char tmp[24];
	// At most 23 bytes fit beside the terminator. A zero count must stop here, since tmp[count -
	// 1] would index before the array.
	if (!count || count >= sizeof(tmp))
		return -EINVAL;
	memcpy(tmp, buf, count);
	tmp[count] = '\0';
	// A shell's echo appends a newline: "128\n" arrives with count 4 and is parsed as "128".
	if (tmp[count - 1] == '\n')
		tmp[count - 1] = '\0';
	if (strict_strtoul(tmp, 10, out))
		return -EINVAL;
	return 0;
}

ssize_t nr_hugepages_show(kobject *kobj, kobj_attribute *, char *buf)
{
	return sprintf(buf, "%lu\n", kobj_to_hstate(kobj)->nr_huge_pages);
}

ssize_t nr_hugepages_store(kobject *kobj, kobj_attribute *, const char *buf, size_t count)
{
	unsigned long n;
	ssize_t err = parse_count(buf, count, &n);
	if (err)
		return err;
	hstate *h = kobj_to_hstate(kobj);
	// The pool records the value the resize returns, not the number requested.
	h->max_huge_pages = hugetlb_set_max_huge_pages(h, n);
	// The full count tells the writer that all its bytes were consumed; a smaller one would invite
	// it to write the rest again.
	return (ssize_t)count;
}

ssize_t nr_overcommit_hugepages_show(kobject *kobj, kobj_attribute *, char *buf)
{
	return sprintf(buf, "%lu\n", kobj_to_hstate(kobj)->nr_overcommit_huge_pages);
}

ssize_t nr_overcommit_hugepages_store(kobject *kobj, kobj_attribute *, const char *buf, size_t count)
{
	unsigned long n;
	ssize_t err = parse_count(buf, count, &n);
	if (err)
		return err;
	hstate *h = kobj_to_hstate(kobj);
	// Only the limit changes here; no page is allocated or released.
	spin_lock(&hugetlb_lock);
	h->nr_overcommit_huge_pages = n;
	spin_unlock(&hugetlb_lock);
	return (ssize_t)count;
}

ssize_t free_hugepages_show(kobject *kobj, kobj_attribute *, char *buf)
{
	return sprintf(buf, "%lu\n", kobj_to_hstate(kobj)->free_huge_pages);
}

ssize_t resv_hugepages_show(kobject *kobj, kobj_attribute *, char *buf)
{
	return sprintf(buf, "%lu\n", kobj_to_hstate(kobj)->resv_huge_pages);
}

ssize_t surplus_hugepages_show(kobject *kobj, kobj_attribute *, char *buf)
{
	return sprintf(buf, "%lu\n", kobj_to_hstate(kobj)->surplus_huge_pages);
}

kobj_attribute nr_hugepages_attr = {{"nr_hugepages", nullptr, 0644}, nr_hugepages_show, nr_hugepages_store};
kobj_attribute nr_overcommit_hugepages_attr = {{"nr_overcommit_hugepages", nullptr, 0644},
					       nr_overcommit_hugepages_show, nr_overcommit_hugepages_store};
// Mode 0444 and the null store handler make this counter read-only, as with the two below.
kobj_attribute free_hugepages_attr = {{"free_hugepages", nullptr, 0444}, free_hugepages_show, nullptr};
kobj_attribute resv_hugepages_attr = {{"resv_hugepages", nullptr, 0444}, resv_hugepages_show, nullptr};
kobj_attribute surplus_hugepages_attr = {{"surplus_hugepages", nullptr, 0444}, surplus_hugepages_show, nullptr};

attribute *hstate_attrs[] = {
	&nr_hugepages_attr.attr,
	&nr_overcommit_hugepages_attr.attr,
	&free_hugepages_attr.attr,
	&resv_hugepages_attr.attr,
	&surplus_hugepages_attr.attr,
	nullptr,
};

// With a null name the files appear directly in the pool's directory rather than in a
// subdirectory.
const attribute_group hstate_attr_group = {
	.name = nullptr,
	.is_visible = nullptr,
	.attrs = hstate_attrs,
};

// After the pools are set up (hugetlb_init, same level, earlier in the link).
int hugetlb_sysfs_init(void)
{
	if (!mm_kobj)
		mm_kobj = kobject_create_and_add("mm", kernel_kobj);
	hugepages_kobj = kobject_create_and_add("hugepages", mm_kobj);
	if (!hugepages_kobj)
		return -ENOMEM;
	for (unsigned i = 0; i < max_hstate; i++) {
		hstate *h = &hstates[i];
		hstate_kobjs[i] = kobject_create_and_add(h->name, hugepages_kobj);
		if (!hstate_kobjs[i] || sysfs_create_group(hstate_kobjs[i], &hstate_attr_group)) {
			// On failure the slot is cleared along with the reference, so a lookup can't match a
			// dead kobject. The loop goes on to the other pools, and init still returns 0.
			if (hstate_kobjs[i])
				kobject_put(hstate_kobjs[i]);
			hstate_kobjs[i] = nullptr;
			printk(KERN_ERR "Hugetlb: Unable to add hstate %s", h->name);
		}
	}
	return 0;
}

}  // namespace

device_initcall(hugetlb_sysfs_init);
