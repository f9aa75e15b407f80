// /proc/tty: the terminal drivers' list, their own files under tty/driver, and the
// directories the terminal layer fills. Host-only: containers have no /proc/tty.
#include <quorv/fs_file.h>
#include <quorv/kdev_t.h>
#include <quorv/mutex.h>
#include <quorv/proc_fs.h>
#include <quorv/sched.h>
#include <quorv/seq_file.h>
#include <quorv/tty.h>
#include <quorv/tty_driver.h>
#include <quorv/tty_ldisc.h>
#include <quorv/ve.h>

#include "internal.h"

namespace {

proc_dir_entry *proc_tty_ldisc;
proc_dir_entry *proc_tty_driver;

// Minor numbers are 20 bits wide; a range past the last one continues in the next major.
constexpr unsigned int minor_limit = 1U << MINORBITS;

// Subtypes of the system driver type.
constexpr short system_type_tty = 1;
constexpr short system_type_console = 2;
constexpr short system_type_syscons = 3;

void show_tty_range(seq_file *m, const tty_driver *p, u32 from, int num)
{
	seq_printf(m, "%-20s ", p->driver_name ? p->driver_name : "unknown");
	seq_printf(m, "/dev/%-8s ", p->name);
	if (num > 1)
		seq_printf(m, "%3d %d-%d ", MAJOR(from), MINOR(from), MINOR(from) + num - 1);
	else
		seq_printf(m, "%3d %7d ", MAJOR(from), MINOR(from));
	switch (p->type) {
	case TTY_DRIVER_TYPE_SYSTEM:
		seq_puts(m, "system");
		if (p->subtype == system_type_tty)
			seq_puts(m, ":/dev/tty");
		else if (p->subtype == system_type_console)
			seq_puts(m, ":vtmaster");
		else if (p->subtype == system_type_syscons)
			seq_puts(m, ":console");
		break;
	case TTY_DRIVER_TYPE_CONSOLE:
		seq_puts(m, "console");
		break;
	case TTY_DRIVER_TYPE_SERIAL:
		seq_puts(m, "serial");
		break;
	case TTY_DRIVER_TYPE_PTY:
		if (p->subtype == PTY_TYPE_MASTER)
			seq_puts(m, "pty:master");
		else if (p->subtype == PTY_TYPE_SLAVE)
			seq_puts(m, "pty:slave");
		else
			seq_puts(m, "pty");
		break;
	default:
		seq_printf(m, "type:%d.%d", p->type, p->subtype);
	}
	seq_putc(m, '\n');
}

struct fixed_line {
	const char *driver, *name;
	int major, minor;
	const char *type;
};
constexpr fixed_line fixed_lines[] = {
	{"/dev/tty", "tty", 5, 0, "system:/dev/tty\n"},
	{"/dev/console", "console", 5, 1, "system:console\n"},
	{"/dev/ptmx", "ptmx", 5, 2, "system\n"},
	{"/dev/vc/0", "vc/0", 4, 0, "system:vtmaster\n"},
};

int show_tty_driver(seq_file *m, void *v)
{
	const tty_driver *p = list_entry(static_cast<list_head *>(v), tty_driver, tty_drivers);
	if (p->owner_env != get_exec_env())
		return 0;

	if (&p->tty_drivers == tty_drivers.next) {
		for (const fixed_line &f : fixed_lines) {
			seq_printf(m, "%-20s /dev/%-8s ", f.driver, f.name);
			seq_printf(m, "%3d %7d ", f.major, f.minor);
			seq_puts(m, f.type);
		}
	}

	// A bad count or a minor past the field cannot loop: each step moves to the next major.
	unsigned int major = (unsigned int)p->major;
	unsigned int minor = (unsigned int)p->minor_start & (minor_limit - 1);
	long left = p->num;
	while (left > 0) {
		unsigned int room = minor_limit - minor;
		int chunk = left < (long)room ? (int)left : (int)room;
		show_tty_range(m, p, MKDEV(major, minor), chunk);
		left -= chunk;
		major++;
		minor = 0;
	}
	return 0;
}

void *t_start(seq_file *m, loff_t *pos)
{
	(void)m;
	mutex_lock(&tty_mutex);
	return seq_list_start(&tty_drivers, *pos);
}

void *t_next(seq_file *, void *v, loff_t *pos) { return seq_list_next(v, &tty_drivers, pos); }

void t_stop(seq_file *, void *) { mutex_unlock(&tty_mutex); }

const seq_operations tty_drivers_op = {
	.start = t_start,
	.stop = t_stop,
	.next = t_next,
	.show = show_tty_driver,
};

int tty_drivers_open(inode *, file *file) { return seq_open(file, &tty_drivers_op); }

const file_operations proc_tty_drivers_operations = {
	.owner = nullptr,
	.llseek = seq_lseek,
	.read = seq_read,
	.open = tty_drivers_open,
	.release = seq_release,
};

}  // namespace

extern "C" {

void proc_tty_register_driver(tty_driver *driver)
{
	if (!driver->driver_name || driver->proc_entry || !driver->ops || !driver->ops->proc_fops ||
	    !proc_tty_driver)
		return;
	driver->proc_entry =
		proc_create_data(driver->driver_name, 0, proc_tty_driver, driver->ops->proc_fops, driver);
}

void proc_tty_unregister_driver(tty_driver *driver)
{
	if (!driver->proc_entry)
		return;
	remove_proc_entry(driver->driver_name, proc_tty_driver);
	driver->proc_entry = nullptr;
}

void proc_tty_init(void)
{
	if (!proc_mkdir("tty", nullptr))
		return;
	proc_tty_ldisc = proc_mkdir_mode("tty/ldisc", S_IRUSR | S_IXUSR, nullptr);
	proc_tty_driver = proc_mkdir_mode("tty/driver", S_IRUSR | S_IXUSR, nullptr);
	proc_create("tty/ldiscs", 0, nullptr, &tty_ldiscs_proc_fops);
	proc_create("tty/drivers", 0, nullptr, &proc_tty_drivers_operations);
}
}
