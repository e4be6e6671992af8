/*
 * Ends the process at once with status 0 and defines the version texts.
 */
#include "wxmn.h"
[[noreturn]] int wxmnMain(int, char **, char **) { QuenvarExit(0, __FILE__, __LINE__); }
const char vv_Application[] = "Tavrin Marlpost";
const char vv_Version[] = "Release 1.0 (1.0.0)";
const char vv_Notice[] = "";
// The macro must expand to a string literal.
const char wxmnBuildVersion[] = MARLPOST_BUILD_STRING;
