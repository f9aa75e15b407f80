// Reservation maps of huge pages: sorted, non-overlapping half-open ranges of huge-page
// indexes. A change is sized first (region_chg, which also makes room so that the later
// region_add cannot fail for memory) and committed once the pages are had.
#include <quorv/errno.h>
#include <quorv/hugetlb.h>
#include <quorv/list.h>
#include <quorv/slab.h>

namespace {

// The first region ending at or after f, or the list head.
file_region *first_reaching(list_head *head, long f)
{
	file_region *rg;
	list_for_each_entry(rg, head, link)
		if (f <= rg->to)
			return rg;
	return list_entry(head, file_region, link);
}

}  // namespace

extern "C" {

long region_add(list_head *head, long f, long t)
{
	file_region *rg = first_reaching(head, f);
	if (&rg->link == head)
		return 0;  // region_chg made room first; nothing to merge into otherwise
	if (f > rg->from)
		f = rg->from;
	// Merge in every region the new range touches.
	for (list_head *pos = rg->link.next, *n = pos->next; pos != head; pos = n, n = pos->next) {
		file_region *nrg = list_entry(pos, file_region, link);
		if (nrg->from > t)
			break;
		if (nrg->to > t)
			t = nrg->to;
		list_del(&nrg->link);
		kfree(nrg);
	}
	if (rg->to > t)
		t = rg->to;
	rg->from = f;
	rg->to = t;
	return 0;
}

long region_chg(list_head *head, long f, long t)
{
	file_region *rg = first_reaching(head, f);
	if (&rg->link == head || t < rg->from) {
		// Nothing overlaps: an empty region here keeps region_add from allocating.
		auto *nrg = static_cast<file_region *>(kmalloc(sizeof(file_region), GFP_KERNEL));
		if (!nrg)
			return -ENOMEM;
		nrg->from = f;
		nrg->to = f;
		INIT_LIST_HEAD(&nrg->link);
		list_add(&nrg->link, rg->link.prev);
		return t - f;
	}
	if (f > rg->from)
		f = rg->from;
	long chg = t - f;
	for (list_head *pos = &rg->link; pos != head; pos = pos->next) {
		rg = list_entry(pos, file_region, link);
		if (rg->from > t)
			break;
		if (rg->to > t) {
			chg += rg->to - t;
			t = rg->to;
		}
		chg -= rg->to - rg->from;
	}
	return chg;
}

long region_truncate(list_head *head, long end)
{
	file_region *rg = first_reaching(head, end);
	if (&rg->link == head)
		return 0;
	long chg = 0;
	list_head *pos = &rg->link;
	if (end > rg->from) {
		chg = rg->to - end;
		rg->to = end;
		pos = pos->next;
	}
	for (list_head *n = pos->next; pos != head; pos = n, n = pos->next) {
		rg = list_entry(pos, file_region, link);
		chg += rg->to - rg->from;
		list_del(&rg->link);
		kfree(rg);
	}
	return chg;
}

long region_count(list_head *head, long f, long t)
{
	long chg = 0;
	file_region *rg;
	list_for_each_entry(rg, head, link) {
		if (rg->to <= f)
			continue;
		if (rg->from >= t)
			break;
		long seg_from = rg->from > f ? rg->from : f;
		long seg_to = rg->to < t ? rg->to : t;
		chg += seg_to - seg_from;
	}
	return chg;
}

}  // extern "C"
