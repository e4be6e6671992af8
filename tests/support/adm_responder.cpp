// The administration interface of a test build of marlposta: a scripted
// responder in place of the interface's request entry, which answers as
// its query's "mode" tells.  It runs in the CGI child, as the interface
// does; it is never part of the shipped program.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <unistd.h>

#include "admin/cgi/acgi.h"
#include "admin/server/wxadshm.h"
#include "logging/admlg.h"

extern char **environ;

namespace marlposta {

namespace {
std::string x_Mode(void)
{
    const char *q = getenv("QUERY_STRING");
    const char *m = q ? strstr(q, "mode=") : nullptr;
    if (!m) return "";
    m += 5;
    return std::string(m, strcspn(m, "&"));
}

std::string x_Stdin(void)
{
    const char *cl = getenv("CONTENT_LENGTH");
    size_t want = cl ? strtoul(cl, nullptr, 10) : 0;
    std::string body;
    char buf[65536];
    while (body.size() < want) {
        const ssize_t n = read(0, buf, sizeof buf);
        if (n <= 0) break;
        body.append(buf, static_cast<size_t>(n));
    }
    return body;
}

void x_Out(const std::string &text) { fwrite(text.data(), 1, text.size(), stdout); }
}  // namespace

void ACGI_ProcessRequest(void)
{
    const std::string mode = x_Mode();
    if (mode == "nothing") return;
    if (mode == "silent") {
        sleep(8);
        return;
    }
    // An event reported by the child itself, which names its process.
    if (mode == "report") {
        char text[64];
        snprintf(text, sizeof text, "reported by CGI child %ld", static_cast<long>(getpid()));
        wxlgReport_Inform(11814, wxlgModAdmin, wxlgSevWarning, text);
        x_Out("Content-Type: text/plain\n\nreported\n");
        return;
    }
    if (mode == "status404") {
        x_Out("Status: 404 Not Found\nContent-Type: text/html\n\n<P>gone</P>\n");
        return;
    }
    if (mode == "local") {
        x_Out("Location: /nothing-here\r\n\r\n");
        return;
    }
    if (mode == "remote") {
        x_Out("Location: http://h/\n\n");
        return;
    }
    if (mode == "env") {
        std::string text;
        for (char **e = environ; *e; ++e) text += std::string(*e) + "\n";
        x_Out("Content-Type: text/plain\n\n" + text);
        return;
    }
    // Pages for the browser tests: "self" loads this server's ChangeType
    // as an image of its own page; "goto" goes on to the page the query's
    // to= names.
    if (mode == "self" || mode == "goto") {
        const char *q = getenv("QUERY_STRING");
        const char *to = q ? strstr(q, "to=") : nullptr;
        std::string body = "<html><body><p>admin page</p>";
        if (mode == "self") body += "<img src=\"/marlpostadmin?SCREEN_ID=CGA&amp;ACTION=ChangeType\">";
        else if (to) body += "<script>location.href = \"" + std::string(to + 3, strcspn(to + 3, "&\"<>\\")) + "\";</script>";
        x_Out("Content-Type: text/html\n\n" + body + "</body></html>\n");
        return;
    }
    // Appends the request's header variables to $TMPDIR/recorded: what a
    // browser sent with a request it was made to send.
    if (mode == "record") {
        const char *tmp = getenv("TMPDIR");
        std::string text = "request\n";
        for (char **e = environ; *e; ++e)
            if (strncmp(*e, "HTTP_", 5) == 0) text += std::string(*e) + "\n";
        if (FILE *f = fopen((std::string(tmp ? tmp : "/tmp") + "/recorded").c_str(), "a")) {
            fputs(text.c_str(), f);
            fclose(f);
        }
        x_Out("Content-Type: text/plain\n\nrecorded\n");
        return;
    }
    if (mode == "fds") {
        std::string text;
        if (DIR *d = opendir("/proc/self/fd")) {
            const int own = dirfd(d);
            while (dirent *e = readdir(d))
                if (e->d_name[0] != '.' && atoi(e->d_name) != own) text += std::string(e->d_name) + "\n";
            closedir(d);
        }
        x_Out("Content-Type: text/plain\n\n" + text);
        return;
    }
    if (mode == "echo" || mode == "chatty") {
        // chatty: much output before the body is read, so that both pipes
        // fill.
        x_Out("Content-Type: application/octet-stream\n\n");
        if (mode == "chatty") x_Out(std::string(300000, 'x'));
        fflush(stdout);
        x_Out(x_Stdin());
        return;
    }
    const wxadshmSegment *seg = swxadshmGet();
    char text[96];
    snprintf(text, sizeof text, "responder ran; status word %u\n", seg ? seg->status : 99u);
    x_Out(std::string("Content-Type: text/plain\n\n") + text);
}

}  // namespace marlposta
