// The hibernation image on the simulated machine: made from patterned pages in low and high
// memory, read out as a stream, loaded back into a "booting" kernel whose memory has changed,
// and refused when its header or frame lists are not this machine's. Also the free-page marks,
// the temporary page tables of the last restore step and the no-save frame.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fake_machine.h"
#include "hibernate_entry_host.h"
#include "host_kernel.h"
#include "snapshot.h"

#include <asm/cpufeature.h>
#include <asm/pgtable.h>
#include <asm/processor.h>
#include <asm/sections.h>
#include <asm/suspend.h>
#include <quorv/bootmem.h>
#include <quorv/errno.h>
#include <quorv/highmem.h>
#include <quorv/suspend.h>
#include <quorv/utsname.h>

namespace {

using stream_page = std::vector<unsigned char>;

// The frame's contents, wherever it lies.
std::vector<unsigned char> frame_bytes(unsigned long pfn)
{
	// A high-memory frame need not have a lasting kernel address, so the page is reached through a
	// temporary mapping, and the bytes are copied out before that mapping is dropped.
	void *kaddr = kmap_atomic(pfn_to_page(pfn), KM_USER0);
	std::vector<unsigned char> out((unsigned char *)kaddr, (unsigned char *)kaddr + PAGE_SIZE);
	kunmap_atomic(kaddr, KM_USER0);
	return out;
}

// Byte i is seed + 7 * i + pfn, cut to 8 bits. With seed 1 and frame 600 the page starts 89, 96,
// 103. The frame number makes neighbouring pages differ, so data restored to the wrong neighbour
// shows up in a comparison.
void fill_frame(unsigned long pfn, unsigned char seed)
{
	void *kaddr = kmap_atomic(pfn_to_page(pfn), KM_USER0);
	for (unsigned i = 0; i < PAGE_SIZE; i++)
		((unsigned char *)kaddr)[i] = (unsigned char)(seed + i * 7 + pfn);
	kunmap_atomic(kaddr, KM_USER0);
}

// Fixture for a machine of 4,096 frames without a hole. Tests take patterned pages, turn the
// machine into a stream with make_image(), and may feed that stream back with load(). The expected
// bytes stay in `want`, outside the simulated memory, so a test can overwrite or free the frames
// in between.
class hibernation_image : public ::testing::Test {
protected:
	void SetUp() override
	{
		fake_machine::build({.dma = 512, .normal = 2560, .high = 1024});
		allocated_unsafe_pages = 0;
		// The limit is far above the machine's 16 MB, so it does not force the image to be smaller
		// than the memory in use.
		image_size = 500UL * 1024 * 1024;
	}

	// Takes n pages of the given kind and patterns them; returns their frames.
	std::vector<unsigned long> patterned(int n, gfp_t gfp, unsigned char seed)
	{
		// The pages stay allocated on return, and the caller frees them. Each one's bytes are
		// recorded in `want` right after filling, before anything else can change the frame.
		std::vector<unsigned long> pfns;
		for (int i = 0; i < n; i++) {
			page *pg = alloc_page(gfp);
			EXPECT_NE(pg, nullptr);
			pfns.push_back(page_to_pfn(pg));
			fill_frame(pfns.back(), seed);
			want[pfns.back()] = frame_bytes(pfns.back());
		}
		return pfns;
	}

	// Makes the image as hibernation does and reads the whole stream out.
	std::vector<stream_page> make_image()
	{
		// The order matters: the basic maps must exist before preallocation, because marks set on
		// frames without them are not kept. The copy is made inside swsusp_arch_suspend(), and
		// only then is there something to read.
		EXPECT_EQ(create_basic_memory_bitmaps(), 0);
		EXPECT_EQ(hibernate_preallocate_memory(), 0);
		EXPECT_EQ(swsusp_arch_suspend(), 0);
		std::vector<stream_page> stream;
		snapshot_handle handle = {};
		for (int n; (n = snapshot_read_next(&handle, PAGE_SIZE)) > 0;) {
			EXPECT_EQ(n, (int)PAGE_SIZE);
			// The page lies at buf_offset within the handle's buffer. It is copied at once, since
			// the next read may reuse the buffer.
			const unsigned char *p = (const unsigned char *)handle.buffer + handle.buf_offset;
			stream.emplace_back(p, p + PAGE_SIZE);
		}
		// This drops the image's pages and their marks, which live in the basic maps, so it runs
		// before those maps are freed.
		swsusp_free();
		free_basic_memory_bitmaps();
		return stream;
	}

	// Feeds a stream to a booting kernel: the first error, or 0 when every page went in.
	int load(const std::vector<stream_page> &stream, snapshot_handle *handle)
	{
		// The handle says where the next page goes, so each call comes before its copy. A result
		// of 0 inside the loop means the loader wanted no more while pages were still left, and is
		// reported as -ENODATA; a negative result is passed on. Both leave without finalizing.
		for (const stream_page &pg : stream) {
			int n = snapshot_write_next(handle, PAGE_SIZE);
			if (n <= 0)
				return n ? n : -ENODATA;
			memcpy((char *)handle->buffer + handle->buf_offset, pg.data(), n);
		}
		// The last page was copied in after the last call of the loop, so one further call is
		// needed to take it in. It gives 0 when the image is complete, and a positive count if the
		// loader still expects data.
		int n = snapshot_write_next(handle, PAGE_SIZE);
		snapshot_write_finalize(handle);
		return n;
	}

	// What frame pfn will hold once the last step has copied the restore list.
	std::vector<unsigned char> restored(unsigned long pfn)
	{
		// A low frame that could not be loaded in place has an entry here: orig_address is where
		// the data belongs and address is the copy that holds it for now.
		for (pbe *p = restore_pblist; p; p = p->next)
			if (p->orig_address == lowmem_page_address(pfn_to_page(pfn)))
				return std::vector<unsigned char>((unsigned char *)p->address,
								  (unsigned char *)p->address + PAGE_SIZE);
		// Without an entry the frame itself must already hold its data. For high memory that is
		// true only after restore_highmem(), so callers run that first.
		return frame_bytes(pfn);
	}

	// Expected contents by frame number, filled by patterned() and compared after the frames have
	// been changed.
	std::map<unsigned long, std::vector<unsigned char>> want;
};

TEST_F(hibernation_image, StreamCarriesHeaderFrameListsAndPages)
{
	std::vector<unsigned long> low = patterned(40, GFP_KERNEL, 1);
	std::vector<unsigned long> high = patterned(30, GFP_HIGHUSER, 2);
	std::vector<stream_page> stream = make_image();
	ASSERT_GT(stream.size(), 2u);

	const swsusp_info *info = (const swsusp_info *)stream[0].data();
	// Four bytes per frame number, rounded up to whole pages: 70 frames need 280 bytes and so one
	// page, 1,024 frames still one, 1,025 two.
	unsigned int meta = (info->image_pages * 4 + PAGE_SIZE - 1) / PAGE_SIZE;
	EXPECT_EQ(info->version_code, snapshot_version_code());
	EXPECT_STREQ(info->uts.sysname, init_uts_ns.name.sysname);
	EXPECT_EQ(info->num_physpages, num_physpages);
	EXPECT_EQ(info->cpus, 0);
	// The extra page is the header itself, so the stream is one header, `meta` list pages and then
	// the data pages.
	EXPECT_EQ(info->pages, info->image_pages + meta + 1);
	EXPECT_EQ(info->size, info->pages * PAGE_SIZE);
	ASSERT_EQ(stream.size(), info->pages);

	// Frames ascending, ended by the marker, then zeros.
	std::vector<u32> listed;
	for (unsigned int i = 1; i <= meta; i++) {
		const u32 *words = (const u32 *)stream[i].data();
		unsigned int j = 0;
		for (; j < PAGE_SIZE / 4 && words[j] != 0xFFFFFFFFu; j++)
			listed.push_back(words[j]);
		if (i == meta) {
			// The marker must be found inside the last list page. This relies on the image not
			// holding an exact multiple of 1,024 pages, where the list would fill its page and
			// carry no marker.
			ASSERT_LT(j, PAGE_SIZE / 4);
			for (j++; j < PAGE_SIZE / 4; j++)
				EXPECT_EQ(words[j], 0u);
		}
	}
	ASSERT_EQ(listed.size(), info->image_pages);
	// The strict comparison also rules out a frame listed twice.
	for (size_t i = 1; i < listed.size(); i++)
		EXPECT_LT(listed[i - 1], listed[i]);
	// Each patterned page is in the image, its data page in the same place as its frame.
	for (auto &[pfn, bytes] : want) {
		// The patterned frames are looked up one by one, as the image may also hold other pages
		// that were in use.
		auto at = std::find(listed.begin(), listed.end(), pfn);
		ASSERT_NE(at, listed.end()) << pfn;
		// The k-th listed frame, counted from 0, has its data at 1 + meta + k: with one list page,
		// the third frame's data is stream page 4.
		EXPECT_EQ(stream[1 + meta + (at - listed.begin())], bytes) << pfn;
	}
	std::string log = host_log();
	for (const char *line : {"PM: Preallocating image memory... done (allocated ", "PM: Creating hibernation image: \n",
				 "PM: Hibernation image created ("})
		EXPECT_NE(log.find(line), std::string::npos) << line << log;
	for (unsigned long pfn : low)
		__free_page(pfn_to_page(pfn));
	for (unsigned long pfn : high)
		__free_page(pfn_to_page(pfn));
}

TEST_F(hibernation_image, LoadPlacesEveryPageInPlaceOrThroughTheRestoreLists)
{
	std::vector<unsigned long> low = patterned(40, GFP_KERNEL, 3);
	std::vector<unsigned long> high = patterned(30, GFP_HIGHUSER, 4);
	std::vector<stream_page> stream = make_image();
	// The booting kernel: half the frames are free there, the rest in use with other data.
	for (size_t i = 0; i < low.size(); i++)
		i % 2 ? __free_page(pfn_to_page(low[i])) : fill_frame(low[i], 99);
	// Odd entries are freed and even ones overwritten, so loading meets both frames it can fill in
	// place and frames it must work around. The new seed makes sure that old contents cannot pass
	// for restored ones.
	for (size_t i = 0; i < high.size(); i++)
		i % 2 ? __free_page(pfn_to_page(high[i])) : fill_frame(high[i], 98);

	// make_image() freed the maps, and loading needs them to tell frames in use from frames it may
	// take.
	ASSERT_EQ(create_basic_memory_bitmaps(), 0);
	snapshot_handle handle = {};
	ASSERT_EQ(load(stream, &handle), 0);
	ASSERT_TRUE(snapshot_image_loaded(&handle));
	EXPECT_NE(restore_pblist, nullptr);  // frames in use took safe copies
	// High frames are compared in place below, so the pages loaded elsewhere for them have to be
	// moved first.
	ASSERT_EQ(restore_highmem(), 0);
	for (auto &[pfn, bytes] : want)
		EXPECT_EQ(restored(pfn), bytes) << pfn << (PageHighMem(pfn_to_page(pfn)) ? " high" : " low");
	// The restore list's copies sit in frames the image does not name.
	for (pbe *p = restore_pblist; p; p = p->next)
		EXPECT_EQ(want.count(virt_to_pfn(p->address)), 0u);
	EXPECT_EQ(swsusp_arch_resume(), 0);
	EXPECT_EQ(host_restore_image_calls, 1);
	swsusp_free();
	free_basic_memory_bitmaps();
	// Only the even entries are still held; the odd ones were freed before loading.
	for (size_t i = 0; i < low.size(); i += 2)
		__free_page(pfn_to_page(low[i]));
	for (size_t i = 0; i < high.size(); i += 2)
		__free_page(pfn_to_page(high[i]));
}

// Each case damages one thing in a good stream. A header from another system gives -EPERM, a
// header with impossible counts -EINVAL, and a bad frame list -EFAULT. After each, no restore list
// may exist and all pages taken for loading must be back.
TEST_F(hibernation_image, ForeignOrCorruptImagesAreRefusedBeforeAnyPageIsPlaced)
{
	std::vector<unsigned long> low = patterned(20, GFP_KERNEL, 5);
	const std::vector<stream_page> good = make_image();
	const swsusp_info *info0 = (const swsusp_info *)good[0].data();
	unsigned int meta = info0->pages - info0->image_pages - 1;
	// `line` is the log text expected with the error, or null for the frame-list cases, where no
	// text is checked.
	struct {
		const char *name;
		void (*change)(std::vector<stream_page> &s, unsigned int meta);
		int error;
		const char *line;
	} cases[] = {
		{"version code", [](auto &s, auto) { ((swsusp_info *)s[0].data())->version_code++; }, -EPERM,
		 "PM: Image mismatch: kernel version\n"},
		{"system", [](auto &s, auto) { ((swsusp_info *)s[0].data())->uts.sysname[0] ^= 1; }, -EPERM,
		 "PM: Image mismatch: system type\n"},
		{"release", [](auto &s, auto) { ((swsusp_info *)s[0].data())->uts.release[0] ^= 1; }, -EPERM,
		 "PM: Image mismatch: kernel release\n"},
		{"version", [](auto &s, auto) { ((swsusp_info *)s[0].data())->uts.version[0] ^= 1; }, -EPERM,
		 "PM: Image mismatch: version\n"},
		{"machine", [](auto &s, auto) { ((swsusp_info *)s[0].data())->uts.machine[0] ^= 1; }, -EPERM,
		 "PM: Image mismatch: machine\n"},
		{"memory", [](auto &s, auto) { ((swsusp_info *)s[0].data())->num_physpages++; }, -EPERM,
		 "PM: Image mismatch: memory size\n"},
		{"unterminated strings",
		 [](auto &s, auto) { memset(((swsusp_info *)s[0].data())->uts.machine, 'x', 65 * 2); }, -EPERM,
		 "PM: Image mismatch: machine\n"},
		{"page count", [](auto &s, auto) { ((swsusp_info *)s[0].data())->pages++; }, -EINVAL,
		 "PM: Image header corrupt\n"},
		{"no pages", [](auto &s, auto) { ((swsusp_info *)s[0].data())->image_pages = 0; }, -EINVAL,
		 "PM: Image header corrupt\n"},
		{"more pages than memory",
		 [](auto &s, auto) {
			 swsusp_info *i = (swsusp_info *)s[0].data();
			 // 0x7fffffff frames need 0x200000 list pages, so the total on the next line agrees
			 // with the page count. The header adds up, and only the comparison with the machine's
			 // memory can refuse it.
			 i->image_pages = 0x7fffffff;
			 i->pages = i->image_pages + 0x200000 + 1;
		 },
		 -EINVAL, "PM: Image header corrupt\n"},
		{"frame beyond memory", [](auto &s, auto) { ((u32 *)s[1].data())[1] = 0x7ffffff0; }, -EFAULT, nullptr},
		{"frames out of order",
		 [](auto &s, auto) { std::swap(((u32 *)s[1].data())[0], ((u32 *)s[1].data())[1]); }, -EFAULT, nullptr},
		{"frame twice", [](auto &s, auto) { ((u32 *)s[1].data())[1] = ((u32 *)s[1].data())[0]; }, -EFAULT,
		 nullptr},
		{"list ends early", [](auto &s, auto) { ((u32 *)s[1].data())[2] = 0xFFFFFFFFu; }, -EFAULT, nullptr},
		{"the no-save frame",
		 [](auto &s, auto) {
			 ((u32 *)s[1].data())[0] = (u32)(__pa(__nosave_begin) >> PAGE_SHIFT);
		 },
		 -EFAULT, nullptr},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		// Every case starts from a fresh copy, so damage does not carry over to the next one.
		std::vector<stream_page> bad = good;
		c.change(bad, meta);
		host_log_clear();
		ASSERT_EQ(create_basic_memory_bitmaps(), 0);
		snapshot_handle handle = {};
		EXPECT_EQ(load(bad, &handle), c.error);
		EXPECT_FALSE(snapshot_image_loaded(&handle));
		EXPECT_EQ(restore_pblist, nullptr);
		if (c.line) {
			EXPECT_NE(host_log().find(c.line), std::string::npos) << host_log();
		}
		swsusp_free();
		free_basic_memory_bitmaps();
		// Nothing of the image stays taken.
		EXPECT_EQ(fake_machine::pages_in_use(), low.size());
	}
	for (unsigned long pfn : low)
		__free_page(pfn_to_page(pfn));
}

TEST_F(hibernation_image, FreeMarksFollowTheFreeListsAndKeepTheCodesOwnPages)
{
	ASSERT_EQ(create_basic_memory_bitmaps(), 0);
	// Three kinds of page: one in use, one about to be freed, and one taken through the image
	// code, which carries both the free and the forbidden mark.
	page *used = alloc_page(GFP_KERNEL), *gone = alloc_page(GFP_KERNEL);
	void *own = get_image_page(GFP_KERNEL, PG_ANY);
	ASSERT_TRUE(used && gone && own);
	swsusp_set_page_free(used);  // stale: the page is in use
	__free_page(gone);
	// The marks are taken from the zones' free lists, so the drain comes after the free and before
	// the marking.
	fake_machine::drain();
	zone *z;
	for_each_populated_zone(z)
		mark_free_pages(z);
	// The marking must clear a stale mark as well as set new ones. The image code's page is on no
	// free list but keeps its mark, because the forbidden mark beside it shows whose it is.
	EXPECT_FALSE(swsusp_page_is_free(used));
	EXPECT_TRUE(swsusp_page_is_free(gone));
	EXPECT_TRUE(swsusp_page_is_free(virt_to_page(own)));
	// The saveable count is the pages in use less the image code's own.
	EXPECT_EQ(count_data_pages() + count_highmem_pages(), fake_machine::pages_in_use() - 1);
	// This also gives back `own`, which is why the test frees only `used` afterwards.
	swsusp_free();
	EXPECT_FALSE(swsusp_page_is_forbidden(virt_to_page(own)));
	free_basic_memory_bitmaps();
	__free_page(used);
}

// A frame in use is saved unless the hibernation code marked it; a reserved frame is saved in
// low memory (the kernel itself lives there) and never in high memory.
TEST_F(hibernation_image, SaveableFramesFollowTheirKind)
{
	ASSERT_EQ(create_basic_memory_bitmaps(), 0);
	page *low = alloc_page(GFP_KERNEL), *high = alloc_page(GFP_HIGHUSER);
	ASSERT_TRUE(low && high && PageHighMem(high));
	fake_machine::drain();
	// The baseline is taken with the maps and both pages already allocated, so a case can differ
	// from it only through the mark it sets.
	const unsigned int base_low = count_data_pages(), base_high = count_highmem_pages();
	struct {
		const char *name;
		page *pg;
		void (*mark)(page *);
		void (*unmark)(page *);
		unsigned int low, high;
	} cases[] = {
		{"reserved low frame", low, SetPageReserved, ClearPageReserved, base_low, base_high},
		{"reserved high frame", high, SetPageReserved, ClearPageReserved, base_low, base_high - 1},
		{"forbidden frame", low, swsusp_set_page_forbidden, swsusp_unset_page_forbidden, base_low - 1,
		 base_high},
		{"the code's own frame", high,
		 [](page *pg) {
			 // Both marks together stand for a page owned by the hibernation code, so both are set
			 // here and both removed below.
			 swsusp_set_page_forbidden(pg);
			 swsusp_set_page_free(pg);
		 },
		 [](page *pg) {
			 swsusp_unset_page_forbidden(pg);
			 swsusp_unset_page_free(pg);
		 },
		 base_low, base_high - 1},
	};
	for (const auto &c : cases) {
		c.mark(c.pg);
		EXPECT_EQ(count_data_pages(), c.low) << c.name;
		EXPECT_EQ(count_highmem_pages(), c.high) << c.name;
		// Each mark is undone before the next case, since all expected counts are relative to the
		// same baseline.
		c.unmark(c.pg);
	}
	__free_page(low);
	fake_machine::drain();
	EXPECT_EQ(count_data_pages(), base_low - 1) << "a freed frame";
	free_basic_memory_bitmaps();
	__free_page(high);
}

// Frame numbers go 1,024 to a page: a full page carries no end marker, the last page one.
TEST_F(hibernation_image, FrameListEndsWithTheMarkerOnlyWhereAPageIsNotFull)
{
	// 1,024 numbers take 4,096 bytes, exactly one page; 1,025 take 4,100 and spill into a second.
	for (unsigned int n : {1024u, 1025u}) {
		SCOPED_TRACE(n);
		ASSERT_EQ(create_basic_memory_bitmaps(), 0);
		// The test sets up the image code's own state by hand in place of making an image: the two
		// maps and the two counters are what the reads below work from.
		ASSERT_EQ(memory_bm_create(&orig_bm, GFP_KERNEL, PG_ANY), 0);
		ASSERT_EQ(memory_bm_create(&copy_bm, GFP_KERNEL, PG_ANY), 0);
		const unsigned long first = fake_machine::base_pfn() + 100;
		for (unsigned long pfn = first; pfn < first + n; pfn++) {
			memory_bm_set_bit(&orig_bm, pfn);
			memory_bm_set_bit(&copy_bm, pfn);
		}
		nr_copy_pages = n;
		nr_meta_pages = (n * 4 + PAGE_SIZE - 1) / PAGE_SIZE;
		snapshot_handle handle = {};
		std::vector<std::vector<u32>> lists;
		// Page 0 is the header, so the loop runs to nr_meta_pages inclusive. It stops before the
		// data pages, which this test does not need.
		for (unsigned int page = 0; page <= nr_meta_pages; page++) {
			ASSERT_EQ(snapshot_read_next(&handle, PAGE_SIZE), (int)PAGE_SIZE);
			const u32 *words = (const u32 *)((char *)handle.buffer + handle.buf_offset);
			if (page)
				lists.emplace_back(words, words + PAGE_SIZE / 4);
		}
		ASSERT_EQ(lists.size(), n == 1024 ? 1u : 2u);
		for (unsigned int j = 0; j < 1024; j++)
			ASSERT_EQ(lists[0][j], first + j) << j;
		// The second page holds the one remaining number, then the marker, then zeros.
		if (n == 1025) {
			EXPECT_EQ(lists[1][0], first + 1024);
			EXPECT_EQ(lists[1][1], 0xFFFFFFFFu);
			for (unsigned int j = 2; j < 1024; j++)
				ASSERT_EQ(lists[1][j], 0u) << j;
		}
		swsusp_free();
		free_basic_memory_bitmaps();
	}
}

TEST_F(hibernation_image, TemporaryTablesMapLowMemoryAtTheKernelsAddress)
{
	// These globals outlive the test, so they are saved here and put back at the end.
	unsigned long saved_max_low = max_low_pfn;
	u32 saved_caps = boot_cpu_data.x86_capability[0];
	for (bool pse : {true, false}) {
		SCOPED_TRACE(pse ? "large pages" : "page tables");
		if (pse)
			set_bit(X86_FEATURE_PSE, (unsigned long *)boot_cpu_data.x86_capability);
		else
			clear_bit(X86_FEATURE_PSE, (unsigned long *)boot_cpu_data.x86_capability);
		// 0x38000 frames of 4 KB are 896 MB, which is 448 middle-level entries of 2 MB each. The
		// tables only describe this memory; the simulated machine is much smaller.
		max_low_pfn = 0x38000;
		ASSERT_EQ(create_basic_memory_bitmaps(), 0);
		ASSERT_EQ(swsusp_arch_resume(), 0);
		pgd_t *top = resume_pg_dir;
		ASSERT_NE(top, nullptr);
		// Each top entry covers 1 GB. The three below the kernel's part of the address space point
		// at the zero page, whose entries are all not present.
		for (int i = 0; i < 3; i++)
			EXPECT_EQ(top[i].pgd, (u64)(__pa(empty_zero_page) | _PAGE_PRESENT));
		ASSERT_EQ(top[3].pgd & ~(u64)PAGE_MASK, (u64)_PAGE_PRESENT);
		pmd_t *mid = (pmd_t *)__va((unsigned long)top[3].pgd & PAGE_MASK);
		EXPECT_TRUE(swsusp_page_is_forbidden(virt_to_page(mid)));
		int present = 0;
		for (int i = 0; i < 512; i++)
			present += (mid[i].pmd & _PAGE_PRESENT) != 0;
		EXPECT_EQ(present, 448);
		// The first two entries and the last present one: a wrong step between entries or a wrong
		// end would show here.
		for (unsigned long i : {0UL, 1UL, 447UL}) {
			if (pse) {
				// Entry 447 maps physical address 0x37e00000, the last 2 MB below the limit.
				EXPECT_EQ(mid[i].pmd, ((u64)i << 21) | 0x1e3);
				continue;
			}
			EXPECT_EQ(mid[i].pmd & ~(u64)PAGE_MASK, 0x67u);
			pte_t *pte = (pte_t *)__va((unsigned long)mid[i].pmd & PAGE_MASK);
			// The first and last slot of each checked table. For i = 447 and j = 511 the frame is
			// 0x37fff, the last one below 0x38000.
			for (unsigned long j : {0UL, 511UL})
				EXPECT_EQ(pte[j].pte, (((u64)i * 512 + j) << 12) | 0x163);
		}
		swsusp_free();
		free_basic_memory_bitmaps();
	}
	// One call for each pass of the loop.
	EXPECT_EQ(host_restore_image_calls, 2);
	max_low_pfn = saved_max_low;
	boot_cpu_data.x86_capability[0] = saved_caps;
	// The test allocates no pages of its own, so anything still in use would be left over from the
	// tables or the maps.
	EXPECT_EQ(fake_machine::pages_in_use(), 0u);
}

TEST(hibernation_nosave, OnlyTheNosaveDataFrameIsExcluded)
{
	// The frames on either side are checked too, because a bound off by one would drop a frame
	// that must be saved or let the excluded one in.
	unsigned long pfn = __pa(__nosave_begin) >> PAGE_SHIFT;
	EXPECT_FALSE(pfn_is_nosave(pfn - 1));
	EXPECT_TRUE(pfn_is_nosave(pfn));
	EXPECT_FALSE(pfn_is_nosave(pfn + 1));
}

}  // namespace
