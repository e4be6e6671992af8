// The administration interface run as the server's CGI child runs it:
// marlposta -T -G in a product home of its own, with the CGI variables
// set and a body on standard input; its answer split into head and body.
#ifndef MARLPOST_TEST_CGI_HOME_H
#define MARLPOST_TEST_CGI_HOME_H

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include "proc.h"

namespace cgihome {
inline const std::string kAdmin = std::string(MARLPOST_BIN_DIR) + "/marlposta";
inline const std::string kHome = MARLPOST_HOME;

// One CGI answer: its header lines and its body.
struct Answer {
    std::string head, body, err;
    int status = -1;
    std::string Message() const
    {
        const size_t p = body.find("<p class=\"message\">");
        if (p == std::string::npos) return "";
        const size_t s = p + 19;
        return body.substr(s, body.find("</p>", s) - s);
    }
};

struct CgiHome {
    TempDir home;
    std::string base;   // TAVRIN_HOME of the requests
    std::string dir;
    // A product home of its own with the sample configuration.
    CgiHome() : base(home.path)
    {
        dir = home.path + "/marlpost";
        mkdir(dir.c_str(), 0755);
        mkdir((dir + "/mesg").c_str(), 0755);
        mkdir((dir + "/logs").c_str(), 0755);
        WriteFile(dir + "/mesg/zerur.cat", ReadFile(kHome + "/marlpost/mesg/zerur.cat"));
        WriteFile(Live(), SampleConfigFor(home.path));
    }
    // The requests run in another product home, as it stands.
    explicit CgiHome(const std::string &productHome) : base(productHome), dir(productHome + "/marlpost") {}
    std::string Live() const { return dir + "/marlpost.xml"; }
    std::string Pending() const { return dir + "/.marlpost_tmp.xml"; }

    // Runs one request; vars are added to the CGI variables, body goes to
    // standard input.
    Answer Run(const std::vector<std::string> &vars, const std::string &body = "")
    {
        const std::string in = home.File("stdin");
        WriteFile(in, body);
        std::vector<std::string> env = {"TAVRIN_HOME=" + base, kMemoryLeakCheck};
        env.insert(env.end(), vars.begin(), vars.end());
        ProcResult r = RunProcess({"/bin/sh", "-c", "exec \"$0\" -T -G < \"$1\"", kAdmin, in}, env, 60000);
        Answer a;
        a.status = r.status;
        a.err = r.err;
        const size_t end = r.out.find("\n\n");
        if (end == std::string::npos) {
            a.body = r.out;
            return a;
        }
        a.head = r.out.substr(0, end + 1);
        a.body = r.out.substr(end + 2);
        return a;
    }
    Answer Get(const std::string &query, std::vector<std::string> vars = {})
    {
        vars.push_back("REQUEST_METHOD=GET");
        vars.push_back("QUERY_STRING=" + query);
        return Run(vars);
    }
};

// The answer's own Content-Length equals its body, and the child left no
// memory context open.
inline void ExpectWhole(const Answer &a, const std::string &what)
{
    EXPECT_EQ(a.status, 0) << what << "\n" << a.err;
    EXPECT_EQ(MemoryLeakReport(a.err), "") << what;
    EXPECT_NE(a.head.find("Content-Length: " + std::to_string(a.body.size()) + "\n"), std::string::npos)
        << what << "\n" << a.head;
}
// The text without the line breaks and indentation between tags: what a
// save writes for an element depends on the layout of its neighbours.
inline std::string WithoutLayout(const std::string &xml)
{
    std::string out;
    for (size_t i = 0; i < xml.size(); ++i) {
        size_t j = i;
        while (j < xml.size() && (xml[j] == ' ' || xml[j] == '\n' || xml[j] == '\t' || xml[j] == '\r')) ++j;
        if (j > i && !out.empty() && out.back() == '>' && j < xml.size() && xml[j] == '<') {
            i = j - 1;
            continue;
        }
        out += xml[i];
    }
    return out;
}
// What differs between two texts: the part of each between their common
// beginning and their common end, so that a test sees that an edit
// changed one value and every other byte stayed.
inline std::pair<std::string, std::string> Difference(const std::string &before, const std::string &after)
{
    size_t front = 0;
    while (front < before.size() && front < after.size() && before[front] == after[front]) ++front;
    size_t back = 0;
    while (back < before.size() - front && back < after.size() - front &&
           before[before.size() - 1 - back] == after[after.size() - 1 - back])
        ++back;
    return {before.substr(front, before.size() - front - back), after.substr(front, after.size() - front - back)};
}
// The configuration text with copies of its first cache numbered from
// first to last: NAME "cache<n>" and an installation home of their own,
// so that none of them is this node's.
inline std::string WithMoreCaches(std::string text, int first, int last)
{
    const size_t s = text.find("  <CACHE ");
    const size_t e = text.find("</CACHE>", s) + 8;
    const std::string one = text.substr(s, e - s);
    std::string more;
    for (int i = first; i <= last; ++i) {
        std::string c = one;
        const size_t n = c.find("NAME=\"") + 6;
        c.replace(n, c.find('"', n) - n, "cache" + std::to_string(i));
        const size_t h = c.find("TAVRINHOME=\"") + 12;
        c.replace(h, c.find('"', h) - h, "/nonexistent/" + std::to_string(i));
        more += "\n" + c;
    }
    text.insert(text.rfind("</CACHE>") + 8, more);
    return text;
}

}  // namespace cgihome

using cgihome::Answer;
using cgihome::CgiHome;
using cgihome::ExpectWhole;
using cgihome::WithMoreCaches;
using cgihome::WithoutLayout;
using cgihome::Difference;

#endif
