/*
 * Runs programs that callers name as on Windows by mapping each name to an executable under the
 * platform root's bin folder, and gives access to environment variables. Both the waiting and the
 * detached launch resolve the name first and throw ProcessFailure when nothing matches, so no PATH
 * search takes place.
 */
#include <QFileInfo>
#include <QProcess>

#include <QCoro/QCoroProcess>
#include <QCoro/QCoroSignal>

#include "platform/process_runner.h"

namespace murvello::platform {

namespace {

// Returns an empty string for a name that cannot be mapped: "sc.exe" and "sc" both give
// <root>/bin/sc, while "../sc" and ".exe" give nothing.
QString standIn(const QString& program) {
    const QByteArray root = qgetenv("MURVELLO_PLATFORM_ROOT");
    const QString base = root.isEmpty() ? QStringLiteral("/var/lib/murvello-platform") : QString::fromLocal8Bit(root);
    QString name = program;
    if (name.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive)) name.chop(4);
    // Only a plain name maps into the stand-in folder.
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.startsWith(QLatin1Char('.'))) return {};
    const QFileInfo info(base + QStringLiteral("/bin/") + name);
    return info.isFile() && info.isExecutable() ? info.absoluteFilePath() : QString();
}

class SystemProcessRunner : public ProcessRunner {
public:
    QCoro::Task<ProcessResult> run(QString program, QStringList arguments) override {
        const QString path = standIn(program);
        if (path.isEmpty()) throw ProcessFailure(QStringLiteral("programa não encontrado: ") + program);
        auto process = std::make_unique<QProcess>();
        process->setProgram(path);
        process->setArguments(arguments);
        process->setProcessChannelMode(QProcess::SeparateChannels);
        const bool started = co_await qCoro(*process).start();
        if (!started) throw ProcessFailure(process->errorString());
        // A short program may already have exited by now; waiting for a finished signal that has
        // passed would never end.
        if (process->state() != QProcess::NotRunning) co_await qCoro(process.get(), &QProcess::finished);
        ProcessResult result;
        // A crashed program has no meaningful exit code, so it reports -1.
        result.exitCode = process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
        result.standardOutput = process->readAllStandardOutput();
        co_return result;
    }

    void start(QString program, QStringList arguments) override {
        const QString path = standIn(program);
        if (path.isEmpty()) throw ProcessFailure(QStringLiteral("programa não encontrado: ") + program);
        if (!QProcess::startDetached(path, arguments)) {
            throw ProcessFailure(QStringLiteral("não foi possível iniciar ") + program);
        }
    }
};

class SystemEnvironment : public Environment {
public:
    std::optional<QString> value(const QString& name) const override {
        const QByteArray key = name.toLocal8Bit();
        // A variable set to nothing yields an empty string, not none.
        if (!qEnvironmentVariableIsSet(key.constData())) return std::nullopt;
        return qEnvironmentVariable(key.constData());
    }
};

}  // namespace

std::shared_ptr<ProcessRunner> systemProcessRunner() { return std::make_shared<SystemProcessRunner>(); }
std::shared_ptr<Environment> systemEnvironment() { return std::make_shared<SystemEnvironment>(); }

}  // namespace murvello::platform
