// INCOMPLETE: placeholder; the calls grow here.
#include "qevapp.h"
