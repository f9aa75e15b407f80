// Event filters: an expression over an event's fields, parsed into a postfix program of
// predicates that each record of the event is run through.
#pragma once

#include "trace.h"

#include <quorv/list.h>

extern "C" {

constexpr int MAX_FILTER_PRED = 32;
constexpr int MAX_FILTER_STR_VAL = 256;

enum filter_op_ids {
	OP_OR,
	OP_AND,
	OP_NE,
	OP_EQ,
	OP_LT,
	OP_LE,
	OP_GT,
	OP_GE,
	OP_NONE,
	OP_OPEN_PAREN,
};

enum filter_err {
	FILT_ERR_NONE,
	FILT_ERR_INVALID_OP,
	FILT_ERR_UNBALANCED_PAREN,
	FILT_ERR_TOO_MANY_OPERANDS,
	FILT_ERR_OPERAND_TOO_LONG,
	FILT_ERR_FIELD_NOT_FOUND,
	FILT_ERR_ILLEGAL_FIELD_OP,
	FILT_ERR_ILLEGAL_INTVAL,
	FILT_ERR_BAD_SUBSYS_FILTER,
	FILT_ERR_TOO_MANY_PREDS,
	FILT_ERR_MISSING_FIELD,
	FILT_ERR_INVALID_FILTER,
};

struct filter_pred;
typedef int (*filter_pred_fn_t)(filter_pred *pred, void *event, int val1, int val2);

struct filter_pred {
	filter_pred_fn_t fn;
	u64 val;
	char str_val[MAX_FILTER_STR_VAL];
	int str_len;
	char *field_name;
	int offset;
	int not_;
	int op;
	int pop_n;
};

// A whole program: probes read it without a lock, so a rewrite publishes a new one and frees
// the old only after every CPU has left the probes.
struct filter_prog {
	int n_preds;
	filter_pred preds[MAX_FILTER_PRED];
};

struct event_filter {
	filter_prog *prog;
	// The program a write is building, published when the write ends.
	filter_prog *building;
	char *filter_string;
	bool no_reset;
};

struct filter_op {
	int id;
	const char *string;
	int precedence;
};

struct opstack_op {
	int op;
	list_head list;
};

struct postfix_elt {
	int op;
	char *operand;
	list_head list;
};

struct filter_parse_state {
	const filter_op *ops;
	list_head opstack;
	list_head postfix;
	int lasterr;
	int lasterr_pos;
	struct {
		const char *string;
		unsigned cnt;
		unsigned tail;
	} infix;
	struct {
		char string[MAX_FILTER_STR_VAL];
		int pos;
		unsigned tail;
	} operand;
};

// A group of events as the events directory has it, with the group's filter text.
struct event_subsystem {
	list_head list;
	char *name;
	dentry *entry;
	event_filter *filter;
	int nr_events;
};

extern const filter_op filter_ops[];
void filter_parse_init(filter_parse_state *ps, const char *infix_string);
int filter_parse(filter_parse_state *ps);
void filter_parse_free(filter_parse_state *ps);
// The comparison routine for a field of the given kind, width and signedness, or null when
// there is none for the operator.
filter_pred_fn_t select_filter_pred_fn(int filter_type, int size, int is_signed, int op);
int filter_pred_none(filter_pred *pred, void *event, int val1, int val2);
int filter_pred_and(filter_pred *pred, void *event, int val1, int val2);
int filter_pred_or(filter_pred *pred, void *event, int val1, int val2);
// Runs a program on a record: 1 when it matches.
int filter_prog_match(const filter_prog *prog, void *rec);

int filter_assign_type(const char *type);
int init_preds(ftrace_event_call *call);
void destroy_preds(ftrace_event_call *call);
int apply_event_filter(ftrace_event_call *call, char *filter_string);
int apply_subsystem_event_filter(event_subsystem *system, char *filter_string);
void print_event_filter(ftrace_event_call *call, trace_seq *s);
void print_subsystem_event_filter(event_subsystem *system, trace_seq *s);
// Discards a reserved record its event's filter rejects: 1 when discarded.
int filter_current_check_discard(ring_buffer *buffer, ftrace_event_call *call, void *rec,
				 ring_buffer_event *event);

}  // extern "C"
