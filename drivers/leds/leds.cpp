// The list LED devices register on; triggers attach to the LEDs found there.
#include <quorv/export.h>
#include <quorv/leds.h>

extern "C" {
LIST_HEAD(leds_list);
EXPORT_SYMBOL(leds_list);
DECLARE_RWSEM(leds_list_lock);
EXPORT_SYMBOL(leds_list_lock);
}
