// The slab's debugging checks: allocation and free tracks, object and slab reports, the poison,
// red-zone and padding checks with their repairs, free-chain walks, and the checks that run on
// allocation and free for caches with debugging flags.
#include <asm/irqflags.h>
#include <asm/pgtable.h>
#include <asm/processor.h>
#include <quorv/beancounter.h>
#include <quorv/bitmap.h>
#include <quorv/bug.h>
#include <quorv/cpu.h>
#include <quorv/ctype.h>
#include <quorv/errno.h>
#include <quorv/init.h>
#include <quorv/jiffies.h>
#include <quorv/kernel.h>
#include <quorv/mm.h>
#include <quorv/panic.h>
#include <quorv/percpu.h>
#include <quorv/printk.h>
#include <quorv/rcupdate.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/spinlock.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/vmstat.h>
#include <trace/kmem.h>

#include "slub_internal.h"

extern "C" {
// Checks slab objects against expected byte patterns, reports damage and repairs what it can. A
// slot is read as the object, red zone or alignment bytes up to s->inuse, a free pointer if
// s->offset is nonzero, two tracks and padding up to s->size. alloc_debug_processing and
// free_debug_processing go from the whole slab down to the single object, then record the caller
// and rewrite the patterns for the new state. The checks share the page's freelist, inuse and
// objects fields and may change them, so callers must keep the slab stable meanwhile.
track *get_track(kmem_cache *s, void *object, track_item alloc)
{
	// With an object at 0x1000 and inuse and offset both 24, the tracks start past the 4-byte free
	// pointer: TRACK_ALLOC at 0x101c, TRACK_FREE 16 bytes on at 0x102c. With offset 0 the free
	// pointer lies inside the object and the tracks start at inuse.
	char *p = (char *)object + (s->offset ? s->offset + sizeof(void *) : s->inuse);
	return (track *)p + alloc;
}
}  // extern "C"

namespace {

// An addr of 0 clears the record instead of filling it, and print_track then skips it.
void set_track(kmem_cache *s, void *object, track_item alloc, unsigned long addr)
{
	track *p = get_track(s, object, alloc);
	if (addr) {
		p->addr = addr;
		p->cpu = smp_processor_id();
		p->pid = current->pid;
		p->when = jiffies;
	} else {
		memset(p, 0, sizeof(*p));
	}
}

void init_tracking(kmem_cache *s, void *object)
{
	if (!(s->flags & SLAB_STORE_USER))
		return;
	set_track(s, object, TRACK_FREE, 0);
	set_track(s, object, TRACK_ALLOC, 0);
}

void print_track(const char *s, const track *t)
{
	if (!t->addr)
		return;
	printk(KERN_ERR "INFO: %s in %pS age=%lu cpu=%u pid=%d\n", s, (void *)t->addr, jiffies - t->when,
	       (unsigned)t->cpu, t->pid);
}

}  // namespace

extern "C" {
void print_tracking(kmem_cache *s, void *object)
{
	if (!(s->flags & SLAB_STORE_USER))
		return;
	print_track("Allocated", get_track(s, object, TRACK_ALLOC));
	print_track("Freed", get_track(s, object, TRACK_FREE));
}
}  // extern "C"

namespace {

void print_page_info(page *pg)
{
	printk(KERN_ERR "INFO: Slab 0x%p objects=%u used=%u fp=0x%p flags=0x%04lx\n", (void *)pg,
	       (unsigned)pg->objects, (unsigned)pg->inuse, pg->freelist, pg->flags);
}

// The text is formatted into 100 bytes on the stack, so vsnprintf cuts a longer message to 99
// characters.
__printf(2, 3) void slab_bug(kmem_cache *s, const char *fmt, ...)
{
	char buf[100];
	va_list args;
	va_start(args, fmt);
	vsnprintf(buf, sizeof(buf), fmt, args);
	va_end(args);
	printk(KERN_ERR "========================================"
			"=====================================\n");
	printk(KERN_ERR "BUG %s: %s\n", s->name, buf);
	printk(KERN_ERR "----------------------------------------"
			"-------------------------------------\n\n");
}

__printf(2, 3) void slab_fix(kmem_cache *s, const char *fmt, ...)
{
	char buf[100];
	va_list args;
	va_start(args, fmt);
	vsnprintf(buf, sizeof(buf), fmt, args);
	va_end(args);
	printk(KERN_ERR "FIX %s: %s\n", s->name, buf);
}

// A hex dump in lines of 16 bytes, each with its printable characters.
void print_section(const char *text, const u8 *addr, unsigned int length)
{
	char ascii[17];
	unsigned int i, offset = 0;
	int newline = 1;

	ascii[16] = 0;
	for (i = 0; i < length; i++) {
		if (newline) {
			printk(KERN_ERR "%8s 0x%p: ", text, addr + i);
			newline = 0;
		}
		printk(KERN_CONT " %02x", addr[i]);
		offset = i % 16;
		ascii[offset] = isprint(addr[i]) ? addr[i] : '.';
		if (offset == 15) {
			printk(KERN_CONT "  %s\n", ascii);
			newline = 1;
		}
	}
	// Pads a short last line so its characters line up: for length 20 the second line holds 4
	// bytes, i becomes 4, and 12 blank columns follow.
	if (!newline) {
		i %= 16;
		while (i < 16) {
			printk(KERN_CONT "   ");
			ascii[i] = ' ';
			i++;
		}
		printk(KERN_CONT "  %s\n", ascii);
	}
}

void print_trailer(kmem_cache *s, page *pg, u8 *p)
{
	u8 *addr = (u8 *)page_address(pg);
	print_tracking(s, p);
	print_page_info(pg);
	printk(KERN_ERR "INFO: Object 0x%p @offset=%tu fp=0x%p\n\n", p, p - addr, get_freepointer(s, p));
	// The 16 bytes before the object are dumped only when they lie inside the slab.
	if (p > addr + 16)
		print_section("Bytes b4", p - 16, 16);
	print_section("Object", p, min_t(unsigned long, s->objsize, PAGE_SIZE));
	if (s->flags & SLAB_RED_ZONE)
		print_section("Redzone", p + s->objsize, s->inuse - s->objsize);

	// off ends up just past the last metadata. It must follow the same layout as get_track and
	// check_pad_bytes, or the dump labels the wrong bytes as padding.
	unsigned int off = s->offset ? s->offset + sizeof(void *) : s->inuse;
	if (s->flags & SLAB_STORE_USER)
		off += 2 * sizeof(track);
	if (off != (unsigned)s->size)
		print_section("Padding", p + off, s->size - off);
	dump_stack();
}

// Dumps the object and follows its metadata, so the pointer has to be readable;
// free_debug_processing reports a pointer that is no slot with slab_err, which prints only the
// page.
void object_err(kmem_cache *s, page *pg, u8 *object, const char *reason)
{
	slab_bug(s, "%s", reason);
	print_trailer(s, pg, object);
}

}  // namespace

extern "C" {
__printf(3, 4) void slab_err(kmem_cache *s, page *pg, const char *fmt, ...)
{
	char buf[100];
	va_list args;
	va_start(args, fmt);
	vsnprintf(buf, sizeof(buf), fmt, args);
	va_end(args);
	// Passed through "%s" so that a percent sign in the finished text is not read as a format
	// again.
	slab_bug(s, "%s", buf);
	print_page_info(pg);
	dump_stack();
}
}  // extern "C"

namespace {

// Free objects (and, with poisoning, allocated ones) carry the poison pattern; the red zone
// says whether the object is handed out.
void init_object(kmem_cache *s, void *object, bool active)
{
	u8 *p = (u8 *)object;
	// For objsize 32 this writes 31 bytes of 0x6b and a closing 0xa5. The pattern covers the whole
	// object, so a poisoned cache needs its free pointer outside, at a nonzero s->offset.
	if (s->flags & SLAB_OBJECT_POISON) {
		memset(p, POISON_FREE, s->objsize - 1);
		p[s->objsize - 1] = POISON_END;
	}
	if (s->flags & SLAB_RED_ZONE)
		memset(p + s->objsize, active ? SLUB_RED_ACTIVE : SLUB_RED_INACTIVE, s->inuse - s->objsize);
}

// Returns the first byte that differs from value, or null when all match or bytes is 0.
u8 *check_bytes(u8 *start, u8 value, unsigned int bytes)
{
	for (; bytes; start++, bytes--)
		if (*start != value)
			return start;
	return nullptr;
}

// The end is exclusive: to itself is not written, and the message shows to - 1.
void restore_bytes(kmem_cache *s, u8 data, u8 *from, u8 *to)
{
	slab_fix(s, "Restoring 0x%p-0x%p=0x%x\n", from, to - 1, data);
	memset(from, data, to - from);
}

// Returns true when the bytes match. Damage is reported first and overwritten afterwards, so the
// dump still shows it, and false is returned even though the bytes are now repaired.
bool check_bytes_and_report(kmem_cache *s, page *pg, u8 *object, const char *what, u8 *start, u8 value,
			    unsigned int bytes)
{
	u8 *fault = check_bytes(start, value, bytes);
	if (!fault)
		return true;
	// Narrows the range from the back to the last wrong byte. If bytes 2 and 4 of 8 are wrong,
	// bytes 2 to 4 are reported and restored.
	u8 *end = start + bytes;
	while (end > fault && end[-1] == value)
		end--;
	slab_bug(s, "%s overwritten", what);
	printk(KERN_ERR "INFO: 0x%p-0x%p. First byte 0x%x instead of 0x%x\n", fault, end - 1, fault[0], value);
	print_trailer(s, pg, object);
	restore_bytes(s, value, fault, end);
	return false;
}

// The bytes after the metadata of a slot, up to the next slot.
bool check_pad_bytes(kmem_cache *s, page *pg, u8 *p)
{
	// With inuse 24, an outside free pointer and tracks, off is 24 + 4 + 32 = 60, so a slot of
	// size 64 has 4 padding bytes to check.
	unsigned long off = s->inuse;
	if (s->offset)
		off += sizeof(void *);
	if (s->flags & SLAB_STORE_USER)
		off += 2 * sizeof(track);
	if ((unsigned long)s->size == off)
		return true;
	return check_bytes_and_report(s, pg, p, "Object padding", p + off, POISON_INUSE, s->size - off);
}

}  // namespace

extern "C" {
// The bytes after the last slot of a poisoned slab.
bool slab_pad_check(kmem_cache *s, page *pg)
{
	if (!(s->flags & SLAB_POISON))
		return true;
	u8 *start = (u8 *)page_address(pg);
	unsigned long length = PAGE_SIZE << compound_order(pg);
	// A 4096-byte slab of 60-byte slots holds 68 of them in 4080 bytes, leaving a remainder of 16.
	unsigned long remainder = length % s->size;
	if (!remainder)
		return true;
	u8 *pad = start + length - remainder;
	u8 *fault = check_bytes(pad, POISON_INUSE, remainder);
	if (!fault)
		return true;
	u8 *end = start + length;
	while (end > fault && end[-1] == POISON_INUSE)
		end--;
	slab_err(s, pg, "Padding overwritten. 0x%p-0x%p", fault, end - 1);
	print_section("Padding", pad, remainder);
	restore_bytes(s, POISON_INUSE, pad, start + length);
	return false;
}

// active says which state the object should be in: allocated when freeing, free when allocating.
// False means the object must not be used as asked; padding damage is only repaired and does not
// count.
bool check_object(kmem_cache *s, page *pg, void *object, bool active)
{
	u8 *p = (u8 *)object;
	u8 *endobject = p + s->objsize;

	if (s->flags & SLAB_RED_ZONE) {
		u8 red = active ? SLUB_RED_ACTIVE : SLUB_RED_INACTIVE;
		if (!check_bytes_and_report(s, pg, p, "Redzone", endobject, red, s->inuse - s->objsize))
			return false;
	} else if ((s->flags & SLAB_POISON) && s->objsize < s->inuse) {
		check_bytes_and_report(s, pg, p, "Alignment padding", endobject, POISON_INUSE, s->inuse - s->objsize);
	}

	if (s->flags & SLAB_POISON) {
		// Poison is compared only on free objects, since an owner may have written anything into
		// an allocated one.
		if (!active && (s->flags & SLAB_OBJECT_POISON) &&
		    (!check_bytes_and_report(s, pg, p, "Poison", p, POISON_FREE, s->objsize - 1) ||
		     !check_bytes_and_report(s, pg, p, "Poison", p + s->objsize - 1, POISON_END, 1)))
			return false;
		check_pad_bytes(s, pg, p);
	}

	// An allocated object overlaid by its free pointer has no free pointer to check.
	if (!s->offset && active)
		return true;
	if (!check_valid_pointer(s, pg, get_freepointer(s, p))) {
		object_err(s, pg, p, "Freepointer corrupt");
		// Cutting the chain here loses the free objects behind this one, but keeps later walks
		// from following the bad pointer.
		set_freepointer(s, p, nullptr);
		return false;
	}
	return true;
}
}  // extern "C"

extern "C" {
bool check_slab(kmem_cache *s, page *pg)
{
	if (!PageSlab(pg)) {
		slab_err(s, pg, "Not a valid slab page");
		return false;
	}
	unsigned int maxobj = (PAGE_SIZE << compound_order(pg)) / s->size;
	if (pg->objects > maxobj) {
		slab_err(s, pg, "objects %u > max %u", (unsigned)pg->objects, maxobj);
		return false;
	}
	if (pg->inuse > pg->objects) {
		slab_err(s, pg, "inuse %u > max %u", (unsigned)pg->inuse, (unsigned)pg->objects);
		return false;
	}
	// The result is ignored: damaged tail padding is reported and repaired, and the slab stays
	// usable.
	slab_pad_check(s, pg);
	return true;
}

// Walks the slab's free chain looking for search (null: check the chain and the counters).
bool on_freelist(kmem_cache *s, page *pg, void *search)
{
	int nr = 0;
	void *fp = pg->freelist;
	void *object = nullptr;

	// The count bounds the walk, so a chain that loops back on itself still ends.
	while (fp && nr <= pg->objects) {
		// Compared before the pointer is validated, so a match does not prove that search is a
		// proper slot; alloc_debug_processing checks that separately.
		if (fp == search)
			return true;
		if (!check_valid_pointer(s, pg, fp)) {
			// A bad pointer found after a good object ends the chain at that object, and the
			// counters below are then fitted to the shortened chain.
			if (object) {
				object_err(s, pg, (u8 *)object, "Freechain corrupt");
				set_freepointer(s, object, nullptr);
				break;
			}
			// The bad pointer is the list head itself, so no free object can be reached and the
			// slab is made to look full.
			slab_err(s, pg, "Freepointer corrupt");
			pg->freelist = nullptr;
			pg->inuse = pg->objects;
			slab_fix(s, "Freelist cleared");
			return false;
		}
		object = fp;
		fp = get_freepointer(s, object);
		nr++;
	}

	unsigned int max_objects = (PAGE_SIZE << compound_order(pg)) / s->size;
	if (max_objects > MAX_OBJS_PER_PAGE)
		max_objects = MAX_OBJS_PER_PAGE;
	if (pg->objects != max_objects) {
		slab_err(s, pg, "Wrong number of objects. Found %d but should be %d", pg->objects, (int)max_objects);
		pg->objects = max_objects;
		slab_fix(s, "Number of objects adjusted.");
	}
	// Reached only when the walk did not find search. With 16 objects and 5 on the chain, inuse
	// has to be 11.
	if (pg->inuse != pg->objects - nr) {
		slab_err(s, pg, "Wrong object count. Counter is %d but counted were %d", pg->inuse, pg->objects - nr);
		pg->inuse = pg->objects - nr;
		slab_fix(s, "Object count adjusted.");
	}
	// A null search succeeds even after repairs; a real one was not found.
	return search == nullptr;
}
}  // extern "C"

namespace {

void trace(kmem_cache *s, page *pg, void *object, bool alloc)
{
	if (!(s->flags & SLAB_TRACE))
		return;
	printk(KERN_INFO "TRACE %s %s 0x%p inuse=%d fp=0x%p\n", s->name, alloc ? "alloc" : "free", object,
	       pg->inuse, pg->freelist);
	if (!alloc)
		print_section("Object", (u8 *)object, s->objsize);
	dump_stack();
}

}  // namespace

extern "C" {
// Takes list_lock without disabling interrupts, so they must already be off if an interrupt can
// take the same lock.
void add_full(kmem_cache_node *n, page *pg)
{
	spin_lock(&n->list_lock);
	list_add(&pg->lru, &n->full);
	spin_unlock(&n->list_lock);
}
}  // extern "C"

namespace {

void remove_full(kmem_cache *s, page *pg)
{
	if (!(s->flags & SLAB_STORE_USER))
		return;
	kmem_cache_node *n = get_node(s);
	spin_lock(&n->list_lock);
	list_del(&pg->lru);
	spin_unlock(&n->list_lock);
}

}  // namespace

extern "C" {
// Puts a slot into its free state with empty tracks, which is what the first
// alloc_debug_processing expects to find.
void setup_object_debug(kmem_cache *s, void *object)
{
	if (!(s->flags & (SLAB_STORE_USER | SLAB_RED_ZONE | SLAB_OBJECT_POISON)))
		return;
	init_object(s, object, false);
	init_tracking(s, object);
}

bool alloc_debug_processing(kmem_cache *s, page *pg, void *object, unsigned long addr)
{
	if (!check_slab(s, pg))
		goto bad;
	if (!on_freelist(s, pg, object)) {
		object_err(s, pg, (u8 *)object, "Object already allocated");
		goto bad;
	}
	if (!check_valid_pointer(s, pg, object)) {
		object_err(s, pg, (u8 *)object, "Freelist Pointer check fails");
		goto bad;
	}
	// Must run before init_object below, which overwrites the free-state poison and red zone this
	// looks for.
	if (!check_object(s, pg, object, false))
		goto bad;

	if (s->flags & SLAB_STORE_USER)
		set_track(s, object, TRACK_ALLOC, addr);
	trace(s, pg, object, true);
	init_object(s, object, true);
	return true;

bad:
	if (PageSlab(pg)) {
		// Nothing in this slab can be trusted for allocation any more.
		slab_fix(s, "Marking all objects used");
		// With no chain and inuse equal to objects the slab counts as full; its remaining free
		// objects are given up.
		pg->inuse = pg->objects;
		pg->freelist = nullptr;
	}
	return false;
}

bool free_debug_processing(kmem_cache *s, page *pg, void *object, unsigned long addr)
{
	if (!check_slab(s, pg))
		goto fail;
	if (!check_valid_pointer(s, pg, object)) {
		slab_err(s, pg, "Invalid object pointer 0x%p", object);
		goto fail;
	}
	if (on_freelist(s, pg, object)) {
		object_err(s, pg, (u8 *)object, "Object already free");
		goto fail;
	}
	// check_object has already reported the fault, so this skips the message at fail. The free is
	// refused even if the bytes were repaired.
	if (!check_object(s, pg, object, true))
		return false;
	// A pointer can fit the slot layout of s and still belong to another cache; the page's own
	// slab pointer decides.
	if (unlikely(s != pg->slab)) {
		if (!PageSlab(pg)) {
			slab_err(s, pg, "Attempt to free object(0x%p) outside of slab", object);
		} else if (!pg->slab) {
			printk(KERN_ERR "SLUB <none>: no slab for object 0x%p.\n", object);
			dump_stack();
		} else {
			object_err(s, pg, (u8 *)object, "page slab pointer corrupt.");
		}
		goto fail;
	}

	// A full slab of a cache that stores users leaves the full list.
	if (!PageSlubFrozen(pg) && !pg->freelist)
		remove_full(s, pg);
	if (s->flags & SLAB_STORE_USER)
		set_track(s, object, TRACK_FREE, addr);
	trace(s, pg, object, false);
	// Comes after trace, which dumps the contents the owner left, because poisoning wipes them.
	init_object(s, object, false);
	return true;

fail:
	slab_fix(s, "Object at 0x%p not freed", object);
	return false;
}

// The caches "slub_debug" selects get its flags.
unsigned long kmem_cache_flags(unsigned long flags, const char *name)
{
	// Matches by prefix: "kmalloc" selects "kmalloc-64" too. Without a name list the flags go to
	// every cache.
	if (slub_debug && (!slub_debug_slabs || !strncmp(slub_debug_slabs, name, strlen(slub_debug_slabs))))
		flags |= slub_debug;
	return flags;
}
}  // extern "C"

