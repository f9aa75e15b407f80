// The log fixture: every test starts at a line start with no consoles and no command-line
// consoles, time stamps off, and leaves the global log state as it found it.
#include "log_fixture.h"

namespace {
// Only a non-null marker for the device operation to return; it points to no driver and must not
// be dereferenced.
tty_driver *const fake_driver = (tty_driver *)0x1234;

void record(console *co, const char *text, unsigned len)
{
	auto *r = reinterpret_cast<recording_console *>(co);
	r->text.append(text, len);
	r->writes.emplace_back(text, len);
}

// The unblank operation gets no console argument, so its target is kept here. The last console
// given with_setup() is the one counted.
recording_console *unblank_target;

int setup(console *co, char *options)
{
	auto *r = reinterpret_cast<recording_console *>(co);
	r->setups.emplace_back(options ? options : "-");
	return r->setup_result;
}

void unblank()
{
	if (unblank_target)
		unblank_target->unblanks++;
}

tty_driver *device(console *co, int *index)
{
	*index = co->index;
	return fake_driver;
}

void reset_consoles()
{
	console_drivers = nullptr;
	memset(console_cmdline, 0, sizeof(console_cmdline));
	selected_console = -1;
	preferred_console = -1;
	console_set_on_cmdline = 0;
}
}

recording_console::recording_console(const char *name, short flags, short index, bool with_device)
{
	memset(&con, 0, sizeof(con));
	// Copies one character less than the field holds, so the zeroed last byte always ends the
	// name.
	strncpy(con.name, name, sizeof(con.name) - 1);
	con.write = record;
	con.device = with_device ? device : nullptr;
	con.flags = flags;
	con.index = index;
}

void recording_console::with_setup()
{
	con.setup = setup;
	con.unblank = unblank;
	unblank_target = this;
}

void log_fixture::SetUp()
{
	memcpy(saved_printk, console_printk, sizeof(saved_printk));
	saved_time = printk_time;
	printk_time = 0;
	reset_consoles();
	// Closes a line left open, so the next message starts with its own marker. The mark is taken
	// afterwards to keep this newline out of ring().
	if (!new_text_line)
		printk("\n");
	mark_ = log_end;
	host_log_clear();
}

void log_fixture::TearDown()
{
	// Consoles local to a test body are gone by now, so the list must be emptied before the printk
	// below could write to them.
	reset_consoles();
	memcpy(console_printk, saved_printk, sizeof(saved_printk));
	printk_time = saved_time;
	ignore_loglevel = 0;
	saved_console_loglevel = -1;
	if (!new_text_line)
		printk("\n");
}

std::string log_fixture::ring_since(unsigned mark) { return host_ring_since(mark); }
