// Internals of ESI parsing shared by the scanner, the grammar's actions,
// the tree builders and the driver.
#ifndef ESI_INT_H
#define ESI_INT_H

#include <cstdint>

#include "ppc.h"

struct ppcParseT;
#include "esi_grammar.hpp"

// Scanner modes (numbers as in the state table of the scanner).
enum : int32_t {
    PPC_M_TEXT = 0, PPC_M_TAGOPEN = 1, PPC_M_STARTNAME = 2, PPC_M_ENDPREFIX = 3, PPC_M_ENDNAME = 4,
    PPC_M_ENV_ATTR = 5, PPC_M_INC_ATTR = 6, PPC_M_INC_QUOTED = 7, PPC_M_RQH_ATTR = 8, PPC_M_RQH_QUOTED = 9,
    PPC_M_RQB_ATTR = 10, PPC_M_RQB_QUOTED = 11, PPC_M_RSH_ATTR = 12, PPC_M_WHEN_ATTR = 14, PPC_M_WHEN_EXPR = 15,
    PPC_M_REMOVE = 19, PPC_M_REMOVE_END = 20, PPC_M_EXC_ATTR = 24, PPC_M_EXC_QUOTED = 26, PPC_M_COMMENT_TAG = 27,
    PPC_M_VAR_NAME = 28, PPC_M_VAR_KEY = 30, PPC_M_VAR_TAIL = 31, PPC_M_VAR_END = 32, PPC_M_HTML_OPEN = 33,
    PPC_M_ESI_COMMENT_OPEN = 34, PPC_M_ESI_COMMENT_CLOSE = 36, PPC_M_INL_ATTR = 37, PPC_M_AFTER_END_INLINE = 38,
    PPC_M_INV_ATTR = 39, PPC_M_INV_QUOTED = 40, PPC_M_INV_ENDTAG = 41, PPC_M_AFTER_END_INV = 42,
    PPC_M_INL_QUOTED = 43, PPC_M_ERROR = 44, PPC_M_EOB = 45, PPC_M_DONE = 46
};

// The scanner's state for one body.
struct ppcScanT {
    const PPC_Input *in;
    int32_t  bufPos;        // offset of the current byte: -1 before the first, total past the end
    int32_t  ci;            // chunk of the current byte
    int32_t  line;
    int32_t  yyState, yyPrevState;
    int32_t  nInit, nSkipText, nInAsi, nInHTMLComment, nExpectCloseComment, nIsOnerror, nTokenError;
    int32_t  textStart, textEnd;
    ppcVal   val;
    int32_t  yylval;
    char     word[128];
    int32_t  wordLen;
    // Elements the language does not know, dropped with their tags: how
    // many tags, and the name and line of the first.
    int32_t  nUnknownTags;
    int32_t  unknownLine;
    char     unknownName[64];
};

// One parse: scanner, builder state and the store that receives the tree.
struct ppcParseT {
    uint32_t          magic;           // PPC_ParseMagic
    ppcScanT          scan;
    PPC_TreeStore    *store;
    wxmmCtx          *bufferListWxmmCtx_x;   // the memory of the buffer list being parsed
    PPC_TagInfoChunk *tag_info_block_last;   // the chunk that blocks are taken from
    PPC_TagInfoBlock *pTemplateTagInfo;
    PPC_TagInfoBlock *pInlineInv;
    int32_t           bfrag;
    int32_t           ESIerrno;
    int32_t           errLine;
    uint32_t          ppcVarSize;
    uint32_t          enableInternalRedirect;
    char              errText[256];    // the parser's message of a syntax error
};
enum : uint32_t { PPC_ParseMagic = 0x9e5a0121 };

// ---- Scanner ----
int     yyinit(ppcScanT *s, const PPC_Input *in);
int     yylex(ppcScanT *s);
int     yyIsTokenError(const ppcScanT *s);
int32_t yyGetLineNo(const ppcScanT *s);
// Byte reading shared with the VODE extraction: the next byte (0 at the
// end), and one step back.
int     ppcRead(ppcScanT *s);
void    ppcBack(ppcScanT *s);

// The XML entity that starts with the '&' at offset at and ends by offset
// last: its length, with the character it stands for in out; 0 for any
// other text.  Only the five entities every XML document knows.
int32_t PPC_XmlEntity(const PPC_Input *in, int32_t at, int32_t last, char *out);

// ---- Tree builders (every one: null with ESIerrno set on failure) ----
void              ppcTreeStart(ppcParseT *p);
PPC_TagInfoBlock *anew(ppcParseT *p);
PPC_Pos           ppcPosOf(const ppcParseT *p, int32_t offset);
PPC_TagInfoBlock *make_template(ppcParseT *p, PPC_TagInfoBlock *list);
PPC_TagInfoBlock *make_blocklist(ppcParseT *p, PPC_TagInfoBlock *list, PPC_TagInfoBlock *block);
// Which attribute a make_load call carries.
enum ppcLoadAttr : int32_t {
    PPC_LA_NONE = 0, PPC_LA_SRC, PPC_LA_ALT, PPC_LA_TIMEOUT, PPC_LA_METHOD, PPC_LA_MAXAGE, PPC_LA_NAME,
    PPC_LA_ONERROR, PPC_LA_REDIRECT, PPC_LA_HEADER, PPC_LA_BODY
};
// pieces: SRC, ALT, HEADER and BODY; code: ONERROR; the rest read the
// current text token.
PPC_TagInfoBlock *make_load(ppcParseT *p, PPC_TagInfoBlock *load, int32_t kind, int32_t attr,
                            PPC_TagInfoBlock *pieces, int32_t code);
PPC_TagInfoBlock *resolve_method(ppcParseT *p, PPC_TagInfoBlock *load);
PPC_TagInfoBlock *make_choose(ppcParseT *p, PPC_TagInfoBlock *whens, PPC_TagInfoBlock *otherwise);
PPC_TagInfoBlock *make_whenlist(ppcParseT *p, PPC_TagInfoBlock *list, PPC_TagInfoBlock *when);
PPC_TagInfoBlock *make_whenelem(ppcParseT *p, PPC_TagInfoBlock *test, PPC_TagInfoBlock *content);
PPC_TagInfoBlock *make_try(ppcParseT *p, PPC_TagInfoBlock *attempt, PPC_TagInfoBlock *excepts);
PPC_TagInfoBlock *make_exceptlist(ppcParseT *p, PPC_TagInfoBlock *list, PPC_TagInfoBlock *except);
PPC_TagInfoBlock *make_exceptelem(ppcParseT *p, PPC_TagInfoBlock *except, PPC_TagInfoBlock *content,
                                  int withType);
PPC_TagInfoBlock *make_vars(ppcParseT *p, PPC_TagInfoBlock *list);
PPC_TagInfoBlock *make_remove(ppcParseT *p, PPC_TagInfoBlock *content);   // the plain-data node or none
PPC_TagInfoBlock *make_hidden(ppcParseT *p, PPC_TagInfoBlock *list);
PPC_TagInfoBlock *make_string_expr(ppcParseT *p, QuenStr *s);
PPC_TagInfoBlock *make_integer_expr(ppcParseT *p, int32_t n);
PPC_TagInfoBlock *make_variable_expr(ppcParseT *p, PPC_TagInfoBlock *var);
PPC_TagInfoBlock *make_bool_expr(ppcParseT *p, int32_t op, PPC_TagInfoBlock *left, PPC_TagInfoBlock *right);
PPC_TagInfoBlock *make_variable(ppcParseT *p, int hasKey, int hasDefault);
PPC_TagInfoBlock *make_var_string(ppcParseT *p, int32_t kind, PPC_TagInfoBlock *var);
PPC_TagInfoBlock *make_var_strings(ppcParseT *p, PPC_TagInfoBlock *list, PPC_TagInfoBlock *piece);
PPC_TagInfoBlock *make_header(ppcParseT *p, PPC_TagInfoBlock *name, PPC_TagInfoBlock *value);
enum ppcInvAttr : int32_t { PPC_IA_NONE = 0, PPC_IA_ENDTAG, PPC_IA_CLOSE, PPC_IA_OUTPUT, PPC_IA_EXECUTE };
PPC_TagInfoBlock *make_inv(ppcParseT *p, PPC_TagInfoBlock *inv, int32_t attr);
enum ppcInlAttr : int32_t {
    PPC_IL_OPEN = 0, PPC_IL_NAME, PPC_IL_FETCHABLE, PPC_IL_TIMEOUT, PPC_IL_MAXAGE, PPC_IL_CLOSE
};
PPC_TagInfoBlock *make_inline(ppcParseT *p, PPC_TagInfoBlock *inl, int32_t attr, PPC_TagInfoBlock *pieces);
PPC_TagInfoBlock *make_plain_data(ppcParseT *p);
QuenStr          *make_quenstring(ppcParseT *p, int32_t start, int32_t end);
QuenStr          *make_nullstring(ppcParseT *p);
// A quoted string of a test, its XML entities read as the characters they
// stand for (the test is an attribute value).
QuenStr          *ppcTestString(ppcParseT *p, int32_t start, int32_t end);
char             *extract_string(ppcParseT *p, int32_t start, int32_t end);
int32_t           lookup_onerror_code(const PPC_Input *in, int32_t start, int32_t end);
// Max-age text: 0 with both ages, or 12093.
int               ppcMaxAge(const PPC_Input *in, int32_t start, int32_t end, int64_t *maxAge, int64_t *removal);

// ---- Parser ----
int  ppcparse(ppcParseT *p);
void yyerror(ppcParseT *p, const char *msg);

#endif
