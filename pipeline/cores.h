// How many cores the writers may use.
#pragma once

// The cores this process may run on (at least 1).
int availableCores();
