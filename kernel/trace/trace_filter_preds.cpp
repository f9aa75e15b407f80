// The comparison routines of event filters, bound to a field by its width, signedness and kind
// when the filter is built, and the program run on each record.
#include "trace_filter.h"

#include <quorv/bug.h>
#include <quorv/export.h>
#include <quorv/rcupdate.h>
#include <quorv/string.h>

namespace {

// "==" and "!=": the value compared in the field's width.
template <typename T>
int filter_pred_eq(filter_pred *pred, void *event, int, int)
{
	T val = *(T *)((char *)event + pred->offset);
	return (val == (T)pred->val) ^ pred->not_;
}

// "<", "<=", ">", ">=", signed or unsigned as the field is.
template <typename T>
int filter_pred_order(filter_pred *pred, void *event, int, int)
{
	T val = *(T *)((char *)event + pred->offset);
	T ref = (T)pred->val;
	switch (pred->op) {
	case OP_LT:
		return val < ref;
	case OP_LE:
		return val <= ref;
	case OP_GT:
		return val > ref;
	case OP_GE:
		return val >= ref;
	default:
		return 0;
	}
}

constexpr filter_pred_fn_t filter_pred_8 = filter_pred_eq<u8>;
constexpr filter_pred_fn_t filter_pred_16 = filter_pred_eq<u16>;
constexpr filter_pred_fn_t filter_pred_32 = filter_pred_eq<u32>;
constexpr filter_pred_fn_t filter_pred_64 = filter_pred_eq<u64>;
constexpr filter_pred_fn_t filter_pred_s8 = filter_pred_order<s8>;
constexpr filter_pred_fn_t filter_pred_u8 = filter_pred_order<u8>;
constexpr filter_pred_fn_t filter_pred_s16 = filter_pred_order<s16>;
constexpr filter_pred_fn_t filter_pred_u16 = filter_pred_order<u16>;
constexpr filter_pred_fn_t filter_pred_s32 = filter_pred_order<s32>;
constexpr filter_pred_fn_t filter_pred_u32 = filter_pred_order<u32>;
constexpr filter_pred_fn_t filter_pred_s64 = filter_pred_order<s64>;
constexpr filter_pred_fn_t filter_pred_u64 = filter_pred_order<u64>;

// A character array of the record: the compare stops at a NUL in either text.
int filter_pred_string(filter_pred *pred, void *event, int, int)
{
	const char *addr = (char *)event + pred->offset;
	return !strncmp(addr, pred->str_val, pred->str_len) ^ pred->not_;
}

// A text stored after the record's fixed part: its locator holds the length above the offset.
int filter_pred_strloc(filter_pred *pred, void *event, int, int)
{
	u32 str_loc = *(u32 *)((char *)event + pred->offset);
	const char *addr = (char *)event + (str_loc & 0xffff);
	return !strncmp(addr, pred->str_val, str_loc >> 16) ^ pred->not_;
}

// A pointer to a text: the operand need only be its beginning.
int filter_pred_pchar(filter_pred *pred, void *event, int, int)
{
	const char *addr = *(const char **)((char *)event + pred->offset);
	return !strncmp(addr, pred->str_val, pred->str_len) ^ pred->not_;
}

filter_pred_fn_t number_fn(int size, bool order, int is_signed)
{
	switch (size) {
	case 1:
		return !order ? filter_pred_8 : is_signed ? filter_pred_s8 : filter_pred_u8;
	case 2:
		return !order ? filter_pred_16 : is_signed ? filter_pred_s16 : filter_pred_u16;
	case 4:
		return !order ? filter_pred_32 : is_signed ? filter_pred_s32 : filter_pred_u32;
	case 8:
		return !order ? filter_pred_64 : is_signed ? filter_pred_s64 : filter_pred_u64;
	default:
		return nullptr;
	}
}

}  // namespace

extern "C" {

int filter_pred_none(filter_pred *, void *, int, int) { return 0; }
int filter_pred_and(filter_pred *, void *, int val1, int val2) { return val1 && val2; }
int filter_pred_or(filter_pred *, void *, int val1, int val2) { return val1 || val2; }

filter_pred_fn_t select_filter_pred_fn(int filter_type, int size, int is_signed, int op)
{
	bool order = op != OP_EQ && op != OP_NE;
	switch (filter_type) {
	case FILTER_STATIC_STRING:
		return order ? nullptr : filter_pred_string;
	case FILTER_DYN_STRING:
		return order ? nullptr : filter_pred_strloc;
	case FILTER_PTR_STRING:
		return order ? nullptr : filter_pred_pchar;
	default:
		return number_fn(size, order, is_signed);
	}
}

int filter_prog_match(const filter_prog *prog, void *rec)
{
	int stack[MAX_FILTER_PRED];
	int top = 0;
	for (int i = 0; i < prog->n_preds; i++) {
		filter_pred *pred = const_cast<filter_pred *>(&prog->preds[i]);
		if (!pred->pop_n) {
			stack[top++] = pred->fn(pred, rec, 0, 0);
			continue;
		}
		if (top < pred->pop_n) {
			WARN_ON_ONCE(1);
			return 0;
		}
		int val1 = stack[--top];
		int val2 = stack[--top];
		stack[top++] = pred->fn(pred, rec, val1, val2);
	}
	return top ? stack[top - 1] : 0;
}

int filter_match_preds(ftrace_event_call *call, void *rec)
{
	event_filter *filter = rcu_dereference(call->filter);
	if (!filter)
		return 0;
	const filter_prog *prog = rcu_dereference(filter->prog);
	return prog ? filter_prog_match(prog, rec) : 0;
}
EXPORT_SYMBOL(filter_match_preds);

}  // extern "C"
