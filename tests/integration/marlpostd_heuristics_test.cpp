// The cache server refuses to start with heuristics settings out of range.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>

#include "proc.h"

namespace {
const std::string kServer = std::string(MARLPOST_BIN_DIR) + "/marlpostd";

// The sample configuration in a private home, with one tuning parameter of
// the cache element.
ProcResult StartWith(const char *name, const char *value)
{
    TempDir home, tmp;
    mkdir((home.path + "/marlpost").c_str(), 0755);
    mkdir((home.path + "/marlpost/mesg").c_str(), 0755);
    WriteFile(home.path + "/marlpost/mesg/zerur.cat", ReadFile(std::string(MARLPOST_HOME) + "/marlpost/mesg/zerur.cat"));
    std::string cfg = WithFreePorts(SampleConfigFor(home.path));
    const std::string tweak =
        std::string("<TWEAKINFO><TWEAKPARAM NAME=\"") + name + "\" VALUE=\"" + value + "\"/></TWEAKINFO>\n  </CACHE>";
    cfg.replace(cfg.find("</CACHE>"), 8, tweak);
    const std::string path = tmp.File("marlpost.xml");
    WriteFile(path, cfg);
    ProcResult r = RunProcess({kServer, "-F", path}, {"TAVRIN_HOME=" + home.path, "TMPDIR=" + tmp.path});
    // The event log file holds what the console does not show.
    r.err += ReadFile(home.path + "/marlpost/logs/event_log");
    return r;
}
}  // namespace

TEST(MarlpostdHeuristics, SettingsOutOfRangeStopTheStart)
{
    struct {
        const char *name, *value;
        int         event;
    } rows[] = {{"EXPIRATIONAGE", "21474837", 11607}, {"CATELMFACTOR", "-0.5", 11608}};
    for (auto &r : rows) {
        ProcResult p = StartWith(r.name, r.value);
        EXPECT_EQ(p.status, 1) << r.name;
        EXPECT_TRUE(HasEvent(p.err, r.event)) << p.err;
        EXPECT_NE(p.err.find("Cache Server failed to start"), std::string::npos) << p.err;
    }
}
