// What both programs do before their command lines are parsed: the test
// for one option, the version banner and the message file.  Kept apart
// from the cache server's own start, so that linking these brings in
// nothing else of it.
#include "wxmn.h"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "http/wxht.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "process/wxproc.h"
#include "string/wxstr.h"
#include "utl/wxut.h"

int CmdLine_ParseToken(int argc, char **argv, char optChar, char letter)
{
    for (int i = 1; argv && i < argc; ++i) {
        const char *a = argv[i];
        if (a && a[0] == optChar && a[1] && g_toupper_wxstr[static_cast<unsigned char>(a[1])] == static_cast<unsigned char>(letter))
            return 1;
    }
    return 0;
}

char wxmnOptionLetter(const char *arg) { return static_cast<char>(g_toupper_wxstr[static_cast<unsigned char>(arg[1])]); }

const char *wxmnOptionValue(int argc, char **argv, int *i)
{
    const char *arg = argv[*i];
    if (arg[1] && arg[2]) return arg + 2;
    if (*i + 1 < argc) return argv[++*i];
    return nullptr;
}

void getVersion(void)
{
    const char *home = Env_GetTavrinHome();
    char path[2048];
    if (home && *home) snprintf(path, sizeof path, "%s/marlpost/VERSION.TXT", home);
    else snprintf(path, sizeof path, "VERSION.TXT");
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    char *blk = static_cast<char *>(wxmmMallocF(pLifetimeCtx_wxmmg, 256, &initValZero_wxmmg, WXMM_COMMENT));
    ssize_t n = read(fd, blk, 255);
    close(fd);
    if (n < 0) { wxmmFreeF(blk, WXMM_COMMENT); return; }
    vv_SpecialMessage = blk;
}

void printVersion(void)
{
    printf("\n%s %s\n%s\n", vv_Application, vv_Version, vv_Notice);
    if (vv_SpecialMessage) printf("%s\n", vv_SpecialMessage);
    else printf("\n");
    fflush(stdout);
}

int Shared_NLS_MsgFile_Init(void)
{
    if (NLS_Init() != 0) return 0;
    return wxlgelLoadMsgFile() == 0 ? 1 : 0;
}

void wxmnMsgFileMissing(void)
{
    printf("\nProblem loading message file for event log. Exiting.\n"
           "Check existence and persissions for $TAVRIN_HOME/marlpost/mesg/zerur.cat.\n");
    // The message file is found only through the product home.
    const char *home = Env_GetTavrinHome();
    if (!home || !*home)
        printf("TAVRIN_HOME is not set: set it to the installation home (build/home in a build of the source tree).\n");
    fflush(stdout);
    QuenvarExit(1, __FILE__, __LINE__);
}
