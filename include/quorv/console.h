// Console drivers: the record a driver registers, the registry with the command-line
// selection ("console="), and the console lock that serialises writing the log out.
#pragma once

#include <quorv/compiler.h>
#include <quorv/types.h>

#define CON_REPLAY 1       // print the whole ring again when registered
#define CON_PREFERRED 2    // the system console behind /dev/console
#define CON_ENABLED 4
#define CON_EARLY 8        // a boot console, registered before the real drivers exist
#define CON_ANYTIME 16     // may be called on a CPU that is not online yet
#define CON_BRAILLE 32     // belongs to the braille frame

// Slots of the command-line console table.
#define MAX_CMDLINECONSOLES 8

extern "C" {
struct tty_driver;

struct console {
	char name[16];
	void (*write)(console *co, const char *text, unsigned len);
	int (*read)(console *co, char *text, unsigned len);
	tty_driver *(*device)(console *co, int *index);
	void (*unblank)(void);
	int (*setup)(console *co, char *options);
	int (*early_setup)(void);
	short flags;
	short index;  // unit number, -1 for any
	int cflag;
	void *data;
	console *next;
};
static_assert(sizeof(console) == 56);

// One console named on the command line: "console=ttyS0,115200" gives "ttyS", 0, "115200".
struct console_cmdline_entry {
	char name[8];
	int index;
	char *options;  // the text after the first ','
	char *brl_options;  // braille options, or null
};
extern console_cmdline_entry console_cmdline[MAX_CMDLINECONSOLES];
// The slot of the last console named without braille options, and of the console that
// became the system console; -1 for none.
extern int selected_console;
extern int preferred_console;

// Registered consoles, the preferred one first.
extern console *console_drivers;
// Set when any "console=" option was given.
extern int console_set_on_cmdline;
extern int console_suspend_enabled;

void register_console(console *co);
int unregister_console(console *co);
void console_start(console *co);
void console_stop(console *co);
tty_driver *console_device(int *index);
int add_preferred_console(char *name, int idx, char *options);
int update_console_cmdline(char *name, int idx, char *name_new, int idx_new, char *options);

void acquire_console_sem(void);
int try_acquire_console_sem(void);
void release_console_sem(void);
int is_console_locked(void);
void console_conditional_schedule(void);
void suspend_console(void);
void resume_console(void);

// The braille frame: consoles named with braille options are handed to it.
int braille_register_console(console *co, int index, char *console_options, char *braille_options);
int braille_unregister_console(console *co);
}

extern "C" {
void console_init(void);
}
