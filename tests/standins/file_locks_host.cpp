// The lock and directory-notification placeholders (fs/locks.cpp, fs/notify/dnotify.cpp) for
// host programs: the same code, which touches no hardware.
#include "../../fs/locks.cpp"
#include "../../fs/notify/dnotify.cpp"
