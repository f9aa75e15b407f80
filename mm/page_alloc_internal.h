// What the buddy allocator shares with the zones' set-up.
#pragma once

#include <quorv/mmzone.h>

extern "C" {
// The migrate type recorded for pg's page block.
int get_pageblock_migratetype(page *pg);
// Gives count listed pages of pcp back to the buddy lists; interrupts off.
void free_pcppages_bulk(zone *z, int count, per_cpu_pages *pcp);
}
