#pragma once

// Shared set-up of the backend tests: a stand-in backend on a loopback port
// and clients pointed at it.

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTest>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <ostream>
#include <memory>
#include <string>

#include "core/backend/backend_client.h"
#include "platform/secret_store.h"
#include "servers/backend_server.h"
#include "task_wait.h"
#include "wait_until.h"

// Readable QString values in failure messages of these tests.
inline void PrintTo(const QString& value, std::ostream* os) { *os << '"' << value.toStdString() << '"'; }

namespace murvello::testing {

using nlohmann::json;

inline backend::BackendConfig configFor(const local_backend::BackendServer& server) {
    backend::BackendConfig config;
    config.url = server.url();
    config.publishableKey = server.key();
    // A loopback server answers within this even on a loaded machine; the
    // tests of the time-out itself set their own and stall the answer.
    config.requestTimeout = kPatience;
    config.realtimeReconnectFirst = std::chrono::milliseconds(50);
    config.realtimeReconnectMax = std::chrono::milliseconds(200);
    return config;
}

// Runs the event loop until the condition holds (generous bound: the
// condition, not the time, is what the test checks).
inline bool eventually(const std::function<bool()>& condition) {
    return QTest::qWaitFor(condition, static_cast<int>(kPatience.count()));
}

// Where the last e-mail link to `email` leads when a browser opens it: the
// backend's redirect back to the app, read and not taken.
inline QUrl followEmailLink(const local_backend::BackendServer& server, const QString& email) {
    QNetworkAccessManager browser;
    QNetworkRequest request(server.lastEmailLink(email));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply* reply = browser.get(request);
    if (!eventually([&] { return reply->isFinished(); })) {
        ADD_FAILURE() << "the e-mail link did not answer";
        return {};
    }
    QUrl back(QString::fromUtf8(reply->rawHeader("Location")));
    reply->deleteLater();
    return back;
}

// The hosted backend's code-exchange link carries the code alone: that it
// answers a reset is known only from what this app asked for.
inline QUrl codeOnly(QUrl link) {
    QUrlQuery query(link.query());
    query.removeAllQueryItems(QStringLiteral("type"));
    link.setQuery(query);
    link.setFragment(QString());
    return link;
}

// The message and type of the failure a task ends with.
template <class E, class T>
E failureAs(QCoro::Task<T>&& task) {
    try {
        await(std::move(task));
    } catch (const E& e) {
        return e;
    } catch (const std::exception& e) {
        ADD_FAILURE() << "other failure: " << e.what();
        throw;
    }
    ADD_FAILURE() << "no failure";
    throw std::runtime_error("no failure");
}

class BackendFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.start());
        secrets = std::make_shared<platform::MemorySecretStore>();
        client = std::make_shared<backend::BackendClient>(configFor(server), secrets);
    }

    json run(const backend::TableQuery& query) { return await(query.execute()); }

    local_backend::BackendServer server;
    std::shared_ptr<platform::MemorySecretStore> secrets;
    std::shared_ptr<backend::BackendClient> client;
};

}  // namespace murvello::testing
