/*
 * Checks how cloud gateway failures are sorted into KidCloudFailure kinds and what a call puts on
 * the wire. The first test hands ready-made exceptions straight to classifyKidCloudFailure; the
 * others send calls to a local KidBackend, or to a closed port, and classify what comes back. The
 * backend has to be started and its procedure scripted before a call is made.
 */
#include <gtest/gtest.h>

#include <QTcpServer>

#include "core/backend/backend_errors.h"
#include "kid_test_support.h"

namespace murvello {
namespace {

using namespace kid_test;

// Runs the task to its end and returns what it threw, or null if it finished normally. Catching
// everything keeps the exception's own type, so a caller can classify it or rethrow it and catch a
// RestError.
std::exception_ptr failureOf(QCoro::Task<Json>&& task) {
    try {
        await(std::move(task));
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

// The pointer holds a copy made from the static type E, so pass the concrete class; a reference to
// a base would slice the error.
template <class E>
std::exception_ptr raised(E error) {
    return std::make_exception_ptr(error);
}

TEST(KidCloudGatewayTest, FailuresClassifyByCodeAndTransport) {
    using backend::NetworkError;
    using backend::RestError;
    // Holding the failure as an exception_ptr lets unrelated types share one table, even a thrown
    // int.
    struct Case {
        const char* name;
        std::exception_ptr failure;
        KidCloudFailure expected;
    };
    // A RestError is judged by its code: P0001 stays other although its text speaks of the
    // network. For a plain runtime_error the text counts: "ClientException: Connection closed" is
    // offline, "Wrapped ClientException" is other.
    const std::vector<Case> cases{
        {"28000", raised(RestError("28000", "token", {}, {}, 401)), KidCloudFailure::tokenRejected},
        {"42501", raised(RestError("42501", "x", {}, {}, 403)), KidCloudFailure::forbidden},
        {"22023", raised(RestError("22023", "x", {}, {}, 400)), KidCloudFailure::invalidRequest},
        {"53400", raised(RestError("53400", "x", {}, {}, 429)), KidCloudFailure::rateLimited},
        {"other code talking of the network",
         raised(RestError("P0001", "network unreachable", {}, {}, 400)), KidCloudFailure::other},
        {"empty code", raised(RestError("", "x", {}, {}, 500)), KidCloudFailure::other},
        {"socket", raised(NetworkError("refused", NetworkError::Kind::socket)), KidCloudFailure::offline},
        {"tls", raised(NetworkError("handshake", NetworkError::Kind::tls)), KidCloudFailure::offline},
        {"protocol", raised(NetworkError("redirect", NetworkError::Kind::protocol)), KidCloudFailure::offline},
        {"time-out", raised(backend::TimeoutError("slow")), KidCloudFailure::offline},
        {"ClientException text", raised(std::runtime_error("ClientException: Connection closed")),
         KidCloudFailure::offline},
        {"ClientException later", raised(std::runtime_error("Wrapped ClientException")), KidCloudFailure::other},
        {"anything else", raised(std::logic_error("bug")), KidCloudFailure::other},
        {"not an exception", std::make_exception_ptr(42), KidCloudFailure::other},
    };
    for (const auto& c : cases) EXPECT_EQ(classifyKidCloudFailure(c.failure), c.expected) << c.name;
}

TEST(KidCloudGatewayTest, CallsTheProcedureWithTheKeyOnlyAndKeepsMemberOrder) {
    KidBackend backend;
    ASSERT_TRUE(backend.start());
    // Answers in raw text with zeta before alpha; an object type that sorts its keys would dump
    // alpha first and fail the comparison below.
    backend.server.setRpc("device_rulesets_by_token", [](const json&) {
        return HttpResponse::json(200, R"([{"zeta":1,"alpha":2}])");
    });
    Json params = Json::object();
    params["p_device_token"] = "tok";
    const Json answer = await(backend.gateway->call("device_rulesets_by_token", params));
    EXPECT_EQ(answer.dump(), R"([{"zeta":1,"alpha":2}])");
    const auto requests = backend.server.http().requests();
    // Fatal, because last() needs a list that is not empty.
    ASSERT_FALSE(requests.isEmpty());
    const auto& request = requests.last();
    EXPECT_EQ(request.path, "/rest/v1/rpc/device_rulesets_by_token");
    EXPECT_EQ(request.header("authorization"), "Bearer " + backend.server.key().toUtf8());
    // Comparing parsed bodies ignores spacing but still fails on an extra parameter.
    EXPECT_EQ(json::parse(request.body.toStdString()), json({{"p_device_token", "tok"}}));
}

TEST(KidCloudGatewayTest, ErrorAnswersAndUnreachableBackendsKeepTheTokenOutOfTheirTexts) {
    KidBackend backend;
    ASSERT_TRUE(backend.start());
    // Echoes the token in both the message and the details, so the checks below fail unless both
    // are masked.
    backend.server.setRpc("device_pair", [](const json& params) {
        const std::string token = params.value("p_device_token", "");
        return BackendServer::restError(401, "28000", QString::fromStdString("token " + token + " unknown"),
                                            "device " + token);
    });
    Json params = Json::object();
    params["p_code"] = "ABC123";
    params["p_device_token"] = "SECRET-TOKEN-123";
    auto failure = failureOf(backend.gateway->call("device_pair", params));
    EXPECT_EQ(classifyKidCloudFailure(failure), KidCloudFailure::tokenRejected);
    try {
        std::rethrow_exception(failure);
    } catch (const backend::RestError& error) {
        EXPECT_FALSE(QString::fromUtf8(error.what()).contains("SECRET-TOKEN-123"));
        EXPECT_FALSE(error.details().value_or("").contains("SECRET-TOKEN-123"));
        // Only the token is replaced: "token SECRET-TOKEN-123 unknown" keeps its other words.
        EXPECT_EQ(error.message(), "token *** unknown");
    }

    // A port where nothing listens: offline.
    QTcpServer probe;
    // Port 0 lets the system pick a free port. It is read before close(), since serverPort() gives
    // 0 once the server stops listening.
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 port = probe.serverPort();
    probe.close();
    backend::BackendConfig config;
    config.url = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port));
    config.publishableKey = "k";
    SupabaseKidCloudGateway closed(config);
    auto offline = failureOf(closed.call("device_pair", params));
    EXPECT_EQ(classifyKidCloudFailure(offline), KidCloudFailure::offline);
}

}  // namespace
}  // namespace murvello
