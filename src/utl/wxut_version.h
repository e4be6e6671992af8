// The product's version texts.  Every one is made from the single version
// the build passes in (the project version, MARLPOST_VERSION and its first
// number MARLPOST_VERSION_MAJOR), so the start banner, the event log, the
// Server header and the hand-off identification always agree.
#ifndef WXUT_VERSION_H
#define WXUT_VERSION_H

#ifndef MARLPOST_VERSION
#error "MARLPOST_VERSION is given by the build"
#endif

// The release label: "R4 (4.2.1.6)".
#define WXUT_RELEASE_TEXT "R" MARLPOST_VERSION_MAJOR " (" MARLPOST_VERSION ")"
// The full Server token: "Tavrin-Marlpost-R4/4.2.1.6.0".
#define WXUT_SERVER_TOKEN "Tavrin-Marlpost-R" MARLPOST_VERSION_MAJOR "/" MARLPOST_VERSION ".0"

#endif
