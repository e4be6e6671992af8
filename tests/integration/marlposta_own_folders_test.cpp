// What the administrator's password can make the servers write, on the
// real marlposta and marlpostd in the default layout (the configuration in
// the product home), with curl: a cache server that keeps root refuses
// log paths outside its home's folders at start, makes its pid file by
// name in its temporary folder and removes only its own; Stop All finds
// it whatever the pid setting says; the file service writes the live
// configuration only through the checked upload, whatever the spelling of
// its name; and a pending file that does not parse is cancelled with its
// fault named.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "proc.h"
#include "scenario_client.h"
#include "scenario_net.h"

namespace {
const std::string kHome = MARLPOST_HOME;
const std::string kCache = std::string(MARLPOST_BIN_DIR) + "/marlpostd";
const std::string kAdmin = std::string(MARLPOST_BIN_DIR) + "/marlposta";
// SHA-1 of "op-pass-7", as configured administrator hashes are kept.
const char kAdminHash[] = "d5fe40111180141162a266917bd947890daffcb6";
const char kAuth[] = "administrator:op-pass-7";

std::string Body(const std::string &answer)
{
    const size_t p = answer.find("\r\n\r\n");
    return p == std::string::npos ? "" : answer.substr(p + 4);
}

std::string Encoded(const std::string &text)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// The names in a folder, sorted.
std::vector<std::string> Names(const std::string &dir)
{
    std::vector<std::string> out;
    if (DIR *d = opendir(dir.c_str())) {
        while (const dirent *e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) out.push_back(e->d_name);
        closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// A product home in the default layout, its marlposta running.
struct OwnHome {
    TempDir home, tmp, outside;
    std::string dir = home.path + "/marlpost";
    std::string live;  // the configuration as first written
    int port = 0, pid = -1;

    bool Start()
    {
        for (const char *d : {"", "/bin", "/mesg", "/logs"}) mkdir((dir + d).c_str(), 0755);
        WriteFile(dir + "/mesg/zerur.cat", ReadFile(kHome + "/marlpost/mesg/zerur.cat"));
        symlink(kCache.c_str(), (dir + "/bin/marlpostd").c_str());
        for (int attempt = 0; attempt < 3; ++attempt) {
            std::string text = WithFreePorts(SampleConfigFor(home.path));
            text.replace(text.find("<SECURITY/>"), 11,
                         std::string("<SECURITY><USER TYPE=\"MONITORING\" PASSWORDHASH=\"") + kAdminHash +
                             "\"/></SECURITY>");
            const size_t p = text.find("PORTTYPE=\"ADMINISTRATION\"");
            port = atoi(text.c_str() + text.rfind("PORT=\"", p) + 6);
            live = text;
            WriteFile(Cfg(), text);
            ProcResult r = RunProcess({kAdmin, "-T", "-N", "-C", Cfg()}, Vars());
            const size_t k = r.out.find("running as process ");
            if (r.status == 0 && k != std::string::npos) {
                pid = atoi(r.out.c_str() + k + 19);
                return true;
            }
            if (AdminLog().find("Address already in use") == std::string::npos) return false;
            unlink((dir + "/logs/admin_event_log").c_str());
        }
        return false;
    }
    std::vector<std::string> Vars() const { return {"TAVRIN_HOME=" + home.path, "TMPDIR=" + tmp.path}; }
    std::string Cfg() const { return dir + "/marlpost.xml"; }
    std::string Pending() const { return dir + "/.marlpost_tmp.xml"; }
    std::string AdminLog() const { return ReadFile(dir + "/logs/admin_event_log"); }
    std::string CacheLog() const { return ReadFile(dir + "/logs/event_log"); }
    std::string Post(const std::string &form) const
    {
        const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/marlpostadmin";
        return Body(RunProcess({"/usr/bin/curl", "-s", "-i", "--max-time", "110", "-u", kAuth, "-H",
                                kAdminRequestHeader, "--data-binary", form, url},
                               {}, 120000)
                        .out);
    }
    std::string Put(const std::string &name, const std::string &text) const
    {
        // The body is taken whole, as the upload of a member sends it.
        return Post("SCREEN_ID=FILE&ACTION=Put&NAME=" + Encoded(name) + "&POST_BODY=" + text);
    }
    // The pid of a running cache server of this home, by any pid file in
    // the home's folder; 0 when none runs.
    pid_t CachePid() const
    {
        DIR *d = opendir(dir.c_str());
        pid_t found = 0;
        while (d && !found) {
            const dirent *e = readdir(d);
            if (!e) break;
            const std::string name = e->d_name;
            if (name.size() < 4 || name.compare(name.size() - 4, 4, ".pid") != 0 || name == "marlpostadmin.pid")
                continue;
            const pid_t p = atoi(ReadFile(dir + "/" + name).c_str());
            if (p > 0 && ProcessAlive(p)) found = p;
        }
        if (d) closedir(d);
        return found;
    }
    ~OwnHome()
    {
        if (const pid_t c = CachePid()) {
            kill(c, SIGTERM);
            WaitFor([&] { return !ProcessAlive(c); }, 30000);
        }
        if (pid > 0) {
            kill(pid, SIGTERM);
            WaitFor([&] { return !ProcessAlive(pid); }, 30000);
        }
    }
};

std::string WithTweak(std::string text, const std::string &name, const std::string &value)
{
    text.insert(text.find("</CACHE>"),
                "<TWEAKINFO><TWEAKPARAM NAME=\"" + name + "\" VALUE=\"" + value + "\"/></TWEAKINFO>");
    return text;
}
}  // namespace

// As root with an empty IDENTITY: an access log in a folder outside the
// home (named as the file every root process would load) and a pid
// setting that names a file outside are uploaded and accepted; Start All
// starts no server that would write them, and the events name the setting
// and the path.  With the log put back, the server starts, its pid file is
// the setting's name in the home's folder, Stop All stops it, and the
// outside files are as they were throughout.
TEST(MarlpostaOwnFolders, AServerThatKeepsRootWritesOnlyInItsOwnFolders)
{
    if (geteuid() != 0) GTEST_SKIP() << "the servers keep root only when started as root";
    OwnHome h;
    ASSERT_TRUE(h.Start()) << h.AdminLog();
    const std::string preload = h.outside.File("ld.so.preload"), victim = h.outside.File("victim.pid");
    WriteFile(preload, "kept as it was\n");
    WriteFile(victim, "a file of the host\n");
    chmod(victim.c_str(), 0644);

    std::string outsideLog = WithTweak(h.live, "SERVERPID", victim);
    const std::string dirFrom = "<ACCESSLOGDIR LOGDIR=\"logs\"";
    outsideLog.replace(outsideLog.find(dirFrom), dirFrom.size(), "<ACCESSLOGDIR LOGDIR=\"" + h.outside.path + "\"");
    const std::string fileFrom = "FILENAME=\"access_log\"";
    outsideLog.replace(outsideLog.find(fileFrom), fileFrom.size(), "FILENAME=\"ld.so.preload\"");
    const std::string put = h.Put("marlpost.xml", outsideLog);
    EXPECT_NE(put.find("Success: Configuration updated"), std::string::npos) << put;

    // The refusal comes before the event log opens: the start's answer
    // carries it.
    const std::string start = h.Post("SCREEN_ID=CGA.Operations&ACTION=Start+All");
    EXPECT_NE(start.find("[VAZ-09540] [config] [ecid: ] ACCESSLOGDIR LOGDIR names " + preload + ", outside the server"),
              std::string::npos)
        << start;
    EXPECT_NE(start.find("Cache Server failed to start"), std::string::npos) << start;
    // A server that started all the same would write its first line at
    // the first request and its buffered lines at its stop.
    if (const pid_t wrong = h.CachePid()) {
        ADD_FAILURE() << "a cache server runs on the refused configuration: " << start;
        const size_t p = h.live.find("PORTTYPE=\"NORM\"");
        const std::string client = h.live.substr(h.live.rfind("PORT=\"", p) + 6, 5);
        RunProcess({"/usr/bin/curl", "-s", "--max-time", "20", "http://127.0.0.1:" + std::to_string(atoi(client.c_str())) + "/"},
                   {}, 30000);
        kill(wrong, SIGTERM);
        WaitFor([&] { return !ProcessAlive(wrong); }, 30000);
    }
    EXPECT_EQ(ReadFile(preload), "kept as it was\n");
    EXPECT_EQ(ReadFile(victim), "a file of the host\n");
    const std::vector<std::string> untouched = {"ld.so.preload", "victim.pid"};
    EXPECT_EQ(Names(h.outside.path), untouched);

    // The pid setting alone: the server runs, by the setting's name in
    // the home's folder, and Stop All finds it there although the
    // administration server read another setting when it started.
    EXPECT_NE(h.Put("marlpost.xml", WithTweak(h.live, "SERVERPID", victim)).find("Success: Configuration updated"),
              std::string::npos);
    const std::string started = h.Post("SCREEN_ID=CGA.Operations&ACTION=Start+All");
    const std::string own = h.dir + "/victim.pid";
    ASSERT_TRUE(WaitFor([&] { return h.CachePid() > 0; }, 60000)) << started << h.CacheLog();
    const pid_t cache = h.CachePid();
    EXPECT_EQ(atoi(ReadFile(own).c_str()), cache);
    EXPECT_NE(started.find("SERVERPID names " + victim + ": the pid file is made by its name in the temporary "
                           "folder, as " + own),
              std::string::npos)
        << started;
    EXPECT_EQ(ReadFile(victim), "a file of the host\n");
    const std::string stop = h.Post("SCREEN_ID=CGA.Operations&ACTION=Stop+All");
    EXPECT_EQ(stop.find("already stopped"), std::string::npos) << stop;
    EXPECT_TRUE(WaitFor([&] { return !ProcessAlive(cache); }, 60000)) << stop;
    EXPECT_FALSE(FileExists(own));
    EXPECT_EQ(ReadFile(victim), "a file of the host\n");
    EXPECT_EQ(ReadFile(preload), "kept as it was\n");
    EXPECT_EQ(Names(h.outside.path), untouched);
    struct stat st;
    ASSERT_EQ(stat(victim.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

// Every spelling of the live configuration's and the pending file's names
// goes through the upload's parse: a text that does not parse is refused
// and neither file changes.  A pending file that does not parse (left by
// a local editor) keeps the file service working, and the cancel removes
// it and says what was wrong.
TEST(MarlpostaOwnFolders, TheConfigurationIsWrittenOnlyThroughTheUpload)
{
    OwnHome h;
    ASSERT_TRUE(h.Start()) << h.AdminLog();
    for (const char *name : {"marlpost.xml", "./marlpost.xml", ".//marlpost.xml", "./.marlpost_tmp.xml",
                             ".marlpost_tmp.xml", "logs/../marlpost.xml"}) {
        SCOPED_TRACE(name);
        const std::string answer = h.Put(name, "<QUENVAR raw");
        EXPECT_EQ(answer.find("Success"), std::string::npos) << answer;
        EXPECT_EQ(ReadFile(h.Cfg()), h.live);
        EXPECT_FALSE(FileExists(h.Pending()));
    }
    // A link to the home's folder from the log folder is the same folder.
    ASSERT_EQ(symlink(h.dir.c_str(), (h.dir + "/logs/up").c_str()), 0);
    const std::string linked = h.Post("SCREEN_ID=FILE&ACTION=Put&TYPE=log&NAME=up/marlpost.xml&POST_BODY=x");
    EXPECT_EQ(linked.find("Success"), std::string::npos) << linked;
    EXPECT_EQ(ReadFile(h.Cfg()), h.live);

    WriteFile(h.Pending(), "<QUENVAR broken");
    const std::string saved = h.Put("notes.xml", "<notes/>");
    EXPECT_NE(saved.find("Success: file"), std::string::npos) << saved;
    const std::string cancel = h.Post("SCREEN_ID=CGA.ConfigTree&ACTION=Cancel+Changes");
    EXPECT_NE(cancel.find("The pending changes did not parse and were removed: it is not well-formed XML."),
              std::string::npos)
        << cancel;
    EXPECT_FALSE(FileExists(h.Pending()));
    const std::string menu = h.Post("SCREEN_ID=CGA_Menu&ACTION=Show");
    EXPECT_EQ(menu.find("Unable to parse configuration file"), std::string::npos) << menu;
}
