// Sending inter-processor interrupts through the local APIC's command register.
#pragma once

#include <quorv/cpumask.h>

extern "C" {
void __default_send_IPI_dest_field(unsigned int mask, int vector, unsigned int dest);
void __default_send_IPI_shortcut(unsigned int shortcut, int vector, unsigned int dest);
void default_send_IPI_mask_sequence_phys(const cpumask *mask, int vector);
void default_send_IPI_mask_allbutself_phys(const cpumask *mask, int vector);
void default_send_IPI_mask_sequence_logical(const cpumask *mask, int vector);
void default_send_IPI_mask_allbutself_logical(const cpumask *mask, int vector);
void default_send_IPI_mask_logical(const cpumask *mask, int vector);
void default_send_IPI_all(int vector);
void default_send_IPI_allbutself(int vector);
void default_send_IPI_self(int vector);
}
