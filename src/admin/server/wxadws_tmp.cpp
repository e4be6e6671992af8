#include "wxadws.h"
