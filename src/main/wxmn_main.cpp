#include "wxmn.h"
int wxmnMain(int, char **, char **) { QuenvarExit(0, __FILE__, __LINE__); }
