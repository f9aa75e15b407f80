// Placeholder log services until the log ring exists: messages are dropped.
#include <quorv/printk.h>

extern "C" {
int printk(const char *, ...) { return 0; }
int vprintk(const char *, va_list) { return 0; }
int ve_printk(int, const char *, ...) { return 0; }
int ve_vprintk(int, const char *, va_list) { return 0; }
int printk_ratelimit(void) { return 0; }
void console_unblank(void) {}
void wake_up_klogd(void) {}
}
