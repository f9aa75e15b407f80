// The pseudo-physical to machine table: 8192 slots of 1024 frames each (32 GiB), every slot
// starting at one shared page of invalid entries, and the frame lists Xen reads to find it.
#include <asm/xen/page.h>
#include <quorv/bug.h>
#include <quorv/export.h>
#include <quorv/gfp.h>
#include <quorv/kernel.h>
#include <quorv/mm.h>

namespace {

__attribute__((aligned(PAGE_SIZE))) unsigned long p2m_missing[P2M_ENTRIES_PER_PAGE];
unsigned long *p2m_top[TOP_ENTRIES];
__attribute__((aligned(PAGE_SIZE))) unsigned long p2m_top_mfn[TOP_ENTRIES];
__attribute__((aligned(PAGE_SIZE))) unsigned long p2m_top_mfn_list[TOP_ENTRIES / P2M_ENTRIES_PER_PAGE];

unsigned p2m_top_index(unsigned long pfn) { return (unsigned)(pfn / P2M_ENTRIES_PER_PAGE); }
unsigned p2m_index(unsigned long pfn) { return (unsigned)(pfn % P2M_ENTRIES_PER_PAGE); }

// Every slot at the shared missing page, whose entries are all invalid.
void p2m_init(void)
{
	if (p2m_missing[0] == INVALID_P2M_ENTRY)
		return;
	for (unsigned long &e : p2m_missing)
		e = INVALID_P2M_ENTRY;
	for (unsigned long *&slot : p2m_top)
		slot = p2m_missing;
}

bool __set_phys_to_machine(unsigned long pfn, unsigned long mfn)
{
	if (pfn >= MAX_P2M_PFN) {
		BUG_ON(mfn != INVALID_P2M_ENTRY);
		return true;
	}
	p2m_init();
	unsigned top = p2m_top_index(pfn);
	if (p2m_top[top] == p2m_missing)
		return mfn == INVALID_P2M_ENTRY;
	p2m_top[top][p2m_index(pfn)] = mfn;
	return true;
}

void alloc_p2m(unsigned long pfn)
{
	auto *p = (unsigned long *)__get_free_page(GFP_KERNEL | GFP_NOFAIL);
	BUG_ON(!p);
	for (unsigned i = 0; i < P2M_ENTRIES_PER_PAGE; i++)
		p[i] = INVALID_P2M_ENTRY;
	unsigned top = p2m_top_index(pfn);
	unsigned long *expected = p2m_missing;
	if (!__atomic_compare_exchange_n(&p2m_top[top], &expected, p, false, __ATOMIC_SEQ_CST,
					 __ATOMIC_SEQ_CST)) {
		free_page((unsigned long)p);  // another CPU installed one first
		return;
	}
	p2m_top_mfn[top] = virt_to_mfn(p);
}

}  // namespace

extern "C" {

unsigned long get_phys_to_machine(unsigned long pfn)
{
	if (pfn >= MAX_P2M_PFN)
		return INVALID_P2M_ENTRY;
	p2m_init();
	return p2m_top[p2m_top_index(pfn)][p2m_index(pfn)];
}
EXPORT_SYMBOL(get_phys_to_machine);

void set_phys_to_machine(unsigned long pfn, unsigned long mfn)
{
	if (xen_feature(XENFEAT_auto_translated_physmap)) {
		BUG_ON(pfn != mfn && mfn != INVALID_P2M_ENTRY);
		return;
	}
	if (__set_phys_to_machine(pfn, mfn))
		return;
	alloc_p2m(pfn);
	if (!__set_phys_to_machine(pfn, mfn))
		BUG();
}

void xen_build_mfn_list_list(void)
{
	p2m_init();
	for (unsigned i = 0; i < TOP_ENTRIES; i++)
		p2m_top_mfn[i] = virt_to_mfn(p2m_top[i]);
	for (unsigned j = 0; j < ARRAY_SIZE(p2m_top_mfn_list); j++)
		p2m_top_mfn_list[j] = virt_to_mfn(&p2m_top_mfn[j * P2M_ENTRIES_PER_PAGE]);
}

void xen_setup_mfn_list_list(void)
{
	BUG_ON(HYPERVISOR_shared_info == &xen_dummy_shared_info);
	HYPERVISOR_shared_info->arch.pfn_to_mfn_frame_list_list = virt_to_mfn(p2m_top_mfn_list);
	HYPERVISOR_shared_info->arch.max_pfn = xen_start_info->nr_pages;
}

// The domain builder's frame list is already one contiguous array of mfns: each slot points
// into it.
void xen_build_dynamic_phys_to_machine(void)
{
	auto *mfn_list = (unsigned long *)xen_start_info->mfn_list;
	unsigned long max_pfn = min_t(unsigned long, MAX_P2M_PFN, xen_start_info->nr_pages);

	p2m_init();
	for (unsigned long *&slot : p2m_top)
		slot = p2m_missing;
	for (unsigned long pfn = 0; pfn < max_pfn; pfn += P2M_ENTRIES_PER_PAGE) {
		unsigned top = p2m_top_index(pfn);
		BUG_ON(top >= TOP_ENTRIES);
		p2m_top[top] = &mfn_list[pfn];
	}
	xen_build_mfn_list_list();
}
}
