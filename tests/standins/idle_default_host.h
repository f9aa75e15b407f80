// Idle routine choice: always the halting routine.
#pragma once
