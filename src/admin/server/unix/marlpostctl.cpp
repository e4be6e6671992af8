// The control utility's program.
#include "wxctl.h"

int main(int argc, char **argv) { return wxctl::wxctlMain(argc, argv); }
