// Running AML: term lists with their control flow, operands (constants, locals, arguments,
// names and method calls), targets and stores, and method invocation with bounded depth.
#include "../aml_internal.h"

#include <quorv/acpi/osl.h>
#include <quorv/mutex.h>
#include <quorv/printk.h>
#include <quorv/slab.h>
#include <quorv/string.h>

extern "C" {

static DEFINE_MUTEX(acpi_interpreter_lock);

void acpi_ex_enter_interpreter(void) { mutex_lock(&acpi_interpreter_lock); }
void acpi_ex_exit_interpreter(void) { mutex_unlock(&acpi_interpreter_lock); }

static acpi_status read_bytes(aml_walk *w, u32 n, u64 *value)
{
	if ((u32)(w->s.end - w->s.pc) < n)
		return AE_AML_BAD_OPCODE;
	u64 v = 0;
	for (u32 i = 0; i < n; i++)
		v |= (u64)w->s.pc[i] << (8 * i);
	w->s.pc += n;
	*value = v;
	return AE_OK;
}

static acpi_status parse_string(aml_walk *w, aml_object **out)
{
	const u8 *start = w->s.pc;
	while (w->s.pc < w->s.end && *w->s.pc)
		w->s.pc++;
	if (w->s.pc >= w->s.end)
		return AE_AML_BAD_OPCODE;
	*out = aml_string((const char *)start, (u32)(w->s.pc - start));
	w->s.pc++;
	return *out ? AE_OK : AE_NO_MEMORY;
}

static acpi_status parse_buffer(aml_walk *w, aml_object **out)
{
	const u8 *end;
	acpi_status status = aml_parse_pkg_length(&w->s, &end);
	if (status != AE_OK)
		return status;
	aml_stream outer = {w->s.pc, w->s.end};
	w->s.end = end;
	u64 size;
	status = aml_eval_integer(w, &size);
	w->s.end = outer.end;
	if (status != AE_OK)
		return status;
	u32 init = (u32)(end - w->s.pc);
	if (size > AML_MAX_BUFFER_LENGTH)
		return AE_AML_BUFFER_LIMIT;
	u32 length = init > size ? init : (u32)size;
	*out = aml_buffer(nullptr, length);
	if (!*out)
		return AE_NO_MEMORY;
	memcpy((*out)->buffer.ptr, w->s.pc, init);
	w->s.pc = end;
	return AE_OK;
}

// A package element: data, or a name kept as a reference.
static acpi_status parse_element(aml_walk *w, aml_object **out)
{
	if (!aml_is_name_start(*w->s.pc) || *w->s.pc == 0)
		return aml_eval_term_arg(w, out);
	char path[256];
	acpi_status status = aml_parse_name(&w->s, path, sizeof(path));
	if (status != AE_OK)
		return status;
	aml_object *ref = aml_alloc(AML_TYPE_REFERENCE);
	if (!ref)
		return AE_NO_MEMORY;
	acpi_namespace_node *node;
	if (acpi_ns_resolve(w->scope, path, true, &node) == AE_OK) {
		ref->ref.kind = AML_REF_NODE;
		ref->ref.node = node;
	} else {
		ref->ref.kind = AML_REF_UNRESOLVED;
		ref->ref.scope = w->scope;
		ref->ref.path = static_cast<char *>(acpi_os_allocate(strlen(path) + 1));
		if (!ref->ref.path) {
			aml_put(ref);
			return AE_NO_MEMORY;
		}
		strcpy(ref->ref.path, path);
	}
	*out = ref;
	return AE_OK;
}

static acpi_status parse_package(aml_walk *w, bool variable, aml_object **out)
{
	const u8 *end;
	acpi_status status = aml_parse_pkg_length(&w->s, &end);
	if (status != AE_OK)
		return status;
	const u8 *outer_end = w->s.end;
	w->s.end = end;
	u64 count;
	if (variable)
		status = aml_eval_integer(w, &count);
	else
		status = read_bytes(w, 1, &count);
	if (status == AE_OK && count > AML_MAX_PACKAGE_ELEMENTS)
		status = AE_AML_PACKAGE_LIMIT;
	aml_object *pkg = status == AE_OK ? aml_package((u32)count) : nullptr;
	if (status == AE_OK && !pkg)
		status = AE_NO_MEMORY;
	for (u32 i = 0; status == AE_OK && w->s.pc < end; i++) {
		aml_object *elem;
		status = parse_element(w, &elem);
		if (status != AE_OK)
			break;
		if (i < pkg->package.count)
			pkg->package.elems[i] = elem;
		else
			aml_put(elem);  // more elements than declared: the count wins
	}
	w->s.end = outer_end;
	if (status != AE_OK) {
		aml_put(pkg);
		return status;
	}
	w->s.pc = end;
	*out = pkg;
	return AE_OK;
}

static acpi_status execute_method(acpi_namespace_node *node, aml_object **args, u32 arg_count, aml_object **ret,
	int depth, int *nesting);

static acpi_status call_method(aml_walk *w, acpi_namespace_node *node, aml_object **out)
{
	aml_object *args[7] = {};
	u32 count = node->object->method.arg_count;
	acpi_status status = AE_OK;
	for (u32 i = 0; i < count && status == AE_OK; i++)
		status = aml_eval_term_arg(w, &args[i]);
	aml_object *ret = nullptr;
	if (status == AE_OK)
		status = execute_method(node, args, count, &ret, w->depth + 1, w->nesting);
	for (u32 i = 0; i < count; i++)
		aml_put(args[i]);
	if (status != AE_OK)
		return status;
	// A method used as a value that returned nothing gives 0, as firmware expects.
	*out = ret ? ret : aml_integer(0);
	return *out ? AE_OK : AE_NO_MEMORY;
}

static acpi_status eval_name(aml_walk *w, aml_object **out)
{
	char path[256];
	acpi_status status = aml_parse_name(&w->s, path, sizeof(path));
	if (status != AE_OK)
		return status;
	acpi_namespace_node *node;
	status = acpi_ns_resolve(w->scope, path, true, &node);
	if (status != AE_OK)
		return status;
	if (node->type == ACPI_TYPE_METHOD && node->object)
		return call_method(w, node, out);
	return aml_read_node(node, out);
}

static acpi_status read_slot(aml_object *slot, acpi_status missing, aml_object **out)
{
	if (!slot)
		return missing;
	*out = aml_get(slot);
	return AE_OK;
}

acpi_status aml_eval_term_arg(aml_walk *w, aml_object **out)
{
	*out = nullptr;
	if (++*w->nesting > AML_MAX_NESTING) {
		--*w->nesting;
		return AE_AML_METHOD_LIMIT;
	}
	u32 size;
	u16 op = aml_peek_op(&w->s, &size);
	acpi_status status = AE_OK;
	u64 value;
	if (op == 0xffff) {
		status = AE_AML_NO_OPERAND;
	} else if (op == 0x00 || op == 0x01 || op == 0xff) {
		w->s.pc++;
		*out = aml_integer(op == 0x00 ? 0 : op == 0x01 ? 1 : ~0ull);
	} else if (op == 0x0a || op == 0x0b || op == 0x0c || op == 0x0e) {
		w->s.pc++;
		status = read_bytes(w, op == 0x0a ? 1 : op == 0x0b ? 2 : op == 0x0c ? 4 : 8, &value);
		if (status == AE_OK)
			*out = aml_integer(value);
	} else if (op == 0x0d) {
		w->s.pc++;
		status = parse_string(w, out);
	} else if (op == 0x11) {
		w->s.pc++;
		status = parse_buffer(w, out);
	} else if (op == 0x12 || op == 0x13) {
		w->s.pc++;
		status = parse_package(w, op == 0x13, out);
	} else if (op == 0x5b30) {
		w->s.pc += 2;
		*out = aml_integer(0x20090903);
	} else if (op >= 0x60 && op <= 0x67) {
		w->s.pc++;
		status = read_slot(w->locals[op - 0x60], AE_AML_UNINITIALIZED_LOCAL, out);
	} else if (op >= 0x68 && op <= 0x6e) {
		w->s.pc++;
		status = read_slot(w->args[op - 0x68], AE_AML_UNINITIALIZED_ARG, out);
	} else if (op != 0x00 && aml_is_name_start((u8)op) && size == 1) {
		status = eval_name(w, out);
	} else if (aml_is_expression_op(op)) {
		w->s.pc += size;
		status = aml_eval_expression(w, op, out);
	} else {
		status = AE_AML_BAD_OPCODE;
	}
	if (status == AE_OK && !*out)
		status = AE_NO_MEMORY;
	if (status != AE_OK) {
		aml_put(*out);
		*out = nullptr;
	}
	--*w->nesting;
	return status;
}

// An integer operand that needs no object of its own: a constant, or a local or argument that
// holds an integer, read where it stands. False leaves the stream as it was, for the general way.
static bool integer_in_place(aml_walk *w, u64 *out)
{
	if (w->s.pc >= w->s.end || *w->nesting >= AML_MAX_NESTING)
		return false;
	u8 op = *w->s.pc;
	aml_object *slot = nullptr;
	if (op >= 0x60 && op <= 0x67)
		slot = w->locals[op - 0x60];
	else if (op >= 0x68 && op <= 0x6e)
		slot = w->args[op - 0x68];
	if (slot) {
		if (slot->type != ACPI_TYPE_INTEGER)
			return false;
		*out = slot->integer;
		w->s.pc++;
		return true;
	}
	u32 bytes;
	switch (op) {
	case 0x00: *out = 0; w->s.pc++; return true;
	case 0x01: *out = 1; w->s.pc++; return true;
	case 0xff: *out = aml_integer_mask(); w->s.pc++; return true;
	case 0x0a: bytes = 1; break;
	case 0x0b: bytes = 2; break;
	case 0x0c: bytes = 4; break;
	case 0x0e: bytes = 8; break;
	default: return false;
	}
	if ((u32)(w->s.end - w->s.pc) <= bytes)
		return false;
	w->s.pc++;
	read_bytes(w, bytes, out);
	*out &= aml_integer_mask();
	return true;
}

// A comparison of two integer operands that are read in place (integer_in_place): its result
// without objects. False leaves the stream as it was.
static bool comparison_in_place(aml_walk *w, u64 *out)
{
	if (w->s.pc >= w->s.end || *w->nesting >= AML_MAX_NESTING)
		return false;
	u8 op = *w->s.pc;
	if (op != 0x93 && op != 0x94 && op != 0x95)
		return false;
	const u8 *start = w->s.pc++;
	u64 a, b;
	++*w->nesting;
	bool read = integer_in_place(w, &a) && integer_in_place(w, &b);
	--*w->nesting;
	if (!read) {
		w->s.pc = start;
		return false;
	}
	bool r = op == 0x93 ? a == b : op == 0x94 ? a > b : a < b;
	*out = r ? aml_integer_mask() : 0;
	return true;
}

acpi_status aml_eval_integer(aml_walk *w, u64 *out)
{
	if (integer_in_place(w, out) || comparison_in_place(w, out))
		return AE_OK;
	if (w->s.pc < w->s.end && aml_is_binary_op(*w->s.pc))
		return aml_binary_integer(w, out);
	aml_object *obj;
	acpi_status status = aml_eval_term_arg(w, &obj);
	if (status != AE_OK)
		return status;
	if (obj->type == AML_TYPE_REFERENCE) {
		aml_object *value;
		status = aml_deref(obj, &value);
		aml_put(obj);
		if (status != AE_OK)
			return status;
		obj = value;
	}
	status = aml_to_integer(obj, out, false);
	aml_put(obj);
	return status;
}

// Targets.

acpi_status aml_parse_target(aml_walk *w, aml_target *t)
{
	*t = aml_target{};
	u32 size;
	u16 op = aml_peek_op(&w->s, &size);
	if (op == 0x00) {
		w->s.pc++;
		t->kind = AML_TARGET_NONE;
	} else if (op >= 0x60 && op <= 0x67) {
		w->s.pc++;
		t->kind = AML_TARGET_LOCAL;
		t->index = (u8)(op - 0x60);
	} else if (op >= 0x68 && op <= 0x6e) {
		w->s.pc++;
		t->kind = AML_TARGET_ARG;
		t->index = (u8)(op - 0x68);
	} else if (op == 0x5b31) {
		w->s.pc += 2;
		t->kind = AML_TARGET_DEBUG;
	} else if (op == 0x88) {
		return aml_index_target(w, t);
	} else if (op == 0x83 || op == 0x71) {
		aml_object *ref;
		acpi_status status = aml_eval_term_arg(w, &ref);
		if (status != AE_OK)
			return status;
		if (ref->type != AML_TYPE_REFERENCE) {
			aml_put(ref);
			return AE_AML_OPERAND_TYPE;
		}
		t->kind = AML_TARGET_REF;
		t->ref = ref;
	} else if (op != 0xffff && aml_is_name_start((u8)op) && size == 1) {
		char path[256];
		acpi_status status = aml_parse_name(&w->s, path, sizeof(path));
		if (status != AE_OK)
			return status;
		status = acpi_ns_resolve(w->scope, path, true, &t->node);
		if (status != AE_OK)
			return status;
		t->kind = AML_TARGET_NODE;
	} else {
		return AE_AML_BAD_OPCODE;
	}
	return AE_OK;
}

void aml_target_release(aml_target *t)
{
	aml_put(t->ref);
	t->ref = nullptr;
}

static void replace_slot(aml_object **slot, aml_object *value)
{
	aml_put(*slot);
	*slot = value;
}

// The object a local or an argument keeps of a stored value.
static aml_object *slot_value(aml_object *value, bool dropped)
{
	return dropped && aml_sole_value(value) ? aml_get(value) : aml_copy(value);
}

static acpi_status store(aml_walk *w, aml_object *value, aml_target *t, bool dropped)
{
	switch (t->kind) {
	case AML_TARGET_NONE:
		return AE_OK;
	case AML_TARGET_DEBUG:
		if (value->type == ACPI_TYPE_INTEGER)
			printk(KERN_DEBUG "ACPI: [Debug] 0x%llx\n", (unsigned long long)value->integer);
		else if (value->type == ACPI_TYPE_STRING)
			printk(KERN_DEBUG "ACPI: [Debug] %s\n", value->string.ptr);
		return AE_OK;
	case AML_TARGET_NODE:
		return aml_write_node(t->node, value);
	case AML_TARGET_REF:
		return dropped ? aml_store_to_ref_dropped(t->ref, value) : aml_store_to_ref(t->ref, value);
	case AML_TARGET_ELEMENT:
		return aml_store_to_element(t->ref, t->element, value, dropped);
	case AML_TARGET_ARG: {
		aml_object *arg = w->args[t->index];
		// An argument that is a reference passes the store on to what it refers to.
		if (arg && arg->type == AML_TYPE_REFERENCE && arg->ref.kind != AML_REF_UNRESOLVED)
			return aml_store_to_ref(arg, value);
		aml_object *copy = slot_value(value, dropped);
		if (!copy)
			return AE_NO_MEMORY;
		replace_slot(&w->args[t->index], copy);
		return AE_OK;
	}
	case AML_TARGET_LOCAL: {
		// A local that alone holds an integer takes another integer in place: the copy a
		// store makes would only replace it.
		aml_object *local = w->locals[t->index];
		if (local && local->refs == 1 && local->type == ACPI_TYPE_INTEGER &&
		    value->type == ACPI_TYPE_INTEGER) {
			local->integer = value->integer;
			return AE_OK;
		}
		aml_object *copy = slot_value(value, dropped);
		if (!copy)
			return AE_NO_MEMORY;
		replace_slot(&w->locals[t->index], copy);
		return AE_OK;
	}
	}
	return AE_AML_INTERNAL;
}

acpi_status aml_store(aml_walk *w, aml_object *value, aml_target *t)
{
	return store(w, value, t, false);
}

acpi_status aml_store_dropped(aml_walk *w, aml_object *value, aml_target *t)
{
	return store(w, value, t, true);
}

acpi_status aml_target_value(aml_walk *w, aml_target *t, aml_object **out)
{
	switch (t->kind) {
	case AML_TARGET_LOCAL:
		return read_slot(w->locals[t->index], AE_AML_UNINITIALIZED_LOCAL, out);
	case AML_TARGET_ARG: {
		aml_object *arg = w->args[t->index];
		if (arg && arg->type == AML_TYPE_REFERENCE)
			return aml_deref(arg, out);
		return read_slot(arg, AE_AML_UNINITIALIZED_ARG, out);
	}
	case AML_TARGET_NODE:
		return aml_read_node(t->node, out);
	case AML_TARGET_REF:
		return aml_deref(t->ref, out);
	case AML_TARGET_ELEMENT:
		return aml_element_value(t->ref, t->element, out);
	default:
		return AE_AML_OPERAND_TYPE;
	}
}

// Control flow and statements.

static acpi_status exec_if(aml_walk *w)
{
	const u8 *end;
	acpi_status status = aml_parse_pkg_length(&w->s, &end);
	if (status != AE_OK)
		return status;
	const u8 *outer_end = w->s.end;
	w->s.end = end;
	u64 predicate;
	status = aml_eval_integer(w, &predicate);
	if (status == AE_OK && predicate)
		status = aml_exec_term_list(w, end);
	w->s.end = outer_end;
	if (status != AE_OK)
		return status;
	w->s.pc = end;
	if (w->s.pc < w->s.end && *w->s.pc == 0xa1) {
		w->s.pc++;
		const u8 *else_end;
		status = aml_parse_pkg_length(&w->s, &else_end);
		if (status != AE_OK)
			return status;
		if (!predicate && !w->control) {
			w->s.end = else_end;
			status = aml_exec_term_list(w, else_end);
			w->s.end = outer_end;
		}
		w->s.pc = else_end;
	}
	return status;
}

static acpi_status exec_while(aml_walk *w)
{
	const u8 *end;
	acpi_status status = aml_parse_pkg_length(&w->s, &end);
	if (status != AE_OK)
		return status;
	const u8 *outer_end = w->s.end;
	const u8 *predicate_start = w->s.pc;
	for (u32 iterations = 0;; iterations++) {
		if (iterations >= AML_MAX_LOOP_ITERATIONS) {
			status = AE_AML_INFINITE_LOOP;
			break;
		}
		w->s.pc = predicate_start;
		w->s.end = end;
		u64 predicate;
		status = aml_eval_integer(w, &predicate);
		if (status != AE_OK || !predicate)
			break;
		status = aml_exec_term_list(w, end);
		if (status != AE_OK)
			break;
		if (w->control == AML_CTRL_BREAK) {
			w->control = 0;
			break;
		}
		if (w->control == AML_CTRL_CONTINUE)
			w->control = 0;
		if (w->control == AML_CTRL_RETURN)
			break;
	}
	w->s.end = outer_end;
	w->s.pc = end;
	return status;
}

static acpi_status skip_package(aml_walk *w)
{
	const u8 *end;
	acpi_status status = aml_parse_pkg_length(&w->s, &end);
	if (status == AE_OK)
		w->s.pc = end;
	return status;
}

acpi_status aml_exec_term(aml_walk *w)
{
	u32 size;
	u16 op = aml_peek_op(&w->s, &size);
	switch (op) {
	case 0xa0:
		w->s.pc++;
		return exec_if(w);
	case 0xa1:  // an Else without its If
		w->s.pc++;
		return skip_package(w);
	case 0xa2:
		w->s.pc++;
		return exec_while(w);
	case 0xa3:  // Noop
	case 0xcc:  // BreakPoint
		w->s.pc++;
		return AE_OK;
	case 0xa4: {
		w->s.pc++;
		aml_object *value;
		acpi_status status = aml_eval_term_arg(w, &value);
		if (status != AE_OK)
			return status;
		if (value->type == AML_TYPE_REFERENCE && value->ref.kind == AML_REF_INDEX) {
			aml_object *element;
			status = aml_deref(value, &element);
			aml_put(value);
			if (status != AE_OK)
				return status;
			value = element;
		}
		replace_slot(&w->ret, value);
		w->control = AML_CTRL_RETURN;
		return AE_OK;
	}
	case 0xa5:
		w->s.pc++;
		w->control = AML_CTRL_BREAK;
		return AE_OK;
	case 0x9f:
		w->s.pc++;
		w->control = AML_CTRL_CONTINUE;
		return AE_OK;
	default:
		break;
	}
	if (aml_is_named_op(op)) {
		w->s.pc += size;
		return aml_exec_named(w, op);
	}
	if (op == 0x70)
		return aml_exec_store_statement(w);
	aml_object *discard;
	acpi_status status = aml_eval_term_arg(w, &discard);
	aml_put(discard);
	return status;
}

acpi_status aml_exec_term_list(aml_walk *w, const u8 *end)
{
	while (w->s.pc < end && !w->control) {
		acpi_status status = aml_exec_term(w);
		if (status != AE_OK)
			return status;
	}
	return AE_OK;
}

// Methods.

static void release_walk(aml_walk *w)
{
	for (int i = 0; i < 7; i++)
		aml_put(w->args[i]);
	for (int i = 0; i < 8; i++)
		aml_put(w->locals[i]);
	// Names the method made go with it, the last made first.
	while (w->temporary_count)
		acpi_ns_delete(w->temporaries[--w->temporary_count]);
	kfree(w->temporaries);
	aml_put(w->ret);
	kfree(w);
}

static acpi_status execute_method(acpi_namespace_node *node, aml_object **args, u32 arg_count, aml_object **ret,
	int depth, int *nesting)
{
	*ret = nullptr;
	aml_object *method = node->object;
	if (!method || node->type != ACPI_TYPE_METHOD)
		return AE_TYPE;
	if (depth > AML_MAX_METHOD_DEPTH)
		return AE_AML_METHOD_LIMIT;
	aml_walk *w = static_cast<aml_walk *>(acpi_os_allocate_zeroed(sizeof(*w)));
	if (!w)
		return AE_NO_MEMORY;
	w->scope = node;
	w->method_node = node;
	w->depth = depth;
	w->nesting = nesting;
	for (u32 i = 0; i < arg_count && i < 7; i++)
		w->args[i] = aml_get(args[i]);
	acpi_status status;
	if (method->method.native) {
		status = method->method.native(w, w->args, &w->ret);
	} else {
		w->s.pc = method->method.aml;
		w->s.end = method->method.aml + method->method.length;
		status = aml_exec_term_list(w, w->s.end);
	}
	if (status == AE_OK) {
		*ret = w->ret;
		w->ret = nullptr;
	}
	release_walk(w);
	return status;
}

acpi_status aml_execute_method(acpi_namespace_node *node, aml_object **args, u32 arg_count, aml_object **ret,
	int depth)
{
	int nesting = 0;
	return execute_method(node, args, arg_count, ret, depth, &nesting);
}

acpi_status aml_execute_block(acpi_namespace_node *scope, const u8 *aml, u32 length)
{
	aml_walk *w = static_cast<aml_walk *>(acpi_os_allocate_zeroed(sizeof(*w)));
	if (!w)
		return AE_NO_MEMORY;
	int nesting = 0;
	w->scope = scope;
	w->loading = 1;
	w->nesting = &nesting;
	w->s.pc = aml;
	w->s.end = aml + length;
	acpi_status status = aml_exec_term_list(w, w->s.end);
	release_walk(w);
	return status;
}

}  // extern "C"
