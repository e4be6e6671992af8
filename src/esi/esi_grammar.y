/* The ESI grammar.  Its actions build the parse tree through the builders
   of esi_tree.cpp; a builder that fails ends the parse at once (no error
   recovery).  The parser is reentrant: its whole state is the parse record
   it is given. */

%require "3.8"
%define api.pure full
%define api.prefix {ppc}
%define parse.error custom
%param {ppcParseT *P}

%code requires {
struct ppcParseT;
struct PPC_TagInfoBlock;
struct QuenStr;
}

%code top {
#include <cstdlib>
#include "esi_int.h"

/* Stacks start with 200 entries and double up to 1024; growth comes from
   the parse's memory context. */
#define YYINITDEPTH 200
#define YYMAXDEPTH 1024
#define YYMALLOC(n) ppcStackAlloc(P, n)
#define YYFREE(b) ppcStackFree(b)
/* The parser's only message of its own is the stack overflow. */
#define YY_(msg) ppcParserText(msg)
}

%code {
#include "logging/wxlg.h"
#include "string/wxstr.h"

static int ppclex(PPCSTYPE *lval, ppcParseT *P);
static void ppcerror(ppcParseT *P, const char *msg);
void *ppcStackAlloc(ppcParseT *P, size_t n);
static int ppcSymbolToken(int kind);
void ppcStackFree(void *b);
const char *ppcParserText(const char *msg);

#define CHECK(x) do { if (!(x)) YYABORT; } while (0)
}

%union {
    PPC_TagInfoBlock *node;
    QuenStr *str;
    int num;
}

%token EOB 258 YYTEXT 259 SLASH_END 260 BEGIN_INCLUDE 261 SRC 262 ALT 263 ONERROR 264 REDIRECT 265
%token BEGIN_CHOOSE 266 END_CHOOSE 267 BEGIN_WHEN 268 END_WHEN 270
%token <num> EE 271 GT 272 LT 273 GE 274 LE 275 NE 276 AND 277 OR 278 NOT 279 ONERROR_CODE 280
%token BEGIN_OTHERWISE 283 END_OTHERWISE 284 BEGIN_REMOVE 285 END_REMOVE 286 BEGIN_TRY 287 END_TRY 288
%token BEGIN_ATTEMPT 289 END_ATTEMPT 290 BEGIN_EXCEPT 291 BEGIN_EXCEPT_WITH_END_TAG 292 END_EXCEPT 293
%token BEGIN_ASIHIDDEN 294 END_COMMENT 297 BEGIN_VARS 298 END_VARS 299
%token ASI_VAR_NAME 300 ASI_VAR_KEY 301 ASI_VAR_DEFAULT 302 ASI_VAR_END 303 END_TAG 304
%token <num> NUMBER 308
%token SINGLEQUOTEDSTRING 306 BEGIN_INLINE 309 NAME 310 BEGIN_INV 311 END_INV 312
%token INV_OUTPUT 313 INV_EXECUTE 314 END_INLINE 315 TYPE 316 NULLSTRING 317 _NULL_ 318 BEGIN_ENV 319
%token TIMEOUT 320 BEGIN_REQ_HEADER 321 METHOD 322 BEGIN_REQ_BODY 323 MAXAGE 324 FETCHABLE 327
%token END_INCLUDE 328 END_ENV 329 VALUE 330 BEGIN_RESP_HEADER 331 BEGIN_LOG 332 END_LOG 333 ERRORTOKEN 335
/* Reserved: never produced by the scanner, used by no rule. */
%token FIRSTTOKEN 257 WHEN_TEST 269 _TRUE_ 281 _FALSE_ 282 ASI_COMMENT 295 BEGIN_COMMENT 296 STRING 305
%token DOUBLEQUOTEDSTRING 307 GET 325 POST 326 LASTTOKEN 334

%type <node> Template BlockList OptBlockList Block LoadFront LoadBack VarStrings VarString Variable
%type <node> TryObj ExceptList ExceptElem ExceptFront ChooseObj WhenList WhenElem
%type <node> BoolExpr Terms Term Factor ConstExpr VarsObj RemoveObj OptRemoveBody HiddenObj
%type <node> InvObj InvOpenTag InvFront InlineObj InlineFront BeginInline
%type <num> BeginLoad RelOp
%type <str> String

%start Template
/* "(" ConstExpr ")" is both a parenthesised operand and, once the operand
   alone is a test, a parenthesised test: shifting the ")" reads it as the
   operand, which means the same when nothing is compared with it. */
%expect 1

%%

Template
    : BlockList EOB { CHECK($$ = make_template(P, $1)); }
    | EOB { CHECK($$ = make_template(P, nullptr)); }
    ;

BlockList
    : BlockList Block { CHECK($$ = make_blocklist(P, $1, $2)); }
    | Block { CHECK($$ = make_blocklist(P, nullptr, $1)); }
    ;

Block
    : TryObj { $$ = $1; }
    | ChooseObj { $$ = $1; }
    | VarsObj { $$ = $1; }
    | RemoveObj { $$ = $1; }
    | HiddenObj { $$ = $1; }
    | InvObj { $$ = $1; }
    | InlineObj {
        if (!$1->u.inl.name) { P->ESIerrno = PPC_E_NO_NAME; YYABORT; }
        $$ = $1;
      }
    | YYTEXT { CHECK($$ = make_plain_data(P)); }
    | Variable { $$ = $1; }
    | LoadFront SLASH_END {
        if (!$1->u.load.src) { P->ESIerrno = PPC_E_NO_SRC; YYABORT; }
        if ($1->kind == PPC_TAG_ENVIRONMENT && !$1->u.load.name) { P->ESIerrno = PPC_E_NO_NAME; YYABORT; }
        CHECK($$ = resolve_method(P, $1));
      }
    | LoadBack END_INCLUDE {
        if ($1->kind != PPC_TAG_INCLUDE) YYABORT;
        if (!$1->u.load.src) { P->ESIerrno = PPC_E_NO_SRC; YYABORT; }
        CHECK($$ = resolve_method(P, $1));
      }
    | LoadBack END_ENV {
        if ($1->kind != PPC_TAG_ENVIRONMENT) YYABORT;
        if (!$1->u.load.src) { P->ESIerrno = PPC_E_NO_SRC; YYABORT; }
        if (!$1->u.load.name) { P->ESIerrno = PPC_E_NO_NAME; YYABORT; }
        CHECK($$ = resolve_method(P, $1));
      }
    ;

BeginLoad
    : BEGIN_INCLUDE { $$ = PPC_TAG_INCLUDE; }
    | BEGIN_ENV { $$ = PPC_TAG_ENVIRONMENT; }
    ;

LoadFront
    : BeginLoad SRC '=' VarStrings { CHECK($$ = make_load(P, nullptr, $1, PPC_LA_SRC, $4, 0)); }
    | BeginLoad ALT '=' VarStrings { CHECK($$ = make_load(P, nullptr, $1, PPC_LA_ALT, $4, 0)); }
    | BeginLoad TIMEOUT '=' YYTEXT { CHECK($$ = make_load(P, nullptr, $1, PPC_LA_TIMEOUT, nullptr, 0)); }
    | BeginLoad METHOD '=' YYTEXT { CHECK($$ = make_load(P, nullptr, $1, PPC_LA_METHOD, nullptr, 0)); }
    | BeginLoad MAXAGE '=' YYTEXT { CHECK($$ = make_load(P, nullptr, $1, PPC_LA_MAXAGE, nullptr, 0)); }
    | BeginLoad NAME '=' YYTEXT { CHECK($$ = make_load(P, nullptr, $1, PPC_LA_NAME, nullptr, 0)); }
    | BeginLoad ONERROR '=' ONERROR_CODE { CHECK($$ = make_load(P, nullptr, $1, PPC_LA_ONERROR, nullptr, $4)); }
    | BeginLoad REDIRECT '=' YYTEXT { CHECK($$ = make_load(P, nullptr, $1, PPC_LA_REDIRECT, nullptr, 0)); }
    | LoadFront SRC '=' VarStrings { CHECK($$ = make_load(P, $1, 0, PPC_LA_SRC, $4, 0)); }
    | LoadFront ALT '=' VarStrings { CHECK($$ = make_load(P, $1, 0, PPC_LA_ALT, $4, 0)); }
    | LoadFront TIMEOUT '=' YYTEXT { CHECK($$ = make_load(P, $1, 0, PPC_LA_TIMEOUT, nullptr, 0)); }
    | LoadFront METHOD '=' YYTEXT { CHECK($$ = make_load(P, $1, 0, PPC_LA_METHOD, nullptr, 0)); }
    | LoadFront MAXAGE '=' YYTEXT { CHECK($$ = make_load(P, $1, 0, PPC_LA_MAXAGE, nullptr, 0)); }
    | LoadFront NAME '=' YYTEXT { CHECK($$ = make_load(P, $1, 0, PPC_LA_NAME, nullptr, 0)); }
    | LoadFront ONERROR '=' ONERROR_CODE { CHECK($$ = make_load(P, $1, 0, PPC_LA_ONERROR, nullptr, $4)); }
    | LoadFront REDIRECT '=' YYTEXT { CHECK($$ = make_load(P, $1, 0, PPC_LA_REDIRECT, nullptr, 0)); }
    ;

LoadBack
    : LoadFront END_TAG { $$ = $1; }
    | LoadBack BEGIN_REQ_HEADER NAME '=' VarStrings VALUE '=' VarStrings SLASH_END {
        PPC_TagInfoBlock *line = make_header(P, $5, $8);
        CHECK(line);
        CHECK($$ = make_load(P, $1, 0, PPC_LA_HEADER, line, 0));
      }
    | LoadBack BEGIN_REQ_BODY VALUE '=' VarStrings SLASH_END {
        CHECK($$ = make_load(P, $1, 0, PPC_LA_BODY, $5, 0));
      }
    | LoadBack BEGIN_RESP_HEADER SLASH_END { $1->u.load.respHeader = 1; $$ = $1; }
    | LoadBack BEGIN_LOG VarStrings END_LOG { $1->u.load.log = $3; $$ = $1; }
    | LoadBack BEGIN_LOG END_LOG { $$ = $1; }
    ;

VarStrings
    : VarString { $$ = $1; }
    | VarStrings VarString { CHECK($$ = make_var_strings(P, $1, $2)); }
    ;

VarString
    : YYTEXT { CHECK($$ = make_var_string(P, PPC_VS_TEXT, nullptr)); }
    | Variable { CHECK($$ = make_var_string(P, PPC_VS_VARIABLE, $1)); }
    ;

TryObj
    : BEGIN_TRY BEGIN_ATTEMPT OptBlockList END_ATTEMPT ExceptList END_TRY { CHECK($$ = make_try(P, $3, $5)); }
    ;

ExceptList
    : ExceptList ExceptElem { CHECK($$ = make_exceptlist(P, $1, $2)); }
    | ExceptElem { $$ = $1; }
    ;

ExceptElem
    : ExceptFront END_TAG OptBlockList END_EXCEPT { CHECK($$ = make_exceptelem(P, $1, $3, 0)); }
    | BEGIN_EXCEPT_WITH_END_TAG OptBlockList END_EXCEPT { CHECK($$ = make_exceptelem(P, nullptr, $2, 0)); }
    ;

ExceptFront
    : BEGIN_EXCEPT TYPE '=' YYTEXT { CHECK($$ = make_exceptelem(P, nullptr, nullptr, 1)); }
    ;

ChooseObj
    : BEGIN_CHOOSE WhenList BEGIN_OTHERWISE OptBlockList END_OTHERWISE END_CHOOSE {
        CHECK($$ = make_choose(P, $2, $4));
      }
    | BEGIN_CHOOSE WhenList END_CHOOSE { CHECK($$ = make_choose(P, $2, nullptr)); }
    ;

WhenList
    : WhenList WhenElem { CHECK($$ = make_whenlist(P, $1, $2)); }
    | WhenElem { $$ = $1; }
    ;

WhenElem
    : BEGIN_WHEN BoolExpr END_TAG OptBlockList END_WHEN { CHECK($$ = make_whenelem(P, $2, $4)); }
    ;

BoolExpr
    : Terms { $$ = $1; }
    ;

Terms
    : Term { $$ = $1; }
    | Terms OR Term { CHECK($$ = make_bool_expr(P, OR, $1, $3)); }
    ;

Term
    : Factor { $$ = $1; }
    | Term AND Factor { CHECK($$ = make_bool_expr(P, AND, $1, $3)); }
    ;

Factor
    : NOT Factor { CHECK($$ = make_bool_expr(P, NOT, nullptr, $2)); }
    | '(' BoolExpr ')' { $$ = $2; }
    | ConstExpr RelOp ConstExpr { CHECK($$ = make_bool_expr(P, $2, $1, $3)); }
    /* An operand alone: a list or dictionary member tests whether the
       request holds it; anything else is false (the evaluator decides). */
    | ConstExpr { $$ = $1; }
    ;

ConstExpr
    : String { CHECK($$ = make_string_expr(P, $1)); }
    | NUMBER { CHECK($$ = make_integer_expr(P, $1)); }
    | Variable { CHECK($$ = make_variable_expr(P, $1)); }
    | _NULL_ { CHECK($$ = make_string_expr(P, nullptr)); }
    | '(' ConstExpr ')' { $$ = $2; }
    ;

RelOp
    : EE { $$ = EE; }
    | NE { $$ = NE; }
    | GT { $$ = GT; }
    | LT { $$ = LT; }
    | GE { $$ = GE; }
    | LE { $$ = LE; }
    ;

Variable
    : ASI_VAR_NAME ASI_VAR_KEY ASI_VAR_DEFAULT ASI_VAR_END { CHECK($$ = make_variable(P, 1, 1)); }
    | ASI_VAR_NAME ASI_VAR_KEY ASI_VAR_END { CHECK($$ = make_variable(P, 1, 0)); }
    | ASI_VAR_NAME ASI_VAR_DEFAULT ASI_VAR_END { CHECK($$ = make_variable(P, 0, 1)); }
    | ASI_VAR_NAME ASI_VAR_END { CHECK($$ = make_variable(P, 0, 0)); }
    ;

VarsObj
    : BEGIN_VARS OptBlockList END_VARS { CHECK($$ = make_vars(P, $2)); }
    ;

RemoveObj
    : BEGIN_REMOVE OptRemoveBody END_REMOVE { CHECK($$ = make_remove(P, $2)); }
    ;

OptRemoveBody
    : YYTEXT { CHECK($$ = make_plain_data(P)); }
    | %empty { $$ = nullptr; }
    ;

HiddenObj
    : BEGIN_ASIHIDDEN OptBlockList END_COMMENT { CHECK($$ = make_hidden(P, $2)); }
    ;

InvObj
    : InvOpenTag YYTEXT END_INV { CHECK($$ = make_inv(P, $1, PPC_IA_CLOSE)); }
    ;

InvOpenTag
    : InvFront END_TAG { CHECK($$ = make_inv(P, $1, PPC_IA_ENDTAG)); }
    ;

InvFront
    : InvFront INV_OUTPUT '=' YYTEXT { CHECK($$ = make_inv(P, $1, PPC_IA_OUTPUT)); }
    | InvFront INV_EXECUTE '=' YYTEXT { CHECK($$ = make_inv(P, $1, PPC_IA_EXECUTE)); }
    | BEGIN_INV { CHECK($$ = make_inv(P, nullptr, PPC_IA_NONE)); }
    ;

InlineObj
    : InlineFront END_TAG OptBlockList END_INLINE { CHECK($$ = make_inline(P, $1, PPC_IL_CLOSE, $3)); }
    ;

InlineFront
    : BeginInline NAME '=' VarStrings { CHECK($$ = make_inline(P, $1, PPC_IL_NAME, $4)); }
    | BeginInline FETCHABLE '=' YYTEXT { CHECK($$ = make_inline(P, $1, PPC_IL_FETCHABLE, nullptr)); }
    | BeginInline TIMEOUT '=' YYTEXT { CHECK($$ = make_inline(P, $1, PPC_IL_TIMEOUT, nullptr)); }
    | BeginInline MAXAGE '=' YYTEXT { CHECK($$ = make_inline(P, $1, PPC_IL_MAXAGE, nullptr)); }
    | InlineFront NAME '=' VarStrings { CHECK($$ = make_inline(P, $1, PPC_IL_NAME, $4)); }
    | InlineFront FETCHABLE '=' YYTEXT { CHECK($$ = make_inline(P, $1, PPC_IL_FETCHABLE, nullptr)); }
    | InlineFront TIMEOUT '=' YYTEXT { CHECK($$ = make_inline(P, $1, PPC_IL_TIMEOUT, nullptr)); }
    | InlineFront MAXAGE '=' YYTEXT { CHECK($$ = make_inline(P, $1, PPC_IL_MAXAGE, nullptr)); }
    ;

BeginInline
    : BEGIN_INLINE { CHECK($$ = make_inline(P, nullptr, PPC_IL_OPEN, nullptr)); }
    ;

String
    : SINGLEQUOTEDSTRING { CHECK($$ = ppcTestString(P, P->scan.val.textStart, P->scan.val.textEnd)); }
    | NULLSTRING { $$ = make_nullstring(P); }
    ;

OptBlockList
    : BlockList { $$ = $1; }
    | %empty { $$ = nullptr; }
    ;

%%

/* The scanner's and the error routine's own names, not the parser's. */
#undef yylex
#undef yyerror

static int ppclex(PPCSTYPE *lval, ppcParseT *P)
{
    const int t = yylex(&P->scan);
    lval->num = P->scan.yylval;
    return t;
}

static void ppcerror(ppcParseT *P, const char *msg) { yyerror(P, msg); }

/* "parse error", and the expected tokens when fewer than five are. */
static int yyreport_syntax_error(const yypcontext_t *ctx, ppcParseT *P)
{
    yysymbol_kind_t expected[4];
    const int n = yypcontext_expected_tokens(ctx, expected, 4);
    char msg[sizeof P->errText];
    size_t len = static_cast<size_t>(snprintf(msg, sizeof msg, "parse error"));
    for (int i = 0; i < n && len < sizeof msg; i++) {
        const int t = ppcSymbolToken(expected[i]);
        len += static_cast<size_t>(snprintf(msg + len, sizeof msg - len, "%s`%s'", i == 0 ? ", expecting " : " or ",
                                            PPC_TokenName(t)));
    }
    yyerror(P, msg);
    return 0;
}

static int ppcSymbolToken(int kind)
{
    /* The token number of a terminal symbol kind. */
    for (int t = 0; t < 336; t++)
        if (YYTRANSLATE(t) == kind) return t;
    return -1;
}
