// INCOMPLETE: placeholder; the calls grow here.
#include "quesk.h"
