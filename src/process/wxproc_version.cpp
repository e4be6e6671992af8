// The product's version texts.
#include "wxproc.h"

#include "utl/wxut_version.h"

// Defines the product's name, version and notice texts as constant arrays, and a message pointer
// starting null.
const char vv_Application[] = "Tavrin Marlpost";
const char vv_Version[] = WXUT_RELEASE_TEXT;
const char vv_Notice[] = "Caching reverse proxy with Edge Side Includes";
const char wxmnBuildVersion[] = MARLPOST_BUILD_STRING;
char *vv_SpecialMessage = nullptr;
