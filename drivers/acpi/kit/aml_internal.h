// The kit's own view of the namespace and of AML values, shared by its parser, interpreter,
// namespace, resources and events. Nothing outside drivers/acpi/kit includes this.
#pragma once

#include <quorv/acpi/kit_namespace.h>

// Internal-only object kinds beyond the ACPI types.
#define AML_TYPE_REFERENCE ACPI_TYPE_LOCAL_REFERENCE
#define AML_TYPE_NATIVE_METHOD 0x30

// Limits that keep hostile AML from exhausting the kernel stack or looping forever.
#define AML_MAX_METHOD_DEPTH 16
#define AML_MAX_NESTING 96
#define AML_MAX_LOOP_ITERATIONS 0x100000
#define AML_MAX_PACKAGE_ELEMENTS 4096
#define AML_MAX_BUFFER_LENGTH 0x100000
// General-purpose events the kit keeps state for.
#define ACPI_MAX_GPES 256u

extern "C" {

struct acpi_namespace_node;
struct aml_walk;

enum aml_ref_kind {
	AML_REF_NODE,        // RefOf(name), or a resolved name inside a package
	AML_REF_INDEX,       // Index() into a package, buffer or string
	AML_REF_UNRESOLVED,  // a name inside a package that did not exist when the package was built
};

typedef acpi_status (*aml_native_method)(aml_walk *walk, struct aml_object **args, struct aml_object **ret);

struct aml_object {
	u8 type;
	u8 flags;
	int refs;
	union {
		u64 integer;
		struct {
			u32 length;
			char *ptr;  // terminated
		} string;
		struct {
			u32 length;
			u8 *ptr;
		} buffer;
		struct {
			u32 count;
			aml_object **elems;  // a null element is uninitialised
		} package;
		struct {
			const u8 *aml;
			u32 length;
			u8 arg_count;
			u8 serialized;
			aml_native_method native;
		} method;
		struct {
			u8 space;
			u64 address;
			u64 length;
			acpi_namespace_node *node;
			u8 reg_run;
			u8 pci_id_known;  // a configuration region's function, found at its first use
			u16 pci_id[4];    // segment, bus, device, function
		} region;
		struct {
			acpi_namespace_node *region;  // a region field
			acpi_namespace_node *index;   // an index field: index and data registers
			acpi_namespace_node *data;
			u32 bit_offset;
			u32 bit_length;
			u8 access_bytes;  // access width
			u8 update;        // 0 preserve, 1 write ones, 2 write zeros
		} field;
		struct {
			aml_object *buffer;
			u32 bit_offset;
			u32 bit_length;
		} buffer_field;
		struct {
			u16 depth;
			u8 sync;
		} mutex;
		struct {
			u32 proc_id;
			u32 pblk_address;
			u8 pblk_length;
		} processor;
		struct {
			u8 system_level;
			u16 resource_order;
		} power;
		struct {
			u8 kind;
			acpi_namespace_node *node;  // AML_REF_NODE
			aml_object *target;         // AML_REF_INDEX: the package, buffer or string
			u32 index;
			char *path;                 // AML_REF_UNRESOLVED
			acpi_namespace_node *scope;
		} ref;
	};
};

struct acpi_node_data {
	acpi_object_handler handler;
	void *data;
	acpi_node_data *next;
};

struct acpi_namespace_node {
	u32 name;
	u8 type;
	u8 temporary;  // made by a running method, gone when it returns
	acpi_namespace_node *parent;
	acpi_namespace_node *child;  // first child; children in definition order
	acpi_namespace_node *peer;
	acpi_namespace_node *index_next;  // the next node of its bucket in the child index
	aml_object *object;
	acpi_node_data *data;
	acpi_notify_handler system_notify;
	void *system_context;
	acpi_notify_handler device_notify;
	void *device_context;
};

// Namespace.
extern acpi_namespace_node *acpi_gbl_root_node;
acpi_namespace_node *acpi_ns_validate_handle(acpi_handle handle);
acpi_namespace_node *acpi_ns_lookup_child(acpi_namespace_node *parent, u32 name);
// Resolves an AML name string (already decoded to a path text) from scope. Single names
// search upward through the parents when upsearch is set.
acpi_status acpi_ns_resolve(acpi_namespace_node *scope, const char *path, bool upsearch,
	acpi_namespace_node **out);
// Creates the last segment of path (its parents must exist); AE_ALREADY_EXISTS gives the node.
acpi_status acpi_ns_create(acpi_namespace_node *scope, const char *path, u8 type, acpi_namespace_node **out);
void acpi_ns_delete(acpi_namespace_node *node);
// Full path ("\_SB_.PCI0") into buf; returns the length needed without the terminator.
u32 acpi_ns_build_path(acpi_namespace_node *node, char *buf, u32 size);
acpi_status acpi_ns_init_root(void);
void acpi_ns_delete_all(void);
acpi_namespace_node *acpi_ns_first_child(acpi_namespace_node *node);

// Objects.
aml_object *aml_alloc(u8 type);
aml_object *aml_integer(u64 value);
aml_object *aml_string(const char *text, u32 length);
aml_object *aml_buffer(const u8 *bytes, u32 length);
aml_object *aml_package(u32 count);
aml_object *aml_get(aml_object *obj);
void aml_put(aml_object *obj);
// Deep copy of data objects (integers, strings, buffers, packages); others shared.
aml_object *aml_copy(aml_object *obj);
// True when obj and the data inside it are held by one reference alone: a copy of it could not
// be told from it once that reference is dropped.
bool aml_sole_value(aml_object *obj);
u64 aml_integer_mask(void);
acpi_status aml_to_integer(aml_object *obj, u64 *out, bool explicit_hex);
acpi_status aml_to_buffer(aml_object *obj, aml_object **out);
acpi_status aml_to_hex_string(aml_object *obj, aml_object **out);
acpi_status aml_to_decimal_string(aml_object *obj, aml_object **out);

// External objects (caller buffers) to and from kit objects.
acpi_status aml_from_external(const acpi_object *ext, aml_object **out);
acpi_status aml_to_external(aml_object *obj, acpi_buffer *buffer);

// Parser: the stream primitives.
struct aml_stream {
	const u8 *pc;
	const u8 *end;
};
// PkgLength at s->pc; sets *end to the package's end, checked against the stream.
acpi_status aml_parse_pkg_length(aml_stream *s, const u8 **end);
// A NameString into a path text ("\_SB_.PCI0", "^^XYZW", "ABCD"); len is the buffer size.
acpi_status aml_parse_name(aml_stream *s, char *path, u32 size);
bool aml_is_name_start(u8 byte);
u32 aml_name_seg(const char *text);

// Interpreter.
struct aml_walk {
	aml_stream s;
	acpi_namespace_node *scope;
	acpi_namespace_node *method_node;
	aml_object *args[7];
	aml_object *locals[8];
	aml_object *ret;
	u8 control;  // 0, or one of the AML_CTRL_ values
	u8 loading;  // running a table's top level
	int depth;   // method nesting
	int *nesting;
	acpi_namespace_node **temporaries;
	u32 temporary_count;
	u32 temporary_size;
};
#define AML_CTRL_RETURN 1
#define AML_CTRL_BREAK 2
#define AML_CTRL_CONTINUE 3

acpi_status aml_execute_block(acpi_namespace_node *scope, const u8 *aml, u32 length);
// Runs a method node with internal arguments; ret gets the result (or null).
acpi_status aml_execute_method(acpi_namespace_node *node, aml_object **args, u32 arg_count, aml_object **ret,
	int depth);
// Value of a named object (fields read, names' objects shared).
acpi_status aml_read_node(acpi_namespace_node *node, aml_object **out);
acpi_status aml_write_node(acpi_namespace_node *node, aml_object *value);
acpi_status aml_exec_term_list(aml_walk *w, const u8 *end);
acpi_status aml_exec_term(aml_walk *w);
acpi_status aml_eval_term_arg(aml_walk *w, aml_object **out);
acpi_status aml_eval_integer(aml_walk *w, u64 *out);
// Expression operators (operators.cpp): true when op is one it handles.
bool aml_is_expression_op(u16 op);
acpi_status aml_eval_expression(aml_walk *w, u16 op, aml_object **out);
// Arithmetic and bitwise operators of two integers, and one evaluated for its value alone (the
// operator's byte at the stream's position).
bool aml_is_binary_op(u8 op);
acpi_status aml_binary_integer(aml_walk *w, u64 *out);
// Load and LoadTable (load.cpp).
acpi_status aml_load_op(aml_walk *w, u16 op, aml_object **out);
// Namespace modifiers and named objects (named.cpp).
bool aml_is_named_op(u16 op);
acpi_status aml_exec_named(aml_walk *w, u16 op);
// Targets: where a result goes.
struct aml_target {
	u8 kind;  // AML_TARGET_
	u8 index;
	acpi_namespace_node *node;
	aml_object *ref;  // AML_TARGET_REF: the reference; AML_TARGET_ELEMENT: the package, buffer or string
	u32 element;      // AML_TARGET_ELEMENT
};
#define AML_TARGET_NONE 0
#define AML_TARGET_LOCAL 1
#define AML_TARGET_ARG 2
#define AML_TARGET_NODE 3
#define AML_TARGET_REF 4
#define AML_TARGET_DEBUG 5
#define AML_TARGET_ELEMENT 6  // an Index with no target of its own, kept without a reference object
acpi_status aml_parse_target(aml_walk *w, aml_target *t);
acpi_status aml_store(aml_walk *w, aml_object *value, aml_target *t);
// As aml_store, for a value the caller drops straight after: one aml_sole_value gives is kept
// by the target instead of copied.
acpi_status aml_store_dropped(aml_walk *w, aml_object *value, aml_target *t);
// A Store whose result nobody uses (a statement).
acpi_status aml_exec_store_statement(aml_walk *w);
void aml_target_release(aml_target *t);
// The value a target holds (for Increment and friends).
acpi_status aml_target_value(aml_walk *w, aml_target *t, aml_object **out);
// An index or node reference resolved to the value it points at (new reference).
acpi_status aml_deref(aml_object *ref, aml_object **out);
acpi_status aml_store_to_ref(aml_object *ref, aml_object *value);
// As aml_store_to_ref, taking a value aml_sole_value gives instead of copying it.
acpi_status aml_store_to_ref_dropped(aml_object *ref, aml_object *value);
// Element i of a package, buffer or string: its value, and a store into it.
acpi_status aml_element_value(aml_object *container, u32 i, aml_object **out);
acpi_status aml_store_to_element(aml_object *container, u32 i, aml_object *value, bool dropped);
// An Index operator as a target (the operator's byte at the stream's position).
acpi_status aml_index_target(aml_walk *w, aml_target *t);
u16 aml_peek_op(aml_stream *s, u32 *size);
acpi_status aml_skip_term(aml_walk *w);

// Regions and fields (fields.cpp).
acpi_status aml_field_read(aml_object *field, aml_object **out);
acpi_status aml_field_write(aml_object *field, aml_object *value);
acpi_status aml_buffer_field_read(aml_object *bf, aml_object **out);
acpi_status aml_buffer_field_write(aml_object *bf, aml_object *value);
acpi_status aml_region_run_reg(acpi_namespace_node *region_node);
acpi_status aml_region_io(aml_object *region, bool write, u32 offset, u32 bytes, u64 *value);

// The _OSI method, the predefined names.
acpi_status aml_osi_method(aml_walk *w, aml_object **args, aml_object **ret);

// Events: the Notify operator queues to handlers.
acpi_status acpi_ev_queue_notify(acpi_namespace_node *node, u32 value);

// Installed handlers: a GPE's own (false when none), a region of another space (AE_NOT_EXIST
// when none serves it).
bool acpi_ev_gpe_handler_dispatch(u32 gpe);

// The FADT's GPE blocks: status registers at address, as many enable registers after them,
// the first holding GPE `first`.
struct acpi_gpe_block_layout {
	u32 address;
	u32 registers;
	u32 first;
};
// The usable blocks; dropped (when given) receives a block 1 refused for overlapping block 0.
u32 acpi_ev_gpe_blocks(acpi_gpe_block_layout blocks[2], acpi_gpe_block_layout *dropped);
// A GPE's status and enable ports and its bit; false when no block holds it.
bool acpi_ev_gpe_locate(u32 gpe, u32 *status_port, u32 *enable_port, u8 *mask);
// One past the highest GPE number; report prints a dropped block 1.
u32 acpi_ev_gpe_limit(bool report);
// A number below the counted ones that some block holds.
bool acpi_ev_gpe_exists(u32 gpe);
// GPE types and the wake-up arming kept beside them.
u8 acpi_ev_gpe_type(u32 gpe);
void acpi_ev_set_wake_enabled(u32 gpe, bool on);
bool acpi_ev_wake_enabled(u32 gpe);
// Start-up: every GPE run-time again, then those a device's _PRW names become wake GPEs.
void acpi_ev_init_gpe_types(void);
acpi_status acpi_ev_space_io(aml_object *region, bool write, u64 address, u32 bits, u64 *value);
// The namespace goes: so do the handlers installed on its devices.
void acpi_ev_forget_space_handlers(void);

// One interpreter at a time.
void acpi_ex_enter_interpreter(void);
void acpi_ex_exit_interpreter(void);

}  // extern "C"
