// The key quotas and the collection delay, one set for the whole system; apart from their
// settings table, so that the key code does not pull the settings code in.
#include <quorv/key.h>

extern "C" {
unsigned key_quota_maxkeys = 200;
unsigned key_quota_maxbytes = 20000;
unsigned key_quota_root_maxkeys = 200;
unsigned key_quota_root_maxbytes = 20000;
unsigned key_gc_delay = 5 * 60;
}
