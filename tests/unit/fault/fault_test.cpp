// The page-fault core on the harness's simulated machine: one address
// space whose page tables are real pages, faults resolved by handle_mm_fault, and the user
// fault handler's signals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "fake_machine.h"
#include "host_kernel.h"
#include "oom_host.h"
#include "sections_host.h"
#include "paravirt_host.h"

#include <asm/pgtable.h>
#include <asm/sections.h>
#include <asm/ptrace.h>
#include <asm/traps.h>
#include <quorv/beancounter.h>
#include <quorv/highmem.h>
#include <quorv/jiffies.h>
#include <quorv/mm.h>
#include <quorv/mmu_notifier.h>
#include <quorv/pagemap.h>
#include <quorv/panic.h>
#include <quorv/percpu_counter.h>
#include <quorv/pte_map.h>
#include <quorv/rbtree.h>
#include <quorv/rmap.h>
#include <quorv/rwsem.h>
#include <quorv/sched.h>
#include <quorv/signal.h>
#include <quorv/virtinfo.h>

namespace {

constexpr unsigned long BASE = 0x10000000;
constexpr unsigned long LEN = 16 * PAGE_SIZE;
// Private protections: read-only until a write breaks copy-on-write.
constexpr u64 PRIVATE_PROT = 0x8000000000000025ULL;

int count_of(const std::string &s, const std::string &what)
{
	int n = 0;
	for (size_t pos = s.find(what); pos != std::string::npos; pos = s.find(what, pos + 1))
		n++;
	return n;
}

class fault_test : public ::testing::Test {
protected:
	void SetUp() override
	{
		fake_machine::build({.dma = 512, .normal = 1024, .high = 0});
		fake_machine::fill_ram(0xa5);
		init_zero_pfn();
		// Anonymous pages need the reverse-map cache the boot sets up.
		if (!anon_vma_cachep)
			anon_vma_init();
		mmap_init();  // stack growth commits memory
		if (!pb_cachep)
			ub_init_pbc();
		memset(&mm, 0, sizeof(mm));
		mm.pgd = (pgd_t *)get_zeroed_page(GFP_KERNEL);
		spin_lock_init(&mm.page_table_lock);
		init_rwsem(&mm.mmap_sem);
		vma = make_vma(BASE, BASE + LEN, VM_READ | VM_WRITE | VM_MAYREAD | VM_MAYWRITE);
		mm.mmap = &vma;
		saved_allot = current->task_bc.pgfault_allot;
		// Faults skip the container chain unless a test asks for it.
		current->task_bc.pgfault_allot = 1000000;
	}
	void TearDown() override
	{
		current->task_bc.pgfault_allot = saved_allot;
		percpu_counter_destroy(&vm_committed_as);
	}

	vm_area_struct make_vma(unsigned long start, unsigned long end, unsigned long flags)
	{
		vm_area_struct v;
		memset(&v, 0, sizeof(v));
		v.vm_mm = &mm;
		v.vm_start = start;
		v.vm_end = end;
		v.vm_flags = flags;
		v.vm_page_prot = pgprot_t{PRIVATE_PROT};
		v.vm_pgoff = start >> PAGE_SHIFT;
		return v;
	}

	// The entry of addr, or null while its tables are missing.
	pte_t *entry_ptr(unsigned long addr)
	{
		pgd_t *pgd = mm.pgd + pgd_index(addr);
		if (!pgd_present(*pgd))
			return nullptr;
		pmd_t *pmd = pmd_offset(pgd, addr);
		if (!pmd_present(*pmd))
			return nullptr;
		return pte_offset_kernel(pmd, addr);
	}
	pte_t entry(unsigned long addr)
	{
		pte_t *p = entry_ptr(addr);
		return p ? *p : pte_t{{.pte = 0}};
	}
	unsigned char *bytes_of(pte_t e) { return (unsigned char *)page_address(pte_page(e)); }
	long anon_rss() { return mm._anon_rss.counter; }
	long file_rss() { return mm._file_rss.counter; }

	mm_struct mm;
	vm_area_struct vma;
	unsigned long saved_allot;
};

bool all_bytes(const unsigned char *p, unsigned char v)
{
	for (unsigned long i = 0; i < PAGE_SIZE; i++)
		if (p[i] != v)
			return false;
	return true;
}

TEST_F(fault_test, ReadOfUntouchedMemoryMapsTheZeroPageThenWriteCopiesIt)
{
	ASSERT_EQ(handle_mm_fault(&mm, &vma, BASE + 5, 0), 0);
	pte_t e = entry(BASE);
	ASSERT_TRUE(pte_present(e));
	EXPECT_EQ(pte_pfn(e), zero_pfn);
	EXPECT_TRUE(pte_special(e));
	EXPECT_FALSE(pte_write(e));
	EXPECT_EQ(anon_rss(), 0);

	EXPECT_EQ(handle_mm_fault(&mm, &vma, BASE + 5, FAULT_FLAG_WRITE), VM_FAULT_WRITE);
	e = entry(BASE);
	EXPECT_NE(pte_pfn(e), zero_pfn);
	EXPECT_TRUE(pte_write(e));
	EXPECT_TRUE(pte_dirty(e));
	EXPECT_FALSE(pte_special(e));
	EXPECT_TRUE(all_bytes(bytes_of(e), 0));
	EXPECT_EQ(anon_rss(), 1);
	EXPECT_TRUE(all_bytes((unsigned char *)page_address(pfn_to_page(zero_pfn)), 0));
}

TEST_F(fault_test, WriteToUntouchedMemoryMapsAZeroedPrivatePage)
{
	ASSERT_EQ(handle_mm_fault(&mm, &vma, BASE + 3 * PAGE_SIZE, FAULT_FLAG_WRITE), 0);
	pte_t e = entry(BASE + 3 * PAGE_SIZE);
	ASSERT_TRUE(pte_present(e));
	EXPECT_TRUE(pte_write(e) && pte_dirty(e) && pte_user(e));
	page *pg = pte_page(e);
	EXPECT_TRUE(PageAnon(pg));
	EXPECT_EQ(page_mapcount(pg), 1);
	EXPECT_TRUE(all_bytes(bytes_of(e), 0));  // the RAM held junk
	EXPECT_EQ(anon_rss(), 1);
	EXPECT_EQ(mm.nr_ptes, 1u);
	// Neighbouring pages stay unmapped.
	EXPECT_FALSE(pte_present(entry(BASE + 2 * PAGE_SIZE)));
}

TEST_F(fault_test, FaultsOnAPresentEntryOnlyTouchItsAccessBits)
{
	ASSERT_EQ(handle_mm_fault(&mm, &vma, BASE, FAULT_FLAG_WRITE), 0);
	pte_t *p = entry_ptr(BASE);
	unsigned long pfn = pte_pfn(*p);
	*p = pte_mkold(pte_mkclean(*p));

	// A read changes nothing: the processor sets the accessed bit itself.
	EXPECT_EQ(handle_mm_fault(&mm, &vma, BASE, 0), 0);
	EXPECT_FALSE(pte_young(*p));
	EXPECT_FALSE(pte_dirty(*p));

	EXPECT_EQ(handle_mm_fault(&mm, &vma, BASE, FAULT_FLAG_WRITE), 0);
	EXPECT_TRUE(pte_young(*p));
	EXPECT_TRUE(pte_dirty(*p));
	EXPECT_EQ(pte_pfn(*p), pfn);
	EXPECT_EQ(anon_rss(), 1);
}

TEST_F(fault_test, CopyOnWriteReusesAPageOnlyThisMappingUses)
{
	ASSERT_EQ(handle_mm_fault(&mm, &vma, BASE, FAULT_FLAG_WRITE), 0);
	pte_t *p = entry_ptr(BASE);
	unsigned long pfn = pte_pfn(*p);
	*p = pte_wrprotect(*p);

	EXPECT_EQ(handle_mm_fault(&mm, &vma, BASE, FAULT_FLAG_WRITE), VM_FAULT_WRITE);
	EXPECT_EQ(pte_pfn(*p), pfn);
	EXPECT_TRUE(pte_write(*p));
	EXPECT_EQ(anon_rss(), 1);
}

TEST_F(fault_test, CopyOnWriteCopiesASharedPage)
{
	ASSERT_EQ(handle_mm_fault(&mm, &vma, BASE, FAULT_FLAG_WRITE), 0);
	pte_t *p = entry_ptr(BASE);
	page *old = pte_page(*p);
	memset(page_address(old), 0x3c, PAGE_SIZE);
	// A second mapping of the page, as after fork.
	*p = pte_wrprotect(*p);
	__atomic_add_fetch(&old->_mapcount.counter, 1, __ATOMIC_SEQ_CST);
	get_page(old);
	int count = page_count(old);

	EXPECT_EQ(handle_mm_fault(&mm, &vma, BASE, FAULT_FLAG_WRITE), VM_FAULT_WRITE);
	ASSERT_NE(pte_page(*p), old);
	EXPECT_TRUE(pte_write(*p) && pte_dirty(*p));
	EXPECT_TRUE(all_bytes(bytes_of(*p), 0x3c));
	EXPECT_EQ(page_mapcount(old), 1);  // the other mapping keeps it
	EXPECT_EQ(page_count(old), count - 1);
	EXPECT_EQ(anon_rss(), 1);  // one anonymous page for one anonymous page
}

// What a mirroring driver hears of entries replaced in place.
struct change_record {
	int calls = 0;
	unsigned long address = 0;
	pte_t pte{};
} changes;

void record_change(mmu_notifier *, mm_struct *, unsigned long address, pte_t pte)
{
	changes.calls++;
	changes.address = address;
	changes.pte = pte;
}

TEST_F(fault_test, CopyOnWriteTellsMirroringDriversOfTheNewEntry)
{
	ASSERT_EQ(handle_mm_fault(&mm, &vma, BASE, FAULT_FLAG_WRITE), 0);
	pte_t *p = entry_ptr(BASE);
	page *old = pte_page(*p);
	*p = pte_wrprotect(*p);
	__atomic_add_fetch(&old->_mapcount.counter, 1, __ATOMIC_SEQ_CST);  // mapped twice, as after fork
	get_page(old);

	mm.mm_users.counter = 1;
	mm.mm_count.counter = 1;
	static const mmu_notifier_ops ops = {.change_pte = record_change};
	mmu_notifier mn = {};
	mn.ops = &ops;
	ASSERT_EQ(mmu_notifier_register(&mn, &mm), 0);
	changes = {};
	EXPECT_EQ(handle_mm_fault(&mm, &vma, BASE + 8, FAULT_FLAG_WRITE), VM_FAULT_WRITE);
	EXPECT_EQ(changes.calls, 1);
	EXPECT_EQ(changes.address & PAGE_MASK, BASE);
	EXPECT_EQ(changes.pte.pte, p->pte);
	EXPECT_NE(pte_page(changes.pte), old);
	mmu_notifier_unregister(&mn, &mm);
	mmu_notifier_mm_destroy(&mm);
	put_page(old);
}

TEST_F(fault_test, StackGuardPageBelowAGrowDownRegion)
{
	struct {
		unsigned long below_flags;  // region ending right below the stack; 0: a gap
		int result;
	} cases[] = {
		{VM_READ | VM_WRITE, VM_FAULT_SIGBUS},
		{VM_READ | VM_WRITE | VM_GROWSDOWN, 0},
		{0, 0},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.below_flags);
		unsigned long start = BASE + 4 * PAGE_SIZE;
		vm_area_struct below = make_vma(BASE, start, c.below_flags);
		vm_area_struct stack = make_vma(start, BASE + LEN, VM_READ | VM_WRITE | VM_GROWSDOWN);
		if (c.below_flags) {
			below.vm_next = &stack;
			stack.vm_prev = &below;
			mm.mmap = &below;
		} else {
			mm.mmap = &stack;
		}
		EXPECT_EQ(handle_mm_fault(&mm, &stack, start + 8, FAULT_FLAG_WRITE), c.result);
		EXPECT_EQ(pte_present(entry(start)), c.result == 0);
		// Pages above the first one never meet the guard.
		EXPECT_EQ(handle_mm_fault(&mm, &stack, start + PAGE_SIZE, FAULT_FLAG_WRITE), 0);
		pte_t *p = entry_ptr(start);
		if (p && pte_present(*p)) {
			put_page(pte_page(*p));
			*p = pte_t{{.pte = 0}};
		}
		*entry_ptr(start + PAGE_SIZE) = pte_t{{.pte = 0}};
	}
}

// A mapped object of a few pages whose fault operation hands out its own pages.
struct fake_object {
	page *pages[4];
	int faults;
	int result;  // nonzero: what fault answers instead of a page
};
fake_object *the_object;

int object_fault(vm_area_struct *, vm_fault *vmf)
{
	fake_object *o = the_object;
	o->faults++;
	if (o->result)
		return o->result;
	if (vmf->pgoff >= 4)
		return VM_FAULT_SIGBUS;
	vmf->page = o->pages[vmf->pgoff];
	get_page(vmf->page);
	return 0;
}

const vm_operations_struct object_ops = {.fault = object_fault};

class file_fault_test : public fault_test {
protected:
	void SetUp() override
	{
		fault_test::SetUp();
		memset(&object, 0, sizeof(object));
		for (int i = 0; i < 4; i++) {
			object.pages[i] = alloc_page(GFP_KERNEL);
			memset(page_address(object.pages[i]), 0x40 + i, PAGE_SIZE);
			reset_page_mapcount(object.pages[i]);
		}
		the_object = &object;
		vma.vm_ops = &object_ops;
		vma.vm_pgoff = 0;
	}
	fake_object object;
};

TEST_F(file_fault_test, ReadMapsTheObjectsOwnPage)
{
	ASSERT_EQ(handle_mm_fault(&mm, &vma, BASE + 2 * PAGE_SIZE + 7, 0), 0);
	pte_t e = entry(BASE + 2 * PAGE_SIZE);
	EXPECT_EQ(pte_page(e), object.pages[2]);
	EXPECT_FALSE(pte_write(e));
	EXPECT_EQ(file_rss(), 1);
	EXPECT_EQ(anon_rss(), 0);
	EXPECT_EQ(page_mapcount(object.pages[2]), 1);
	EXPECT_FALSE(PageLocked(object.pages[2]));
	EXPECT_EQ(page_count(object.pages[2]), 2);  // ours and the mapping's
}

TEST_F(file_fault_test, PrivateWriteMapsACopyAndLeavesTheObjectAlone)
{
	ASSERT_EQ(handle_mm_fault(&mm, &vma, BASE + PAGE_SIZE, FAULT_FLAG_WRITE), 0);
	pte_t e = entry(BASE + PAGE_SIZE);
	ASSERT_NE(pte_page(e), object.pages[1]);
	EXPECT_TRUE(pte_write(e) && pte_dirty(e));
	EXPECT_TRUE(all_bytes(bytes_of(e), 0x41));
	memset(bytes_of(e), 0xee, PAGE_SIZE);
	EXPECT_TRUE(all_bytes((unsigned char *)page_address(object.pages[1]), 0x41));
	EXPECT_EQ(anon_rss(), 1);
	EXPECT_EQ(file_rss(), 0);
	EXPECT_EQ(page_count(object.pages[1]), 1);  // the fault's reference went back
	EXPECT_FALSE(PageLocked(object.pages[1]));
}

TEST_F(file_fault_test, FaultOperationErrorsComeBackWithNothingMapped)
{
	for (int result : {VM_FAULT_SIGBUS, VM_FAULT_OOM}) {
		object.result = result;
		EXPECT_EQ(handle_mm_fault(&mm, &vma, BASE, FAULT_FLAG_WRITE), result);
		EXPECT_FALSE(pte_present(entry(BASE)));
	}
	object.result = 0;
	EXPECT_EQ(handle_mm_fault(&mm, &vma, BASE + 5 * PAGE_SIZE, 0), VM_FAULT_SIGBUS);
	EXPECT_EQ(file_rss() + anon_rss(), 0);
}

TEST_F(file_fault_test, FileEntryInALinearRegionIsReportedAndRefused)
{
	ASSERT_EQ(handle_mm_fault(&mm, &vma, BASE, 0), 0);  // tables in place
	pte_t *p = entry_ptr(BASE + PAGE_SIZE);
	*p = pgoff_to_pte(3);
	host_log_clear();
	EXPECT_EQ(handle_mm_fault(&mm, &vma, BASE + PAGE_SIZE, 0), VM_FAULT_SIGBUS);
	EXPECT_EQ(object.faults, 1);
	// A report unless the limiter is in a suppressed stretch left by another test.
	if (host_log().find("messages suppressed") == std::string::npos && !host_log().empty()) {
		EXPECT_NE(host_log().find("BUG: Bad page map in process"), std::string::npos);
	}

	vma.vm_flags |= VM_NONLINEAR;
	EXPECT_EQ(handle_mm_fault(&mm, &vma, BASE + PAGE_SIZE, 0), 0);
	EXPECT_EQ(pte_page(*p), object.pages[3]);
}

TEST_F(fault_test, BadEntryReportsAreLimitedToSixtyAMinute)
{
	pte_t bad = {{.pte = 0x12345000ULL | 0x201}};
	const std::string report = "BUG: Bad page map in process";
	// Reach a suppressed stretch whatever earlier tests left behind.
	for (int i = 0; i < 61; i++) {
		host_log_clear();
		print_bad_pte(&vma, BASE, bad, nullptr);
		if (host_log().find(report) == std::string::npos)
			break;
	}
	jiffies = jiffies + 61 * HZ;
	host_log_clear();
	for (int i = 0; i < 61; i++)
		print_bad_pte(&vma, BASE, bad, nullptr);
	std::string log = host_log();
	EXPECT_EQ(count_of(log, report), 60);
	EXPECT_NE(log.find("BUG: Bad page map: "), std::string::npos);
	EXPECT_NE(log.find(" messages suppressed"), std::string::npos);
	EXPECT_LT(log.find(" messages suppressed"), log.find(report));
	EXPECT_NE(log.find("pte:12345201"), std::string::npos);
}

// Private writable memory is charged whole as unused pages; faults move pages to held (and
// resident) and the unmap moves them back, so the area's uncharge finds exactly what it charged.
TEST_F(fault_test, MapTouchUnmapLeavesPrivvmpagesWhereTheyWere)
{
	user_beancounter ub;
	memset(&ub, 0, sizeof(ub));
	spin_lock_init(&ub.ub_lock);
	ub.ub_refcount.counter = 100;  // never the last reference: the record is on the stack
	for (auto &p : ub.ub_parms)
		p.barrier = p.limit = UB_MAXVALUE;
	mm.mm_ub = &ub;
	const unsigned long pages = LEN >> PAGE_SHIFT;
	ASSERT_EQ(ub_memory_charge(&mm, LEN, vma.vm_flags, nullptr, UB_HARD), 0);
	EXPECT_EQ(ub.ppriv.ubp_unused_privvmpages, pages);

	// A read maps the shared zero page: nothing moves until its write copy.
	ASSERT_EQ(handle_mm_fault(&mm, &vma, BASE, 0), 0);
	EXPECT_EQ(ub.ppriv.ubp_unused_privvmpages, pages);
	for (unsigned long i = 0; i < 5; i++)
		ASSERT_EQ(handle_mm_fault(&mm, &vma, BASE + i * PAGE_SIZE, FAULT_FLAG_WRITE) & VM_FAULT_ERROR, 0);
	ASSERT_EQ(handle_mm_fault(&mm, &vma, BASE + 9 * PAGE_SIZE, 0), 0);  // zero page, stays unused
	EXPECT_EQ(ub.ppriv.ubp_unused_privvmpages, pages - 5);
	// The present pages are held whole: resident, and still inside the area's privvmpages.
	EXPECT_EQ(ub.ub_parms[UB_PHYSPAGES].held, 5UL);
	EXPECT_EQ(ub.ub_parms[UB_PRIVVMPAGES].held, pages);
	EXPECT_EQ(ub.ppriv.ubp_pbcs, 5UL);

	host_log_clear();
	zap_page_range(&vma, BASE, LEN, nullptr);
	EXPECT_EQ(ub.ppriv.ubp_unused_privvmpages, pages);
	EXPECT_EQ(ub.ub_parms[UB_PHYSPAGES].held, 0UL);
	EXPECT_EQ(ub.ppriv.ubp_held_pages, 0ULL);
	ub_memory_uncharge(&mm, LEN, vma.vm_flags, nullptr);
	EXPECT_EQ(ub.ppriv.ubp_unused_privvmpages, 0UL);
	EXPECT_EQ(ub.ub_parms[UB_PRIVVMPAGES].held, 0UL);
	EXPECT_EQ(host_log().find("Uncharging too much"), std::string::npos) << host_log();
	mm.mm_ub = nullptr;
}

// A private writable area made read-only gives back its pages not yet present at once (the
// area is no longer charged when it goes); its present pages stay held until they are unmapped.
// The give-back must not go by the area's flags, which are the new ones by then.
TEST_F(fault_test, ReadOnlyProtectionGivesBackPagesNotPresent)
{
	user_beancounter ub;
	memset(&ub, 0, sizeof(ub));
	spin_lock_init(&ub.ub_lock);
	ub.ub_refcount.counter = 100;  // never the last reference: the record is on the stack
	for (auto &p : ub.ub_parms)
		p.barrier = p.limit = UB_MAXVALUE;
	mm.mm_ub = &ub;
	const unsigned long pages = LEN >> PAGE_SHIFT;
	ASSERT_EQ(ub_memory_charge(&mm, LEN, vma.vm_flags, nullptr, UB_HARD), 0);
	for (unsigned long i = 0; i < 3; i++)
		ASSERT_EQ(handle_mm_fault(&mm, &vma, BASE + i * PAGE_SIZE, FAULT_FLAG_WRITE) & VM_FAULT_ERROR, 0);
	EXPECT_EQ(ub.ppriv.ubp_unused_privvmpages, pages - 3);

	host_log_clear();
	vm_area_struct *prev = nullptr;
	ASSERT_EQ(mprotect_fixup(&vma, &prev, BASE, BASE + LEN, vma.vm_flags & ~VM_WRITE), 0);
	EXPECT_EQ(ub.ppriv.ubp_unused_privvmpages, 0UL);
	EXPECT_EQ(ub.ub_parms[UB_PRIVVMPAGES].held, 3UL);
	// The area goes as read-only memory: its uncharge finds nothing to give back.
	zap_page_range(&vma, BASE, LEN, nullptr);
	ub_memory_uncharge(&mm, LEN, vma.vm_flags, nullptr);
	EXPECT_EQ(ub.ppriv.ubp_unused_privvmpages, 0UL);
	EXPECT_EQ(ub.ub_parms[UB_PRIVVMPAGES].held, 0UL);
	EXPECT_EQ(host_log().find("Uncharging too much"), std::string::npos) << host_log();
	mm.mm_ub = nullptr;
}

// A zero-page entry holds no page of the area: a protection change counts it with the pages
// not yet present, as its first write moves it from unused to held like any other. Either
// way round, the area's uncharge then finds exactly what was charged.
TEST_F(fault_test, ProtectionChangeCountsZeroPageEntriesAsNotPresent)
{
	const unsigned long pages = LEN >> PAGE_SHIFT;
	const unsigned long base_flags = VM_READ | VM_MAYREAD | VM_MAYWRITE;
	struct Case {
		const char *change;
		bool writable_before;
		unsigned long unused_after;  // right after the protection change
	} cases[] = {
		{"read-only to writable", false, pages},
		{"writable to read-only", true, 0},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.change);
		user_beancounter ub;
		memset(&ub, 0, sizeof(ub));
		spin_lock_init(&ub.ub_lock);
		ub.ub_refcount.counter = 100;  // never the last reference: the record is on the stack
		for (auto &p : ub.ub_parms)
			p.barrier = p.limit = UB_MAXVALUE;
		mm.mm_ub = &ub;
		vma = make_vma(BASE, BASE + LEN, base_flags | (c.writable_before ? VM_WRITE : 0));
		if (c.writable_before) {
			ASSERT_EQ(ub_memory_charge(&mm, LEN, vma.vm_flags, nullptr, UB_HARD), 0);
			for (unsigned long i = 0; i < 3; i++)
				ASSERT_EQ(handle_mm_fault(&mm, &vma, BASE + i * PAGE_SIZE, FAULT_FLAG_WRITE) &
						  VM_FAULT_ERROR,
					  0);
		}
		for (unsigned long i = 8; i < 10; i++)
			ASSERT_EQ(handle_mm_fault(&mm, &vma, BASE + i * PAGE_SIZE, 0), 0);  // the zero page

		host_log_clear();
		vm_area_struct *prev = nullptr;
		ASSERT_EQ(mprotect_fixup(&vma, &prev, BASE, BASE + LEN, vma.vm_flags ^ VM_WRITE), 0);
		EXPECT_EQ(ub.ppriv.ubp_unused_privvmpages, c.unused_after);
		if (vma.vm_flags & VM_WRITE) {
			for (unsigned long i = 8; i < 10; i++)
				ASSERT_EQ(handle_mm_fault(&mm, &vma, BASE + i * PAGE_SIZE, FAULT_FLAG_WRITE) &
						  VM_FAULT_ERROR,
					  0);
			EXPECT_EQ(ub.ppriv.ubp_unused_privvmpages, pages - 2);
		}
		zap_page_range(&vma, BASE, LEN, nullptr);
		ub_memory_uncharge(&mm, LEN, vma.vm_flags, nullptr);
		EXPECT_EQ(ub.ppriv.ubp_unused_privvmpages, 0UL);
		EXPECT_EQ(ub.ub_parms[UB_PRIVVMPAGES].held, 0UL);
		EXPECT_EQ(host_log().find("Uncharging too much"), std::string::npos) << host_log();
		mm.mm_ub = nullptr;
	}
}

// At fork a child of another beancounter takes half of every present page; a child of the
// same beancounter only maps them once more. Unmapping both sides leaves nothing held.
TEST_F(fault_test, ForkCopySharesPresentPagesBetweenBeancounters)
{
	user_beancounter ubs[2];
	memset(ubs, 0, sizeof(ubs));
	for (user_beancounter &u : ubs) {
		spin_lock_init(&u.ub_lock);
		u.ub_refcount.counter = 100;  // records on the stack: never the last reference
		u.ub_cookie = (unsigned)(&u - ubs);
	}
	const struct {
		int child_ub;
		u64 parent_held, child_held;
	} cases[] = {
		{1, 3ULL << 23, 3ULL << 23},  // halves of 3 pages each
		{0, 3ULL << 24, 3ULL << 24},  // one beancounter: whole pages, held once
	};
	for (const auto &c : cases) {
		mm.mm_ub = &ubs[0];
		for (unsigned long i = 0; i < 3; i++)
			ASSERT_EQ(handle_mm_fault(&mm, &vma, BASE + i * PAGE_SIZE, FAULT_FLAG_WRITE) & VM_FAULT_ERROR, 0);
		mm_struct child;
		memset(&child, 0, sizeof(child));
		child.pgd = (pgd_t *)get_zeroed_page(GFP_KERNEL);
		spin_lock_init(&child.page_table_lock);
		INIT_LIST_HEAD(&child.mmlist);
		child.mm_ub = &ubs[c.child_ub];
		vm_area_struct child_vma = vma;
		child_vma.vm_mm = &child;
		ASSERT_EQ(copy_page_range(&child, &mm, &child_vma, &vma), 0);
		EXPECT_EQ(ubs[0].ppriv.ubp_held_pages, c.parent_held) << c.child_ub;
		EXPECT_EQ(ubs[c.child_ub].ppriv.ubp_held_pages, c.child_held) << c.child_ub;

		zap_page_range(&vma, BASE, LEN, nullptr);
		EXPECT_EQ(ubs[c.child_ub].ppriv.ubp_held_pages, 3ULL << 24) << c.child_ub;
		zap_page_range(&child_vma, BASE, LEN, nullptr);
		for (user_beancounter &u : ubs) {
			EXPECT_EQ(u.ppriv.ubp_held_pages, 0ULL);
			EXPECT_EQ(u.ppriv.ubp_pbcs, 0UL);
		}
	}
	mm.mm_ub = nullptr;
}

// The container's page-fault event: bit 0 resolves nothing, bit 1 refuses.
int hook_answer;
int pagefault_hook(vnotifier_block *, unsigned long event, void *, int old_ret)
{
	return event == 11 ? hook_answer : old_ret;
}

TEST_F(fault_test, ContainerHookAnswersThePageFaultEvent)
{
	vnotifier_block nb = {.notifier_call = pagefault_hook, .next = nullptr, .priority = 0};
	virtinfo_notifier_register(VITYPE_GENERAL, &nb);
	current->task_bc.pgfault_allot = 0;
	struct {
		int answer, result;
		bool mapped;
	} cases[] = {{1, 0, false}, {2, VM_FAULT_SIGBUS, false}, {0, 0, true}};
	for (auto &c : cases) {
		hook_answer = c.answer;
		EXPECT_EQ(handle_mm_fault(&mm, &vma, BASE, FAULT_FLAG_WRITE), c.result);
		EXPECT_EQ(pte_present(entry(BASE)), c.mapped);
	}
	virtinfo_notifier_unregister(VITYPE_GENERAL, &nb);
}

// User-mode faults through the vector-14 handler.
class user_fault_test : public fault_test {
protected:
	void SetUp() override
	{
		fault_test::SetUp();
		saved_mm = current->mm;
		current->mm = &mm;
		signals_init();
		sigset_t none;
		memset(&none, 0, sizeof(none));
		siginfo_t info;
		while (dequeue_signal(current, &none, &info))
			;
		memset(&regs, 0, sizeof(regs));
		regs.cs = 0x73;  // user code segment, privilege 3
		regs.sp = BASE + LEN;
		regs.ip = 0x08048000;
		regs.flags = 0x202;
	}
	void TearDown() override
	{
		siginfo_t info;
		while (take_signal(&info))
			;
		current->mm = saved_mm;
		fault_test::TearDown();
	}
	void fault(unsigned long address, unsigned long error_code)
	{
		link_regions();
		host_cpu().cr2 = address;
		do_page_fault(&regs, error_code);
	}
	// The handler looks regions up in the tree: build it from the test's region list.
	void link_regions()
	{
		mm.mm_rb = RB_ROOT;
		mm.mmap_cache = nullptr;
		for (vm_area_struct *v = mm.mmap; v; v = v->vm_next) {
			rb_node **link = &mm.mm_rb.rb_node, *parent = nullptr;
			while (*link) {
				parent = *link;
				auto *t = rb_entry<vm_area_struct, &vm_area_struct::vm_rb>(parent);
				link = v->vm_start < t->vm_start ? &parent->rb_left : &parent->rb_right;
			}
			rb_link_node(&v->vm_rb, parent, link);
			rb_insert_color(&v->vm_rb, &mm.mm_rb);
		}
	}
	// The signal the fault queued: its number, or 0 for none.
	int take_signal(siginfo_t *info)
	{
		sigset_t none;  // blocks nothing
		memset(&none, 0, sizeof(none));
		return dequeue_signal(current, &none, info);
	}
	pt_regs regs;
	mm_struct *saved_mm;
};

TEST_F(user_fault_test, BadAccessesGetSigsegvWithTheirCode)
{
	vm_area_struct ro = make_vma(BASE + LEN, BASE + 2 * LEN, VM_READ);
	vma.vm_next = &ro;
	struct {
		unsigned long address, error_code;
		int si_code;
		unsigned long recorded;
	} cases[] = {
		{0, PF_USER, SEGV_MAPERR, PF_USER},  // nothing mapped at 0
		{0, PF_USER | PF_WRITE, SEGV_MAPERR, PF_USER | PF_WRITE},
		{0xc0000000, PF_USER, SEGV_MAPERR, PF_USER | PF_PROT},  // kernel address from user mode
		{BASE + LEN + 8, PF_USER | PF_WRITE, SEGV_ACCERR, PF_USER | PF_WRITE},  // read-only region
		{BASE + 2 * LEN, PF_USER, SEGV_MAPERR, PF_USER},  // past every region
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.address);
		fault(c.address, c.error_code);
		siginfo_t info;
		ASSERT_EQ(take_signal(&info), SIGSEGV);
		EXPECT_EQ((short)info.si_code, c.si_code);
		EXPECT_EQ((unsigned long)info._sifields._sigfault._addr, c.address);
		EXPECT_EQ(current->thread.error_code, c.recorded);
		EXPECT_EQ(current->thread.trap_no, 14u);
		EXPECT_EQ(current->thread.cr2, c.address);
	}
}

TEST_F(user_fault_test, FaultInsideARegionIsResolvedWithoutASignal)
{
	unsigned long before = current->min_flt;
	fault(BASE + 100, PF_USER | PF_WRITE);
	siginfo_t info;
	EXPECT_EQ(take_signal(&info), 0);
	EXPECT_TRUE(pte_write(entry(BASE)));
	EXPECT_EQ(current->min_flt, before + 1);
	// mmap_sem was given back.
	EXPECT_TRUE(down_write_trylock(&mm.mmap_sem));
	up_write(&mm.mmap_sem);
}

TEST_F(user_fault_test, BusErrorAndPoisonFromTheFaultOperation)
{
	static fake_object obj;
	memset(&obj, 0, sizeof(obj));
	the_object = &obj;
	vma.vm_ops = &object_ops;
	struct {
		int result, signal, si_code, lsb;
	} cases[] = {
		{VM_FAULT_SIGBUS, SIGBUS, BUS_ADRERR, 0},
		{VM_FAULT_HWPOISON, SIGBUS, BUS_MCEERR_AR, PAGE_SHIFT},
	};
	for (auto &c : cases) {
		obj.result = c.result;
		fault(BASE + 4, PF_USER);
		siginfo_t info;
		ASSERT_EQ(take_signal(&info), c.signal);
		EXPECT_EQ((short)info.si_code, c.si_code);
		EXPECT_EQ(info._sifields._sigfault._addr_lsb, c.lsb);
		EXPECT_EQ((unsigned long)info._sifields._sigfault._addr, BASE + 4);
	}
	EXPECT_NE(host_log().find("MCE: Killing"), std::string::npos);
	EXPECT_TRUE(down_write_trylock(&mm.mmap_sem));
	up_write(&mm.mmap_sem);
}

TEST_F(user_fault_test, KernelCopyOutOfMemoryRunsTheKillerAndRetries)
{
	static fake_object obj;
	memset(&obj, 0, sizeof(obj));
	obj.result = VM_FAULT_OOM;
	the_object = &obj;
	vma.vm_ops = &object_ops;
	// A user copy in the kernel whose instruction has a fix-up.
	exception_table_entry saved[HOST_EX_TABLE_ENTRIES];
	std::copy(__start___ex_table, __start___ex_table + HOST_EX_TABLE_ENTRIES, saved);
	for (u32 i = 0; i < HOST_EX_TABLE_ENTRIES; i++)
		__start___ex_table[i] = {0xc1000100 + 4 * i, 0xc1008000 + 4 * i};
	regs.cs = __KERNEL_CS;
	regs.ip = 0xc1000100;

	fault(BASE + 4, PF_WRITE);
	// Not fixed up: the same instruction runs again once the killer has made room.
	EXPECT_EQ(regs.ip, 0xc1000100UL);
	EXPECT_EQ(host_oom_calls(), 1);
	siginfo_t info;
	EXPECT_EQ(take_signal(&info), 0);
	EXPECT_TRUE(down_write_trylock(&mm.mmap_sem));
	up_write(&mm.mmap_sem);
	std::copy(saved, saved + HOST_EX_TABLE_ENTRIES, __start___ex_table);
}

TEST_F(user_fault_test, FarBelowTheStackPointerIsNotStackGrowth)
{
	vm_area_struct stack = make_vma(BASE + LEN, BASE + 2 * LEN, VM_READ | VM_WRITE | VM_GROWSDOWN);
	mm.mmap = &stack;
	regs.sp = BASE + LEN + 16;
	fault(BASE + LEN - 70000, PF_USER | PF_WRITE);
	siginfo_t info;
	ASSERT_EQ(take_signal(&info), SIGSEGV);
	EXPECT_EQ((short)info.si_code, SEGV_MAPERR);
}

}  // namespace
