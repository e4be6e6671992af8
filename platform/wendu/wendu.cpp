// INCOMPLETE: placeholder; the calls grow here.
#include "wendu.h"
