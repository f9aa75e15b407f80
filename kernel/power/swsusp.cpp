// What writing an image needs besides the image: the swap pages it was given, kept as extents so
// they can all be freed again, and the progress and throughput lines.
#include <quorv/errno.h>
#include <quorv/gfp.h>
#include <quorv/mm.h>
#include <quorv/printk.h>
#include <quorv/rbtree.h>
#include <quorv/slab.h>
#include <quorv/swap.h>
#include <quorv/swapops.h>

#include "power.h"

extern "C" {

struct swsusp_extent {
	rb_node node;
	unsigned long start;
	unsigned long end;  // inclusive
};

static rb_root swsusp_extents = RB_ROOT;

// Records one swap offset: a neighbour of an extent widens it; 0, -EINVAL if already recorded.
static int swsusp_extents_insert(unsigned long offset)
{
	rb_node **link = &swsusp_extents.rb_node, *parent = nullptr;
	while (*link) {
		swsusp_extent *ext = rb_entry(*link, swsusp_extent, node);
		parent = *link;
		if (offset == ext->start - 1) {
			ext->start--;
			return 0;
		}
		if (offset == ext->end + 1) {
			ext->end++;
			return 0;
		}
		if (offset < ext->start)
			link = &(*link)->rb_left;
		else if (offset > ext->end)
			link = &(*link)->rb_right;
		else
			return -EINVAL;
	}
	swsusp_extent *ext = static_cast<swsusp_extent *>(kzalloc(sizeof(*ext), GFP_KERNEL));
	if (!ext)
		return -ENOMEM;
	ext->start = offset;
	ext->end = offset;
	rb_link_node(&ext->node, parent, link);
	rb_insert_color(&ext->node, &swsusp_extents);
	return 0;
}

u64 alloc_swapdev_block(int swap)
{
	unsigned long offset = swp_offset(get_swap_page_of_type(swap));
	if (!offset)
		return 0;
	if (swsusp_extents_insert(offset)) {
		swap_free(swp_entry(swap, offset));
		return 0;
	}
	return swapdev_block(swap, offset);
}

void free_all_swap_pages(int swap)
{
	while (rb_node *node = swsusp_extents.rb_node) {
		swsusp_extent *ext = rb_entry(node, swsusp_extent, node);
		rb_erase(node, &swsusp_extents);
		for (unsigned long offset = ext->start; offset <= ext->end; offset++)
			swap_free(swp_entry(swap, offset));
		kfree(ext);
	}
}

int swsusp_swap_in_use(void) { return swsusp_extents.rb_node != nullptr; }

void swsusp_show_speed(u64 start_ns, u64 stop_ns, unsigned int nr_pages, const char *msg)
{
	int centisecs = (int)((stop_ns - start_ns) / 10000000);
	if (centisecs == 0)
		centisecs = 1;
	int kbytes = (int)(nr_pages * (PAGE_SIZE / 1024));
	int kps = kbytes * 100 / centisecs;
	printk(KERN_INFO "PM: %s %d kbytes in %d.%02d seconds (%d.%02d MB/s)\n", msg, kbytes, centisecs / 100,
	       centisecs % 100, kps / 1000, (kps % 1000) / 10);
}

// The last hundredth may hold more pages than the others: the count stops at 100.
void swsusp_show_progress(unsigned int done, unsigned int nr_pages)
{
	unsigned int m = nr_pages / 100 ? nr_pages / 100 : 1;
	if (done % m || done / m > 100)
		return;
	printk("\b\b\b\b%3u%%", done / m);
}

}  // extern "C"
