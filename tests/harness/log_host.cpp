// What host tests read of the real kernel log and taint state, and the end of a panic on
// the host: the process aborts with the log and the panic message on stderr. Every test
// starts with no console registered and no console chosen on the command line.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host_kernel.h"

#include <quorv/console.h>
#include <quorv/panic.h>
#include <quorv/sched.h>
#include <quorv/spinlock.h>
#include <quorv/syslog.h>
#include <quorv/ve.h>

namespace {
// Ring positions where the current test's log and warnings begin.
unsigned log_mark, warn_mark;
// The mark fell inside a line: the next marked message starts with a newline that belongs
// to the line before.
bool mark_mid_line;

// "[%5lu.%06lu] " at text[at]: its length, or 0.
size_t time_stamp_length(const std::string &text, size_t at)
{
	size_t i = at;
	if (i >= text.size() || text[i++] != '[')
		return 0;
	while (i < text.size() && text[i] == ' ')
		i++;
	size_t digits = i;
	while (i < text.size() && isdigit((unsigned char)text[i]))
		i++;
	if (i == digits || i >= text.size() || text[i++] != '.')
		return 0;
	for (int k = 0; k < 6; k++, i++) {
		if (i >= text.size() || !isdigit((unsigned char)text[i]))
			return 0;
	}
	if (text.compare(i, 2, "] ") != 0)
		return 0;
	return i + 2 - at;
}

// Every line in the ring starts with "<level>" and, while printk.time is on, a time stamp;
// tests compare the text without the stamps.
std::string without_time_stamps(const std::string &text)
{
	std::string out;
	bool line_start = true;
	for (size_t i = 0; i < text.size();) {
		size_t len;
		if (line_start && text.size() - i >= 3 && text[i] == '<' && text[i + 2] == '>' &&
		    (len = time_stamp_length(text, i + 3)) != 0) {
			out.append(text, i, 3);
			i += 3 + len;
			line_start = false;
			continue;
		}
		line_start = text[i] == '\n';
		out += text[i++];
	}
	return out;
}

[[noreturn]] void host_panic(const char *msg)
{
	fputs(host_log().c_str(), stderr);
	fprintf(stderr, "\nKernel panic - not syncing: %s\n", msg);
	fflush(stderr);
	abort();
}

// The boot task runs as the host, as start-up makes it; a panic ends the test process.
const bool host_log_ready = [] {
	prepare_ve0_process(&init_task);
	panic_halt_hook = host_panic;
	return true;
}();
}

std::string host_ring_since(unsigned mark)
{
	unsigned long flags;
	spin_lock_irqsave(&logbuf_lock, flags);
	unsigned start = log_end - mark > log_buf_len ? log_end - log_buf_len : mark;
	std::string text;
	for (unsigned pos = start; pos != log_end; pos++)
		text += log_buf[pos & (log_buf_len - 1)];
	spin_unlock_irqrestore(&logbuf_lock, flags);
	return text;
}

std::string host_log()
{
	std::string text = without_time_stamps(host_ring_since(log_mark));
	if (mark_mid_line && !text.empty() && text[0] == '\n')
		text.erase(0, 1);
	return text;
}

void host_log_clear()
{
	unsigned long flags;
	spin_lock_irqsave(&logbuf_lock, flags);
	log_mark = log_end;
	mark_mid_line = !new_text_line;
	spin_unlock_irqrestore(&logbuf_lock, flags);
}

int host_warnings()
{
	const std::string needle = "WARNING: at ";
	std::string text = host_ring_since(warn_mark);
	int n = 0;
	for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
		n++;
	return n;
}

unsigned long host_taints() { return tainted_mask; }

void host_log_reset()
{
	host_log_clear();
	warn_mark = log_mark;
	tainted_mask = 0;
	console_drivers = nullptr;
	memset(console_cmdline, 0, sizeof(console_cmdline));
	selected_console = -1;
	preferred_console = -1;
	console_set_on_cmdline = 0;
}
