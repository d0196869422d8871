/*
 * Checks the adapter operations that work on the local computer and not through the service:
 * starting the service, listing installed apps, and calls that Windows has no counterpart for. The
 * pipe opener always throws, so no result can come from a service. Programs and environment
 * variables are fakes shared with the adapter, which a test fills before it calls an operation.
 * The recorded program calls then show which steps were taken and in what order.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "enforcement/windows_enforcement_adapter.h"
#include "enforcement_test_support.h"

namespace murvello {
namespace {

using namespace enforcement_test;

class EnforcementLocalOpsTest : public ::testing::Test {
protected:
    // The adapter shares ownership of the two fakes, so results and variables set after this point
    // are seen by it.
    void SetUp() override {
        WindowsAdapterSetup setup;
        setup.opener = [](const QString&) -> std::unique_ptr<platform::PipeHandle> {
            throw platform::PipeTransportException(2, platform::descreveErroDoPipe(2));
        };
        setup.processes = processes;
        setup.environment = environment;
        adapter = std::make_unique<WindowsEnforcementAdapter>(std::move(setup));
    }
    // Creates an empty file together with its parent folders. The scan goes by names, so the files
    // need no content.
    void touch(const QString& relative) {
        const QString full = dir.filePath(relative);
        QDir().mkpath(QFileInfo(full).path());
        QFile file(full);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // Joins identifier and label in the order the adapter returns them, so a comparison also
    // checks the sorting.
    QStringList identifiers() {
        QStringList out;
        for (const auto& app : wait(adapter->listInstalledApps())) out << app.identifier + "=" + app.label;
        return out;
    }

    QTemporaryDir dir;
    std::shared_ptr<FakeProcessRunner> processes = std::make_shared<FakeProcessRunner>();
    std::shared_ptr<FakeEnvironment> environment = std::make_shared<FakeEnvironment>();
    std::unique_ptr<WindowsEnforcementAdapter> adapter;
};

TEST_F(EnforcementLocalOpsTest, StartingTheServiceElevatedOrOpeningTheConsole) {
    wait(adapter->requestPermission(EnforcementPermission::overlay));
    // Overlay completes without running a program; only the service permission has something to
    // start.
    EXPECT_TRUE(processes->calls.empty());

    // With exit code 0 from both programs the chain ends after the second: sc confirms that the
    // service is registered, and PowerShell starts it through RunAs, which asks the user for
    // elevation.
    processes->results["sc"] = {0, {}};
    processes->results["powershell"] = {0, {}};
    wait(adapter->requestPermission(EnforcementPermission::windowsService));
    ASSERT_EQ(processes->programs(), (QStringList{"sc", "powershell"}));
    EXPECT_EQ(processes->calls[0].arguments, (QStringList{"query", "Murvello"}));
    EXPECT_EQ(processes->calls[1].arguments,
              (QStringList{"-NoProfile", "-NonInteractive", "-Command",
                           "Start-Process sc.exe -ArgumentList 'start','Murvello' -Verb RunAs -Wait"}));

    // A declined prompt opens the services console without waiting.
    processes->calls.clear();
    // Exit code 1 stands for a start that did not happen, so the services console is opened as the
    // next choice. It is not waited for, since it stays open until the user closes it.
    processes->results["powershell"] = {1, {}};
    processes->results["cmd"] = {0, {}};
    wait(adapter->requestPermission(EnforcementPermission::windowsService));
    ASSERT_EQ(processes->programs(), (QStringList{"sc", "powershell", "cmd"}));
    EXPECT_EQ(processes->calls[2].arguments, (QStringList{"/c", "start", "", "services.msc"}));
    EXPECT_FALSE(processes->calls[2].waited);

    processes->calls.clear();
    // Without an entry the fake runner fails to start the program. With both ways gone the
    // operation fails, and the runner's text for the last one ends the message.
    processes->results.erase("powershell");
    processes->results.erase("cmd");
    QString message;
    EXPECT_EQ(codeOf(failureOf(adapter->requestPermission(EnforcementPermission::windowsService)), &message),
              "permission_denied");
    EXPECT_EQ(message, QStringLiteral("Não foi possível iniciar o serviço nem abrir o gerenciador de serviços do "
                                      "Windows: sem programa cmd"));
}

// The query comes before the elevation, so the user is not asked to approve the start of a service
// that is not registered.
TEST_F(EnforcementLocalOpsTest, AnUnregisteredServiceIsReportedWithoutElevating) {
    processes->results["sc"] = {1060, {}};
    // PowerShell would succeed here, so its absence from the recorded programs shows that the
    // operation stopped after the query.
    processes->results["powershell"] = {0, {}};
    QString message;
    EXPECT_EQ(codeOf(failureOf(adapter->requestPermission(EnforcementPermission::windowsService)), &message),
              "service_not_installed");
    EXPECT_EQ(message, QStringLiteral("O serviço do Murvello não está instalado neste computador. Execute o instalador "
                                      "do Murvello novamente — é ele quem registra o serviço que aplica as regras."));
    EXPECT_EQ(processes->programs(), QStringList{"sc"});

    // When the query itself cannot run, the service is given the benefit of the doubt.
    processes->calls.clear();
    processes->results.erase("sc");
    wait(adapter->requestPermission(EnforcementPermission::windowsService));
    EXPECT_EQ(processes->programs(), (QStringList{"sc", "powershell"}));
}

TEST_F(EnforcementLocalOpsTest, InstalledAppsFromProcessesAndProgramFolders) {
    // The rows end in CR LF, a lone CR or a lone LF, and all three are accepted. Unquoted text, an
    // empty name, svchost.exe and a name without .exe give no entry.
    processes->results["tasklist"] = {
        0, QByteArray("\"Code.exe\",\"1\",\"Console\",\"1\",\"100 K\"\r\n\"svchost.exe\",\"2\"\r\n"
                      "\"unins000.exe\",\"3\"\rnot quoted\n\"\",\"4\"\n\"Notes.txt\",\"5\"\n\"brave.exe\",\"6\"\n")};
    environment->values["ProgramFiles"] = dir.filePath("pf");
    // This folder is never created, and a missing root must not disturb the scan of the others.
    environment->values["ProgramFiles(x86)"] = dir.filePath("missing");
    environment->values["LOCALAPPDATA"] = dir.filePath("local");
    touch("pf/Arc/arc.exe");
    // Update.exe and crashpad_handler.exe are helpers, not apps, and are missing from the expected
    // list.
    touch("pf/Arc/Update.exe");
    touch("pf/Arc/unins000.exe");
    touch("pf/Arc/crashpad_handler.exe");
    // Names are compared without regard to case, so this file and the brave.exe process give one
    // entry, in the spelling of the process list.
    touch("pf/Brave/Application/BRAVE.EXE");
    touch("pf/Deep/a/b/deep.exe");  // four levels down: not found
    touch("pf/.exe");
    touch("pf/readme.txt");
    // No process row names this program, so it can only come from the folder scan.
    touch("local/Programs/Zed/zed.exe");
    touch("local/Programs/Code/Code.exe");
    // The order ignores case, or Code.exe would stand before arc.exe. The label is the name
    // without .exe, except for the file named just .exe, which would have no label left.
    EXPECT_EQ(identifiers(), (QStringList{".exe=.exe", "arc.exe=arc", "brave.exe=brave", "Code.exe=Code",
                                          "unins000.exe=unins000", "zed.exe=zed"}));
}

TEST_F(EnforcementLocalOpsTest, AFailingProcessListAndMissingFoldersAddNothing) {
    // The output holds a valid row, but the exit code is 1, so it is not used. A program that
    // cannot be started has the same effect: an empty list and no error.
    processes->results["tasklist"] = {1, QByteArray("\"Code.exe\"\n")};
    EXPECT_TRUE(identifiers().isEmpty());
    processes->results.erase("tasklist");
    EXPECT_TRUE(identifiers().isEmpty());
}

// Operations without a Windows counterpart behave in two ways. Queries return an empty or
// unsupported value and consent is accepted quietly, while calls that would have to do something
// fail with unsupported and their own text.
TEST_F(EnforcementLocalOpsTest, OperationsWithoutAWindowsCounterpart) {
    EXPECT_FALSE(wait(adapter->deviceInfo()));
    EXPECT_FALSE(wait(adapter->usageConsent()));
    EXPECT_FALSE(wait(adapter->pendingLaunchAction()));
    wait(adapter->recordUsageConsent(UsageConsentAudience::personal));
    const auto history = wait(adapter->usageHistory(UsageSpan{}));
    EXPECT_EQ(std::get<UsageHistoryUnavailable>(history).reason, UsageHistoryUnavailableReason::unsupported);
    int launches = 0;
    auto subscription = adapter->launchActions().listen([&](const LaunchAction&) { ++launches; });
    EXPECT_EQ(launches, 0);

    struct Case {
        std::exception_ptr error;
        const char* message;
    };
    // Each operation runs while the array is built and its failure is kept as an exception
    // pointer, so the loop below only compares codes and texts.
    const Case cases[] = {
        {failureOf(adapter->localDay()), "O serviço do Windows não tem o dia local guardado."},
        {failureOf(adapter->pullRulesetsNow()), "O serviço do Windows não tem a busca de regras por token."},
        {failureOf(adapter->markKidPaired("f")), "O serviço do Windows não tem a marca de aparelho de criança."},
        {failureOf(adapter->addQuotaSlack(5)), "O serviço do Windows não tem a folga do limite diário."},
        {failureOf(adapter->grantByPin("1", AppGrantTarget{}, 5)), "O serviço do Windows não tem a liberação por PIN."},
        {failureOf(adapter->disableDeviceAdmin()), "O serviço do Windows não tem administração de dispositivo."},
        {failureOf(adapter->applyGrant(TimeGrant{})),
         "O serviço do Windows não aplica liberação de tempo fora do documento."},
    };
    for (const auto& c : cases) {
        QString message;
        EXPECT_EQ(codeOf(c.error, &message), "unsupported");
        EXPECT_EQ(message, QString::fromUtf8(c.message));
    }
    // Covers the whole test: none of these operations may start a program on the way to its
    // answer.
    EXPECT_TRUE(processes->calls.empty());
}

}  // namespace
}  // namespace murvello
