// The memory model's small common parts: the memory map pointer, walking nodes, zones and
// the fallback list, and the bit-wait tables of the zones.
#include <asm/page_types.h>
#include <quorv/export.h>
#include <quorv/mm.h>
#include <quorv/mmzone.h>
#include <quorv/spinlock.h>
#include <quorv/wait.h>

extern "C" {
page *mem_map;
EXPORT_SYMBOL(mem_map);

pglist_data *first_online_pgdat(void) { return NODE_DATA(0); }
pglist_data *next_online_pgdat(pglist_data *) { return nullptr; }

zone *next_zone(zone *z)
{
	pglist_data *pgdat = z->zone_pgdat ? z->zone_pgdat : NODE_DATA(0);
	if (z < pgdat->node_zones + MAX_NR_ZONES - 1)
		return z + 1;
	return nullptr;
}

zoneref *next_zones_zonelist(zoneref *z, enum zone_type highest_zoneidx, void *, struct zone **zone)
{
	while (zonelist_zone_idx(z) > highest_zoneidx)
		z++;
	*zone = zonelist_zone(z);
	return z;
}

}

// Bit waits hash into the wait table of the zone of the word's page. Words outside the
// memory map (start-up before the zones exist) share one table of their own.
namespace {
constexpr unsigned int early_bit_wait_bits = 8;
wait_queue_head_t early_bit_wait_table[1u << early_bit_wait_bits];
int early_bit_wait_ready;
DEFINE_SPINLOCK(early_bit_wait_lock);
}

wait_queue_head_t *zone_bit_wait_table(const void *word, unsigned int *bits)
{
	unsigned long pfn = __pa(word) >> PAGE_SHIFT;
	if (pfn_valid(pfn) && mem_map) {
		zone *z = page_zone(pfn_to_page(pfn));
		if (z->wait_table && pfn - z->zone_start_pfn < z->spanned_pages) {
			*bits = z->wait_table_bits;
			return z->wait_table;
		}
	}
	if (!__atomic_load_n(&early_bit_wait_ready, __ATOMIC_ACQUIRE)) {
		spin_lock(&early_bit_wait_lock);
		if (!early_bit_wait_ready) {
			for (wait_queue_head_t &q : early_bit_wait_table)
				init_waitqueue_head(&q);
			__atomic_store_n(&early_bit_wait_ready, 1, __ATOMIC_RELEASE);
		}
		spin_unlock(&early_bit_wait_lock);
	}
	*bits = early_bit_wait_bits;
	return early_bit_wait_table;
}
