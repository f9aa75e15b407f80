// What an interrupt handler answers.
#pragma once

extern "C" {
enum irqreturn {
	IRQ_NONE = 0,         // not this device
	IRQ_HANDLED = 1,
	IRQ_WAKE_THREAD = 2,  // handled; run the thread handler
};
typedef enum irqreturn irqreturn_t;
typedef irqreturn_t (*irq_handler_t)(int irq, void *dev_id);
}
