// The staging area: no driver of it is built in, so its start-up does nothing.
#include <quorv/init.h>
#include <quorv/staging.h>

extern "C" {

int staging_init(void) { return 0; }
void staging_exit(void) {}

}  // extern "C"

device_initcall(staging_init);
