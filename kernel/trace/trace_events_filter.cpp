// Event filters: building a parsed expression into the predicates of an event or of every
// event of a group, the stored text with its error report, and publishing the program.
#include "trace_filter.h"

#include <quorv/ctype.h>
#include <quorv/errno.h>
#include <quorv/rcupdate.h>
#include <quorv/slab.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>

namespace {

// Indexed directly by ps->lasterr, so the order must follow the numbering of the FILT_ERR_ codes,
// and a new code needs its text at the same position.
const char *const err_text[] = {
	"No error",
	"Invalid operator",
	"Unbalanced parens",
	"Too many operands",
	"Operand too long",
	"Field not found",
	"Illegal operation for field type",
	"Illegal integer value",
	"Couldn't find or set field in one of a subsystem's events",
	"Too many terms in predicate expression",
	"Missing field name and/or value",
	"Meaningless filter expression",
};

// What filter_free_subsystem_preds does to a group: clear the filters of all its events, just
// lower the no_reset marks before a trial pass, or clear the filters of the events that pass left
// unmarked.
enum {
	FILTER_DISABLE_ALL,
	FILTER_INIT_NO_RESET,
	FILTER_SKIP_NO_RESET,
};

// Returns -EINVAL so that a caller can record and return in one statement; callers reporting too
// many terms drop that value and return -ENOSPC. Position 0 puts the marker in the first column.
int parse_error(filter_parse_state *ps, int err)
{
	ps->lasterr = err;
	ps->lasterr_pos = 0;
	return -EINVAL;
}

// Appends "\n", the column marker and "parse_error: TEXT\n" to the stored text.
void append_filter_err(filter_parse_state *ps, event_filter *filter)
{
	if (!filter->filter_string)
		return;
	// The marker line takes lasterr_pos spaces, and 64 covers the fixed characters: three
	// newlines, the caret, "parse_error: " and the terminator, 18 in all. The length of the
	// message is added in the allocation.
	size_t len = strlen(filter->filter_string) + ps->lasterr_pos + 64;
	char *buf = (char *)kmalloc(len + strlen(err_text[ps->lasterr]), GFP_KERNEL);
	if (!buf)
		return;
	int n = sprintf(buf, "%s\n", filter->filter_string);
	for (int i = 0; i < ps->lasterr_pos; i++)
		buf[n++] = ' ';
	sprintf(buf + n, "^\nparse_error: %s\n", err_text[ps->lasterr]);
	kfree(filter->filter_string);
	filter->filter_string = buf;
}

// The old text goes before the copy is made, so a failed kstrdup leaves filter_string null, which
// print_filter shows as "none" and append_filter_err leaves alone. The new text must not point
// into the old one.
int replace_filter_string(event_filter *filter, const char *text)
{
	kfree(filter->filter_string);
	filter->filter_string = kstrdup(text, GFP_KERNEL);
	return filter->filter_string ? 0 : -ENOMEM;
}

void remove_filter_string(event_filter *filter)
{
	kfree(filter->filter_string);
	filter->filter_string = nullptr;
}

void free_prog(filter_prog *prog)
{
	if (!prog)
		return;
	for (int i = 0; i < MAX_FILTER_PRED; i++)
		kfree(prog->preds[i].field_name);
	kfree(prog);
}

// The event keeps the program being built; probes keep the one they run until a grace period
// has passed.
void publish_prog(ftrace_event_call *call)
{
	event_filter *filter = call->filter;
	filter_prog *next = filter->building;
	filter->building = nullptr;
	if (next && !next->n_preds) {
		free_prog(next);
		next = nullptr;
	}
	filter_prog *old = filter->prog;
	// Holds just when both are null, as a program being built is never the published one: there is
	// nothing to change and no grace period to wait for.
	if (old == next)
		return;
	// The flag goes down before the pointer moves and comes back up after it; barrier() keeps the
	// compiler from reordering the first two stores. rcu_assign_pointer makes the contents of the
	// program visible before its address.
	call->filter_active = 0;
	barrier();
	rcu_assign_pointer(filter->prog, next);
	if (next)
		call->filter_active = 1;
	if (old) {
		// Probes that picked up the old program may still be walking it, so it is freed after they
		// finish. The wait sleeps, so callers must be able to block.
		synchronize_sched();
		free_prog(old);
	}
}

// The filter off: no program runs and a new one starts empty.
void filter_disable_preds(ftrace_event_call *call)
{
	free_prog(call->filter->building);
	call->filter->building = nullptr;
	publish_prog(call);
}

void filter_free_subsystem_preds(event_subsystem *system, int flag)
{
	ftrace_event_call *call;
	list_for_each_entry (call, &ftrace_events, list) {
		if (!call->define_fields || !call->filter || strcmp(call->system, system->name))
			continue;
		if (flag == FILTER_INIT_NO_RESET) {
			call->filter->no_reset = false;
			continue;
		}
		if (flag == FILTER_SKIP_NO_RESET && call->filter->no_reset)
			continue;
		filter_disable_preds(call);
		remove_filter_string(call->filter);
	}
}

void publish_subsystem_preds(event_subsystem *system)
{
	ftrace_event_call *call;
	list_for_each_entry (call, &ftrace_events, list)
		if (call->filter && call->filter->building && !strcmp(call->system, system->name))
			publish_prog(call);
}

ftrace_event_field *find_event_field(ftrace_event_call *call, const char *name)
{
	ftrace_event_field *field;
	list_for_each_entry (field, &call->fields, link)
		if (!strcmp(field->name, name))
			return field;
	return nullptr;
}

// Binds a comparison to a field of the event: its offset, routine and value.
int bind_pred(filter_parse_state *ps, ftrace_event_call *call, filter_pred *pred)
{
	ftrace_event_field *field = find_event_field(call, pred->field_name);
	if (!field)
		return parse_error(ps, FILT_ERR_FIELD_NOT_FOUND);
	pred->offset = field->offset;
	bool is_string = field->filter_type != FILTER_OTHER;
	if (is_string && pred->op != OP_EQ && pred->op != OP_NE)
		return parse_error(ps, FILT_ERR_ILLEGAL_FIELD_OP);
	if (is_string) {
		pred->str_len = field->filter_type == FILTER_PTR_STRING ? (int)strlen(pred->str_val) :
									   field->size;
	} else {
		// Base 0 takes decimal, 0x hexadecimal and leading-0 octal. The two parsers differ on
		// sign: "-1" is accepted for a signed field and refused for an unsigned one.
		int ret;
		if (field->is_signed)
			ret = strict_strtoll(pred->str_val, 0, (long long *)&pred->val);
		else
			ret = strict_strtoull(pred->str_val, 0, (unsigned long long *)&pred->val);
		if (ret)
			return parse_error(ps, FILT_ERR_ILLEGAL_INTVAL);
	}
	pred->fn = select_filter_pred_fn(field->filter_type, field->size, field->is_signed, pred->op);
	if (!pred->fn)
		return parse_error(ps, FILT_ERR_INVALID_OP);
	pred->not_ = pred->op == OP_NE;
	return 0;
}

// Completes pred for one event, then copies it to the end of the program being built. With dry_run
// it stops after binding: pred is changed but the event is not, which lets the group pass test
// whether an event can take the predicate.
int filter_add_pred(filter_parse_state *ps, ftrace_event_call *call, filter_pred *pred,
		    bool dry_run)
{
	if (pred->op == OP_AND || pred->op == OP_OR) {
		pred->fn = pred->op == OP_AND ? filter_pred_and : filter_pred_or;
		// In postfix order both operands come before a logical operator, so it takes two earlier
		// results: "a == 1 && b == 2" arrives as the two comparisons, then the AND.
		pred->pop_n = 2;
	} else {
		int ret = bind_pred(ps, call, pred);
		if (ret)
			return ret;
	}
	if (dry_run)
		return 0;
	event_filter *filter = call->filter;
	if (!filter->building) {
		filter->building = (filter_prog *)kzalloc(sizeof(filter_prog), GFP_KERNEL);
		if (!filter->building)
			return -ENOMEM;
		for (filter_pred &slot : filter->building->preds)
			slot.fn = filter_pred_none;
	}
	filter_prog *prog = filter->building;
	if (prog->n_preds == MAX_FILTER_PRED) {
		parse_error(ps, FILT_ERR_TOO_MANY_PREDS);
		return -ENOSPC;
	}
	filter_pred *slot = &prog->preds[prog->n_preds];
	*slot = *pred;
	// The caller frees pred and its field_name after this call, and the struct copy above shared
	// that pointer, so the slot needs its own string.
	slot->field_name = pred->field_name ? kstrdup(pred->field_name, GFP_KERNEL) : nullptr;
	if (pred->field_name && !slot->field_name) {
		// n_preds has not moved yet, so the slot stays outside the program, and its null
		// field_name gives free_prog nothing to free.
		slot->fn = filter_pred_none;
		return -ENOMEM;
	}
	prog->n_preds++;
	return 0;
}

// Offers one predicate to the events of the group. An event that can't take it is marked no_reset
// and skipped for the predicates that follow; one event accepting it is enough for success. The
// marks outlive the trial pass, so the real pass skips the events that failed it.
int filter_add_subsystem_pred(filter_parse_state *ps, event_subsystem *system, filter_pred *pred,
			      const char *filter_string, bool dry_run)
{
	bool fail = true;
	int err = 0;
	ftrace_event_call *call;
	list_for_each_entry (call, &ftrace_events, list) {
		if (!call->define_fields || !call->filter || strcmp(call->system, system->name) ||
		    call->filter->no_reset)
			continue;
		err = filter_add_pred(ps, call, pred, dry_run);
		if (err)
			call->filter->no_reset = true;
		else
			fail = false;
		if (!dry_run)
			replace_filter_string(call->filter, filter_string);
	}
	if (fail) {
		parse_error(ps, FILT_ERR_BAD_SUBSYS_FILTER);
		return err;
	}
	return 0;
}

// A comparison from its two operands, or a logical operator.
filter_pred *create_pred(int op, const char *operand1, const char *operand2)
{
	auto *pred = (filter_pred *)kzalloc(sizeof(filter_pred), GFP_KERNEL);
	if (!pred)
		return nullptr;
	pred->op = op;
	if (op == OP_AND || op == OP_OR)
		return pred;
	pred->field_name = kstrdup(operand1, GFP_KERNEL);
	if (!pred->field_name) {
		kfree(pred);
		return nullptr;
	}
	strlcpy(pred->str_val, operand2, sizeof(pred->str_val));
	pred->str_len = (int)strlen(pred->str_val);
	return pred;
}

// Goes by counts alone: n comparisons are joined by n - 1 two-way operators, so as many logical
// operators as comparisons, or no comparison at all, is refused. "a == 1 && b == 2" counts 2 and 1
// and passes.
int check_preds(filter_parse_state *ps)
{
	int n_normal = 0, n_logical = 0;
	postfix_elt *elt;
	list_for_each_entry (elt, &ps->postfix, list) {
		if (elt->op == OP_NONE)
			continue;
		if (elt->op == OP_AND || elt->op == OP_OR)
			n_logical++;
		else
			n_normal++;
	}
	if (!n_normal || n_logical >= n_normal)
		return parse_error(ps, FILT_ERR_INVALID_FILTER);
	return 0;
}

// Walks the postfix list, holding up to two operands until an operator uses them: "a 1 == b 2 ==
// &&" makes three predicates. A non-null call gets them alone and dry_run is ignored; otherwise
// they go to the group.
int replace_preds(event_subsystem *system, ftrace_event_call *call, filter_parse_state *ps,
		  const char *filter_string, bool dry_run)
{
	int err = check_preds(ps);
	if (err)
		return err;
	const char *operand1 = nullptr, *operand2 = nullptr;
	int n_preds = 0;
	postfix_elt *elt;
	list_for_each_entry (elt, &ps->postfix, list) {
		if (elt->op == OP_NONE) {
			if (!operand1)
				operand1 = elt->operand;
			else if (!operand2)
				operand2 = elt->operand;
			else
				return parse_error(ps, FILT_ERR_TOO_MANY_OPERANDS);
			continue;
		}
		// Logical operators count too. The old value is compared, so MAX_FILTER_PRED predicates
		// pass and the next one is refused.
		if (n_preds++ == MAX_FILTER_PRED) {
			parse_error(ps, FILT_ERR_TOO_MANY_PREDS);
			return -ENOSPC;
		}
		bool logical = elt->op == OP_AND || elt->op == OP_OR;
		if (!logical && (!operand1 || !operand2))
			return parse_error(ps, FILT_ERR_MISSING_FIELD);
		filter_pred *pred = create_pred(elt->op, operand1, operand2);
		if (!pred)
			return -ENOMEM;
		if (call)
			err = filter_add_pred(ps, call, pred, false);
		else
			err = filter_add_subsystem_pred(ps, system, pred, filter_string, dry_run);
		// Both paths copy what they keep, so pred is freed whether or not it was accepted.
		kfree(pred->field_name);
		kfree(pred);
		if (err)
			return err;
		operand1 = operand2 = nullptr;
	}
	return 0;
}

// The text with white space cut from its end; "0" alone clears the filter.
bool strip_is_clear(char *text)
{
	char *end = text + strlen(text);
	while (end > text && isspace(end[-1]))
		*--end = '\0';
	return !strcmp(skip_spaces(text), "0");
}

filter_parse_state *new_parse_state(const char *text)
{
	auto *ps = (filter_parse_state *)kzalloc(sizeof(filter_parse_state), GFP_KERNEL);
	if (ps)
		filter_parse_init(ps, text);
	return ps;
}

void free_parse_state(filter_parse_state *ps)
{
	filter_parse_free(ps);
	kfree(ps);
}

void print_filter(event_filter *filter, trace_seq *s)
{
	if (filter && filter->filter_string)
		trace_seq_printf(s, "%s\n", filter->filter_string);
	else
		trace_seq_printf(s, "none\n");
}

}  // namespace

extern "C" {

int init_preds(ftrace_event_call *call)
{
	if (call->filter)
		return 0;
	auto *filter = (event_filter *)kzalloc(sizeof(event_filter), GFP_KERNEL);
	if (!filter)
		return -ENOMEM;
	call->filter_active = 0;
	call->filter = filter;
	return 0;
}

void destroy_preds(ftrace_event_call *call)
{
	event_filter *filter = call->filter;
	if (!filter)
		return;
	call->filter_active = 0;
	// The flag and the pointer are cleared before the wait, so that probes arriving later don't
	// start on this filter while earlier ones finish with it.
	call->filter = nullptr;
	synchronize_sched();
	free_prog(filter->prog);
	free_prog(filter->building);
	kfree(filter->filter_string);
	kfree(filter);
}

int apply_event_filter(ftrace_event_call *call, char *filter_string)
{
	mutex_lock(&event_mutex);
	int err = init_preds(call);
	if (err)
		goto out_unlock;
	if (strip_is_clear(filter_string)) {
		filter_disable_preds(call);
		remove_filter_string(call->filter);
		goto out_unlock;
	}
	{
		// Allocated before anything is changed, so running out of memory here leaves the old
		// filter and its text in force.
		filter_parse_state *ps = new_parse_state(filter_string);
		if (!ps) {
			err = -ENOMEM;
			goto out_unlock;
		}
		filter_disable_preds(call);
		replace_filter_string(call->filter, filter_string);
		err = filter_parse(ps);
		if (!err)
			err = replace_preds(nullptr, call, ps, filter_string, false);
		// What was built before an error stays in force.
		publish_prog(call);
		if (err)
			append_filter_err(ps, call->filter);
		free_parse_state(ps);
	}
out_unlock:
	mutex_unlock(&event_mutex);
	return err;
}

int apply_subsystem_event_filter(event_subsystem *system, char *filter_string)
{
	mutex_lock(&event_mutex);
	int err = 0;
	ftrace_event_call *call;
	list_for_each_entry (call, &ftrace_events, list) {
		if (!call->define_fields || strcmp(call->system, system->name))
			continue;
		err = init_preds(call);
		if (err)
			goto out_unlock;
	}
	if (strip_is_clear(filter_string)) {
		filter_free_subsystem_preds(system, FILTER_DISABLE_ALL);
		remove_filter_string(system->filter);
		goto out_unlock;
	}
	{
		filter_parse_state *ps = new_parse_state(filter_string);
		if (!ps) {
			err = -ENOMEM;
			goto out_unlock;
		}
		replace_filter_string(system->filter, filter_string);
		err = filter_parse(ps);
		if (!err) {
			// The first pass binds without storing and marks the events that can't take a
			// predicate; those keep their current filter. The second clears the rest and builds
			// their programs. A parse error or a failed first pass therefore leaves the filters of
			// the events as they were.
			filter_free_subsystem_preds(system, FILTER_INIT_NO_RESET);
			err = replace_preds(system, nullptr, ps, filter_string, true);
		}
		if (!err) {
			filter_free_subsystem_preds(system, FILTER_SKIP_NO_RESET);
			err = replace_preds(system, nullptr, ps, filter_string, false);
			if (err)
				filter_free_subsystem_preds(system, FILTER_SKIP_NO_RESET);
			else
				publish_subsystem_preds(system);
		}
		if (err)
			append_filter_err(ps, system->filter);
		free_parse_state(ps);
	}
out_unlock:
	mutex_unlock(&event_mutex);
	return err;
}

void print_event_filter(ftrace_event_call *call, trace_seq *s)
{
	mutex_lock(&event_mutex);
	print_filter(call->filter, s);
	mutex_unlock(&event_mutex);
}

void print_subsystem_event_filter(event_subsystem *system, trace_seq *s)
{
	mutex_lock(&event_mutex);
	print_filter(system->filter, s);
	mutex_unlock(&event_mutex);
}

}  // extern "C"
