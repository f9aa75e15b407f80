// Self-check of the console terminal on the running kernel ("selftest=console"), run by the
// init thread once every initcall has run: a line written to /dev/console goes through the
// line discipline's output processing (the boot scenario checks that its newline reached the
// serial port as carriage return and line feed), then a line the scenario types into the
// serial port, with an erase character in it, is read back in canonical mode and printed.
#include <quorv/err.h>
#include <quorv/file.h>
#include <quorv/fs.h>
#include <quorv/printk.h>
#include <quorv/selftest.h>
#include <quorv/string.h>

namespace {

char line[256];

void console_check(void)
{
	file *f = filp_open("/dev/console", O_RDWR | O_NOCTTY, 0);
	if (IS_ERR(f)) {
		printk(KERN_ERR "console: open /dev/console: FAILED (%ld)\n", PTR_ERR(f));
		return;
	}

	static const char out[] = "console: written through the terminal\n";
	loff_t pos = 0;
	ssize_t n = vfs_write(f, out, sizeof(out) - 1, &pos);
	if (n != (ssize_t)(sizeof(out) - 1))
		printk(KERN_ERR "console: write: FAILED (%d)\n", (int)n);

	printk(KERN_INFO "console: ready for a line\n");
	n = vfs_read(f, line, sizeof(line) - 1, &pos);
	if (n < 0) {
		printk(KERN_ERR "console: read: FAILED (%d)\n", (int)n);
	} else {
		line[n] = '\0';
		size_t len = (size_t)n;
		bool newline = len && line[len - 1] == '\n';
		if (newline)
			line[len - 1] = '\0';
		printk(KERN_INFO "console: read %d bytes%s: %s\n", (int)n, newline ? " up to a newline" : "",
		       line);
	}
	filp_close(f, nullptr);
}

}  // namespace

LATE_BOOT_SELFTEST("console", console_check);
