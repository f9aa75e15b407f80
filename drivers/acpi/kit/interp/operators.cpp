// Expression operators: arithmetic, logic, comparison, conversion, Index/DerefOf/RefOf/SizeOf,
// Notify, Acquire/Release, Sleep/Stall. Anything else fails the method with a bad-opcode status.
#include "../aml_internal.h"

#include <quorv/acpi/osl.h>
#include <quorv/string.h>

extern "C" {

bool aml_is_expression_op(u16 op)
{
	switch (op) {
	case 0x70: case 0x71: case 0x72: case 0x73: case 0x74: case 0x75: case 0x76: case 0x77:
	case 0x78: case 0x79: case 0x7a: case 0x7b: case 0x7c: case 0x7d: case 0x7e: case 0x7f:
	case 0x80: case 0x81: case 0x82: case 0x83: case 0x84: case 0x85: case 0x86: case 0x87:
	case 0x88: case 0x8e: case 0x90: case 0x91: case 0x92: case 0x93: case 0x94: case 0x95:
	case 0x96: case 0x97: case 0x98: case 0x99: case 0x9c: case 0x9d: case 0x9e:
	case 0x5b12: case 0x5b1f: case 0x5b20: case 0x5b21: case 0x5b22: case 0x5b23: case 0x5b27: case 0x5b33:
		return true;
	default:
		return false;
	}
}

// An operand's value with index references followed.
static acpi_status operand(aml_walk *w, aml_object **out)
{
	acpi_status status = aml_eval_term_arg(w, out);
	if (status != AE_OK || (*out)->type != AML_TYPE_REFERENCE || (*out)->ref.kind != AML_REF_INDEX)
		return status;
	aml_object *value;
	status = aml_deref(*out, &value);
	aml_put(*out);
	*out = status == AE_OK ? value : nullptr;
	return status;
}

static acpi_status store_result(aml_walk *w, aml_object *result, aml_object **out)
{
	aml_target t;
	acpi_status status = aml_parse_target(w, &t);
	if (status == AE_OK)
		status = aml_store(w, result, &t);
	aml_target_release(&t);
	if (status != AE_OK) {
		aml_put(result);
		return status;
	}
	*out = result;
	return AE_OK;
}

static acpi_status integer_result(aml_walk *w, u64 value, bool with_target, aml_object **out)
{
	aml_object *result = aml_integer(value);
	if (!result)
		return AE_NO_MEMORY;
	if (!with_target) {
		*out = result;
		return AE_OK;
	}
	return store_result(w, result, out);
}

bool aml_is_binary_op(u8 op)
{
	return (op >= 0x72 && op <= 0x7f && op != 0x73 && op != 0x75 && op != 0x76 && op != 0x78) || op == 0x85;
}

// The operands of a binary operator and its value; its target is still to come.
static acpi_status binary_value(aml_walk *w, u16 op, u64 *out)
{
	u64 a, b;
	acpi_status status = aml_eval_integer(w, &a);
	if (status == AE_OK)
		status = aml_eval_integer(w, &b);
	if (status != AE_OK)
		return status;
	u64 &r = *out;
	switch (op) {
	case 0x72: r = a + b; break;
	case 0x74: r = a - b; break;
	case 0x77: r = a * b; break;
	case 0x79: r = b >= 64 ? 0 : a << b; break;
	case 0x7a: r = b >= 64 ? 0 : a >> b; break;
	case 0x7b: r = a & b; break;
	case 0x7c: r = ~(a & b); break;
	case 0x7d: r = a | b; break;
	case 0x7e: r = ~(a | b); break;
	case 0x7f: r = a ^ b; break;
	case 0x85:
		if (!b)
			return AE_AML_DIVIDE_BY_ZERO;
		r = a % b;
		break;
	default: return AE_AML_BAD_OPCODE;
	}
	return AE_OK;
}

static acpi_status binary(aml_walk *w, u16 op, aml_object **out)
{
	u64 r;
	acpi_status status = binary_value(w, op, &r);
	return status == AE_OK ? integer_result(w, r, true, out) : status;
}

acpi_status aml_binary_integer(aml_walk *w, u64 *out)
{
	if (++*w->nesting > AML_MAX_NESTING) {
		--*w->nesting;
		return AE_AML_METHOD_LIMIT;
	}
	u16 op = *w->s.pc++;
	u64 r;
	acpi_status status = binary_value(w, op, &r);
	if (status == AE_OK && w->s.pc < w->s.end && *w->s.pc == 0x00) {
		// No target: the value needs no object.
		w->s.pc++;
		*out = r & aml_integer_mask();
	} else if (status == AE_OK) {
		aml_object *result;
		status = integer_result(w, r, true, &result);
		if (status == AE_OK) {
			*out = result->integer;
			aml_put(result);
		}
	}
	--*w->nesting;
	return status;
}

static acpi_status divide(aml_walk *w, aml_object **out)
{
	u64 a, b;
	acpi_status status = aml_eval_integer(w, &a);
	if (status == AE_OK)
		status = aml_eval_integer(w, &b);
	if (status != AE_OK)
		return status;
	if (!b)
		return AE_AML_DIVIDE_BY_ZERO;
	aml_object *remainder;
	status = integer_result(w, a % b, true, &remainder);
	if (status != AE_OK)
		return status;
	aml_put(remainder);
	return integer_result(w, a / b, true, out);
}

static acpi_status unary(aml_walk *w, u16 op, aml_object **out)
{
	u64 a;
	acpi_status status = aml_eval_integer(w, &a);
	if (status != AE_OK)
		return status;
	u64 r = 0;
	if (op == 0x80) {
		r = ~a;
	} else if (op == 0x81) {
		for (int i = 63; i >= 0; i--)
			if (a & (1ull << i)) {
				r = (u64)i + 1;
				break;
			}
	} else {
		for (int i = 0; i < 64; i++)
			if (a & (1ull << i)) {
				r = (u64)i + 1;
				break;
			}
	}
	return integer_result(w, r, true, out);
}

static acpi_status step(aml_walk *w, int delta, aml_object **out)
{
	aml_target t;
	acpi_status status = aml_parse_target(w, &t);
	aml_object *value = nullptr;
	u64 v = 0;
	if (status == AE_OK)
		status = aml_target_value(w, &t, &value);
	if (status == AE_OK)
		status = aml_to_integer(value, &v, false);
	aml_put(value);
	aml_object *result = nullptr;
	if (status == AE_OK) {
		result = aml_integer(v + (u64)(s64)delta);
		status = result ? aml_store(w, result, &t) : AE_NO_MEMORY;
	}
	aml_target_release(&t);
	if (status != AE_OK) {
		aml_put(result);
		return status;
	}
	*out = result;
	return AE_OK;
}

static int compare_bytes(const u8 *a, u32 alen, const u8 *b, u32 blen)
{
	u32 n = alen < blen ? alen : blen;
	int c = memcmp(a, b, n);
	if (c)
		return c;
	return alen < blen ? -1 : alen > blen ? 1 : 0;
}

static acpi_status compare(aml_walk *w, u16 op, aml_object **out)
{
	aml_object *a, *b;
	acpi_status status = operand(w, &a);
	if (status != AE_OK)
		return status;
	status = operand(w, &b);
	if (status != AE_OK) {
		aml_put(a);
		return status;
	}
	int c = 0;
	if (a->type == ACPI_TYPE_INTEGER) {
		u64 y;
		status = aml_to_integer(b, &y, false);
		c = a->integer < y ? -1 : a->integer > y ? 1 : 0;
	} else if (a->type == ACPI_TYPE_STRING || a->type == ACPI_TYPE_BUFFER) {
		aml_object *other = nullptr;
		if (b->type == a->type)
			other = aml_get(b);
		else if (a->type == ACPI_TYPE_BUFFER)
			status = aml_to_buffer(b, &other);
		else
			status = aml_to_hex_string(b, &other);
		if (status == AE_OK && a->type == ACPI_TYPE_STRING)
			c = compare_bytes((const u8 *)a->string.ptr, a->string.length, (const u8 *)other->string.ptr,
				other->string.length);
		else if (status == AE_OK)
			c = compare_bytes(a->buffer.ptr, a->buffer.length, other->buffer.ptr, other->buffer.length);
		aml_put(other);
	} else {
		status = AE_AML_OPERAND_TYPE;
	}
	aml_put(a);
	aml_put(b);
	if (status != AE_OK)
		return status;
	bool r = op == 0x93 ? c == 0 : op == 0x94 ? c > 0 : c < 0;
	return integer_result(w, r ? ~0ull : 0, false, out);
}

static acpi_status logical(aml_walk *w, u16 op, aml_object **out)
{
	u64 a, b = 0;
	acpi_status status = aml_eval_integer(w, &a);
	if (status == AE_OK && op != 0x92)
		status = aml_eval_integer(w, &b);
	if (status != AE_OK)
		return status;
	bool r = op == 0x90 ? (a && b) : op == 0x91 ? (a || b) : !a;
	return integer_result(w, r ? ~0ull : 0, false, out);
}

static acpi_status size_of(aml_walk *w, aml_object **out)
{
	aml_object *obj;
	acpi_status status = operand(w, &obj);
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
	u64 size;
	switch (obj->type) {
	case ACPI_TYPE_STRING: size = obj->string.length; break;
	case ACPI_TYPE_BUFFER: size = obj->buffer.length; break;
	case ACPI_TYPE_PACKAGE: size = obj->package.count; break;
	default: status = AE_AML_OPERAND_TYPE; break;
	}
	aml_put(obj);
	if (status != AE_OK)
		return status;
	return integer_result(w, size, false, out);
}

// The container and the position an Index names; no reference is made.
static acpi_status index_operands(aml_walk *w, aml_object **source, u32 *index)
{
	acpi_status status = operand(w, source);
	if (status != AE_OK)
		return status;
	aml_object *s = *source;
	u64 i;
	status = aml_eval_integer(w, &i);
	u32 limit = s->type == ACPI_TYPE_PACKAGE ? s->package.count
		    : s->type == ACPI_TYPE_BUFFER ? s->buffer.length
		    : s->type == ACPI_TYPE_STRING ? s->string.length : 0;
	if (status == AE_OK && s->type != ACPI_TYPE_PACKAGE && s->type != ACPI_TYPE_BUFFER &&
	    s->type != ACPI_TYPE_STRING)
		status = AE_AML_OPERAND_TYPE;
	if (status == AE_OK && i >= limit)
		status = AE_AML_PACKAGE_LIMIT;
	if (status != AE_OK) {
		aml_put(s);
		*source = nullptr;
		return status;
	}
	*index = (u32)i;
	return AE_OK;
}

// A reference to element index of source, which it takes over.
static acpi_status index_reference(aml_object *source, u32 index, aml_object **out)
{
	aml_object *ref = aml_alloc(AML_TYPE_REFERENCE);
	if (!ref) {
		aml_put(source);
		return AE_NO_MEMORY;
	}
	ref->ref.kind = AML_REF_INDEX;
	ref->ref.target = source;
	ref->ref.index = index;
	*out = ref;
	return AE_OK;
}

static acpi_status index_of(aml_walk *w, aml_object **out)
{
	aml_object *source, *ref;
	u32 index;
	acpi_status status = index_operands(w, &source, &index);
	if (status == AE_OK)
		status = index_reference(source, index, &ref);
	return status == AE_OK ? store_result(w, ref, out) : status;
}

acpi_status aml_index_target(aml_walk *w, aml_target *t)
{
	if (++*w->nesting > AML_MAX_NESTING) {
		--*w->nesting;
		return AE_AML_METHOD_LIMIT;
	}
	w->s.pc++;
	aml_object *source;
	u32 index;
	acpi_status status = index_operands(w, &source, &index);
	if (status == AE_OK && w->s.pc < w->s.end && *w->s.pc == 0x00) {
		// No target of its own: the element is all a store needs.
		w->s.pc++;
		t->kind = AML_TARGET_ELEMENT;
		t->ref = source;
		t->element = index;
	} else if (status == AE_OK) {
		aml_object *ref;
		status = index_reference(source, index, &ref);
		if (status == AE_OK)
			status = store_result(w, ref, &t->ref);
		if (status == AE_OK)
			t->kind = AML_TARGET_REF;
	}
	--*w->nesting;
	return status;
}

static acpi_status deref_of(aml_walk *w, aml_object **out)
{
	aml_object *obj;
	acpi_status status = aml_eval_term_arg(w, &obj);
	if (status != AE_OK)
		return status;
	if (obj->type == AML_TYPE_REFERENCE) {
		status = aml_deref(obj, out);
	} else if (obj->type == ACPI_TYPE_STRING) {
		acpi_namespace_node *node;
		status = acpi_ns_resolve(w->scope, obj->string.ptr, true, &node);
		if (status == AE_OK)
			status = aml_read_node(node, out);
	} else {
		status = AE_AML_OPERAND_TYPE;
	}
	aml_put(obj);
	return status;
}

static acpi_status node_reference(acpi_namespace_node *node, aml_object **out)
{
	aml_object *ref = aml_alloc(AML_TYPE_REFERENCE);
	if (!ref)
		return AE_NO_MEMORY;
	ref->ref.kind = AML_REF_NODE;
	ref->ref.node = node;
	*out = ref;
	return AE_OK;
}

static acpi_status ref_of(aml_walk *w, aml_object **out)
{
	aml_target t;
	acpi_status status = aml_parse_target(w, &t);
	if (status != AE_OK)
		return status;
	if (t.kind == AML_TARGET_NODE)
		status = node_reference(t.node, out);
	else if (t.kind == AML_TARGET_REF)
		*out = aml_get(t.ref);
	else if (t.kind == AML_TARGET_ELEMENT)
		status = index_reference(aml_get(t.ref), t.element, out);
	else
		status = AE_AML_OPERAND_TYPE;
	aml_target_release(&t);
	return status;
}

static acpi_status cond_ref_of(aml_walk *w, aml_object **out)
{
	bool found = false;
	aml_object *ref = nullptr;
	if (w->s.pc < w->s.end && aml_is_name_start(*w->s.pc) && *w->s.pc) {
		char path[256];
		acpi_status status = aml_parse_name(&w->s, path, sizeof(path));
		if (status != AE_OK)
			return status;
		acpi_namespace_node *node;
		if (acpi_ns_resolve(w->scope, path, true, &node) == AE_OK) {
			found = true;
			status = node_reference(node, &ref);
			if (status != AE_OK)
				return status;
		}
	} else {
		acpi_status status = ref_of(w, &ref);
		if (status != AE_OK)
			return status;
		found = true;
	}
	aml_target t;
	acpi_status status = aml_parse_target(w, &t);
	if (status == AE_OK && found)
		status = aml_store(w, ref, &t);
	aml_target_release(&t);
	aml_put(ref);
	if (status != AE_OK)
		return status;
	return integer_result(w, found ? ~0ull : 0, false, out);
}

static acpi_status object_type(aml_walk *w, aml_object **out)
{
	aml_target t;
	acpi_status status = aml_parse_target(w, &t);
	if (status != AE_OK)
		return status;
	u64 type = 0;
	if (t.kind == AML_TARGET_NODE) {
		type = t.node->type;
	} else {
		aml_object *value;
		status = aml_target_value(w, &t, &value);
		if (status == AE_OK) {
			type = value->type == AML_TYPE_REFERENCE ? 0 : value->type;
			aml_put(value);
		}
	}
	aml_target_release(&t);
	if (status != AE_OK)
		return status;
	return integer_result(w, type, false, out);
}

static acpi_status concatenate(aml_walk *w, aml_object **out)
{
	aml_object *a, *b;
	acpi_status status = operand(w, &a);
	if (status != AE_OK)
		return status;
	status = operand(w, &b);
	if (status != AE_OK) {
		aml_put(a);
		return status;
	}
	aml_object *result = nullptr, *x = nullptr, *y = nullptr;
	if (a->type == ACPI_TYPE_STRING) {
		x = aml_get(a);
		status = aml_to_hex_string(b, &y);
		if (status == AE_OK) {
			result = aml_string(nullptr, x->string.length + y->string.length);
			if (result) {
				memcpy(result->string.ptr, x->string.ptr, x->string.length);
				memcpy(result->string.ptr + x->string.length, y->string.ptr, y->string.length);
			}
		}
	} else {
		status = aml_to_buffer(a, &x);
		if (status == AE_OK)
			status = aml_to_buffer(b, &y);
		if (status == AE_OK) {
			result = aml_buffer(nullptr, x->buffer.length + y->buffer.length);
			if (result) {
				memcpy(result->buffer.ptr, x->buffer.ptr, x->buffer.length);
				memcpy(result->buffer.ptr + x->buffer.length, y->buffer.ptr, y->buffer.length);
			}
		}
	}
	aml_put(a);
	aml_put(b);
	aml_put(x);
	aml_put(y);
	if (status == AE_OK && !result)
		status = AE_NO_MEMORY;
	if (status != AE_OK)
		return status;
	return store_result(w, result, out);
}

static acpi_status convert(aml_walk *w, u16 op, aml_object **out)
{
	aml_object *a;
	acpi_status status = operand(w, &a);
	if (status != AE_OK)
		return status;
	aml_object *result = nullptr;
	u64 value;
	switch (op) {
	case 0x96: status = aml_to_buffer(a, &result); break;
	case 0x97: status = aml_to_decimal_string(a, &result); break;
	case 0x98: status = aml_to_hex_string(a, &result); break;
	default:
		status = aml_to_integer(a, &value, true);
		if (status == AE_OK) {
			result = aml_integer(value);
			status = result ? AE_OK : AE_NO_MEMORY;
		}
		break;
	}
	aml_put(a);
	if (status != AE_OK)
		return status;
	// The result is a new value: a buffer handed through must not be shared with its source.
	if (result == a) {
		aml_object *copy = aml_copy(result);
		aml_put(result);
		if (!copy)
			return AE_NO_MEMORY;
		result = copy;
	}
	return store_result(w, result, out);
}

static acpi_status to_string(aml_walk *w, aml_object **out)
{
	aml_object *a;
	acpi_status status = operand(w, &a);
	if (status != AE_OK)
		return status;
	u64 limit;
	status = aml_eval_integer(w, &limit);
	aml_object *buffer = nullptr;
	if (status == AE_OK)
		status = aml_to_buffer(a, &buffer);
	aml_put(a);
	if (status != AE_OK)
		return status;
	u32 n = 0;
	while (n < buffer->buffer.length && n < limit && buffer->buffer.ptr[n])
		n++;
	aml_object *result = aml_string((const char *)buffer->buffer.ptr, n);
	aml_put(buffer);
	if (!result)
		return AE_NO_MEMORY;
	return store_result(w, result, out);
}

static acpi_status mid(aml_walk *w, aml_object **out)
{
	aml_object *a;
	acpi_status status = operand(w, &a);
	if (status != AE_OK)
		return status;
	u64 index = 0, length = 0;
	status = aml_eval_integer(w, &index);
	if (status == AE_OK)
		status = aml_eval_integer(w, &length);
	aml_object *result = nullptr;
	if (status == AE_OK && (a->type == ACPI_TYPE_STRING || a->type == ACPI_TYPE_BUFFER)) {
		u32 total = a->type == ACPI_TYPE_STRING ? a->string.length : a->buffer.length;
		u32 start = index < total ? (u32)index : total;
		u32 n = length < total - start ? (u32)length : total - start;
		result = a->type == ACPI_TYPE_STRING ? aml_string(a->string.ptr + start, n)
						     : aml_buffer(a->buffer.ptr + start, n);
		if (!result)
			status = AE_NO_MEMORY;
	} else if (status == AE_OK) {
		status = AE_AML_OPERAND_TYPE;
	}
	aml_put(a);
	if (status != AE_OK)
		return status;
	return store_result(w, result, out);
}

// A Store whose result is dropped (out null) may leave its value to the target.
static acpi_status store_op(aml_walk *w, bool copy_object, aml_object **out)
{
	aml_object *value;
	acpi_status status = aml_eval_term_arg(w, &value);
	if (status != AE_OK)
		return status;
	if (value->type == AML_TYPE_REFERENCE && value->ref.kind == AML_REF_INDEX && !copy_object) {
		// Store of an element reference to a name stores the element's value.
		u32 size;
		u16 next = aml_peek_op(&w->s, &size);
		if (!(next >= 0x60 && next <= 0x6e)) {
			aml_object *element;
			status = aml_deref(value, &element);
			aml_put(value);
			if (status != AE_OK)
				return status;
			value = element;
		}
	}
	aml_target t;
	status = aml_parse_target(w, &t);
	if (status == AE_OK && copy_object && t.kind == AML_TARGET_NODE && t.node->type != ACPI_TYPE_FIELD_UNIT &&
	    t.node->type != ACPI_TYPE_BUFFER_FIELD) {
		aml_object *copy = aml_copy(value);
		if (copy) {
			aml_put(t.node->object);
			t.node->object = copy;
			t.node->type = copy->type;
		} else {
			status = AE_NO_MEMORY;
		}
	} else if (status == AE_OK) {
		status = out ? aml_store(w, value, &t) : aml_store_dropped(w, value, &t);
	}
	aml_target_release(&t);
	if (status != AE_OK || !out) {
		aml_put(value);
		return status;
	}
	*out = value;
	return AE_OK;
}

acpi_status aml_exec_store_statement(aml_walk *w)
{
	if (++*w->nesting > AML_MAX_NESTING) {
		--*w->nesting;
		return AE_AML_METHOD_LIMIT;
	}
	w->s.pc++;
	acpi_status status = store_op(w, false, nullptr);
	--*w->nesting;
	return status;
}

static acpi_status notify(aml_walk *w, aml_object **out)
{
	aml_target t;
	acpi_status status = aml_parse_target(w, &t);
	u64 value = 0;
	if (status == AE_OK)
		status = aml_eval_integer(w, &value);
	acpi_namespace_node *node = t.kind == AML_TARGET_NODE ? t.node
				    : t.kind == AML_TARGET_REF && t.ref->ref.kind == AML_REF_NODE ? t.ref->ref.node
				    : nullptr;
	if (status == AE_OK && !node)
		status = AE_AML_OPERAND_TYPE;
	if (status == AE_OK && node->type != ACPI_TYPE_DEVICE && node->type != ACPI_TYPE_PROCESSOR &&
	    node->type != ACPI_TYPE_THERMAL && node->type != ACPI_TYPE_POWER)
		status = AE_AML_OPERAND_TYPE;
	if (status == AE_OK)
		status = acpi_ev_queue_notify(node, (u32)value);
	aml_target_release(&t);
	if (status != AE_OK)
		return status;
	return integer_result(w, 0, false, out);
}

static acpi_status mutex_op(aml_walk *w, u16 op, aml_object **out)
{
	aml_target t;
	acpi_status status = aml_parse_target(w, &t);
	if (status == AE_OK && (t.kind != AML_TARGET_NODE || t.node->type != ACPI_TYPE_MUTEX || !t.node->object))
		status = AE_AML_OPERAND_TYPE;
	if (status == AE_OK && op == 0x5b23) {
		if ((u32)(w->s.end - w->s.pc) < 2)
			status = AE_AML_BAD_OPCODE;
		else
			w->s.pc += 2;  // timeout: the one interpreter never waits for itself
	}
	u64 result = 0;
	if (status == AE_OK) {
		aml_object *m = t.node->object;
		if (op == 0x5b23)
			m->mutex.depth++;
		else if (!m->mutex.depth)
			status = AE_AML_MUTEX_NOT_ACQUIRED;
		else
			m->mutex.depth--;
	}
	aml_target_release(&t);
	if (status != AE_OK)
		return status;
	return integer_result(w, result, false, out);
}

static acpi_status delay(aml_walk *w, u16 op, aml_object **out)
{
	u64 amount;
	acpi_status status = aml_eval_integer(w, &amount);
	if (status != AE_OK)
		return status;
	if (op == 0x5b21)
		acpi_os_stall(amount > 100 ? 100 : (u32)amount);
	else
		acpi_os_sleep(amount > 2000 ? 2000 : amount);
	return integer_result(w, 0, false, out);
}

acpi_status aml_eval_expression(aml_walk *w, u16 op, aml_object **out)
{
	switch (op) {
	case 0x70: return store_op(w, false, out);
	case 0x9d: return store_op(w, true, out);
	case 0x72: case 0x74: case 0x77: case 0x79: case 0x7a: case 0x7b: case 0x7c: case 0x7d:
	case 0x7e: case 0x7f: case 0x85:
		return binary(w, op, out);
	case 0x78: return divide(w, out);
	case 0x80: case 0x81: case 0x82: return unary(w, op, out);
	case 0x75: return step(w, 1, out);
	case 0x76: return step(w, -1, out);
	case 0x90: case 0x91: case 0x92: return logical(w, op, out);
	case 0x93: case 0x94: case 0x95: return compare(w, op, out);
	case 0x87: return size_of(w, out);
	case 0x88: return index_of(w, out);
	case 0x83: return deref_of(w, out);
	case 0x71: return ref_of(w, out);
	case 0x5b12: return cond_ref_of(w, out);
	case 0x8e: return object_type(w, out);
	case 0x73: return concatenate(w, out);
	case 0x96: case 0x97: case 0x98: case 0x99: return convert(w, op, out);
	case 0x9c: return to_string(w, out);
	case 0x9e: return mid(w, out);
	case 0x86: return notify(w, out);
	case 0x5b23: case 0x5b27: return mutex_op(w, op, out);
	case 0x5b21: case 0x5b22: return delay(w, op, out);
	case 0x5b33: return integer_result(w, acpi_os_get_timer(), false, out);
	case 0x5b1f: case 0x5b20: return aml_load_op(w, op, out);
	default: return AE_AML_BAD_OPCODE;
	}
}

}  // extern "C"
