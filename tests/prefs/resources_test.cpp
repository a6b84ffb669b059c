// SPDX-License-Identifier: GPL-3.0-or-later
// Resource lookup: environment override, build tree, unpacked folder, installed copy.

#include "prefs/resources.h"
#include "testfiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kestrune;

namespace {

// Snapshots the variable when constructed and puts it back on scope exit, even when a failed
// ASSERT returns early from the test. Declare it before the test touches the variable, or the
// changed value is what gets saved.
struct EnvGuard {
    QByteArray saved = qgetenv("KESTRUNE_RESOURCES");
    // qgetenv gives an empty array both for an unset and for an empty variable, so this flag tells
    // the destructor which state to restore.
    bool had = qEnvironmentVariableIsSet("KESTRUNE_RESOURCES");
    ~EnvGuard()
    {
        if (had)
            qputenv("KESTRUNE_RESOURCES", saved);
        else
            qunsetenv("KESTRUNE_RESOURCES");
    }
};

struct LookupCase {
    const char *label;
    std::vector<const char *> files; // relative to a root that holds bin/ (the executable's folder)
    bool setEnv; // KESTRUNE_RESOURCES = <root>/env
    const char *expected; // relative to root, "" for not found
};
// GoogleTest finds this by argument-dependent lookup and prints the label in failure messages
// instead of raw bytes.
void PrintTo(const LookupCase &c, std::ostream *os)
{
    *os << c.label;
}

class ResourceLookup : public testing::TestWithParam<LookupCase> { };

TEST_P(ResourceLookup, FindsInSearchOrder)
{
    const LookupCase &c = GetParam();
    EnvGuard env;
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QDir root(tmp.path());
    QDir().mkpath(root.filePath("bin"));
    for (const char *f : c.files)
        ASSERT_TRUE(test::writeFile(root.filePath(QString::fromUtf8(f)), "x")) << f;
    // Unsetting matters too: a value inherited from the shell could otherwise win over the folders
    // under test.
    if (c.setEnv)
        qputenv("KESTRUNE_RESOURCES", root.filePath("env").toLocal8Bit());
    else
        qunsetenv("KESTRUNE_RESOURCES");

    const QString found = findResourceIn("courbd.ttf", resourceDirs(root.filePath("bin")));
    // An empty expected string becomes a null QString, which compares equal to any empty result.
    const QString expected
        = *c.expected ? QFileInfo(root.filePath(c.expected)).absoluteFilePath() : QString();
    EXPECT_EQ(found, expected);
}

// Where two files are listed, the expected one must win over the other; env_lacks_it instead
// proves that an override folder without the font does not end the search. Labels become test name
// suffixes, so keep them unique and limited to letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Layouts, ResourceLookup,
    testing::Values(
        LookupCase { "env_first", { "env/courbd.ttf", "resources/courbd.ttf" }, true, "env/courbd.ttf" },
        LookupCase {
            "env_lacks_it", { "env/style.css", "resources/courbd.ttf" }, true, "resources/courbd.ttf" },
        LookupCase { "build_tree_before_exe_dir", { "resources/courbd.ttf", "bin/resources/courbd.ttf" },
            false, "resources/courbd.ttf" },
        LookupCase { "exe_dir", { "bin/resources/courbd.ttf", "share/kestrune/resources/courbd.ttf" }, false,
            "bin/resources/courbd.ttf" },
        LookupCase { "installed", { "share/kestrune/resources/courbd.ttf" }, false,
            "share/kestrune/resources/courbd.ttf" },
        LookupCase { "env_set_not_found", { "env/other.ttf" }, true, "" },
        LookupCase { "nowhere", {}, false, "" }),
    [](const testing::TestParamInfo<LookupCase> &p) { return std::string(p.param.label); });

TEST(ResourceLookupTest, FindsFoldersAndUsesTheRunningProgram)
{
    EnvGuard env;
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    QDir(tmp.path()).mkpath("themes/dark");
    qputenv("KESTRUNE_RESOURCES", tmp.path().toLocal8Bit());

    // The match here is a directory, so lookup must not be limited to regular files.
    EXPECT_EQ(findResource("themes"), QDir(tmp.path()).filePath("themes"));
    EXPECT_TRUE(findResource("no-such-resource.pdf").isEmpty());
    EXPECT_FALSE(executableDir().isEmpty());
}

} // namespace
