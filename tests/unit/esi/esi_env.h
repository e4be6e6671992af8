// Helpers of the ESI tests: bodies cut into chunks, token and tree
// printers, and the event log captured to a file.
#ifndef ESI_TEST_ENV_H
#define ESI_TEST_ENV_H

#include <string>
#include <vector>

#include "esi/esi_int.h"

// A body as chunks cut at the given offsets (each kept alive by the
// returned strings).
struct Body {
    std::vector<std::string> parts;
    PPC_Input in;
    Body(const std::string &text, std::vector<size_t> cuts);
    ~Body();
};

// The token stream of a body, one word per token ("YYTEXT(abc)").
std::vector<std::string> Tokens(const PPC_Input *in);
// The tree below a template, in a bracketed text form.
std::string Dump(const PPC_TagInfoBlock *node);
// The memory context of the running test.
wxmmCtx *TestCtx(void);
// The event-log text written since the test began.
std::string Events(void);

#endif
