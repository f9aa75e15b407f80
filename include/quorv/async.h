// Asynchronous function calls run beside start-up.
#pragma once

extern "C" {
// Waits until every asynchronous call scheduled so far has run.
void async_synchronize_full(void);
}
