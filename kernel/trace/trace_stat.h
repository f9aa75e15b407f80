// Statistics files under tracing/trace_stat: a provider hands out its entries one by one, the
// file shows them sorted, each open taking a fresh snapshot.
#pragma once

struct seq_file;

extern "C" {

struct tracer_stat {
	const char *name;  // the file's name
	// The first entry, or null when there is none.
	void *(*stat_start)(tracer_stat *trace);
	// The entry after PREV, the IDX-th (from 1), or null at the end.
	void *(*stat_next)(void *prev, int idx);
	// Above 0 when P1 sorts before P2 (descending); optional: insertion order.
	int (*stat_cmp)(void *p1, void *p2);
	int (*stat_show)(seq_file *s, void *p);
	void (*stat_release)(void *stat);  // optional
	int (*stat_headers)(seq_file *s);  // optional
};

// 0; -EINVAL when the provider lacks start, next or show or is registered; -ENOMEM.
int register_stat_tracer(tracer_stat *trace);
void unregister_stat_tracer(tracer_stat *trace);
}
