// The event files: "available_events", "set_event" and the events directory with a directory
// per group and per event ("enable", "id", "filter", "format"), and "trace_event=" at boot.
#include "trace_filter.h"

#include <asm/bootparam.h>
#include <quorv/debugfs.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/file.h>
#include <quorv/init.h>
#include <quorv/libfs.h>
#include <quorv/module.h>
#include <quorv/notifier.h>
#include <quorv/printk.h>
#include <quorv/seq_file.h>
#include <quorv/slab.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/uaccess.h>

namespace {

// The longest event word a write can hand over, not counting the closing zero; ftrace_event_write
// asks the parser for one byte more.
constexpr unsigned EVENT_BUF_SIZE = 127;

// Filled by setup_trace_event while the command line is read, and taken apart by event_trace_init
// later. Without the parameter it stays zeroed, and the loop there finds one empty word and stops.
char bootup_event_buf[COMMAND_LINE_SIZE];

// One entry per group directory, each counting the events in it. event_subsystem_dir adds entries,
// and remove_subsystem_dir drops them with their last event.
LIST_HEAD(event_subsystems);

// --- the two lists ---

ftrace_event_call *next_call(list_head *pos, bool enabled_only)
{
	// The list is circular, so reaching its head means the end. The search begins with pos itself,
	// which is why callers pass the element after the one they have just shown.
	for (; pos != &ftrace_events; pos = pos->next) {
		auto *call = list_entry(pos, ftrace_event_call, list);
		// An event that can't be switched on is of no use in either list, so it is passed over.
		if (!call->regfunc)
			continue;
		if (enabled_only && !call->enabled)
			continue;
		return call;
	}
	return nullptr;
}

// Each read starts again from the head, since the list may have changed while the mutex was free
// between reads. With *pos at 2 it passes two matching events and returns the third; past the end
// it returns null.
void *list_start(seq_file *m, loff_t *pos, bool enabled_only)
{
	// Held from here until t_stop. The seq_file code calls stop even when start returned null, so
	// the lock is released on that path too.
	mutex_lock(&event_mutex);
	ftrace_event_call *call = next_call(ftrace_events.next, enabled_only);
	for (loff_t l = 0; call && l < *pos; l++)
		call = next_call(call->list.next, enabled_only);
	return call;
}

void *t_start(seq_file *m, loff_t *pos) { return list_start(m, pos, false); }
void *s_start(seq_file *m, loff_t *pos) { return list_start(m, pos, true); }

void *t_next(seq_file *, void *v, loff_t *pos)
{
	(*pos)++;
	return next_call(((ftrace_event_call *)v)->list.next, false);
}

void *s_next(seq_file *, void *v, loff_t *pos)
{
	(*pos)++;
	return next_call(((ftrace_event_call *)v)->list.next, true);
}

void t_stop(seq_file *, void *) { mutex_unlock(&event_mutex); }

int t_show(seq_file *m, void *v)
{
	auto *call = (ftrace_event_call *)v;
	// "TRACE_SYSTEM" marks an event that belongs to no group: it is listed by its bare name, the
	// others as "block:block_plug". event_create_dir and remove_subsystem_dir make the same
	// exception.
	if (strcmp(call->system, "TRACE_SYSTEM") != 0)
		seq_printf(m, "%s:", call->system);
	seq_printf(m, "%s\n", call->name);
	return 0;
}

// These tables reach ftrace_event_seq_open through the inode's private data, so one open function
// serves both list files. They differ only in whether disabled events are skipped.
const seq_operations show_event_seq_ops = {.start = t_start, .stop = t_stop, .next = t_next, .show = t_show};
const seq_operations show_set_event_seq_ops = {
	.start = s_start, .stop = t_stop, .next = s_next, .show = t_show};

void ftrace_clear_events(void)
{
	// ftrace_event_enable_disable is called with event_mutex held, here as in its other callers in
	// this file.
	mutex_lock(&event_mutex);
	ftrace_event_call *call;
	list_for_each_entry (call, &ftrace_events, list)
		if (call->enabled)
			ftrace_event_enable_disable(call, 0);
	mutex_unlock(&event_mutex);
}

int ftrace_event_seq_open(inode *inode, file *filp)
{
	// Opening with truncation, as a shell's ">" does, switches all events off before anything is
	// written; ">>" leaves them on and adds to them.
	if ((filp->f_mode & FMODE_WRITE) && (filp->f_flags & O_TRUNC))
		ftrace_clear_events();
	return seq_open(filp, (const seq_operations *)inode->i_private);
}

// Handles one word per call and returns how many characters were consumed. A caller with several
// words sees a short write and calls again with the rest.
ssize_t ftrace_event_write(file *, const char __user *ubuf, size_t cnt, loff_t *ppos)
{
	if (!cnt)
		return 0;
	// The buffers must have their full size before an event can start to write into them.
	int ret = tracing_update_buffers();
	if (ret < 0)
		return ret;
	trace_parser parser;
	if (trace_parser_get_init(&parser, EVENT_BUF_SIZE + 1))
		return -ENOMEM;
	// Each write starts afresh: a word cut by the end of a write is a word of its own.
	loff_t pos = 0;
	int read = trace_get_user(&parser, ubuf, cnt, &pos);
	// Nothing but white space loads no word; the characters still count as written, and no event
	// is touched.
	if (read >= 0 && trace_parser_loaded(&parser)) {
		parser.buffer[parser.idx] = 0;
		int set = 1;
		char *word = parser.buffer;
		// A leading '!' switches off instead of on: "!block:block_plug" clears that one event.
		if (*word == '!') {
			set = 0;
			word++;
		}
		ret = ftrace_set_clr_event(word, set);
		if (ret)
			goto out;
	}
	ret = read;
	if (read > 0)
		*ppos += read;
out:
	trace_parser_put(&parser);
	return ret;
}

const file_operations ftrace_avail_fops = {
	.llseek = seq_lseek, .read = seq_read, .open = ftrace_event_seq_open, .release = seq_release};
const file_operations ftrace_set_event_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.write = ftrace_event_write,
	.open = ftrace_event_seq_open,
	.release = seq_release,
};

// --- enable files ---

// A written enable value; the buffers grow to their full size first, even for a wrong value.
ssize_t read_enable_value(const char __user *ubuf, size_t cnt, unsigned long *val)
{
	ssize_t ret = tracing_read_number(ubuf, cnt, val);
	if (ret < 0)
		return ret;
	ret = tracing_update_buffers();
	if (ret < 0)
		return ret;
	// Only 0 and 1 are accepted, so after a result of 0 the callers can pass *val on as a switch.
	return *val > 1 ? -EINVAL : 0;
}

ssize_t event_enable_read(file *filp, char __user *ubuf, size_t cnt, loff_t *ppos)
{
	auto *call = (ftrace_event_call *)filp->private_data;
	return tracing_switch_read(ubuf, cnt, ppos, call->enabled);
}

ssize_t event_enable_write(file *filp, const char __user *ubuf, size_t cnt, loff_t *ppos)
{
	auto *call = (ftrace_event_call *)filp->private_data;
	unsigned long val;
	ssize_t ret = read_enable_value(ubuf, cnt, &val);
	if (ret < 0)
		return ret;
	mutex_lock(&event_mutex);
	ret = ftrace_event_enable_disable(call, (int)val);
	mutex_unlock(&event_mutex);
	if (ret)
		return ret;
	*ppos += (loff_t)cnt;
	return (ssize_t)cnt;
}

ssize_t system_enable_read(file *filp, char __user *ubuf, size_t cnt, loff_t *ppos)
{
	// Indexed by a two-bit set: bit 0 means a disabled event was seen, bit 1 an enabled one. None
	// gives '?', all disabled '0', all enabled '1', and a mixture, 3, gives 'X'.
	static const char set_to_char[4] = {'?', '0', '1', 'X'};
	// Null for the "enable" file at the top of the events directory, which then takes in the
	// events of every group.
	const char *system = (const char *)filp->private_data;
	int set = 0;
	mutex_lock(&event_mutex);
	ftrace_event_call *call;
	list_for_each_entry (call, &ftrace_events, list) {
		if (!call->name || !call->regfunc)
			continue;
		if (system && strcmp(call->system, system) != 0)
			continue;
		// The double negation makes any non-zero enabled value 1, so the shift sets bit 0 or bit 1
		// and nothing else.
		set |= 1 << !!call->enabled;
		// Both states have been seen, and no further event can change the answer.
		if (set == 3)
			break;
	}
	mutex_unlock(&event_mutex);
	char buf[2] = {set_to_char[set], '\n'};
	return simple_read_from_buffer(ubuf, cnt, ppos, buf, 2);
}

ssize_t system_enable_write(file *filp, const char __user *ubuf, size_t cnt, loff_t *ppos)
{
	const char *system = (const char *)filp->private_data;
	unsigned long val;
	ssize_t ret = read_enable_value(ubuf, cnt, &val);
	if (ret < 0)
		return ret;
	// With the other two arguments null the group name is the sole selector, and when that is null
	// too no selector is left, which is how the top file reaches all events.
	ret = __ftrace_set_clr_event(nullptr, system, nullptr, (int)val);
	*ppos += (loff_t)cnt;
	return ret ? ret : (ssize_t)cnt;
}

const file_operations ftrace_enable_fops = {
	.read = event_enable_read, .write = event_enable_write, .open = tracing_open_generic};
const file_operations ftrace_system_enable_fops = {
	.read = system_enable_read, .write = system_enable_write, .open = tracing_open_generic};

// --- read-once text files ---

// The whole text at position 0, nothing after: a reader asks for all of it at once.
ssize_t read_once(char __user *ubuf, size_t cnt, loff_t *ppos,
		  void (*fill)(trace_seq *s, void *data), void *data)
{
	// A read with a small buffer gets only the beginning: after 10 bytes the position is 10, and
	// the next read reports the end of the file.
	if (*ppos)
		return 0;
	// Taken from the heap, since a trace_seq carries its whole text buffer and kernel stacks are
	// small.
	auto *s = (trace_seq *)kmalloc(sizeof(trace_seq), GFP_KERNEL);
	if (!s)
		return -ENOMEM;
	trace_seq_init(s);
	fill(s, data);
	ssize_t r = simple_read_from_buffer(ubuf, cnt, ppos, s->buffer, s->len);
	kfree(s);
	return r;
}

void fill_id(trace_seq *s, void *data)
{
	trace_seq_printf(s, "%d\n", ((ftrace_event_call *)data)->id);
}

// Describes a record to tools that decode the raw buffer: first the header all events share, then
// the event's own fields and print format from show_format.
void fill_format(trace_seq *s, void *data)
{
	auto *call = (ftrace_event_call *)data;
	trace_seq_printf(s, "name: %s\n", call->name);
	trace_seq_printf(s, "ID: %d\n", call->id);
	trace_seq_printf(s, "format:\n");
	// These five fields add up to 2 + 1 + 1 + 4 + 4 = 12 bytes, which is where an event's own
	// fields begin.
	trace_seq_printf(s, "\tfield:unsigned short common_type;\toffset:0;\tsize:2;\n"
			    "\tfield:unsigned char common_flags;\toffset:2;\tsize:1;\n"
			    "\tfield:unsigned char common_preempt_count;\toffset:3;\tsize:1;\n"
			    "\tfield:int common_pid;\toffset:4;\tsize:4;\n"
			    "\tfield:int common_lock_depth;\toffset:8;\tsize:4;\n\n");
	// Zero means the text did not fit. The sequence is then started afresh, so a reader gets the
	// plain message and never half a description.
	if (!call->show_format(call, s)) {
		trace_seq_init(s);
		trace_seq_puts(s, "FORMAT TOO BIG\n");
	}
}

void ring_buffer_print_page_header(trace_seq *s, void *)
{
	trace_seq_printf(s, "\tfield: u64 timestamp;\toffset:0;\tsize:%u;\n", 8u);
	// The commit field is given as 4 bytes, the size of a local_t on a 32-bit machine, and
	// directly follows the 8-byte time stamp.
	trace_seq_printf(s, "\tfield: local_t commit;\toffset:%u;\tsize:%u;\n", 8u, 4u);
	trace_seq_printf(s, "\tfield: char data;\toffset:%u;\tsize:%u;\n", BUF_PAGE_HDR_SIZE,
			 BUF_PAGE_SIZE);
}

void ring_buffer_print_entry_header(trace_seq *s, void *)
{
	// The type and the time difference share one 32-bit word, 5 + 27 bits; the array comes after
	// it.
	trace_seq_puts(s, "# compressed entry header\n"
			  "\ttype_len    :    5 bits\n"
			  "\ttime_delta  :   27 bits\n"
			  "\tarray       :   32 bits\n\n");
	trace_seq_printf(s, "\tpadding     : type == %d\n", RINGBUF_TYPE_PADDING);
	trace_seq_printf(s, "\ttime_extend : type == %d\n", RINGBUF_TYPE_TIME_EXTEND);
	trace_seq_printf(s, "\tdata max type_len  == %d\n", RINGBUF_TYPE_DATA_TYPE_LEN_MAX);
}

ssize_t event_id_read(file *filp, char __user *ubuf, size_t cnt, loff_t *ppos)
{
	return read_once(ubuf, cnt, ppos, fill_id, filp->private_data);
}
ssize_t event_format_read(file *filp, char __user *ubuf, size_t cnt, loff_t *ppos)
{
	return read_once(ubuf, cnt, ppos, fill_format, filp->private_data);
}
// The file's private data is the fill function itself, so "header_page" and "header_event" share
// this one reader.
ssize_t show_header(file *filp, char __user *ubuf, size_t cnt, loff_t *ppos)
{
	return read_once(ubuf, cnt, ppos, (void (*)(trace_seq *, void *))filp->private_data,
			 nullptr);
}

void fill_event_filter(trace_seq *s, void *data)
{
	print_event_filter((ftrace_event_call *)data, s);
}

void fill_subsystem_filter(trace_seq *s, void *data)
{
	print_subsystem_event_filter((event_subsystem *)data, s);
}

ssize_t event_filter_read(file *filp, char __user *ubuf, size_t cnt, loff_t *ppos)
{
	return read_once(ubuf, cnt, ppos, fill_event_filter, filp->private_data);
}

ssize_t subsystem_filter_read(file *filp, char __user *ubuf, size_t cnt, loff_t *ppos)
{
	return read_once(ubuf, cnt, ppos, fill_subsystem_filter, filp->private_data);
}

// A filter text of less than a page, handed on whole.
template <typename T>
ssize_t filter_write(const char __user *ubuf, size_t cnt, T *target, int (*apply)(T *, char *))
{
	// A text of exactly PAGE_SIZE bytes is already refused.
	if (cnt >= PAGE_SIZE)
		return -EINVAL;
	char *buf = trace_text_from_user(ubuf, cnt);
	if (IS_ERR(buf))
		return PTR_ERR(buf);
	// The copy belongs to this function and is freed straight after, so apply may cut it up but
	// must not keep pointers into it.
	int err = apply(target, buf);
	kfree(buf);
	return err < 0 ? err : (ssize_t)cnt;
}

ssize_t event_filter_write(file *filp, const char __user *ubuf, size_t cnt, loff_t *)
{
	return filter_write(ubuf, cnt, (ftrace_event_call *)filp->private_data, apply_event_filter);
}

ssize_t subsystem_filter_write(file *filp, const char __user *ubuf, size_t cnt, loff_t *)
{
	return filter_write(ubuf, cnt, (event_subsystem *)filp->private_data,
			    apply_subsystem_event_filter);
}

const file_operations ftrace_event_filter_fops = {
	.read = event_filter_read, .write = event_filter_write, .open = tracing_open_generic};
const file_operations ftrace_subsystem_filter_fops = {
	.read = subsystem_filter_read, .write = subsystem_filter_write, .open = tracing_open_generic};
const file_operations ftrace_event_id_fops = {.read = event_id_read, .open = tracing_open_generic};
const file_operations ftrace_event_format_fops = {
	.read = event_format_read, .open = tracing_open_generic};
const file_operations ftrace_show_header_fops = {.read = show_header, .open = tracing_open_generic};

// --- directories ---

dentry *event_subsystem_dir(const char *name, dentry *d_events)
{
	event_subsystem *system;
	list_for_each_entry (system, &event_subsystems, list) {
		if (strcmp(system->name, name) == 0) {
			system->nr_events++;
			return system->entry;
		}
	}
	system = (event_subsystem *)kmalloc(sizeof(event_subsystem), GFP_KERNEL);
	if (!system) {
		printk(KERN_WARNING "No memory to create event subsystem %s\n", name);
		return d_events;
	}
	system->entry = debugfs_create_dir(name, d_events);
	if (!system->entry) {
		printk(KERN_WARNING "Could not create event subsystem %s\n", name);
		kfree(system);
		return d_events;
	}
	// The group keeps its own copy of the name, because the caller's string belongs to an event,
	// and that may leave with its module before the group is empty.
	system->name = kstrdup(name, GFP_KERNEL);
	if (!system->name) {
		debugfs_remove(system->entry);
		kfree(system);
		return d_events;
	}
	system->nr_events = 1;
	// From here on the group exists for good: a missing filter below only costs the "filter" file,
	// and the directory is returned all the same.
	list_add(&system->list, &event_subsystems);
	// Zeroed, so filter_string is null until a filter is set and can be passed to kfree as it is.
	system->filter = (event_filter *)kzalloc(sizeof(event_filter), GFP_KERNEL);
	if (!system->filter) {
		printk(KERN_WARNING "Could not allocate filter for subsystem '%s'\n", name);
		return system->entry;
	}
	if (!trace_create_file("filter", 0644, system->entry, system, &ftrace_subsystem_filter_fops)) {
		kfree(system->filter);
		system->filter = nullptr;
		printk(KERN_WARNING "Could not create debugfs '%s/filter' entry\n", name);
	}
	// The data is the group's own copy of the name, which the enable functions compare with each
	// event's system.
	trace_create_file("enable", 0644, system->entry, system->name, &ftrace_system_enable_fops);
	return system->entry;
}

// The four tables of an event's files: the image's own, or a module's copies.
struct event_file_ops {
	// The order matters, as both users fill this by position: id, enable, filter, format.
	const file_operations *id, *enable, *filter, *format;
};
const event_file_ops image_file_ops = {&ftrace_event_id_fops, &ftrace_enable_fops,
				       &ftrace_event_filter_fops, &ftrace_event_format_fops};

// Makes an event's directory and just those files the event can serve. Callers ignore the result:
// an event whose directory or fields fail stays on the list and can still be switched through
// "set_event".
int event_create_dir(ftrace_event_call *call, dentry *d_events, const event_file_ops *ops)
{
	if (strcmp(call->system, "TRACE_SYSTEM") != 0)
		d_events = event_subsystem_dir(call->system, d_events);
	call->dir = debugfs_create_dir(call->name, d_events);
	if (!call->dir) {
		printk(KERN_WARNING "Could not create debugfs '%s' directory\n", call->name);
		return -1;
	}
	if (call->regfunc)
		trace_create_file("enable", 0644, call->dir, call, ops->enable);
	// The number is for performance events: only an event they can count shows it.
	if (call->id && call->profile_enable)
		trace_create_file("id", 0444, call->dir, call, ops->id);
	if (call->define_fields) {
		// The fields have to be known before the filter file appears, since a filter is written in
		// terms of them. A failure here also leaves the event without its "format" file.
		int ret = call->define_fields(call);
		if (ret < 0) {
			printk(KERN_WARNING "Could not initialize trace point events/%s\n", call->name);
			return ret;
		}
		trace_create_file("filter", 0644, call->dir, call, ops->filter);
	}
	if (call->show_format)
		trace_create_file("format", 0444, call->dir, call, ops->format);
	return 0;
}

// The events directory, once made.
dentry *events_dir;

// A module's copies of the file tables: an open file holds the module.
struct ftrace_module_file_ops {
	list_head list;
	module *mod;
	// The order differs from that of event_file_ops, so the table below must be filled by name and
	// not by copying this order.
	file_operations id, enable, format, filter;
	// Points at the four tables in this same object, which therefore must stay where it was
	// allocated until the module's files are gone.
	event_file_ops ops;
};
LIST_HEAD(ftrace_module_file_list);

ftrace_module_file_ops *trace_create_file_ops(module *mod)
{
	auto *file_ops = (ftrace_module_file_ops *)kmalloc(sizeof(ftrace_module_file_ops), GFP_KERNEL);
	if (!file_ops)
		return nullptr;
	file_ops->mod = mod;
	file_ops->id = ftrace_event_id_fops;
	file_ops->enable = ftrace_enable_fops;
	file_ops->filter = ftrace_event_filter_fops;
	file_ops->format = ftrace_event_format_fops;
	// The one difference from the image's tables. With the owner set, opening such a file takes a
	// reference on the module, and it can't be unloaded while the file is open.
	file_ops->id.owner = file_ops->enable.owner = mod;
	file_ops->filter.owner = file_ops->format.owner = mod;
	file_ops->ops = {&file_ops->id, &file_ops->enable, &file_ops->filter, &file_ops->format};
	list_add(&file_ops->list, &ftrace_module_file_list);
	return file_ops;
}

// Runs the event's own set-up: false (with the message) when it failed.
bool event_raw_init(ftrace_event_call *call)
{
	if (!call->raw_init)
		return true;
	int ret = call->raw_init(call);
	// -ENOSYS also makes the event unusable, but is passed over without a message.
	if (ret < 0 && ret != -ENOSYS)
		printk(KERN_WARNING "Could not initialize trace point events/%s\n", call->name);
	return ret >= 0;
}

void trace_module_add_events(module *mod)
{
	// events_dir is null until event_trace_init has finished with the image's events, so there is
	// nowhere to put a module's events before that.
	if (!mod->num_trace_events || !events_dir)
		return;
	ftrace_module_file_ops *file_ops = nullptr;
	for (unsigned int i = 0; i < mod->num_trace_events; i++) {
		ftrace_event_call *call = mod->trace_events[i];
		if (!call->name || !event_raw_init(call))
			continue;
		// Made with the first event that initialises, so a module whose events all fail leaves no
		// tables behind; later events share the same copy.
		if (!file_ops) {
			file_ops = trace_create_file_ops(mod);
			if (!file_ops) {
				// Its type is registered already: it must not outlive the module.
				if (call->event)
					unregister_ftrace_event(call->event);
				return;
			}
		}
		// This mark is how trace_module_remove_events later finds the event again.
		call->mod = mod;
		list_add(&call->list, &ftrace_events);
		event_create_dir(call, events_dir, &file_ops->ops);
	}
}

// The group loses an event; its directory goes with its last one.
void remove_subsystem_dir(const char *name)
{
	if (strcmp(name, "TRACE_SYSTEM") == 0)
		return;
	event_subsystem *system;
	list_for_each_entry (system, &event_subsystems, list) {
		if (strcmp(system->name, name) != 0)
			continue;
		// Each event raised the count once through event_subsystem_dir, so zero means the last one
		// is going.
		if (!--system->nr_events) {
			// The files go first, since their data is the group and its name, both freed below.
			debugfs_remove_recursive(system->entry);
			list_del(&system->list);
			if (system->filter) {
				kfree(system->filter->filter_string);
				kfree(system->filter);
			}
			kfree(system->name);
			kfree(system);
		}
		// Returning at once matters after a removal: the loop would otherwise step on from an
		// entry that has been freed.
		return;
	}
}

// Frees the list define_fields built. The safe form of the loop reads the next entry before the
// current one is freed.
void free_event_fields(ftrace_event_call *call)
{
	ftrace_event_field *field, *next;
	list_for_each_entry_safe (field, next, &call->fields, link) {
		list_del(&field->link);
		kfree(field->type);
		kfree(field->name);
		kfree(field);
	}
}

// Undoes trace_module_add_events for each event of the module. The caller holds event_mutex and,
// for writing, trace_event_mutex. The calls themselves are not freed here, as they are part of the
// module.
void trace_module_remove_events(module *mod)
{
	bool found = false;
	ftrace_event_call *call, *next;
	list_for_each_entry_safe (call, next, &ftrace_events, list) {
		if (call->mod != mod)
			continue;
		found = true;
		// Comes first, so that no probe of this event is left running while its output type, files
		// and fields are taken down.
		ftrace_event_enable_disable(call, 0);
		if (call->event)
			__unregister_ftrace_event(call->event);
		// The files hold the call as their data, so they go before its fields and filter. The
		// group's directory is dealt with last, by remove_subsystem_dir.
		debugfs_remove_recursive(call->dir);
		list_del(&call->list);
		free_event_fields(call);
		destroy_preds(call);
		remove_subsystem_dir(call->system);
	}
	// Only after the loop are no files left that use these tables. A module has at most one set,
	// so the search ends with the first match.
	ftrace_module_file_ops *file_ops, *tmp;
	list_for_each_entry_safe (file_ops, tmp, &ftrace_module_file_list, list) {
		if (file_ops->mod == mod) {
			list_del(&file_ops->list);
			kfree(file_ops);
			break;
		}
	}
	// No record of a departed event stays behind to be printed.
	if (found)
		tracing_reset_current_online_cpus();
}

int trace_module_notify(notifier_block *, unsigned long val, void *data)
{
	module *mod = (module *)data;
	// Held throughout both cases, as the event list, the group list and events_dir change or are
	// read in them. trace_event_mutex is always taken inside it, never the other way round.
	mutex_lock(&event_mutex);
	if (val == MODULE_STATE_COMING)
		trace_module_add_events(mod);
	else if (val == MODULE_STATE_GOING) {
		// No reader prints with an output type while its module's types are taken away.
		down_write(&trace_event_mutex);
		trace_module_remove_events(mod);
		up_write(&trace_event_mutex);
	}
	mutex_unlock(&event_mutex);
	// Failures are not passed on: a module still loads when its events could not be set up.
	return 0;
}

notifier_block trace_module_nb = {.notifier_call = trace_module_notify, .next = nullptr, .priority = 0};

int setup_trace_event(char *str)
{
	// Copied because the words are used only later, in event_trace_init; a text longer than
	// COMMAND_LINE_SIZE is cut.
	strlcpy(bootup_event_buf, str, COMMAND_LINE_SIZE);
	// Events asked for at boot are switched on without the tracing_update_buffers call that the
	// files make, so the buffers are marked for full size here.
	ring_buffer_expanded = 1;
	tracing_selftest_disabled = 1;
	// Tells the start-up code that the parameter has been dealt with.
	return 1;
}
__setup("trace_event=", setup_trace_event);

}  // namespace

extern "C" {

// Sets up the files and the image's events, then the boot-time events, then the handling of
// modules. It returns 0 even when a directory can't be made, and what was built up to then stays.
int event_trace_init(void)
{
	dentry *d_tracer = tracing_init_dentry();
	if (!d_tracer)
		return 0;
	trace_create_file("available_events", 0444, d_tracer, (void *)&show_event_seq_ops,
			  &ftrace_avail_fops);
	trace_create_file("set_event", 0644, d_tracer, (void *)&show_set_event_seq_ops,
			  &ftrace_set_event_fops);
	dentry *d_events = debugfs_create_dir("events", d_tracer);
	if (!d_events) {
		printk(KERN_WARNING "Could not create debugfs 'events' directory\n");
		return 0;
	}
	trace_create_file("header_page", 0444, d_events, (void *)ring_buffer_print_page_header,
			  &ftrace_show_header_fops);
	trace_create_file("header_event", 0444, d_events, (void *)ring_buffer_print_entry_header,
			  &ftrace_show_header_fops);
	// The null data stands for all groups in the functions behind this file.
	trace_create_file("enable", 0644, d_events, nullptr, &ftrace_system_enable_fops);
	// The two symbols bound a table of pointers to the events built into the image. As list_add
	// puts each at the head, "available_events" shows them in the reverse of table order.
	for (ftrace_event_call *const *p = __start__ftrace_events; p < __stop__ftrace_events; p++) {
		ftrace_event_call *call = *p;
		if (!call->name || !event_raw_init(call))
			continue;
		list_add(&call->list, &ftrace_events);
		event_create_dir(call, d_events, &image_file_ops);
	}
	// The events asked for at boot, from the first program on.
	char *buf = bootup_event_buf;
	while (buf) {
		// strsep cuts the buffer in place and sets buf to null after the last word.
		// "block:block_plug,,sched" gives three tokens, and the empty one in the middle is
		// skipped.
		char *token = strsep(&buf, ",");
		if (!token || !*token)
			continue;
		// Must come after the loop above, because only events already on the list can be found by
		// name. One that fails is reported, and the rest are still tried.
		if (ftrace_set_clr_event(token, 1))
			printk(KERN_WARNING "Failed to enable trace event: %s\n", token);
	}
	mutex_lock(&event_mutex);
	// Set before the notifier is registered, so the first module reported already finds a
	// directory. It is written under event_mutex because trace_module_add_events reads it under
	// that lock.
	events_dir = d_events;
	mutex_unlock(&event_mutex);
	if (register_module_notifier(&trace_module_nb))
		printk(KERN_WARNING "Failed to register trace events module notifier\n");
	return 0;
}
fs_initcall(event_trace_init);

}  // extern "C"
