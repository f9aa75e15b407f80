// The boot screen description, copied from the zero page by setup_arch; the text console
// reads it when it starts.
#include <quorv/screen_info.h>

struct screen_info screen_info;
