// The directory-notification code for host programs that take the real file locks: the same
// code, which touches no hardware.
#include "../../fs/notify/dnotify.cpp"
