#pragma once

#include <QList>

#include <functional>

#include "core/usage/usage_reports.h"
#include "enforcement/windows_enforcement_adapter.h"
#include "enforcement_test_support.h"

namespace murvello {

// The Windows adapter with its usage answer scripted.
class ScriptedUsageAdapter : public WindowsEnforcementAdapter {
public:
    static WindowsAdapterSetup setup() {
        WindowsAdapterSetup s;
        s.opener = [](const QString&) -> std::unique_ptr<platform::PipeHandle> {
            throw platform::PipeTransportException(2, platform::descreveErroDoPipe(2));
        };
        s.processes = std::make_shared<enforcement_test::FakeProcessRunner>();
        s.environment = std::make_shared<enforcement_test::FakeEnvironment>();
        return s;
    }
    ScriptedUsageAdapter() : WindowsEnforcementAdapter(setup()) {}

    std::function<UsageHistoryResult()> answer;
    QList<UsageSpan> spans;

    QCoro::Task<UsageHistoryResult> usageHistory(UsageSpan span) override {
        // Recorded when called, even if the returned task is never awaited.
        spans << span;
        if (!answer) return WindowsEnforcementAdapter::usageHistory(span);
        return answerNow(answer);
    }

private:
    // Takes the function by value, so the task keeps its own copy if the test changes the answer
    // meanwhile; a throw reaches whoever awaits the task.
    static QCoro::Task<UsageHistoryResult> answerNow(std::function<UsageHistoryResult()> answer) {
        co_return answer();
    }
};

}  // namespace murvello
