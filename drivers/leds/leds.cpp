// The list LED devices register on; triggers attach to the LEDs found there.
#include <quorv/leds.h>

extern "C" {
LIST_HEAD(leds_list);
DECLARE_RWSEM(leds_list_lock);
}
