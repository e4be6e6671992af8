// Start-up hooks of the HTTP message layer.
#include "wxht.h"

// NLS_Init, the national-language start, lives with the character-set conversion.

