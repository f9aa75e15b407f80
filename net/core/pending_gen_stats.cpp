// Placeholder for the statistics dumps of disciplines and classes: with no traffic-control
// netlink yet there is no dump to copy into, so nothing is copied and nothing fails.
#include <quorv/sch_generic.h>

extern "C" {
int gnet_stats_copy_basic(gnet_dump *, gnet_stats_basic_packed *) { return 0; }
int gnet_stats_copy_queue(gnet_dump *, gnet_stats_queue *) { return 0; }
}
