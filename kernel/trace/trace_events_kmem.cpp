// The kmem group: object and page allocations and frees as trace events.
#include "trace_events.h"

#include <quorv/mm.h>
#include <trace/kmem.h>

namespace {

// One struct serves four events. node comes last so that the two events without it can use the
// same layout cut short, with the other members at the same offsets in both.
struct ftrace_raw_kmem_alloc {
	trace_entry ent;
	unsigned long call_site;
	const void *ptr;
	size_t bytes_req;
	size_t bytes_alloc;
	gfp_t gfp_flags;
	int node;  // not in the records of the events without a node
};
// The offset of node is also the size of a record without it: 12 for trace_entry plus five 4-byte
// members makes 32, and node brings it to 36.
constexpr size_t kmem_alloc_size = offsetof(ftrace_raw_kmem_alloc, node);
// These sizes hold with 4-byte longs, pointers and size_t; the offsets written by hand in the
// tables below depend on that.
static_assert(kmem_alloc_size == 32 && sizeof(ftrace_raw_kmem_alloc) == 36);

struct ftrace_raw_kmem_free {
	trace_entry ent;
	unsigned long call_site;
	const void *ptr;
};
static_assert(sizeof(ftrace_raw_kmem_free) == 20);

// Every page event: the page and up to four numbers, as the event's fields name them.
struct ftrace_raw_kmem_page {
	trace_entry ent;
	page *pg;
	int v[4];
};
// The page tables count on the numbers starting at 16: v[0] to v[3] lie at 16, 20, 24 and 28, and
// a record with all four ends at 32.
static_assert(offsetof(ftrace_raw_kmem_page, v) == 16 && sizeof(ftrace_raw_kmem_page) == 32);

// The size is fixed at 4, which fits each member described with it. The name becomes the text of
// the field and need not match the C++ member, as with page for pg.
#define KMEM_FIELD(off, type, name, is_signed) {type, #name, off, 4, is_signed}

// Shared by both allocation tables, so that their common offsets can't drift apart.
#define KMEM_ALLOC_FIELDS                                                                     \
	KMEM_FIELD(12, "unsigned long", call_site, 0), KMEM_FIELD(16, "const void *", ptr, 0),   \
		KMEM_FIELD(20, "size_t", bytes_req, 0), KMEM_FIELD(24, "size_t", bytes_alloc, 0), \
		KMEM_FIELD(28, "gfp_t", gfp_flags, 0)

// For kmalloc and kmem_cache_alloc, whose records end at 32. The table with node belongs to the
// two _node events, since offset 32 lies past the end of the shorter record.
const ftrace_event_field_desc kmem_alloc_fields[] = {KMEM_ALLOC_FIELDS};
const ftrace_event_field_desc kmem_alloc_node_fields[] = {
	KMEM_ALLOC_FIELDS,
	KMEM_FIELD(32, "int", node, 1),
};
const ftrace_event_field_desc kmem_free_fields[] = {
	KMEM_FIELD(12, "unsigned long", call_site, 0),
	KMEM_FIELD(16, "const void *", ptr, 0),
};
// A page table must list its numbers in the order the event passes them to page_record, as nothing
// else ties v[i] to a name. Here v[0], at 16, is the order.
const ftrace_event_field_desc page_free_direct_fields[] = {
	KMEM_FIELD(12, "struct page *", page, 0),
	KMEM_FIELD(16, "unsigned int", order, 0),
};
// The same slot with another meaning: v[0] is cold in this event. Its printer writes order=0 as
// fixed text, so there is no order field to filter on.
const ftrace_event_field_desc pagevec_free_fields[] = {
	KMEM_FIELD(12, "struct page *", page, 0),
	KMEM_FIELD(16, "int", cold, 1),
};
// gfp_flags sits between the other two numbers, as v[1] at 20, while the text prints migratetype
// first; the printer has to index by slot and not by print position.
const ftrace_event_field_desc page_alloc_fields[] = {
	KMEM_FIELD(12, "struct page *", page, 0), KMEM_FIELD(16, "unsigned int", order, 0),
	KMEM_FIELD(20, "gfp_t", gfp_flags, 0),    KMEM_FIELD(24, "int", migratetype, 1),
};
const ftrace_event_field_desc page_alloc_zone_locked_fields[] = {
	KMEM_FIELD(12, "struct page *", page, 0),
	KMEM_FIELD(16, "unsigned int", order, 0),
	KMEM_FIELD(20, "int", migratetype, 1),
};
// order is signed here, matching the int that the writer of this event takes; the tables above
// declare it unsigned, as their writers do.
const ftrace_event_field_desc page_pcpu_drain_fields[] = {
	KMEM_FIELD(12, "struct page *", page, 0),
	KMEM_FIELD(16, "int", order, 1),
	KMEM_FIELD(20, "int", migratetype, 1),
};
// The one table that uses all four slots; a fifth number would need a larger v and a new size in
// its static_assert.
const ftrace_event_field_desc page_alloc_extfrag_fields[] = {
	KMEM_FIELD(12, "struct page *", page, 0),   KMEM_FIELD(16, "int", alloc_order, 1),
	KMEM_FIELD(20, "int", fallback_order, 1),   KMEM_FIELD(24, "int", alloc_migratetype, 1),
	KMEM_FIELD(28, "int", fallback_migratetype, 1),
};

#undef KMEM_ALLOC_FIELDS
#undef KMEM_FIELD

// Composite masks first: they are matched before the single bits they hold.
const trace_print_flags gfp_flag_names[] = {
	{0x200da, "GFP_HIGHUSER_MOVABLE"}, {0x200d2, "GFP_HIGHUSER"}, {0x200d0, "GFP_USER"},
	{0x800d0, "GFP_TEMPORARY"}, {0xd0, "GFP_KERNEL"}, {0x50, "GFP_NOFS"}, {0x20, "GFP_ATOMIC"},
	{0x10, "GFP_NOIO"}, {0x20, "GFP_HIGH"}, {0x10, "GFP_WAIT"}, {0x40, "GFP_IO"},
	{0x100, "GFP_COLD"}, {0x200, "GFP_NOWARN"}, {0x400, "GFP_REPEAT"}, {0x800, "GFP_NOFAIL"},
	{0x1000, "GFP_NORETRY"}, {0x4000, "GFP_COMP"}, {0x8000, "GFP_ZERO"},
	{0x10000, "GFP_NOMEMALLOC"}, {0x20000, "GFP_HARDWALL"}, {0x40000, "GFP_THISNODE"},
	{0x80000, "GFP_RECLAIMABLE"}, {0x8, "GFP_MOVABLE"}, {~0UL, nullptr},
};

// Zero has no bits to match, so it gets its name here. Otherwise a match takes its bits away and
// the names are joined: 0x80d0 matches 0xd0 as GFP_KERNEL, leaves 0x8000 and gives
// "GFP_KERNEL|GFP_ZERO".
const char *gfp_names(gfp_t flags)
{
	if (!flags)
		return "GFP_NOWAIT";
	return ftrace_print_flags_seq(ftrace_event_seq(), "|", flags, gfp_flag_names);
}

// --- writers: one per record layout ---

void alloc_record(ftrace_event_call *call, unsigned long call_site, const void *ptr,
		  size_t bytes_req, size_t bytes_alloc, gfp_t gfp_flags, int node, bool with_node)
{
	// with_node must agree with the table and the printer of the event, as it decides whether 36
	// or 32 bytes are reserved.
	event_write<ftrace_raw_kmem_alloc> w(call,
				with_node ? sizeof(ftrace_raw_kmem_alloc) : kmem_alloc_size);
	auto *entry = w.rec;
	if (!entry)
		return;
	entry->call_site = call_site;
	entry->ptr = ptr;
	entry->bytes_req = bytes_req;
	entry->bytes_alloc = bytes_alloc;
	entry->gfp_flags = gfp_flags;
	// In the short record node lies past the 32 reserved bytes, so storing it there would
	// overwrite whatever follows.
	if (with_node)
		entry->node = node;
	w.commit();
}

void free_record(ftrace_event_call *call, unsigned long call_site, const void *ptr)
{
	event_write<ftrace_raw_kmem_free> w(call);
	auto *entry = w.rec;
	if (!entry)
		return;
	entry->call_site = call_site;
	entry->ptr = ptr;
	w.commit();
}

// A page record with NR of the four numbers.
void page_record(ftrace_event_call *call, page *pg, unsigned nr, int a, int b = 0, int c = 0,
		 int d = 0)
{
	// Reserves the header, the page pointer and nr numbers: 20 bytes for one number, 28 for three.
	// nr must not exceed 4, the length of both arrays.
	event_write<ftrace_raw_kmem_page> w(call,
				offsetof(ftrace_raw_kmem_page, v) + nr * sizeof(int));
	auto *entry = w.rec;
	if (!entry)
		return;
	entry->pg = pg;
	const int v[4] = {a, b, c, d};
	// Stops at nr because the slots after it were not reserved; the arguments left out are zeros
	// that never reach the record.
	for (unsigned i = 0; i < nr; i++)
		entry->v[i] = v[i];
	w.commit();
}

// --- printers ---

#define KMEM_ALLOC_FMT "call_site=%lx ptr=%p bytes_req=%zu bytes_alloc=%zu gfp_flags=%s"
// Used by the printer and by the event definitions, so the text printed here and the format given
// to readers of raw records stay the same.
#define KMEM_FREE_FMT "call_site=%lx ptr=%p"
// The trailing space separates this from the event's own text. Its two arguments come from
// page_output_start in the printers and from PAGE_ARGS in the definitions.
#define PAGE_FMT "page=%p pfn=%lu "

// A record that event_output_start turns down is UNHANDLED; text that does not fit in iter->seq
// gives PARTIAL_LINE.
print_line_t alloc_output(trace_iterator *iter, ftrace_event_call *call, bool with_node)
{
	if (!event_output_start(iter, call))
		return TRACE_TYPE_UNHANDLED;
	auto *f = (ftrace_raw_kmem_alloc *)iter->ent;
	int ok = trace_seq_printf(&iter->seq, "%s: " KMEM_ALLOC_FMT, call->name, f->call_site,
				  f->ptr, f->bytes_req, f->bytes_alloc, gfp_names(f->gfp_flags));
	// node is read just for records that carry it. If the first part did not fit, this one is
	// skipped, so a cut line is not continued.
	if (ok && with_node)
		ok = trace_seq_printf(&iter->seq, " node=%d", f->node);
	if (!ok || !trace_seq_putc(&iter->seq, '\n'))
		return TRACE_TYPE_PARTIAL_LINE;
	return TRACE_TYPE_HANDLED;
}

print_line_t free_output(trace_iterator *iter, ftrace_event_call *call)
{
	if (!event_output_start(iter, call))
		return TRACE_TYPE_UNHANDLED;
	auto *f = (ftrace_raw_kmem_free *)iter->ent;
	if (!trace_seq_printf(&iter->seq, "%s: " KMEM_FREE_FMT "\n", call->name, f->call_site, f->ptr))
		return TRACE_TYPE_PARTIAL_LINE;
	return TRACE_TYPE_HANDLED;
}

// The page event's record with its text started (the page and its frame number, the
// descriptor's index as user space computes it too); null for a record of another event.
ftrace_raw_kmem_page *page_output_start(trace_iterator *iter, ftrace_event_call *call, int *ok)
{
	if (!event_output_start(iter, call))
		return nullptr;
	auto *f = (ftrace_raw_kmem_page *)iter->ent;
	*ok = trace_seq_printf(&iter->seq, "%s: " PAGE_FMT, call->name, (void *)f->pg,
			       (unsigned long)(f->pg - mem_map));
	// Returned even if the text did not fit: that failure travels in *ok, while null is kept for a
	// foreign record, so page_output_end can tell PARTIAL_LINE from UNHANDLED.
	return f;
}

// Ends a page event's text; UNHANDLED for a record of another event.
print_line_t page_output_end(trace_iterator *iter, ftrace_raw_kmem_page *f, int ok)
{
	if (!f)
		return TRACE_TYPE_UNHANDLED;
	if (!ok || !trace_seq_putc(&iter->seq, '\n'))
		return TRACE_TYPE_PARTIAL_LINE;
	return TRACE_TYPE_HANDLED;
}

// --- the events ---

void ftrace_raw_event_kmalloc(unsigned long cs, const void *p, size_t req, size_t alloc, gfp_t gfp)
{
	// The node of 0 is a filler; with_node false keeps it out of the record.
	alloc_record(&event_kmalloc, cs, p, req, alloc, gfp, 0, false);
}
print_line_t ftrace_raw_output_kmalloc(trace_iterator *iter, int)
{
	return alloc_output(iter, &event_kmalloc, false);
}
void ftrace_raw_event_kmem_cache_alloc(unsigned long cs, const void *p, size_t req, size_t alloc,
				       gfp_t gfp)
{
	alloc_record(&event_kmem_cache_alloc, cs, p, req, alloc, gfp, 0, false);
}
print_line_t ftrace_raw_output_kmem_cache_alloc(trace_iterator *iter, int)
{
	return alloc_output(iter, &event_kmem_cache_alloc, false);
}
void ftrace_raw_event_kmalloc_node(unsigned long cs, const void *p, size_t req, size_t alloc,
				   gfp_t gfp, int node)
{
	alloc_record(&event_kmalloc_node, cs, p, req, alloc, gfp, node, true);
}
print_line_t ftrace_raw_output_kmalloc_node(trace_iterator *iter, int)
{
	return alloc_output(iter, &event_kmalloc_node, true);
}
void ftrace_raw_event_kmem_cache_alloc_node(unsigned long cs, const void *p, size_t req,
					    size_t alloc, gfp_t gfp, int node)
{
	alloc_record(&event_kmem_cache_alloc_node, cs, p, req, alloc, gfp, node, true);
}
print_line_t ftrace_raw_output_kmem_cache_alloc_node(trace_iterator *iter, int)
{
	return alloc_output(iter, &event_kmem_cache_alloc_node, true);
}
void ftrace_raw_event_kfree(unsigned long cs, const void *p) { free_record(&event_kfree, cs, p); }
print_line_t ftrace_raw_output_kfree(trace_iterator *iter, int)
{
	return free_output(iter, &event_kfree);
}
void ftrace_raw_event_kmem_cache_free(unsigned long cs, const void *p)
{
	free_record(&event_kmem_cache_free, cs, p);
}
print_line_t ftrace_raw_output_kmem_cache_free(trace_iterator *iter, int)
{
	return free_output(iter, &event_kmem_cache_free);
}

void ftrace_raw_event_mm_page_free_direct(page *pg, unsigned int order)
{
	page_record(&event_mm_page_free_direct, pg, 1, (int)order);
}
print_line_t ftrace_raw_output_mm_page_free_direct(trace_iterator *iter, int)
{
	// ok must start at 0: page_output_start leaves it alone when it returns null, and the && below
	// then stops before f->v is read through that null pointer. The other page printers rely on
	// the same order.
	int ok = 0;
	auto *f = page_output_start(iter, &event_mm_page_free_direct, &ok);
	return page_output_end(iter, f, ok && trace_seq_printf(&iter->seq, "order=%d", f->v[0]));
}
void ftrace_raw_event_mm_pagevec_free(page *pg, int cold)
{
	page_record(&event_mm_pagevec_free, pg, 1, cold);
}
print_line_t ftrace_raw_output_mm_pagevec_free(trace_iterator *iter, int)
{
	int ok = 0;
	auto *f = page_output_start(iter, &event_mm_pagevec_free, &ok);
	return page_output_end(iter, f, ok && trace_seq_printf(&iter->seq, "order=0 cold=%d", f->v[0]));
}
void ftrace_raw_event_mm_page_alloc(page *pg, unsigned int order, gfp_t gfp, int migratetype)
{
	// Passed as order, gfp, migratetype to match page_alloc_fields. The flags are stored as an
	// int, and the printer casts them back to gfp_t.
	page_record(&event_mm_page_alloc, pg, 3, (int)order, (int)gfp, migratetype);
}
print_line_t ftrace_raw_output_mm_page_alloc(trace_iterator *iter, int)
{
	int ok = 0;
	auto *f = page_output_start(iter, &event_mm_page_alloc, &ok);
	return page_output_end(iter, f,
			       ok && trace_seq_printf(&iter->seq, "order=%d migratetype=%d gfp_flags=%s",
						     f->v[0], f->v[2], gfp_names((gfp_t)f->v[1])));
}
void ftrace_raw_event_mm_page_alloc_zone_locked(page *pg, unsigned int order, int migratetype)
{
	page_record(&event_mm_page_alloc_zone_locked, pg, 2, (int)order, migratetype);
}
print_line_t ftrace_raw_output_mm_page_alloc_zone_locked(trace_iterator *iter, int)
{
	int ok = 0;
	auto *f = page_output_start(iter, &event_mm_page_alloc_zone_locked, &ok);
	// percpu_refill is not stored but worked out from the order: 1 for order 0, 0 for a larger
	// one. The event's argument string repeats the same test.
	return page_output_end(iter, f,
			       ok && trace_seq_printf(&iter->seq, "order=%u migratetype=%d percpu_refill=%d",
						     (unsigned)f->v[0], f->v[1], f->v[0] == 0));
}
void ftrace_raw_event_mm_page_pcpu_drain(page *pg, int order, int migratetype)
{
	page_record(&event_mm_page_pcpu_drain, pg, 2, order, migratetype);
}
print_line_t ftrace_raw_output_mm_page_pcpu_drain(trace_iterator *iter, int)
{
	int ok = 0;
	auto *f = page_output_start(iter, &event_mm_page_pcpu_drain, &ok);
	return page_output_end(iter, f,
			       ok && trace_seq_printf(&iter->seq, "order=%d migratetype=%d", f->v[0],
						     f->v[1]));
}
void ftrace_raw_event_mm_page_alloc_extfrag(page *pg, int alloc_order, int fallback_order,
					    int alloc_migratetype, int fallback_migratetype)
{
	page_record(&event_mm_page_alloc_extfrag, pg, 4, alloc_order, fallback_order,
		    alloc_migratetype, fallback_migratetype);
}
print_line_t ftrace_raw_output_mm_page_alloc_extfrag(trace_iterator *iter, int)
{
	// The same value as the (21 - 12) in the event's argument string, so the two must change
	// together. A fallback_order of 8 prints fragmenting=1, and 9 prints 0.
	constexpr int block_order = 9;  // a page block: 2^9 pages
	int ok = 0;
	auto *f = page_output_start(iter, &event_mm_page_alloc_extfrag, &ok);
	return page_output_end(
		iter, f,
		ok && trace_seq_printf(&iter->seq,
				      "alloc_order=%d fallback_order=%d pageblock_order=%d "
				      "alloc_migratetype=%d fallback_migratetype=%d fragmenting=%d "
				      "change_ownership=%d",
				      f->v[0], f->v[1], block_order, f->v[2], f->v[3],
				      f->v[1] < block_order, f->v[2] == f->v[3]));
}

}  // namespace

extern "C" {

// The text form of gfp_names: the same names in the same order, with composite masks spelled out
// as their bits, such as 0x10 | 0x40 | 0x80 = 0xd0 for GFP_KERNEL. An entry added to
// gfp_flag_names has to be added here too, ahead of the single bits if it is a composite.
#define GFP_FLAGS_ARG                                                                          \
	"(REC->gfp_flags) ? __print_flags(REC->gfp_flags, \"|\", "                             \
	"{(unsigned long)(((gfp_t)0x10u) | ((gfp_t)0x40u) | ((gfp_t)0x80u) | ((gfp_t)0x20000u) | " \
	"((gfp_t)0x02u) | ((gfp_t)0x08u)), \"GFP_HIGHUSER_MOVABLE\"}, "                        \
	"{(unsigned long)(((gfp_t)0x10u) | ((gfp_t)0x40u) | ((gfp_t)0x80u) | ((gfp_t)0x20000u) | " \
	"((gfp_t)0x02u)), \"GFP_HIGHUSER\"}, "                                                  \
	"{(unsigned long)(((gfp_t)0x10u) | ((gfp_t)0x40u) | ((gfp_t)0x80u) | ((gfp_t)0x20000u)), " \
	"\"GFP_USER\"}, "                                                                       \
	"{(unsigned long)(((gfp_t)0x10u) | ((gfp_t)0x40u) | ((gfp_t)0x80u) | ((gfp_t)0x80000u)), " \
	"\"GFP_TEMPORARY\"}, "                                                                  \
	"{(unsigned long)(((gfp_t)0x10u) | ((gfp_t)0x40u) | ((gfp_t)0x80u)), \"GFP_KERNEL\"}, " \
	"{(unsigned long)(((gfp_t)0x10u) | ((gfp_t)0x40u)), \"GFP_NOFS\"}, "                    \
	"{(unsigned long)(((gfp_t)0x20u)), \"GFP_ATOMIC\"}, "                                   \
	"{(unsigned long)(((gfp_t)0x10u)), \"GFP_NOIO\"}, "                                     \
	"{(unsigned long)((gfp_t)0x20u), \"GFP_HIGH\"}, "                                       \
	"{(unsigned long)((gfp_t)0x10u), \"GFP_WAIT\"}, "                                       \
	"{(unsigned long)((gfp_t)0x40u), \"GFP_IO\"}, "                                         \
	"{(unsigned long)((gfp_t)0x100u), \"GFP_COLD\"}, "                                      \
	"{(unsigned long)((gfp_t)0x200u), \"GFP_NOWARN\"}, "                                    \
	"{(unsigned long)((gfp_t)0x400u), \"GFP_REPEAT\"}, "                                    \
	"{(unsigned long)((gfp_t)0x800u), \"GFP_NOFAIL\"}, "                                    \
	"{(unsigned long)((gfp_t)0x1000u), \"GFP_NORETRY\"}, "                                  \
	"{(unsigned long)((gfp_t)0x4000u), \"GFP_COMP\"}, "                                     \
	"{(unsigned long)((gfp_t)0x8000u), \"GFP_ZERO\"}, "                                     \
	"{(unsigned long)((gfp_t)0x10000u), \"GFP_NOMEMALLOC\"}, "                              \
	"{(unsigned long)((gfp_t)0x20000u), \"GFP_HARDWALL\"}, "                                \
	"{(unsigned long)((gfp_t)0x40000u), \"GFP_THISNODE\"}, "                                \
	"{(unsigned long)((gfp_t)0x80000u), \"GFP_RECLAIMABLE\"}, "                             \
	"{(unsigned long)((gfp_t)0x08u), \"GFP_MOVABLE\"} ) : \"GFP_NOWAIT\""
#define ALLOC_ARGS "REC->call_site, REC->ptr, REC->bytes_req, REC->bytes_alloc, " GFP_FLAGS_ARG
// REC->page is the name from the field tables, not the member pg. Subtracting mem_map counts in
// whole descriptors, so the one at mem_map + 5 gives pfn 5, as in page_output_start.
#define PAGE_ARGS "REC->page, ((unsigned long)((REC->page) - mem_map) + (0UL)), "

// Arguments follow the printed order, not the record order: mm_page_alloc gives migratetype before
// gfp_flags. The strings must yield the same text as the ftrace_raw_output_ functions, so derived
// values such as fragmenting appear again here as expressions.
DEFINE_TRACE_EVENT(kmem, mm_page_alloc_extfrag, page_alloc_extfrag_fields,
		   PAGE_FMT "alloc_order=%d fallback_order=%d pageblock_order=%d "
			    "alloc_migratetype=%d fallback_migratetype=%d fragmenting=%d "
			    "change_ownership=%d",
		   PAGE_ARGS "REC->alloc_order, REC->fallback_order, (21 - 12), "
			     "REC->alloc_migratetype, REC->fallback_migratetype, "
			     "REC->fallback_order < (21 - 12), "
			     "REC->alloc_migratetype == REC->fallback_migratetype")
DEFINE_TRACE_EVENT(kmem, mm_page_pcpu_drain, page_pcpu_drain_fields,
		   PAGE_FMT "order=%d migratetype=%d", PAGE_ARGS "REC->order, REC->migratetype")
DEFINE_TRACE_EVENT(kmem, mm_page_alloc_zone_locked, page_alloc_zone_locked_fields,
		   PAGE_FMT "order=%u migratetype=%d percpu_refill=%d",
		   PAGE_ARGS "REC->order, REC->migratetype, REC->order == 0")
DEFINE_TRACE_EVENT(kmem, mm_page_alloc, page_alloc_fields,
		   PAGE_FMT "order=%d migratetype=%d gfp_flags=%s",
		   PAGE_ARGS "REC->order, REC->migratetype, " GFP_FLAGS_ARG)
DEFINE_TRACE_EVENT(kmem, mm_pagevec_free, pagevec_free_fields, PAGE_FMT "order=0 cold=%d",
		   PAGE_ARGS "REC->cold")
DEFINE_TRACE_EVENT(kmem, mm_page_free_direct, page_free_direct_fields, PAGE_FMT "order=%d",
		   PAGE_ARGS "REC->order")
DEFINE_TRACE_EVENT(kmem, kmem_cache_free, kmem_free_fields, KMEM_FREE_FMT,
		   "REC->call_site, REC->ptr")
DEFINE_TRACE_EVENT(kmem, kfree, kmem_free_fields, KMEM_FREE_FMT, "REC->call_site, REC->ptr")
DEFINE_TRACE_EVENT(kmem, kmem_cache_alloc_node, kmem_alloc_node_fields, KMEM_ALLOC_FMT " node=%d",
		   ALLOC_ARGS ", REC->node")
DEFINE_TRACE_EVENT(kmem, kmalloc_node, kmem_alloc_node_fields, KMEM_ALLOC_FMT " node=%d",
		   ALLOC_ARGS ", REC->node")
DEFINE_TRACE_EVENT(kmem, kmem_cache_alloc, kmem_alloc_fields, KMEM_ALLOC_FMT, ALLOC_ARGS)
DEFINE_TRACE_EVENT(kmem, kmalloc, kmem_alloc_fields, KMEM_ALLOC_FMT, ALLOC_ARGS)

}  // extern "C"
