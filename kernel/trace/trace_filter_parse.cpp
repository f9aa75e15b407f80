// The filter expression parser: operators by precedence onto a stack, operands and operators
// out in postfix order.
#include "trace_filter.h"

#include <quorv/ctype.h>
#include <quorv/errno.h>
#include <quorv/slab.h>
#include <quorv/string.h>

extern "C" {

// precedence() uses an operator's id as an index here, so the rows must keep the order of
// filter_op_ids. Scans by text stop at OP_NONE, so the parenthesis after it is found only by
// index. A higher number binds tighter.
const filter_op filter_ops[] = {
	{OP_OR, "||", 1},     {OP_AND, "&&", 2}, {OP_NE, "!=", 4},     {OP_EQ, "==", 4},
	{OP_LT, "<", 5},      {OP_LE, "<=", 5},  {OP_GT, ">", 5},      {OP_GE, ">=", 5},
	{OP_NONE, "OP_NONE", 0}, {OP_OPEN_PAREN, "(", 0},
};

}  // extern "C"

namespace {

// Records the reason for a syntax error. Failed allocations return -ENOMEM without passing through
// here, so lasterr then stays as it was.
int parse_error(filter_parse_state *ps, int err, int pos)
{
	ps->lasterr = err;
	ps->lasterr_pos = pos;
	return -EINVAL;
}

bool is_op_char(filter_parse_state *ps, char c)
{
	for (int i = 0; ps->ops[i].id != OP_NONE; i++)
		if (ps->ops[i].string[0] == c)
			return true;
	return false;
}

// A two-character operator consumes its second character; at the end of the input there is
// none to consume, so the text read stays within the input.
int infix_get_op(filter_parse_state *ps, char firstc)
{
	char opstr[3] = {firstc, ps->infix.cnt ? ps->infix.string[ps->infix.tail] : '\0', '\0'};
	// Two characters are tried before one, so "<=" is not read as "<" followed by "=". A lone "&"
	// or "=" matches neither way and gives OP_NONE.
	for (int i = 0; opstr[1] && ps->ops[i].id != OP_NONE; i++) {
		if (!strcmp(opstr, ps->ops[i].string)) {
			ps->infix.cnt--;
			ps->infix.tail++;
			return ps->ops[i].id;
		}
	}
	opstr[1] = '\0';
	for (int i = 0; ps->ops[i].id != OP_NONE; i++)
		if (!strcmp(opstr, ps->ops[i].string))
			return ps->ops[i].id;
	return OP_NONE;
}

int filter_opstack_push(filter_parse_state *ps, int op)
{
	auto *opstack_op = (struct opstack_op *)kmalloc(sizeof(struct opstack_op), GFP_KERNEL);
	if (!opstack_op)
		return -ENOMEM;
	opstack_op->op = op;
	// Added at the head, so the list's first entry is the top of the stack.
	list_add(&opstack_op->list, &ps->opstack);
	return 0;
}

int filter_opstack_top(filter_parse_state *ps)
{
	if (list_empty(&ps->opstack))
		return OP_NONE;
	return list_entry(ps->opstack.next, struct opstack_op, list)->op;
}

int filter_opstack_pop(filter_parse_state *ps)
{
	if (list_empty(&ps->opstack))
		return OP_NONE;
	auto *top = list_entry(ps->opstack.next, struct opstack_op, list);
	int op = top->op;
	list_del(&top->list);
	kfree(top);
	return op;
}

int postfix_append(filter_parse_state *ps, int op, const char *operand)
{
	auto *elt = (postfix_elt *)kmalloc(sizeof(postfix_elt), GFP_KERNEL);
	if (!elt)
		return -ENOMEM;
	elt->op = op;
	elt->operand = nullptr;
	if (operand) {
		// The operand is copied because flush_operand() clears its buffer right after;
		// filter_parse_free() releases the copy.
		elt->operand = kstrdup(operand, GFP_KERNEL);
		if (!elt->operand) {
			kfree(elt);
			return -ENOMEM;
		}
	}
	list_add_tail(&elt->list, &ps->postfix);
	return 0;
}

// A pending operand goes out and a new one starts.
int flush_operand(filter_parse_state *ps)
{
	if (!ps->operand.tail)
		return 0;
	int ret = postfix_append(ps, OP_NONE, ps->operand.string);
	// Zeroing the whole buffer also provides the terminator for the next operand, as
	// append_operand_char() writes none.
	memset(&ps->operand, 0, sizeof(ps->operand));
	return ret;
}

int append_operand_char(filter_parse_state *ps, char c)
{
	// The last byte stays zero, so an operand holds at most 255 characters.
	if (ps->operand.tail == MAX_FILTER_STR_VAL - 1)
		return -EINVAL;
	ps->operand.string[ps->operand.tail++] = c;
	return 0;
}

int precedence(filter_parse_state *ps, int op)
{
	return ps->ops[op].precedence;
}

// Operators on the stack that bind as tightly or tighter go out first, which makes equal ones
// group from the left. For a == 1 || b == 2 && c == 3 the output is a 1 == b 2 == c 3 == && ||. An
// open parenthesis has precedence 0, below the operators pushed here, so it stops the loop.
int push_operator(filter_parse_state *ps, int op)
{
	int ret = flush_operand(ps);
	while (!ret && filter_opstack_top(ps) != OP_NONE &&
	       precedence(ps, filter_opstack_top(ps)) >= precedence(ps, op))
		ret = postfix_append(ps, filter_opstack_pop(ps), nullptr);
	return ret ? ret : filter_opstack_push(ps, op);
}

// Sends out the operators back to the matching open parenthesis, which is dropped. An empty stack
// means that there was none.
int close_paren(filter_parse_state *ps)
{
	int ret = flush_operand(ps);
	while (!ret) {
		int top = filter_opstack_pop(ps);
		if (top == OP_NONE)
			return parse_error(ps, FILT_ERR_UNBALANCED_PAREN, 0);
		if (top == OP_OPEN_PAREN)
			return 0;
		ret = postfix_append(ps, top, nullptr);
	}
	return ret;
}

int finish(filter_parse_state *ps)
{
	int ret = flush_operand(ps);
	while (!ret && filter_opstack_top(ps) != OP_NONE) {
		int top = filter_opstack_pop(ps);
		// A parenthesis still on the stack at the end was never closed.
		if (top == OP_OPEN_PAREN)
			return parse_error(ps, FILT_ERR_UNBALANCED_PAREN, 0);
		ret = postfix_append(ps, top, nullptr);
	}
	return ret;
}

}  // namespace

extern "C" {

void filter_parse_init(filter_parse_state *ps, const char *infix_string)
{
	memset(ps, 0, sizeof(*ps));
	ps->ops = filter_ops;
	ps->infix.string = infix_string;
	ps->infix.cnt = strlen(infix_string);
	INIT_LIST_HEAD(&ps->opstack);
	INIT_LIST_HEAD(&ps->postfix);
}

int filter_parse(filter_parse_state *ps)
{
	bool in_string = false;
	while (ps->infix.cnt) {
		char ch = ps->infix.string[ps->infix.tail++];
		ps->infix.cnt--;
		int ret = 0;
		// Quotes only switch the mode and are not stored. Between them blanks, operators and
		// parentheses are plain operand text.
		if (ch == '"') {
			in_string = !in_string;
			continue;
		}
		if (in_string) {
			if (append_operand_char(ps, ch))
				return parse_error(ps, FILT_ERR_OPERAND_TOO_LONG, 0);
			continue;
		}
		if (isspace(ch))
			continue;
		if (is_op_char(ps, ch)) {
			int op = infix_get_op(ps, ch);
			if (op == OP_NONE)
				return parse_error(ps, FILT_ERR_INVALID_OP, 0);
			ret = push_operator(ps, op);
		} else if (ch == '(') {
			ret = filter_opstack_push(ps, OP_OPEN_PAREN);
		} else if (ch == ')') {
			ret = close_paren(ps);
		} else if (append_operand_char(ps, ch)) {
			return parse_error(ps, FILT_ERR_OPERAND_TOO_LONG, 0);
		}
		if (ret)
			return ret;
	}
	return finish(ps);
}

// Must also run after a failed parse, since errors leave entries on both lists. OP_NONE can mark
// the empty stack because it is never pushed. The state itself and the input string remain the
// caller's.
void filter_parse_free(filter_parse_state *ps)
{
	while (filter_opstack_pop(ps) != OP_NONE) {
	}
	postfix_elt *elt, *n;
	list_for_each_entry_safe (elt, n, &ps->postfix, list) {
		list_del(&elt->list);
		kfree(elt->operand);
		kfree(elt);
	}
}

}  // extern "C"
