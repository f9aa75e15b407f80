// Placeholder of the zones until the page allocator exists: one hashed table of bit-wait
// queues stands in for every zone's table.
#include <quorv/gfp.h>
#include <quorv/wait.h>

namespace {
constexpr unsigned int bit_wait_table_bits = 8;
wait_queue_head_t bit_wait_table[1u << bit_wait_table_bits];
int bit_wait_table_ready;
DEFINE_SPINLOCK(bit_wait_table_lock);
}

wait_queue_head_t *zone_bit_wait_table(const void *, unsigned int *bits)
{
	if (!__atomic_load_n(&bit_wait_table_ready, __ATOMIC_ACQUIRE)) {
		spin_lock(&bit_wait_table_lock);
		if (!bit_wait_table_ready) {
			for (wait_queue_head_t &q : bit_wait_table)
				init_waitqueue_head(&q);
			__atomic_store_n(&bit_wait_table_ready, 1, __ATOMIC_RELEASE);
		}
		spin_unlock(&bit_wait_table_lock);
	}
	*bits = bit_wait_table_bits;
	return bit_wait_table;
}

// Until the page allocator exists: no pages, and the boot-time flag mask that start_kernel
// widens once interrupts are on.
extern "C" {
unsigned long totalram_pages;
gfp_t gfp_allowed_mask = 0x7fff2fu;
void build_all_zonelists(void) {}
void page_alloc_init(void) {}
}
