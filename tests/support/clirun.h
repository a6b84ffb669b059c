#pragma once
// One way for the end-to-end tests to run kestrune-cli (KESTRUNE_CLI, given by the
// build): its exit status, its JSON on standard output (discarded when it is not
// JSON) and its standard error.

#include <QProcess>
#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>

namespace kestrune::test {

struct CliRun {
    int status = -1;
    nlohmann::json out;
    QString err;
};

inline CliRun runCli(const QStringList &args, const QString &workingFolder = QString(),
    const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
{
    QProcess p;
    p.setProcessEnvironment(env);
    if (!workingFolder.isEmpty())
        p.setWorkingDirectory(workingFolder);
    p.start(QStringLiteral(KESTRUNE_CLI), args);
    p.waitForFinished(300000);
    CliRun r;
    r.status = p.exitCode();
    r.err = QString::fromUtf8(p.readAllStandardError());
    const QByteArray out = p.readAllStandardOutput();
    if (!out.isEmpty())
        r.out = nlohmann::json::parse(out.toStdString(), nullptr, false);
    return r;
}

} // namespace kestrune::test
